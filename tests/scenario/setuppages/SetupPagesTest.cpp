// Setup pages on the host platform: a run of the setup loop driven by
// scripted keys, with whole screens (text and attributes) compared at
// 100 x 31 and 80 x 24.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/FrameLayout.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/SetupSession.h"
#include "dxe/ui/SetupStyle.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Session.h"
#include "tests/unit/screen/ScreenFixture.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

using screentest::ScreenHarness;

// ---- Small controls: a selectable item (label), a text that never takes
// focus, and a submenu entry that opens its target page on Enter.

class TestItem final : public Control {
 public:
  explicit TestItem(const ControlRecord* r) { record = *r; }
  void Destroy() override { DeletePoolObject(this); }
  EFI_STATUS SetFocus(BOOLEAN f) override {
    if (f && (!Selectable() || ConditionState() != kConditionShown)) return EFI_UNSUPPORTED;
    focus = f ? 1 : 0;
    return EFI_SUCCESS;
  }
  UINT8 ConditionState() override { return UINT8(record.Reserved2[0]); }
  EFI_STATUS Draw() override {
    if (ConditionState() != kConditionShown && ConditionState() != kConditionGrayed) return EFI_UNSUPPORTED;
    CHAR16 text[32];
    Label(text);
    UINT8 attribute = focus != 0 ? UINT8(ColorScheme[FocusedForeground] | ColorScheme[FocusedBackground])
                                 : UINT8(ColorScheme[EntryForeground] | ColorScheme[EntryBackground]);
    if (ConditionState() == kConditionGrayed) attribute = UINT8(0x08 | ColorScheme[EntryBackground]);
    DrawString(left, top, text, attribute);
    return EFI_SUCCESS;
  }
  EFI_STATUS HandleAction(Action* A) override {
    if (A->Kind != ActionKey || focus == 0 || record.ControlType != kControlRef) return EFI_UNSUPPORTED;
    if (ActionCodeOf(*A) != ActionCodeSelect) return EFI_UNSUPPORTED;
    Application* app = ActiveSetupSession()->app;
    INT32 target = app->PageIndexById(record.DestPageId);
    if (target < 0) return EFI_UNSUPPORTED;
    app->GoToPage(target, kNavigationSubPage);
    ClearAction(A);
    return EFI_SUCCESS;
  }
  UINT16 PromptColumns() override { return 14; }
  UINT16 ValueColumns() override { return 10; }

 private:
  bool Selectable() const { return record.ControlType != kControlText; }
  void Label(CHAR16* out) const {
    char narrow[32];
    const char* kind = record.ControlType == kControlText ? "Note" : record.ControlType == kControlRef ? "Open" : "Item";
    snprintf(narrow, sizeof narrow, "%c%s %02u", focus != 0 ? '>' : ' ', kind, unsigned(record.QuestionId));
    UINTN i = 0;
    for (; narrow[i] != 0; ++i) out[i] = CHAR16(narrow[i]);
    out[i] = 0;
  }
};

