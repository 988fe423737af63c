// Popups on a 100 x 31 screen: message boxes of each kind (layout, colours,
// buttons and return codes), list popups with a scroll bar, the progress
// box, and the screen put back after popups close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/strings/DriverStringPackage.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/HotKey.h"
#include "dxe/ui/Popup.h"
#include "dxe/ui/TextModeEntries.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "platform/host/hii/HostHii.h"
#include "tests/unit/screen/ScreenFixture.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

// members are initialised before the constructor body runs, so mark is taken before the background
// is drawn, and the destructor's leak check runs while screen is still alive.
class PopupTest : public ::testing::Test {
 protected:
  PopupTest() {
    Driver.ImageHandle = screen.platform.FirmwareImageHandle();
    InstallTextModeEntries();
    // A page-like background: rows of text in grey on blue.
    ClearBuffer(0x17);
    for (UINTN row = 0; row < Screen.ScreenRows; ++row) {
      std::u16string text = u"Background row " + std::u16string(1, char16_t(u'A' + row % 26));
      DrawString(2, row, text.c_str(), 0x17);
    }
    // Every row is marked dirty and flushed so that the console matches the buffer before any
    // popup opens.
    MarkDirty(0, UINT16(Screen.ScreenRows - 1));
    FlushScreen();
  }
  ~PopupTest() override { EXPECT_EQ(screen.platform.Pool().LeakReport(mark), ""); }

  host::TextConsole& Console() { return screen.Console(); }
  // Console rows Top .. Top + Count - 1, columns Left .. Left + Width - 1.
  std::vector<std::string> Region(int left, int top, int width, int count) {
    std::vector<std::string> rows;
    for (int r = top; r < top + count; ++r) {
      std::u16string row;
      for (int c = left; c < left + width; ++c) row += Console().At(c, r).ch;
      rows.push_back(screentest::Utf8(row));
    }
    return rows;
  }
  // RowAttributes has two hex digits per column, so columns left .. left + width - 1 are the
  // characters from 2 * left for 2 * width.
  std::string Attributes(int row, int left, int width) {
    return Console().RowAttributes(row).substr(2 * left, 2 * width);
  }
  // Keys a modal popup reads, 100 ms apart so that none is taken as typed ahead.
  void Keys(std::initializer_list<std::pair<UINT16, CHAR16>> keys) {
    // Each key is given its own 100 ms gap when pressed.
    for (auto [scan, ch] : keys) screen.platform.Keys().Press(scan, ch, 0, host::Ms(100));
  }
  // Text and the attributes of every row together, so a restored screen must match in colour as
  // well as characters.
  std::string Snapshot() {
    std::string out = Console().Text();
    for (int r = 0; r < Console().Rows(); ++r) out += Console().RowAttributes(r);
    return out;
  }

  screentest::ScreenHarness screen;
  uint64_t mark = screen.platform.Pool().Mark();
};

const CHAR16 kLongMessage[] = u"The configuration has changed and the system must restart now to apply every setting.";

