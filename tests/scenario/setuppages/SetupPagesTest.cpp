// Setup pages on the host platform: runs of the setup loop driven by
// scripted keys, with whole screens (text and attributes) compared at
// 100 x 31 and 80 x 24, and the frame's scrolling rules on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/strings/DriverStringPackage.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/ColorScheme.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/Memo.h"
#include "dxe/ui/SetupSession.h"
#include "platform/host/Events.h"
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

// Enter on an item stands for a changed setting that needs a reset.
EFI_STATUS EFIAPI NeedResetOnEnter(Object* Obj, Action* A) {
  auto* c = static_cast<Control*>(Obj);
  if (!A->IsKey() || c->Focus == 0 || KeyToAction(&A->Key) != kActSelect) return EFI_UNSUPPORTED;
  Ui.ResetRequired = TRUE;
  A->Clear();
  return EFI_SUCCESS;
}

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

// clang-format off
const char* kScrolling100x31 = R"(1fx100 |  Quenby Setup Utility
70x100 |
10x1 70x36 10x63 | ╒══════════════════════════════════╕
10x1 70x2 7fx8 70x24 1fx1 70x1 10x63 | │ >Item 01                        ↑│
10x1 70x36 10x63 | │  Item 02                         │
10x1 70x36 10x63 | │  Item 03                         │
10x1 70x36 10x63 | │  Note 90                         │
10x1 70x36 10x63 | │  Item 04                         │
10x1 70x36 10x63 | │  Item 05                         │
10x1 70x36 10x63 | │  Item 06                         │
10x1 70x36 10x63 | │  Item 07                         │
10x1 70x36 10x63 | │  Item 08                         │
10x1 70x36 10x63 | │  Item 09                         │
10x1 70x36 10x63 | │  Item 10                         │
10x1 70x36 10x63 | │  Item 11                         │
10x1 70x36 10x63 | │  Item 12                         │
10x1 70x36 10x32 07x28 10x3 | │  Item 13                         │                                →←: Select Screen
10x1 70x36 10x32 07x28 10x3 | │  Item 14                         │                                ↑↓: Select Item
10x1 70x36 10x32 07x28 10x3 | │  Item 15                         │                                Enter: Select
10x1 70x36 10x32 07x28 10x3 | │  Item 16                         │                                +/-: Change Value
10x1 70x36 10x32 07x28 10x3 | │  Item 17                         │                                F1: General Help
10x1 70x36 10x32 07x28 10x3 | │  Item 18                         │                                F10: Save & Exit
10x1 70x36 10x32 07x28 10x3 | │  Item 19                         │                                ESC: Exit
10x1 70x36 10x63 | │  Item 20                         │
10x1 70x36 10x63 | │  Item 21                         │
10x1 70x36 10x63 | │  Item 22                         │
10x1 70x36 10x63 | │  Item 23                         │
10x1 70x34 1fx1 70x1 10x63 | │  Item 24                        ↓│
10x1 70x36 10x63 | └──────────────────────────────────┘
10x100 |
70x2 77x96 70x1 7fx1 |  Version 1.00.0000. Copyright (C) 2018 Talmora. All rights reserved.
)";
// clang-format on
// clang-format off
const char* kScrolledToEnd100x31 = R"(1fx100 |  Quenby Setup Utility
70x100 |
10x1 70x36 10x63 | ╒══════════════════════════════════╕
10x1 70x34 1fx1 70x1 10x63 | │  Item 07                        ↑│
10x1 70x36 10x63 | │  Item 08                         │
10x1 70x36 10x63 | │  Item 09                         │
10x1 70x36 10x63 | │  Item 10                         │
10x1 70x36 10x63 | │  Item 11                         │
10x1 70x36 10x63 | │  Item 12                         │
10x1 70x36 10x63 | │  Item 13                         │
10x1 70x36 10x63 | │  Item 14                         │
10x1 70x36 10x63 | │  Item 15                         │
10x1 70x36 10x63 | │  Item 16                         │
10x1 70x36 10x63 | │  Item 17                         │
10x1 70x36 10x63 | │  Item 18                         │
10x1 70x36 10x63 | │  Item 19                         │
10x1 70x36 10x32 07x28 10x3 | │  Item 20                         │                                →←: Select Screen
10x1 70x36 10x32 07x28 10x3 | │  Item 21                         │                                ↑↓: Select Item
10x1 70x36 10x32 07x28 10x3 | │  Item 22                         │                                Enter: Select
10x1 70x36 10x32 07x28 10x3 | │  Item 23                         │                                +/-: Change Value
10x1 70x36 10x32 07x28 10x3 | │  Item 24                         │                                F1: General Help
10x1 70x36 10x32 07x28 10x3 | │  Item 25                         │                                F10: Save & Exit
10x1 70x36 10x32 07x28 10x3 | │  Item 26                         │                                ESC: Exit
10x1 70x36 10x63 | │  Item 27                         │
10x1 70x36 10x63 | │  Item 28                         │
10x1 70x36 10x63 | │  Item 29                         │
10x1 70x36 10x63 | │  Item 30                         │
10x1 70x2 7fx8 70x24 1fx1 70x1 10x63 | │ >Open 99                        ↓│
10x1 70x36 10x63 | └──────────────────────────────────┘
10x100 |
70x2 77x96 70x1 7fx1 |  Version 1.00.0000. Copyright (C) 2018 Talmora. All rights reserved.
)";
// clang-format on
// clang-format off
const char* kSubPage80x24 = R"(1fx80 |  Quenby Setup Utility
70x23 5fx36 70x21 |                       ╒══════ Quenby Setup Utility ══════╕
10x1 70x22 5fx36 10x21 | ╒═════════════════════│                                  │
10x1 70x22 5fx36 10x21 | │  Item 13            │ >Item 41                         │
10x1 70x22 5fx36 10x21 | │  Item 14            │  Item 42                         │
10x1 70x22 5fx36 10x21 | │  Item 15            │  Item 43                         │
10x1 70x22 5fx36 10x21 | │  Item 16            └───────── F10=Accept, ESC=Cancel ─┘
10x1 70x36 10x43 | │  Item 17                         │
10x1 70x36 10x43 | │  Item 18                         │
10x1 70x36 10x43 | │  Item 19                         │
10x1 70x36 10x43 | │  Item 20                         │
10x1 70x36 10x43 | │  Item 21                         │
10x1 70x36 10x43 | │  Item 22                         │
10x1 70x36 10x19 07x21 10x3 | │  Item 23                         │                   →←: Select Screen
10x1 70x36 10x19 07x21 10x3 | │  Item 24                         │                   ↑↓: Select Item
10x1 70x36 10x19 07x21 10x3 | │  Item 25                         │                   Enter: Select
10x1 70x36 10x19 07x21 10x3 | │  Item 26                         │                   +/-: Change Value
10x1 70x36 10x19 07x21 10x3 | │  Item 27                         │                   F1: General Help
10x1 70x36 10x43 | │  Item 28                         │
10x1 70x36 10x43 | │  Item 29                         │
10x1 70x36 10x43 | │  Item 30                         │
10x1 70x2 7fx8 70x24 1fx1 70x1 10x43 | │ >Open 99                        ↓│
10x1 70x36 10x43 | └──────────────────────────────────┘
70x2 77x76 70x1 7fx1 |  Version 1.00.0000. Copyright (C) 2018 Talmora. All rights reserved.
7fx80 |
)";
// clang-format on

