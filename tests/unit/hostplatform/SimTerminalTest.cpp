// The simulator's terminal side: key decoding and the diffing renderer.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/Platform.h"
#include "platform/host/TextConsole.h"
#include "platform/host/sim/KeyDecoder.h"
#include "platform/host/sim/TerminalScreen.h"

namespace {

using host::sim::KeyDecoder;

// Each sequence is fed whole to a fresh decoder and must yield exactly one key, whose shift state
// always carries EFI_SHIFT_STATE_VALID. In the xterm modifier parameter, the value minus one is a
// bitmask: 2 gives 1 (shift) and 5 gives 4 (control).
TEST(SimKeyDecoderTest, TerminalSequencesBecomeEfiKeys) {
  struct Case {
    const char* bytes;
    UINT16 scan;
    CHAR16 ch;
    UINT32 shift;  // without EFI_SHIFT_STATE_VALID
  } cases[] = {
      {"\x1b[A", SCAN_UP, 0, 0},
      {"\x1bOB", SCAN_DOWN, 0, 0},
      {"\x1b[1;5C", SCAN_RIGHT, 0, EFI_LEFT_CONTROL_PRESSED},
      {"\x1b[H", SCAN_HOME, 0, 0},
      {"\x1b[4~", SCAN_END, 0, 0},
      {"\x1b[5~", SCAN_PAGE_UP, 0, 0},
      {"\x1b[G", SCAN_PAGE_DOWN, 0, 0},  // PC-ANSI
      {"\x1b[2~", SCAN_INSERT, 0, 0},
      {"\x1b[3~", SCAN_DELETE, 0, 0},
      {"\x1bOP", SCAN_F1, 0, 0},
      {"\x1b[M", SCAN_F1, 0, 0},   // PC-ANSI
      {"\x1b[V", SCAN_F10, 0, 0},  // PC-ANSI
      {"\x1b[21~", SCAN_F10, 0, 0},
      {"\x1b[24;2~", SCAN_F12, 0, EFI_LEFT_SHIFT_PRESSED},
      {"\x1b[[E", SCAN_F5, 0, 0},  // Linux console
      {"\x1b[Z", SCAN_NULL, CHAR_TAB, EFI_LEFT_SHIFT_PRESSED},
      {"\t", SCAN_NULL, CHAR_TAB, 0},
      {"\r", SCAN_NULL, CHAR_CARRIAGE_RETURN, 0},
      {"\x7f", SCAN_NULL, CHAR_BACKSPACE, 0},
      {"\x03", SCAN_NULL, u'c', EFI_LEFT_CONTROL_PRESSED},
      {"\x1bx", SCAN_NULL, u'x', EFI_LEFT_ALT_PRESSED},
      {"\xc3\xa9", SCAN_NULL, u'\u00e9', 0},
  };
  for (auto& c : cases) {
    KeyDecoder d;
    d.Feed(reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes));
    auto keys = d.Take();
    // The message skips the first byte, because a leading ESC does not print.
    ASSERT_EQ(keys.size(), 1u) << c.bytes + 1;
    EXPECT_EQ(keys[0].Key.ScanCode, c.scan) << c.bytes + 1;
    EXPECT_EQ(keys[0].Key.UnicodeChar, c.ch) << c.bytes + 1;
    EXPECT_EQ(keys[0].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | c.shift) << c.bytes + 1;
  }
}

// A lone ESC may start a sequence, so it is held back. "[1" and "5~" join it to complete F5. The
// trailing ESC stays pending until Flush turns it into SCAN_ESC. The byte 0x1d sets the quit
// request.
TEST(SimKeyDecoderTest, LoneEscapeWaitsForFlushAndSplitSequencesJoin) {
  KeyDecoder d;
  d.Feed(reinterpret_cast<const uint8_t*>("\x1b"), 1);
  EXPECT_TRUE(d.Take().empty());
  d.Feed(reinterpret_cast<const uint8_t*>("[1"), 2);
  EXPECT_TRUE(d.Take().empty());
  d.Feed(reinterpret_cast<const uint8_t*>("5~\x1b"), 3);
  auto keys = d.Take();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Key.ScanCode, SCAN_F5);
  d.Flush();
  keys = d.Take();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Key.ScanCode, SCAN_ESC);
  d.Feed(reinterpret_cast<const uint8_t*>("\x1d"), 1);
  EXPECT_TRUE(d.QuitRequested());
}

// The first Draw clears the whole screen. An unchanged console produces no status redraw. After
// "Hi" is written at zero-based column 10, row 3, only the ANSI cursor move (one-based, 4;11), the
// attribute and the text are sent. The attribute is EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE) = 0x0E |
// (0x01 << 4) = 0x1e, and the size limit shows that only the changed cells are sent.
TEST(SimTerminalScreenTest, RedrawsOnlyChangedCells) {
  host::HostPlatform platform;
  auto* out = platform.SystemTable()->ConOut;
  host::sim::TerminalScreen screen;
  std::string first, second, third;
  screen.Draw(platform.Console(), "status", first);
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  screen.Draw(platform.Console(), "status", second);
  EXPECT_EQ(second.find("status"), std::string::npos);  // nothing changed
  out->SetCursorPosition(out, 10, 3);
  out->SetAttribute(out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  out->OutputString(out, u"Hi");
  screen.Draw(platform.Console(), "status", third);
  EXPECT_NE(third.find("\x1b[4;11H" + host::sim::AnsiAttribute(0x1e) + "Hi"), std::string::npos) << third;
  EXPECT_LT(third.size(), 64u);
}

}  // namespace