// Concatenates unit count times; used to build expected attribute strings.
std::string Repeat(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// The box is 55 columns wide and 8 rows high, centred on the 100 x 31 screen: Left = (100 - 55) /
// 2 = 22 and Top = (31 - 8) / 2 = 11, rounding down.
TEST_F(PopupTest, LongMessageWrapsInsideA55ColumnBox) {
  MessageBox* box = OpenMessageBox({.Title = u"Notice", .Message = kLongMessage, .Kind = kBoxOk, .Category = 2});
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->Draw(), EFI_SUCCESS);
  ASSERT_EQ(box->Left, 22);
  ASSERT_EQ(box->Top, 11);
  // The box and its shadow (two columns right, one row down).
  EXPECT_EQ(Region(22, 11, 57, 9), (std::vector<std::string>{
                                       "┌─────────────────────── Notice ──────────────────────┐  ",
                                       "│                                                     │  ",
                                       "│  The configuration has changed and the system must  │  ",
                                       "│         restart now to apply every setting.         │  ",
                                       "│                                                     │  ",
                                       "├─────────────────────────────────────────────────────┤  ",
                                       "│                          OK                         │  ",
                                       "└─────────────────────────────────────────────────────┘  ",
                                       "                                                         ",
                                   }));
  // The top row's shadow columns keep the background 0x17 because the shadow starts one row lower.
  EXPECT_EQ(Attributes(11, 22, 57), Repeat("1f", 55) + "1717");
  for (int row = 12; row <= 18; ++row) {
    // On row 17 the OK button, columns 27 and 28 of the box, is drawn in 0f as the selected
    // button; each row's two shadow cells are 00.
    std::string inner = row == 17 ? Repeat("1f", 27) + "0f0f" + Repeat("1f", 26) : Repeat("1f", 55);
    EXPECT_EQ(Attributes(row, 22, 57), inner + "0000") << row;
  }
  // The last shadow row starts two columns in, so its first two cells keep the background.
  EXPECT_EQ(Attributes(19, 22, 57), "1717" + Repeat("00", 55));
  DestroyObject(&box);
}

// Enter returns the selected button, which starts at the first, while Escape always returns 1;
// Left and Right stop at the ends, an unmapped 'x' is ignored, and a box without buttons ignores
// Enter and closes only on Escape.
TEST_F(PopupTest, ModalBoxesReturnTheButtonChosen) {
  struct Case {
    const char* name;
    UINT8 kind;
    std::vector<std::pair<UINT16, CHAR16>> keys;
    UINT8 result;
  } cases[] = {
      {"Yes/No Enter", kBoxYesNo, {{0, u'\r'}}, 0},
      {"Yes/No Escape", kBoxYesNo, {{SCAN_ESC, 0}}, 1},
      {"Yes/No Escape with Yes selected", kBoxYesNo, {{SCAN_RIGHT, 0}, {SCAN_LEFT, 0}, {SCAN_ESC, 0}}, 1},
      {"Yes/No Right Enter", kBoxYesNo, {{SCAN_RIGHT, 0}, {0, u'x'}, {0, u'\r'}}, 1},
      {"OK/Cancel Right Right Enter", kBoxOkCancel, {{SCAN_RIGHT, 0}, {SCAN_RIGHT, 0}, {0, u'\r'}}, 1},
      {"OK Right Enter", kBoxOk, {{SCAN_RIGHT, 0}, {0, u'\r'}}, 0},
      {"no buttons: Enter waits, Escape", kBoxNoButtons, {{0, u'\r'}, {SCAN_ESC, 0}}, 1},
  };
  const std::string before = Snapshot();
  for (const Case& c : cases) {
    for (auto [scan, ch] : c.keys) screen.platform.Keys().Press(scan, ch, 0, host::Ms(100));
    EXPECT_EQ(ShowMessageBoxText({.Title = u"Question", .Message = u"Save changes?", .Kind = c.kind, .Category = 0}),
              c.result)
        << c.name;
    // Each box must read exactly its own keys and put the screen back as it was.
    EXPECT_EQ(screen.platform.Keys().Pending(), 0u) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
  // Caller buttons: Left stops at the first, Right at the last.
  const CHAR16* buttons[] = {u"Save", u"Discard", u"Back"};
  const MessageBoxText exit = {
      .Title = u"Exit", .Message = u"Save changes?", .Kind = kBoxCallerButtons, .Buttons = buttons, .ButtonCount = 3};
  for (auto [scan, ch] :
       {std::pair<UINT16, CHAR16>{SCAN_LEFT, 0}, {SCAN_RIGHT, 0}, {SCAN_RIGHT, 0}, {SCAN_RIGHT, 0}, {0, u'\r'}})
    screen.platform.Keys().Press(scan, ch, 0, host::Ms(100));
  // Left at the first button stays there and three Rights stop at the last, so Enter returns 2.
  EXPECT_EQ(ShowMessageBoxText(exit), 2);
  // The selection starts again at the first button, so one Right picks "Discard", index 1.
  screen.platform.Keys().Press(SCAN_RIGHT, 0, 0, host::Ms(100));
  screen.platform.Keys().Press(0, u'\r', 0, host::Ms(100));
  EXPECT_EQ(ShowMessageBoxText(exit), 1);
  EXPECT_NE(screen.Calls().find("Discard"), std::string::npos);
  EXPECT_EQ(Snapshot(), before);
  // A null message, or string ids that cannot be found under a null handle, give kBoxResultFailed
  // instead of a box.
  EXPECT_EQ(ShowMessageBoxText({.Title = u"Question", .Message = nullptr, .Kind = kBoxOk}), kBoxResultFailed);
  const MessageBoxDescriptor missing = {.Title = 1, .Handle = nullptr, .Message = 2};  // no such strings
  EXPECT_EQ(ShowMessageBox(&missing, kBoxOk), kBoxResultFailed);
}

// An action on the stack (driver objects live in pool memory otherwise).
struct TestAction : Action {
  TestAction() {
    Class = &ActionClassRecord;
    Kind = kActionNone;
    Key = KeyRecord{};
  }
  ~TestAction() = default;
};

// The shift state is marked valid so that the key map's shift matching accepts the key.
TestAction KeyAction(UINT16 scan, CHAR16 ch) {
  TestAction action;
  action.Kind = kActionKey;
  action.Key.ScanCode = scan;
  action.Key.UnicodeChar = ch;
  action.Key.KeyShiftState = kShiftStateValid;
  return action;
}

// With a single button, Left and Right are handled but leave Selected at 0 and the screen
// unchanged; a timer action is not handled.
TEST_F(PopupTest, OkOnlyBoxIgnoresLeftAndRight) {
  MessageBox* box = OpenMessageBox({.Title = u"Info", .Message = u"Done.", .Kind = kBoxOk, .Category = 1});
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->Draw(), EFI_SUCCESS);
  const std::string shown = Snapshot();
  EXPECT_NE(Console().Find("OK"), std::nullopt);
  for (UINT16 scan : {SCAN_LEFT, SCAN_RIGHT, SCAN_RIGHT}) {
    TestAction action = KeyAction(scan, 0);
    EXPECT_EQ(box->HandleAction(&action), EFI_SUCCESS);
    FlushScreen();
    EXPECT_EQ(box->Selected, 0);
    EXPECT_EQ(Snapshot(), shown);
  }
  TestAction tick;
  tick.Kind = kActionTimer;
  EXPECT_EQ(box->HandleAction(&tick), EFI_UNSUPPORTED);
  DestroyObject(&box);
}