class SetupPagesTest : public ::testing::Test {
 protected:
  // A harness with the driver's strings, so the bars show their texts, and
  // with due timers firing at every service return (the input tick comes in
  // the middle of drawing, as on a real machine).
  void Prepare(ScreenHarness& h) {
    h.platform.Events().SetPreemption(host::EventSystem::kPreemptionStep);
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

// A page with more controls than fit: the arrows show, Up from the first
// control wraps round to the last (the view scrolls to the end) and Down
// from there wraps back to the first.
TEST_F(SetupPagesTest, ScrollingPageWrapsBothWaysAt100x31) {
  ScreenHarness h;
  Prepare(h);
  TestTable table = ScrollingTable(30);
  host::Session s(h.platform);
  Start(s, table);
  std::string first = Screen(h.Console());
  EXPECT_EQ(first, kScrolling100x31);

  Key(h, s, SCAN_UP);
  std::string last = Screen(h.Console());
  EXPECT_EQ(last, kScrolledToEnd100x31);
  Key(h, s, SCAN_DOWN);
  EXPECT_EQ(Screen(h.Console()), first);

  // Page Down and End show the end, Home and Page Up the top.
  Key(h, s, SCAN_END);
  EXPECT_EQ(Screen(h.Console()), last);
  Key(h, s, SCAN_HOME);
  EXPECT_EQ(Screen(h.Console()), first);
  Key(h, s, SCAN_PAGE_DOWN);
  EXPECT_EQ(Screen(h.Console()), last);
  Key(h, s, SCAN_PAGE_UP);
  EXPECT_EQ(Screen(h.Console()), first);

  Key(h, s, SCAN_ESC);  // to the root page
  Key(h, s, SCAN_ESC);  // leaves setup
  EXPECT_TRUE(s.Finished());
  EXPECT_FALSE(s.WasReset());
  EXPECT_EQ(s.Result(), EFI_SUCCESS);
}

// On an 80-column screen the small layout is used although setup asks for
// 100 x 31 first. The sub-page opens as a box over its parent, and Escape
// brings the parent back as it was, focus included.
TEST_F(SetupPagesTest, SubPageOpensOverItsParentAndEscapeReturnsAt80x24) {
  ScreenHarness h(screentest::ScreenOptions({{80, 25}}));
  Prepare(h);
  TestTable table = ScrollingTable(30);
  // The sub-page's title comes from the driver's strings.
  table.pages[2].record.Handle = reinterpret_cast<UINTN>(Driver.OwnHiiHandle);
  table.pages[2].record.Title = STR_SETUP_TITLE;
  host::Session s(h.platform);
  Start(s, table);
  Key(h, s, SCAN_UP);  // the submenu, last on the page
  std::string parent = Screen(h.Console());
  Key(h, s, 0, u'\r');
  EXPECT_EQ(Screen(h.Console()), kSubPage80x24);
  Key(h, s, SCAN_DOWN);
  EXPECT_NE(Screen(h.Console()).find(" >Item 42"), std::string::npos);
  Key(h, s, SCAN_ESC);
  EXPECT_EQ(Screen(h.Console()), parent);

  // The sub-page shows its top again, with the first control focused.
  Key(h, s, 0, u'\r');
  EXPECT_EQ(Screen(h.Console()), kSubPage80x24);
  Key(h, s, SCAN_ESC);
  Key(h, s, SCAN_ESC);
  Key(h, s, SCAN_ESC);
  EXPECT_TRUE(s.Finished());
}

// Opening and closing the sub-page and the help box 100 times leaves the
// screen as it was and, once setup ends, no pool memory behind.
TEST_F(SetupPagesTest, HundredOpenCloseCyclesLeaveNoPoolAndTheSameScreen) {
  ScreenHarness h;
  Prepare(h);
  TestTable table = ScrollingTable(30);
  uint64_t mark = h.platform.Pool().Mark();
  host::Session s(h.platform);
  Start(s, table);
  Key(h, s, SCAN_UP);
  std::string before = Screen(h.Console());
  for (int i = 0; i < 100; ++i) {
    Key(h, s, 0, u'\r');
    ASSERT_NE(Screen(h.Console()).find(" >Item 41"), std::string::npos) << i;
    Key(h, s, SCAN_ESC);
    ASSERT_EQ(Screen(h.Console()), before) << i;
    Key(h, s, SCAN_F1);
    ASSERT_TRUE(h.Console().Contains(" Help ")) << i;
    Key(h, s, SCAN_ESC);
    ASSERT_EQ(Screen(h.Console()), before) << i;
  }
  Key(h, s, SCAN_ESC);
  Key(h, s, SCAN_ESC);
  ASSERT_TRUE(s.Finished());
  EXPECT_EQ(h.platform.Pool().LeakReport(mark), "");
}

// Moving the focus redraws into the screen buffer only: the console gets
// the two rows whose highlight changed, each from its first changed cell
// (the unchanged frame cells before it are passed over, not rewritten in
// their own colours), and no clear.
TEST_F(SetupPagesTest, FocusMoveSendsOnlyTheChangedRows) {
  ScreenHarness h;
  Prepare(h);
  TestTable table = ScrollingTable(30);
  host::Session s(h.platform);
  Start(s, table);
  h.Mark();
  Key(h, s, SCAN_DOWN);
  std::string calls = h.Calls();
  std::vector<std::string> positions;
  for (size_t at = calls.find(" C"); at != std::string::npos; at = calls.find(" C", at + 1)) {
    positions.push_back(calls.substr(at + 1, calls.find(' ', at + 1) - at - 1));
  }
  EXPECT_EQ(positions, (std::vector<std::string>{"C1,3", "C3,4"})) << calls;
  EXPECT_EQ(h.Console().CallCount(host::TextConsole::kClearScreen), 0u);
  EXPECT_NE(calls.find("O'>Item 02'"), std::string::npos) << calls;
  Key(h, s, SCAN_ESC);
  Key(h, s, SCAN_ESC);
  EXPECT_TRUE(s.Finished());
}

// Whichever allocation of a run fails, setup either shows what it could
// build or ends with the error, and leaves no pool memory behind.
TEST_F(SetupPagesTest, AllocationFailuresLeaveNoPoolBehind) {
  uint64_t total = 0;
  for (uint64_t nth = 0;; ++nth) {
    ScreenHarness h;
    Prepare(h);
    TestTable table = ScrollingTable(3);
    uint64_t mark = h.platform.Pool().Mark();
    if (nth != 0) h.platform.Pool().FailAllocation(nth);
    host::Session s(h.platform);
    // Enough Escapes to leave from a sub-page; the rest stay unread.
    for (int i = 0; i < 3; ++i) h.platform.Keys().Press(SCAN_ESC, 0, 0, host::Ms(100));
    s.Start(
        [&table] {
          SetupSession* session = nullptr;
          EFI_STATUS status = SetupSession::Begin(&session);
          if (status != EFI_SUCCESS) return status;
          status = session->Run(table, -1);
          session->End();
          return status;
        },
        host::Sec(2));
    ASSERT_TRUE(s.Finished()) << nth << "\n" << Screen(h.Console()) << h.platform.Pool().LeakReport(mark);
    ASSERT_EQ(h.platform.Pool().LeakReport(mark), "") << nth;
    if (nth == 0) {
      total = h.platform.Pool().AllocationCount() - mark;
    } else if (nth > total) {
      break;
    }
  }
  EXPECT_GT(total, 20u);
}

// A sub-page of a sub-page: each Escape brings back exactly the screen the
// page left had shown.
TEST_F(SetupPagesTest, NestedSubPagesUnwindScreenByScreen) {
  ScreenHarness h;
  Prepare(h);
  TestTable table = ScrollingTable(5);
  TestTable::Add(table.pages[2], kControlRef, 98, 3);
  TestPage& inner = table.AddPage(2);
  for (int i = 1; i <= 2; ++i) TestTable::Add(inner, kLabel, UINT16(60 + i));
  host::Session s(h.platform);
  Start(s, table);
  Key(h, s, SCAN_UP);
  std::string top = Screen(h.Console());
  Key(h, s, 0, u'\r');
  Key(h, s, SCAN_UP);
  std::string middle = Screen(h.Console());
  EXPECT_NE(middle.find(" >Open 98"), std::string::npos) << middle;
  Key(h, s, 0, u'\r');
  std::string innermost = Screen(h.Console());
  EXPECT_NE(innermost.find(" >Item 61"), std::string::npos) << innermost;
  EXPECT_NE(innermost.find(">Open 98"), std::string::npos) << "the middle box shows beneath";
  Key(h, s, SCAN_ESC);
  EXPECT_EQ(Screen(h.Console()), middle);
  Key(h, s, SCAN_ESC);
  EXPECT_EQ(Screen(h.Console()), top);
  Key(h, s, SCAN_ESC);
  Key(h, s, SCAN_ESC);
  EXPECT_TRUE(s.Finished());
}

// The root page's own controls give way to the root menu's entries.
TEST_F(SetupPagesTest, RootMenuEntriesReplacePageZerosControls) {
  ScreenHarness h;
  Prepare(h);
  TestTable table = ScrollingTable(2);
  TestTable::Add(table.pages[0], kLabel, 55);
  static ControlRecord entry;
  entry = table.pages[0].controls[0];
  entry.QuestionId = 77;
  FillRootMenu = [](Frame* main) { return main->AddControl(&entry); };
  host::Session s(h.platform);
  s.Start(
      [&table] {
        SetupSession* session = nullptr;
        EFI_STATUS status = SetupSession::Begin(&session);
        if (status != EFI_SUCCESS) return status;
        status = session->Run(table, 0);
        session->End();
        return status;
      },
      host::Ms(200));
  std::string root = Screen(h.Console());
  FillRootMenu = nullptr;
  EXPECT_NE(root.find(">Item 77"), std::string::npos) << root;
  EXPECT_EQ(root.find("Item 55"), std::string::npos) << root;
  Key(h, s, SCAN_ESC);
  EXPECT_TRUE(s.Finished());
}

// A second entry while a run is active is refused; after the first ends,
// with its popups and its view of the value cache, another may begin.
TEST_F(SetupPagesTest, NestedEntryIsRefused) {
  ScreenHarness h;
  Prepare(h);
  uint64_t mark = h.platform.Pool().Mark();
  SetupSession* first = nullptr;
  ASSERT_EQ(SetupSession::Begin(&first), EFI_SUCCESS);
  // A popup still open when the run ends goes with the session.
  Memo* open = nullptr;
  ASSERT_EQ(CreateObject(&MemoClass, &open), EFI_SUCCESS);
  ASSERT_EQ(first->AddPopup(open), EFI_SUCCESS);
  static int released = 0;
  first->values = SetupValueView{.Context = &released, .Release = [](VOID* c) { ++*static_cast<int*>(c); }};
  SetupSession* second = nullptr;
  EXPECT_EQ(SetupSession::Begin(&second), EFI_ALREADY_STARTED);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(ActiveSetupSession(), first);
  first->End();
  EXPECT_EQ(ActiveSetupSession(), nullptr);
  EXPECT_EQ(released, 1) << "the run's view of the value cache went with it";
  ASSERT_EQ(SetupSession::Begin(&second), EFI_SUCCESS);
  second->End();
  EXPECT_EQ(h.platform.Pool().LeakReport(mark), "");
}

// Leaving setup after a change that needs a reset resets the machine (the
// other runs here end without one).
TEST_F(SetupPagesTest, LeavingAfterAChangeThatNeedsAResetResets) {
  ScreenHarness h;
  Prepare(h);
  LabelControlClass.HandleAction = NeedResetOnEnter;
  TestTable table = ScrollingTable(3);
  host::Session s(h.platform);
  table.pages[0].record.Handle = 0;  // no root page: Escape leaves at once
  Start(s, table);
  Key(h, s, 0, u'\r');
  Key(h, s, SCAN_ESC);
  ASSERT_TRUE(s.Finished());
  EXPECT_TRUE(s.WasReset());
}

// The frame's own key rules on a main frame of five rows holding ten
// controls, the third of which never takes focus.
TEST_F(SetupPagesTest, FrameMovesFocusAndScrollsByTheRules) {
  ScreenHarness h;
  Prepare(h);
  FrameLayoutRecord layout = ActiveFrameLayouts()[2];
  ASSERT_EQ(layout.Type, UINT32(FrameMain));
  layout.Height = 6;  // five rows for controls, the last is the box's border
  Frame* frame = nullptr;
  ASSERT_EQ(CreateFrame(FrameInit{.Layout = &layout, .PageId = 1, .SubPage = FALSE}, &frame), EFI_SUCCESS);
  TestPage page{};
  for (UINT16 i = 0; i < 10; ++i) TestTable::Add(page, i == 2 ? kControlText : kLabel, i);
  ControlRecord empty{};
  EXPECT_EQ(frame->AddControl(&empty), EFI_SUCCESS);
  ControlRecord check = page.controls[0];
  check.ControlType = kControlInconsistentIf;
  EXPECT_EQ(frame->AddControl(&check), EFI_NOT_FOUND) << "a kind without a class adds nothing";
  for (const ControlRecord& r : page.controls) ASSERT_EQ(frame->AddControl(&r), EFI_SUCCESS);
  EXPECT_EQ(frame->ControlCount, 10u);
  EXPECT_EQ(frame->EmptyCount, 1);
  ASSERT_TRUE(frame->FocusFirstFrom(0));
  EXPECT_FALSE(frame->FocusControl(2)) << "the text refuses focus";
  EXPECT_FALSE(frame->FocusControl(10));

  Action* action = nullptr;
  ASSERT_EQ(CreateAction(&action), EFI_SUCCESS);
  struct Step {
    UINT16 scan;
    UINT32 first, last, focused;
  };
  const Step steps[] = {
      {SCAN_DOWN, 0, 4, 1},      {SCAN_DOWN, 0, 4, 3},     // the text is passed over
      {SCAN_DOWN, 0, 4, 4},      {SCAN_DOWN, 1, 5, 5},     // scrolls by one
      {SCAN_END, 5, 9, 9},       {SCAN_DOWN, 0, 4, 0},     // wraps to the top
      {SCAN_UP, 5, 9, 9},                                  // and to the end
      {SCAN_PAGE_UP, 0, 4, 0},   {SCAN_PAGE_UP, 0, 4, 0},  // nothing above
      {SCAN_PAGE_DOWN, 5, 9, 9}, {SCAN_UP, 5, 9, 8},      {SCAN_HOME, 0, 4, 0},
  };
  for (const Step& step : steps) {
    action->Kind = kActionKey;
    action->Key = KeyRecord{};
    action->Key.ScanCode = step.scan;
    EXPECT_EQ(frame->HandleAction(action), EFI_SUCCESS) << step.scan;
    EXPECT_EQ(frame->FirstVisible, step.first) << step.scan;
    EXPECT_EQ(frame->LastVisible, step.last) << step.scan;
    EXPECT_EQ(frame->Focused, step.focused) << step.scan;
    for (UINT32 i = 0; i < frame->ControlCount; ++i) {
      EXPECT_EQ(frame->Controls[i]->Focus != 0, i == frame->Focused) << "one control has the focus";
    }
  }
  action->Kind = kActionKey;
  action->Key = KeyRecord{};
  action->Key.UnicodeChar = u'x';
  EXPECT_EQ(frame->HandleAction(action), EFI_UNSUPPORTED) << "other keys pass on";
  EXPECT_EQ(action->Kind, kActionKey);

  // On a page its conditions suppress, the keys are dropped.
  FrameHooks.PageSuppressed = [](UINT32 id) -> BOOLEAN { return id == 1; };
  action->Key = KeyRecord{};
  action->Key.ScanCode = SCAN_DOWN;
  EXPECT_EQ(frame->HandleAction(action), EFI_UNSUPPORTED);
  EXPECT_EQ(action->Kind, kActionNone);
  EXPECT_EQ(frame->Focused, 0u);
  FrameHooks = FrameServices{};
  DestroyObject(&action);
  DestroyObject(&frame);
}

}  // namespace
