// The popup slots of the POST screen protocol, called through the table
// other drivers see.
#include <gtest/gtest.h>

#include "dxe/core/DriverState.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/Popup.h"
#include "dxe/ui/TextModeEntries.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "tests/unit/screen/ScreenFixture.h"
#include "uefi/platform/PostScreenPopups.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

class PostPopupsTest : public ::testing::Test {
 protected:
  // Every test starts from the same screen: boot phase 3, text-mode entries installed, and one
  // line drawn on a cleared buffer and flushed. `before` therefore holds what each popup must
  // leave behind when it closes.
  PostPopupsTest() {
    Driver.ImageHandle = screen.platform.FirmwareImageHandle();
    Driver.BootPhase = 3;
    InstallTextModeEntries();
    ClearBuffer(0x07);
    DrawString(0, 0, u"POST line", 0x07);
    MarkDirty(0, UINT16(Screen.ScreenRows - 1));
    FlushScreen();
    before = Console().Text();
  }
  // After every test body, each popup must have restored the console text captured in the
  // constructor and freed every pool allocation made since `mark`.
  ~PostPopupsTest() override {
    EXPECT_EQ(Console().Text(), before);
    EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
  }
  host::TextConsole& Console() { return screen.Console(); }
  void Press(UINT16 scan, CHAR16 ch) { screen.platform.Keys().Press(scan, ch, 0, host::Ms(100)); }

  screentest::ScreenHarness screen;
  // Default member initialisers run in declaration order right after `screen` is built, so the
  // mark is taken before the constructor body draws anything.
  uint64_t mark = screen.platform.Pool().Mark();
  std::string before;
  POST_SCREEN_PROTOCOL& post = PostScreenProtocol;
};

TEST_F(PostPopupsTest, MessageBoxSlotReturnsTheButton) {
  // Keys are queued before each call and the popup reads them while it runs; one Right arrow then
  // Enter is expected to yield 1 from the Yes/No box.
  UINT8 result = 0xEE;
  Press(SCAN_RIGHT, 0);
  Press(0, u'\r');
  EXPECT_EQ(post.ShowMessageBox(u"Title", u"Continue?", kBoxYesNo, &result), EFI_SUCCESS);
  EXPECT_EQ(result, 1);
  // A missing message is expected to be rejected with EFI_INVALID_PARAMETER.
  EXPECT_EQ(post.ShowMessageBox(u"Title", nullptr, kBoxOk, &result), EFI_INVALID_PARAMETER);
  // With no ConOut the slot answers EFI_NOT_READY; the pointer is put back so the destructor's
  // screen check and later tests still have a console.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable->ConOut;
  Driver.SystemTable->ConOut = nullptr;
  EXPECT_EQ(post.ShowMessageBox(u"Title", u"Continue?", kBoxOk, &result), EFI_NOT_READY);
  Driver.SystemTable->ConOut = out;
}

TEST_F(PostPopupsTest, SelectionSlotChoosesByArrowsOrKeyAndRefusesEarlyPhases) {
  // Only the second item carries a hot key, '2'; the other items have a zero UnicodeChar.
  ListItemRecord items[3] = {};
  items[1].UnicodeChar = u'2';
  const CHAR16* texts[] = {u"First", u"Second", u"Third"};
  POST_SELECTION_TITLE title = {.Title = u"Pick one", .Help = nullptr, .Handle = nullptr, .ItemTexts = texts};
  UINTN result = 99;
  // Below phase 3 the slot is expected to refuse with EFI_NOT_READY; no keys are queued yet, so
  // nothing is left over for the next call.
  Driver.BootPhase = 2;
  EXPECT_EQ(post.ShowSelectionPopup(&title, 0, 0, items, 3, &result), EFI_NOT_READY);
  Driver.BootPhase = 3;
  // Two Down presses and Enter are expected to give index 2, the third entry.
  Press(SCAN_DOWN, 0);
  Press(SCAN_DOWN, 0);
  Press(0, u'\r');
  EXPECT_EQ(post.ShowSelectionPopup(&title, 0, 0, items, 3, &result), EFI_SUCCESS);
  EXPECT_EQ(result, 2u);
  // Typing an item's hot key picks it directly: '2' matches items[1], so the result is 1, not 2.
  Press(0, u'2');
  EXPECT_EQ(post.ShowSelectionPopup(&title, 0, 0, items, 3, &result), EFI_SUCCESS);
  EXPECT_EQ(result, 1u);
  // Escape ends the popup with EFI_ABORTED whatever the other arguments are.
  Press(SCAN_ESC, 0);
  EXPECT_EQ(post.ShowSelectionPopup(&title, 2, 0, items, 3, &result), EFI_ABORTED);
}

