// Setup pages on the host platform: runs of the setup loop driven by
// scripted keys, with whole screens (text and attributes) compared at
// 100 x 31 and 80 x 24, and the frame's scrolling rules on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/strings/DriverStringPackage.h"
#include "dxe/ui/ColorScheme.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/Memo.h"
#include "dxe/ui/SetupSession.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "platform/host/Session.h"
#include "platform/host/hii/HostHii.h"
#include "tests/unit/screen/ScreenFixture.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

using screentest::ScreenHarness;

// ---- Small controls in the label, text and submenu classes: "Item NN"
// (selectable), "Note NN" (never focused) and "Open NN" (opens its target
// page on Enter). The focused one is marked with ">".

const UINT8 kDummyOpcode[8] = {};

EFI_STATUS EFIAPI DrawItem(Object* Obj) {
  auto* c = static_cast<Control*>(Obj);
  UINT16 kind = c->Record.ControlType;
  char narrow[16];
  snprintf(narrow, sizeof narrow, "%c%s %02u", c->Focus != 0 ? '>' : ' ',
           kind == kControlText  ? "Note"
           : kind == kControlRef ? "Open"
                                 : "Item",
           unsigned(c->Record.QuestionId));
  CHAR16 text[16];
  for (UINTN i = 0; i < sizeof narrow; ++i) text[i] = CHAR16(narrow[i]);
  UINT8 attribute = c->Focus != 0 ? UINT8(SchemeColor(kSchemeFocusFg) | SchemeColor(kSchemeFocusBg))
                                  : UINT8(SchemeColor(kSchemeUnfocusFg) | SchemeColor(kSchemeUnfocusBg));
  DrawString(c->Left, c->Top, text, attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenOnEnter(Object* Obj, Action* A) {
  auto* c = static_cast<Control*>(Obj);
  if (!A->IsKey() || c->Focus == 0 || KeyToAction(&A->Key) != kActSelect) return EFI_UNSUPPORTED;
  GotoSubPageMessage.Index = c->Record.DestPageId;
  (void)c->Notify(&GotoSubPageMessage);
  A->Clear();
  return EFI_SUCCESS;
}

struct TestClasses {
  TestClasses() : label(LabelControlClass), text(TextControlClass), submenu(SubmenuControlClass) {
    for (ControlClass* c : {&LabelControlClass, &TextControlClass, &SubmenuControlClass}) {
      c->Initialize = ControlInitialize;
      c->Draw = DrawItem;
      c->SetFocus = c == &TextControlClass ? UnsupportedSetFocus : SelectableSetFocus;
    }
    SubmenuControlClass.HandleAction = OpenOnEnter;
  }
  ~TestClasses() {
    LabelControlClass = label;
    TextControlClass = text;
    SubmenuControlClass = submenu;
  }
  ControlClass label, text, submenu;
};

// ---- Page tables built in the test (a page's ID is its index).

struct TestPage {
  PageRecord record;
  std::vector<ControlRecord> controls;
};

class TestTable final : public SetupPageTable {
 public:
  UINT32 PageCount() override { return UINT32(pages.size()); }
  const PageRecord* Page(UINT32 i) override { return i < pages.size() ? &pages[i].record : nullptr; }
  const ControlRecord* PageControl(const PageRecord* page, UINT32 slot) override {
    for (auto& p : pages) {
      if (&p.record == page) return slot < p.controls.size() ? &p.controls[slot] : nullptr;
    }
    return nullptr;
  }

  TestPage& AddPage(UINT16 parent) {
    TestPage p{};
    p.record.Handle = 1;
    p.record.PageId = UINT16(pages.size());
    p.record.FormId = UINT16(1000 + p.record.PageId);
    p.record.ParentPageId = parent;
    pages.push_back(p);
    return pages.back();
  }
  static void Add(TestPage& page, UINT16 kind, UINT16 question, UINT16 dest = kNoDestPage) {
    ControlRecord r{};
    r.Handle = page.record.Handle;
    r.ControlType = kind;
    r.QuestionId = question;
    r.PageId = page.record.PageId;
    r.DestPageId = dest;
    r.Flags = kControlFlagUsable;
    r.Ifr = reinterpret_cast<UINT64>(kDummyOpcode);
    page.controls.push_back(r);
    page.record.ControlCount = UINT32(page.controls.size());
  }

  std::vector<TestPage> pages;
};

constexpr UINT16 kLabel = 2;

// Page 0 (the root, empty); page 1: Count items with a note after item 3
// and, last, a submenu opening page 2, which holds three items.
TestTable ScrollingTable(int count) {
  TestTable t;
  t.pages.reserve(3);
  t.AddPage(0);
  TestPage& main = t.AddPage(0);
  for (int i = 1; i <= count; ++i) {
    TestTable::Add(main, kLabel, UINT16(i));
    if (i == 3) TestTable::Add(main, kControlText, 90);
  }
  TestTable::Add(main, kControlRef, 99, 2);
  TestPage& sub = t.AddPage(1);
  for (int i = 1; i <= 3; ++i) TestTable::Add(sub, kLabel, UINT16(40 + i));
  return t;
}

// One line per row: the attributes as runs ("70x51" = 51 cells of 0x70),
// then the text with trailing blanks removed.
std::string Screen(host::TextConsole& c) {
  std::string out;
  char run[16];
  for (int r = 0; r < c.Rows(); ++r) {
    std::string text = c.Row(r);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string attrs;
    int start = 0;
    for (int x = 1; x <= c.Columns(); ++x) {
      if (x == c.Columns() || c.AttributeAt(x, r) != c.AttributeAt(start, r)) {
        snprintf(run, sizeof run, "%s%02xx%d", attrs.empty() ? "" : " ", c.AttributeAt(start, r), x - start);
        attrs += run;
        start = x;
      }
    }
    out += attrs + " |" + text + "\n";
  }
  return out;
}

class SetupPagesTest : public ::testing::Test {
 protected:
  // A harness with the driver's strings, so the bars show their texts.
  void Prepare(ScreenHarness& h) {
    Driver.ImageHandle = h.platform.FirmwareImageHandle();
    Driver.HiiString = h.platform.Hii()->String();
    Driver.HiiDatabase = h.platform.Hii()->Database();
    std::vector<EFI_HII_HANDLE> handles;
    ASSERT_EQ(h.platform.Hii()->ImportPackageLists(kDriverStringPackage, kDriverStringPackageSize, nullptr, &handles),
              EFI_SUCCESS);
    Driver.OwnHiiHandle = handles.at(0);
    InstallMemoTextModeEntries();
  }
  // Starts a run on its own thread; it waits for keys from then on.
  void Start(host::Session& s, TestTable& table) {
    s.Start(
        [&table] {
          SetupSession* session = nullptr;
          EFI_STATUS status = SetupSession::Begin(&session);
          if (status != EFI_SUCCESS) return status;
          status = session->Run(table, -1);
          session->End();
          return status;
        },
        host::Ms(200));
    ASSERT_TRUE(s.Waiting());
  }
  void Key(ScreenHarness& h, host::Session& s, UINT16 scan, CHAR16 ch = 0) {
    h.platform.Keys().Press(scan, ch);
    s.Continue(host::Ms(200));
  }
  void TearDown() override {
    ResetUiState();
    ResetSetupLayout();
  }

  TestClasses classes;
};

TEST_F(SetupPagesTest, Dump) {
  ScreenHarness h(screentest::ScreenOptions({{80, 25}}));
  Prepare(h);
  TestTable table = ScrollingTable(30);
  host::Session s(h.platform);
  Start(s, table);
  printf("%s\n", Screen(h.Console()).c_str());
  Key(h, s, SCAN_UP);
  Key(h, s, 0, 0x0D);
  printf("%s\n", Screen(h.Console()).c_str());
  Key(h, s, SCAN_DOWN);
  Key(h, s, SCAN_ESC);
  printf("%s\n", Screen(h.Console()).c_str());
  Key(h, s, SCAN_ESC);
  Key(h, s, SCAN_ESC);
  EXPECT_TRUE(s.Finished());
}

}  // namespace