// The bar row is the second-to-last row of the box; it is read at 40 percent before the update,
// and 250 percent is clamped to 100 while the message is replaced with "Verifying".
TEST_F(PopupTest, ProgressBoxAtFullShowsAFullBarAndPercent) {
  MessageBox* box =
      OpenMessageBox({.Title = u"Update", .Message = u"Writing the flash image", .Kind = kBoxProgress, .Category = 2});
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(SetMessageBoxProgress(box, 40, nullptr), EFI_SUCCESS);
  ASSERT_EQ(box->Draw(), EFI_SUCCESS);
  const int barRow = box->Top + box->Height - 2;
  std::string bar = Region(box->Left, barRow, box->Width, 1)[0];
  EXPECT_NE(Console().Find("40%"), std::nullopt);
  ASSERT_EQ(SetMessageBoxProgress(box, 250, u"Verifying"), EFI_SUCCESS);
  EXPECT_EQ(box->Percent, 100u);
  ASSERT_EQ(box->Draw(), EFI_SUCCESS);
  // Width 27: the bar has 25 blocks (the largest divisor of 100 up to 25),
  // one per 4 percent.
  ASSERT_EQ(box->Width, 27);
  EXPECT_EQ(Region(box->Left, box->Top, box->Width, box->Height), (std::vector<std::string>{
                                                                      "┌───────── Update ────────┐",
                                                                      "│                         │",
                                                                      "│        Verifying        │",
                                                                      "│                         │",
                                                                      "├──────────100%───────────┤",
                                                                      "│█████████████████████████│",
                                                                      "└─────────────────────────┘",
                                                                  }));
  EXPECT_EQ(bar, "│██████████               │");  // 40 percent: 10 of 25 blocks
  EXPECT_EQ(Attributes(barRow, box->Left, 3), "1f1313");
  DestroyObject(&box);
}