TEST_F(PostPopupsTest, ProgressSlotOpensUpdatesAndClosesByHandle) {
  VOID* handle = nullptr;
  // Open hands back a non-null handle that Update and Close must then be given.
  ASSERT_EQ(post.ShowProgressBox(kProgressBoxOpen, u"Flash", u"Erasing", nullptr, 0, &handle, nullptr), EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  POST_PROGRESS_KEY key{};
  // A key pressed while the box is open is reported through the key argument of the next Update.
  screen.platform.Keys().Press(SCAN_ESC, 0);
  EXPECT_EQ(post.ShowProgressBox(kProgressBoxUpdate, nullptr, u"Writing", nullptr, 100, &handle, &key), EFI_SUCCESS);
  EXPECT_TRUE(Console().Contains("100%"));
  EXPECT_TRUE(Console().Contains("Writing"));
  EXPECT_EQ(key.ScanCode, SCAN_ESC);
  // A pointer that no Open returned is refused with EFI_UNSUPPORTED.
  VOID* bogus = &key;
  EXPECT_EQ(post.ShowProgressBox(kProgressBoxUpdate, nullptr, nullptr, nullptr, 5, &bogus, nullptr), EFI_UNSUPPORTED);
  // Close clears the caller's handle, so closing again with it, now null, is refused as well.
  EXPECT_EQ(post.ShowProgressBox(kProgressBoxClose, nullptr, nullptr, nullptr, 0, &handle, nullptr), EFI_SUCCESS);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(post.ShowProgressBox(kProgressBoxClose, nullptr, nullptr, nullptr, 0, &handle, nullptr), EFI_UNSUPPORTED);
}

TEST_F(PostPopupsTest, TimedInfoBoxGoesAwayWhenItsTimerFires) {
  EFI_EVENT event = nullptr;
  // A lifetime of 2 is expected to end between 1.9 s and 2.1 s; the box must disappear without any
  // further call.
  ASSERT_EQ(post.ShowTimedInfoBox(u"Info", u"Checking memory", 2, &event), EFI_SUCCESS);
  ASSERT_NE(event, nullptr);
  FlushScreen();
  EXPECT_TRUE(Console().Contains("Checking memory"));
  screen.platform.AdvanceTime(host::Ms(1900));
  EXPECT_TRUE(Console().Contains("Checking memory"));
  screen.platform.AdvanceTime(host::Ms(200));
  EXPECT_FALSE(Console().Contains("Checking memory"));
  // The returned event stays the caller's to close.
  Driver.BootServices->CloseEvent(event);

  // A second box replaces the first; the first one's timer leaves it alone.
  EFI_EVENT first = nullptr, second = nullptr;
  ASSERT_EQ(post.ShowTimedInfoBox(u"Info", u"First box", 1, &first), EFI_SUCCESS);
  ASSERT_EQ(post.ShowTimedInfoBox(u"Info", u"Second box", 3, &second), EFI_SUCCESS);
  FlushScreen();
  EXPECT_FALSE(Console().Contains("First box"));
  // At 1.5 s the first box's 1 s timer has fired, yet the second box is still shown; by 3.5 s its
  // own 3 s timer has removed it.
  screen.platform.AdvanceTime(host::Ms(1500));
  EXPECT_TRUE(Console().Contains("Second box"));
  screen.platform.AdvanceTime(host::Ms(2000));
  EXPECT_FALSE(Console().Contains("Second box"));
  Driver.BootServices->CloseEvent(first);
  Driver.BootServices->CloseEvent(second);
}

TEST_F(PostPopupsTest, EditSlotEditsTheBufferAndEndsOnAButtonOrAnEndKey) {
  CHAR16 buffer[8] = u"ab";
  UINTN result = 99;
  // Editing starts after "ab": Backspace (0x08) drops 'b', 'x' and 'y' are typed, and Enter takes
  // the first button, index 0.
  Press(0, 0x08);
  Press(0, u'x');
  Press(0, u'y');
  Press(0, u'\r');
  EXPECT_EQ(post.ShowEditPopup(u"Asset tag", u"Enter the tag", u"Tag:", 0, kBoxOkCancel, buffer, 8, nullptr, 0, &result,
                               nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(std::u16string(buffer), u"axy");

  // F9 is an end key: it closes the popup, is copied to `ended` and leaves `result` untouched at
  // 99. No buffer is passed here.
  POST_PROGRESS_KEY endKeys[] = {{SCAN_F9, 0, 0}};
  POST_PROGRESS_KEY ended{};
  result = 99;
  Press(SCAN_F9, 0);
  EXPECT_EQ(post.ShowEditPopup(u"T", u"M", nullptr, 0, kBoxOk, nullptr, 0, endKeys, 1, &result, &ended), EFI_SUCCESS);
  EXPECT_EQ(ended.ScanCode, SCAN_F9);
  EXPECT_EQ(result, 99u);
  // A null buffer with a non-zero size is rejected.
  EXPECT_EQ(post.ShowEditPopup(u"T", u"M", nullptr, 0, kBoxOk, nullptr, 4, nullptr, 0, &result, nullptr),
            EFI_INVALID_PARAMETER);
}

// Shared with CloseOnQ, which has no context pointer; it is reset at the start of the test that
// uses it.
int keysSeen = 0;
// Key callback for the keyed text box. It checks the owner value the box was opened with, counts
// each key, and returns TRUE on 'q' to close the box.
BOOLEAN EFIAPI CloseOnQ(UINTN Owner, UINT16, CHAR16 Ch, UINT32) {
  EXPECT_EQ(Owner, 7u);
  ++keysSeen;
  return Ch == u'q';
}

TEST_F(PostPopupsTest, KeyedTextBoxPassesKeysUntilTheCallbackCloses) {
  const CHAR16* lines[] = {u"Line one", u"Line two"};
  keysSeen = 0;
  Press(0, u'a');
  Press(SCAN_F1, 0);
  Press(0, u'q');
  // Keys 'a', F1 and 'q' all reach the callback, so keysSeen ends at 3; only the third one closes
  // the box.
  EXPECT_EQ(post.ShowKeyedTextBox(7, const_cast<CHAR16*>(u"Keys"), lines, 2, reinterpret_cast<VOID*>(CloseOnQ)),
            EFI_SUCCESS);
  EXPECT_EQ(keysSeen, 3);
  // With owner 0 and no title the slot is expected to refuse with EFI_UNSUPPORTED.
  EXPECT_EQ(post.ShowKeyedTextBox(0, nullptr, lines, 2, reinterpret_cast<VOID*>(CloseOnQ)), EFI_UNSUPPORTED);
}

}  // namespace
