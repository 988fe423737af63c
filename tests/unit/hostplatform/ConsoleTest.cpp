// Text console and key input of the host platform.
#include <gtest/gtest.h>

#include "platform/host/Keyboard.h"
#include "platform/host/Platform.h"
#include "platform/host/TextConsole.h"

namespace {

using host::HostPlatform;
using host::TextConsole;

// Every test gets a fresh HostPlatform; out and console are initialized from it in declaration
// order, so platform must stay the first member.
struct ConsoleTest : ::testing::Test {
  HostPlatform platform;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = platform.SystemTable()->ConOut;
  TextConsole& console = platform.Console();
};

TEST_F(ConsoleTest, SerialByteCountFollowsThePcAnsiModel) {
  // Each case runs one protocol call and states how many bytes it must add to the serial stream;
  // what names the case in a failure message.
  struct Case {
    const char* what;
    std::function<void()> call;
    uint64_t bytes;
  } cases[] = {
      {"ASCII text", [&] { out->OutputString(out, u"Hello"); }, 5},
      {"box drawing, one byte each", [&] { out->OutputString(out, u"\u2554\u2550\u2557"); }, 3},
      {"CR LF", [&] { out->OutputString(out, u"A\r\n"); }, 3},
      {"wide marks send nothing",
       [&] {
         // The two marks around the wide glyph add no bytes, so these three characters yield one
         // byte in total.
         out->OutputString(out,
                           u"\xfff1"
                           u"\u4e2d\xfff0");
       },
       1},
      {"cursor home", [&] { out->SetCursorPosition(out, 0, 0); }, 6},
      {"cursor 79,24", [&] { out->SetCursorPosition(out, 79, 24); }, 8},
      {"new attribute", [&] { out->SetAttribute(out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)); }, 10},
      {"same attribute again", [&] { out->SetAttribute(out, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)); }, 0},
      {"clear screen", [&] { out->ClearScreen(out); }, 10},
      {"hide cursor", [&] { out->EnableCursor(out, FALSE); }, 6},
      {"query mode",
       [&] {
         UINTN c, r;
         out->QueryMode(out, 0, &c, &r);
       },
       0},
  };
  // The cases run in order on one console, so "same attribute again" relies on the attribute left
  // by the case before it; each check is the change in SerialBytes around a single call.
  for (auto& c : cases) {
    uint64_t before = console.SerialBytes();
    c.call();
    EXPECT_EQ(console.SerialBytes() - before, c.bytes) << c.what;
  }
  // Both SetAttribute calls are counted even though the second sent no bytes; the four
  // OutputString calls are the first four cases.
  EXPECT_EQ(console.CallCount(TextConsole::kSetAttribute), 2u);
  EXPECT_EQ(console.CallCount(TextConsole::kOutputString), 4u);
}

TEST_F(ConsoleTest, GridKeepsTextAttributesWideGlyphsAndScrollsAtTheBottom) {
  out->SetAttribute(out, 0x1F);
  out->SetCursorPosition(out, 2, 1);
  out->OutputString(out, u"A\u4e2dB");
  // Row returns bytes and the wide glyph takes three of them, so eight bytes cover columns 0 to 6:
  // two blanks, A at 2, the glyph in 3 and 4, B at 5 and a blank at 6.
  EXPECT_EQ(console.Row(1).substr(0, 8), "  A\u4e2dB ");
  // The wide glyph fills columns 3 and 4 and its right half is marked, which is why B lands at
  // column 5.
  EXPECT_TRUE(console.At(4, 1).wideRight);
  EXPECT_EQ(console.Find("B"), std::make_pair(5, 1));
  EXPECT_EQ(console.AttributeAt(2, 1), 0x1F);
  // Column 6 was never written and keeps 0x07 rather than the 0x1F set above.
  EXPECT_EQ(console.AttributeAt(6, 1), 0x07);
  EXPECT_EQ(out->Mode->CursorColumn, 6);

  // Writing the last cell of the last row scrolls the screen.
  out->SetCursorPosition(out, 79, 24);
  out->OutputString(out, u"Z");
  // After the scroll, the Z written on row 24 sits at the end of row 23, the cursor wraps to
  // column 0 of the last row, and B moves from row 1 to row 0.
  EXPECT_EQ(console.Row(23).back(), 'Z');
  EXPECT_EQ(out->Mode->CursorRow, 24);
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(console.Find("B"), std::make_pair(5, 0));
}