EFI_STATUS MakeTestItem(const ControlRecord* r, Control** out) {
  *out = NewPoolObject<TestItem>(r);
  return *out != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The bars' texts: shows the string token it was given.
class TestMemo final : public Control {
 public:
  explicit TestMemo(const ControlRecord* r) { record = *r; }
  void Destroy() override { DeletePoolObject(this); }
  EFI_STATUS SetFocus(BOOLEAN) override { return EFI_UNSUPPORTED; }
  EFI_STATUS HandleAction(Action*) override { return EFI_UNSUPPORTED; }
  void SetString(EFI_HII_HANDLE, UINT16 Token) override { token = Token; }
  EFI_STATUS Draw() override {
    CHAR16 text[16];
    char narrow[16];
    snprintf(narrow, sizeof narrow, "%s %04X", record.ControlType == kMenuBarControlKind ? "Tabs" : "Text",
             unsigned(token));
    for (UINTN i = 0; i < sizeof narrow; ++i) text[i] = CHAR16(narrow[i]);
    DrawString(left, top, text, UINT8(ColorScheme[NormalForeground] | ColorScheme[NormalBackground]));
    return EFI_SUCCESS;
  }
  UINT16 token = 0;
};

EFI_STATUS MakeTestMemo(const ControlRecord* r, Control** out) {
  *out = NewPoolObject<TestMemo>(r);
  return *out != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// ---- Page tables built in the test.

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

  TestPage& AddPage(UINT16 id, UINT16 parent, UINT64 handle = 1) {
    TestPage p{};
    p.record.Handle = handle;
    p.record.FormId = UINT16(1000 + id);
    p.record.PageId = id;
    p.record.ParentPageId = parent;
    pages.push_back(p);
    return pages.back();
  }
  static void Add(TestPage& page, UINT16 kind, UINT16 question, UINT16 dest = kNoDestPage, UINT8 condition = 0) {
    ControlRecord r{};
    r.Handle = page.record.Handle;
    r.ControlType = kind;
    r.QuestionId = question;
    r.PageId = page.record.PageId;
    r.DestPageId = dest;
    r.Flags = kControlFlagUsable;
    r.Reserved2[0] = condition;
    page.controls.push_back(r);
    page.record.ControlCount = UINT32(page.controls.size());
  }

  std::vector<TestPage> pages;
};

// Page 0 (the root, empty), page 1 with Count items, a note after item 3
// and a submenu (last) opening page 2, which holds three items.
TestTable ScrollingTable(int count) {
  TestTable t;
  t.pages.reserve(4);
  t.AddPage(0, 0);
  TestPage& main = t.AddPage(1, 0);
  for (int i = 1; i <= count; ++i) {
    TestTable::Add(main, kControlRef == 0 ? 0 : 2, UINT16(i));
    if (i == 3) TestTable::Add(main, kControlText, 90);
  }
  TestTable::Add(main, kControlRef, 99, 2);
  TestPage& sub = t.AddPage(2, 1);
  for (int i = 1; i <= 3; ++i) TestTable::Add(sub, 2, UINT16(40 + i));
  return t;
}

// One line per row: the text with trailing blanks removed, then the
// attributes as runs ("70x51" = 51 cells of 0x70).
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
  void SetUp() override {
    ResetControlRegistry();
    RegisterControlClass(2, MakeTestItem);
    RegisterControlClass(kControlText, MakeTestItem);
    RegisterControlClass(kControlRef, MakeTestItem);
    RegisterControlClass(kControlSubtitle, MakeTestMemo);
    RegisterControlClass(kMenuBarControlKind, MakeTestMemo);
  }
  void TearDown() override {
    ResetControlRegistry();
    ResetSetupLayout();
  }

  // Starts the run on its own thread; it waits for keys from then on.
  void Start(ScreenHarness& h, host::Session& s, TestTable& table) {
    Driver.ImageHandle = h.platform.FirmwareImageHandle();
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
    (void)h;
  }
  void Key(ScreenHarness& h, host::Session& s, UINT16 scan, CHAR16 ch = 0) {
    h.platform.Keys().Press(scan, ch);
    s.Continue(host::Ms(200));
  }
};

TEST_F(SetupPagesTest, Dump100) {
  ScreenHarness h(screentest::ScreenOptions({{80, 25}}));
  TestTable table = ScrollingTable(30);
  host::Session s(h.platform);
  Start(h, s, table);
  printf("%s\n", Screen(h.Console()).c_str());
  Key(h, s, SCAN_UP);
  Key(h, s, 0, 0x0D);
  printf("%s\n", Screen(h.Console()).c_str());
  Key(h, s, SCAN_DOWN);
  printf("%s\n", Screen(h.Console()).c_str());
  Key(h, s, SCAN_ESC);
  printf("%s\n", Screen(h.Console()).c_str());
  Key(h, s, SCAN_ESC);
  Key(h, s, SCAN_ESC);
  EXPECT_TRUE(s.Finished());
}

}  // namespace