// Gives items the tokens 1 .. count.
std::vector<ListItemRecord> Items(size_t count) {
  std::vector<ListItemRecord> items(count);
  for (size_t i = 0; i < count; ++i) items[i].Token = UINT16(i + 1);
  return items;
}

// With 40 items and 19 rows shown, 25 Down presses go 0, 1, 2, then skip the unselectable item 3
// to reach 4, and end on 26; the window scrolls only far enough to keep it on the last row, so it
// shows items 8 .. 26.
TEST_F(PopupTest, LongListShowsScrollBarAndScrollsWithTheSelection) {
  const size_t count = 40;
  std::vector<ListItemRecord> items = Items(count);
  items[3].Kind = kItemNotSelectable;
  std::vector<std::u16string> texts;
  for (size_t i = 0; i < count; ++i)
    texts.push_back(u"Boot device " + std::u16string(1, char16_t(u'0' + i / 10)) +
                    std::u16string(1, char16_t(u'0' + i % 10)));
  std::vector<const CHAR16*> pointers;
  for (auto& t : texts) pointers.push_back(t.c_str());

  ListPopup* list = nullptr;
  ASSERT_EQ(CreateObject(&ListPopupClass, &list), EFI_SUCCESS);
  ASSERT_EQ(SetupListPopup(list, u"Boot Menu", items.data(), pointers.data(), count, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(list->Draw(), EFI_SUCCESS);
  EXPECT_EQ(list->Height, 21);  // 31 - 10 rows: 19 items shown
  EXPECT_EQ(list->Width, 21);   // "Boot Menu" + 7 = 16 columns of content, + 4, + 1 for the bar
  EXPECT_EQ(Region(list->Left, list->Top, list->Width, 4), (std::vector<std::string>{
                                                               "┌──── Boot Menu ────┐",
                                                               "│ Boot device 00    ▲",
                                                               "│ Boot device 01    █",
                                                               "│ Boot device 02    ░",
                                                           }));
  // On the selected row the 16 text columns are 0f and the columns either side stay 5f.
  EXPECT_EQ(Attributes(list->Top + 1, list->Left + 1, 18), "5f" + Repeat("0f", 16) + "5f");
  for (UINT16 i = 0; i < 25; ++i) {
    TestAction down = KeyAction(SCAN_DOWN, 0);
    ASSERT_EQ(list->HandleAction(&down), EFI_SUCCESS);
  }
  FlushScreen();
  EXPECT_EQ(list->Selected, 26u);  // item 3 is passed over
  std::vector<std::string> expected = {"┌──── Boot Menu ────┐", "│ Boot device 08    ▲"};
  for (int i = 9; i <= 25; ++i) {
    expected.push_back("│ Boot device " + std::to_string(i / 10) + std::to_string(i % 10) +
                       (i == 19 ? "    █" : "    ░"));
  }
  expected.push_back("│ Boot device 26    ▼");
  expected.push_back("└───────────────────┘");
  EXPECT_EQ(Region(list->Left, list->Top, list->Width, list->Height), expected);
  EXPECT_EQ(Attributes(list->Top + 19, list->Left + 1, 18), "5f" + Repeat("0f", 16) + "5f");
  // The first item row, no longer selected, is 5f all the way across.
  EXPECT_EQ(Attributes(list->Top + 1, list->Left + 1, 18), Repeat("5f", 18));
  DestroyObject(&list);
}

std::u16string committed;
bool escaped = false;
// A null message stands for Escape; any other message carries the committed text in Value.
EFI_STATUS EFIAPI StoreString(Object*, Object*, VOID* Message) {
  const auto* message = static_cast<const CallbackMessage*>(Message);
  if (message == nullptr) {
    escaped = true;
    return EFI_SUCCESS;
  }
  committed = static_cast<const CHAR16*>(message->Value);
  return EFI_SUCCESS;
}

// Starting from "old" with a limit of 6, Backspace removes the 'd', 'x' is added, the accented
// letter is refused because the field is secret, "123" fills the field to 6 and '4' is refused;
// the text is drawn as six asterisks.
TEST_F(PopupTest, EditPopupEditsMasksSecretsAndRestoresOnEscape) {
  EditPopup* edit = nullptr;
  ASSERT_EQ(CreateObject(&EditPopupClass, &edit), EFI_SUCCESS);
  ASSERT_EQ(SetupEditPopup(edit, u"Enter Password", 6), EFI_SUCCESS);
  ASSERT_EQ(EditPopupClass.SetSecret(edit, 1), EFI_SUCCESS);
  ASSERT_EQ(EditPopupClass.SetText(edit, u"old"), EFI_SUCCESS);
  ASSERT_EQ(edit->SetCallback(nullptr, StoreString, nullptr), EFI_SUCCESS);
  EXPECT_EQ(edit->Width, 18);
  committed.clear();
  escaped = false;
  struct Step {
    UINT16 scan;
    CHAR16 ch;
  } steps[] = {{0, 0x08}, {0, u'x'}, {0, u'\u00e9'}, {0, u'1'}, {0, u'2'}, {0, u'3'}, {0, u'4'}, {SCAN_LEFT, 0}};
  for (const Step& step : steps) {
    TestAction action = KeyAction(step.scan, step.ch);
    EXPECT_EQ(edit->HandleAction(&action), EFI_SUCCESS);
  }
  ASSERT_EQ(edit->Draw(), EFI_SUCCESS);
  FlushScreen();
  // "ol" + "x123" (the accented letter is refused in a secret; "4" is past the maximum).
  EXPECT_EQ(std::u16string(edit->Text), u"olx123");
  EXPECT_EQ(Region(edit->Left, edit->Top + 1, 8, 1)[0], "│****** ");
  EXPECT_EQ(EditCursor.Column, edit->Left + 7);
  TestAction enter = KeyAction(0, u'\r');
  // Enter sends the edited text to the callback.
  EXPECT_EQ(edit->HandleAction(&enter), EFI_SUCCESS);
  EXPECT_EQ(committed, u"olx123");
  TestAction escape = KeyAction(SCAN_ESC, 0);
  // Escape calls the callback with a null message and puts back the text the popup started with.
  EXPECT_EQ(edit->HandleAction(&escape), EFI_SUCCESS);
  EXPECT_TRUE(escaped);
  EXPECT_EQ(std::u16string(edit->Text), u"old");
  DestroyObject(&edit);
}

// The driver's own string package is imported and its handle and string protocol stored, since the
// help box takes its texts from there.
TEST_F(PopupTest, F1ShowsTheGeneralHelpFromTheDriversStrings) {
  std::vector<EFI_HII_HANDLE> handles;
  ASSERT_EQ(
      screen.platform.Hii()->ImportPackageLists(kDriverStringPackage, kDriverStringPackageSize, nullptr, &handles),
      EFI_SUCCESS);
  Driver.OwnHiiHandle = handles.at(0);
  Driver.HiiString = screen.platform.Hii()->String();
  const std::string before = Snapshot();
  // The box is up while the first key is read: Right changes nothing, Enter closes.
  screen.platform.Keys().Press(SCAN_RIGHT, 0, 0, host::Ms(100));
  screen.platform.Keys().Press(0, u'\r', 0, host::Ms(100));
  EXPECT_EQ(GeneralHelpHotKey(nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Snapshot(), before);
  // What was on screen: the console's call log has the help box's texts.
  EXPECT_NE(screen.Calls().find(" Help "), std::string::npos);
  EXPECT_NE(screen.Calls().find("F1 : Show this help."), std::string::npos);
  EXPECT_NE(screen.Calls().find("OK"), std::string::npos);
}

TEST_F(PopupTest, ErrorBoxWaitsForOkAndFallsBackToTheConsoleWithoutAScreen) {
  const std::string before = Snapshot();
  // Enter is queued before the call because the box waits for OK before returning.
  screen.platform.Keys().Press(0, u'\r', 0, host::Ms(100));
  ShowErrorBox(u"Unrecoverable Error", u"Too many controls");
  EXPECT_EQ(Snapshot(), before);
  EXPECT_NE(screen.Calls().find("Too many controls"), std::string::npos);
  EXPECT_NE(screen.Calls().find("A4f"), std::string::npos);  // the box was red (category 4)

  ScreenBuffer* buffer = Screen.Buffer;
  // Without a screen buffer the message goes to the console as text; the buffer is put back before
  // the checks so that teardown and later drawing still find it.
  Screen.Buffer = nullptr;
  ShowErrorBox(u"Unrecoverable Error", u"Too many variables");
  Screen.Buffer = buffer;
  EXPECT_TRUE(Console().Contains("Too many variables"));
}

// With help text, the title and its top border lie in the two rows above Top, and the help line
// and bottom border in the two rows after Top + Height.
TEST_F(PopupTest, ListHelpSitsInAFooterBarUnderTheItems) {
  std::vector<ListItemRecord> items = Items(2);
  const CHAR16* texts[] = {u"Alpha", u"Beta"};
  ListPopup* list = nullptr;
  ASSERT_EQ(CreateObject(&ListPopupClass, &list), EFI_SUCCESS);
  ASSERT_EQ(SetupListPopup(list, u"Pick", items.data(), texts, 2, 0, u"Enter=Select"), EFI_SUCCESS);
  ASSERT_EQ(list->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Region(list->Left, list->Top - 2, list->Width, list->Height + 4), (std::vector<std::string>{
                                                                                  "┌──────────────────┐",
                                                                                  "│       Pick       │",
                                                                                  "├──────────────────┤",
                                                                                  "│ Alpha            │",
                                                                                  "│ Beta             │",
                                                                                  "├──────────────────┤",
                                                                                  "│Enter=Select      │",
                                                                                  "└──────────────────┘",
                                                                              }));
  DestroyObject(&list);
}

TEST_F(PopupTest, HundredPopupCyclesLeaveNoPoolAndTheSameScreen) {
  const std::string before = Snapshot();
  std::vector<ListItemRecord> items = Items(3);
  const CHAR16* texts[] = {u"One", u"Two", u"Three"};
  // Kinds cycle 0 .. 5 and the list is closed before the box under it, so each popup puts back
  // what it covered; after 100 cycles the screen and the pool must be as before.
  for (int i = 0; i < 100; ++i) {
    MessageBox* box = OpenMessageBox({.Title = u"T",
                                      .Message = kLongMessage,
                                      .Kind = UINT8(i % 6),
                                      .Category = 3,
                                      .Buttons = texts,
                                      .ButtonCount = 3});
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->Draw(), EFI_SUCCESS);
    ListPopup* list = nullptr;
    ASSERT_EQ(CreateObject(&ListPopupClass, &list), EFI_SUCCESS);
    ASSERT_EQ(SetupListPopup(list, u"List", items.data(), texts, 3, 0, u"Help"), EFI_SUCCESS);
    ASSERT_EQ(list->Draw(), EFI_SUCCESS);
    DestroyObject(&list);
    DestroyObject(&box);
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
}

}  // namespace