TEST_F(ConsoleTest, ModesCanBeRestrictedAndSetModeClears) {
  // MaxMode 3 means modes 0 to 2 exist, so mode 3 fails below even without any restriction.
  EXPECT_EQ(out->Mode->MaxMode, 3);
  console.SetModeAvailable(1, false);
  UINTN c, r;
  EXPECT_EQ(out->QueryMode(out, 1, &c, &r), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetMode(out, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(out->QueryMode(out, 3, &c, &r), EFI_UNSUPPORTED);
  out->OutputString(out, u"old");
  // Mode 2 is 100 by 31, and switching to it wipes the text written before.
  ASSERT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->Mode, 2);
  EXPECT_EQ(console.Columns(), 100);
  EXPECT_EQ(console.Rows(), 31);
  EXPECT_FALSE(console.Contains("old"));
  // In this mode valid columns are 0 to 99 and rows 0 to 30.
  EXPECT_EQ(out->SetCursorPosition(out, 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetCursorPosition(out, 99, 30), EFI_SUCCESS);
}

// Global because the notify function gets no context pointer; it outlives each test, so the test
// resets it before registering.
int g_notified;
EFI_STATUS EFIAPI CountKey(EFI_KEY_DATA*) {
  ++g_notified;
  return EFI_SUCCESS;
}

TEST_F(ConsoleTest, ScriptedKeysArriveAtTheirVirtualTime) {
  auto* in = platform.SystemTable()->ConIn;
  auto& keys = platform.Keys();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* inEx;
  platform.BootServices()->HandleProtocol(platform.SystemTable()->ConsoleInHandle,
                                          &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, (VOID**)&inEx);
  EFI_KEY_DATA f10{{SCAN_F10, 0}, {0, 0}};
  VOID* notifyHandle;
  g_notified = 0;
  ASSERT_EQ(inEx->RegisterKeyNotify(inEx, &f10, CountKey, &notifyHandle), EFI_SUCCESS);

  // Each press delay counts from the previous key, so F10 is due at 500 ms, c at 600 ms and Ctrl+C
  // at 700 ms.
  keys.Press(SCAN_F10, 0, 0, host::Ms(500));
  keys.PressChar(u'c', host::Ms(100));  // 600 ms: after F10 in any case
  keys.Press(SCAN_NULL, u'c', EFI_LEFT_CONTROL_PRESSED, host::Ms(100));
  EFI_INPUT_KEY key;
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  platform.AdvanceTime(host::Ms(499));
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  // The notify function runs when F10 becomes due, not when it is read, so nothing fires before
  // 500 ms.
  EXPECT_EQ(g_notified, 0);
  platform.AdvanceTime(host::Ms(1));
  EXPECT_EQ(g_notified, 1);
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_F10);

  // WaitForKey jumps the clock to the next key.
  UINTN index;
  ASSERT_EQ(platform.BootServices()->WaitForEvent(1, &in->WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(platform.Now(), host::Ms(600));
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'c');
  // Ctrl+C: a control character through the simple protocol, the letter and
  // the shift state through the extended one.
  platform.AdvanceTime(host::Ms(100));
  EFI_KEY_DATA data;
  ASSERT_EQ(inEx->ReadKeyStrokeEx(inEx, &data), EFI_SUCCESS);
  EXPECT_EQ(data.Key.UnicodeChar, u'c');
  EXPECT_TRUE(data.KeyState.KeyShiftState & EFI_LEFT_CONTROL_PRESSED);
  // ReadKeyStrokeEx consumed the first Ctrl+C, so it is pressed again for the simple protocol,
  // which turns Ctrl plus c into the control character 3.
  keys.Press(SCAN_NULL, u'c', EFI_LEFT_CONTROL_PRESSED);
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, 3);
  EXPECT_EQ(inEx->UnregisterKeyNotify(inEx, notifyHandle), EFI_SUCCESS);
}

TEST_F(ConsoleTest, PollingLoopWithoutStallStillSeesTime) {
  // A driver that spins on ReadKeyStroke must not spin forever.
  platform.Keys().Press(SCAN_ESC, 0, 0, host::Sec(3));
  auto* in = platform.SystemTable()->ConIn;
  EFI_INPUT_KEY key;
  int polls = 0;
  while (in->ReadKeyStroke(in, &key) == EFI_NOT_READY) ++polls;
  EXPECT_EQ(key.ScanCode, SCAN_ESC);
  // Each empty poll moves the virtual clock, so the loop ends at the moment the key is due; fewer
  // than 1000 polls over 3 s means each one advances the clock by about 3 ms or more.
  EXPECT_EQ(platform.Now(), host::Sec(3));
  EXPECT_LT(polls, 1000);
}

}  // namespace
