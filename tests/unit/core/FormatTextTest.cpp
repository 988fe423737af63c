/*
 * Tests the driver's text formatter through a varargs helper. Before each call the helper fills a
 * 128-character buffer with '#', so any character left unwritten or a missing terminator shows in
 * the result. It also checks that the returned count equals the length of the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "dxe/core/FormatText.h"

namespace {

// Most tests pass size 0 and still get the whole text, so every expected string must fit in the
// 128-character buffer.
std::u16string Format(UINTN size, const CHAR16* format, ...) {
  CHAR16 buffer[128];
  for (auto& c : buffer) c = u'#';
  va_list args;
  va_start(args, format);
  UINTN count = FormatTextV(buffer, size, format, args);
  va_end(args);
  std::u16string text(buffer);
  EXPECT_EQ(count, text.size());
  return text;
}

const EFI_GUID kGuid = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

TEST(FormatText, Placeholders) {
  EXPECT_EQ(Format(0, u"%s|%S|%a", u"wide", "narrow", "ascii"), u"wide|narrow|ascii");
  EXPECT_EQ(Format(0, u"%c%c", u'O', u'K'), u"OK");
  EXPECT_EQ(Format(0, u"%d %i %d", 42, -7, 0), u"42 -7 0");
  EXPECT_EQ(Format(0, u"%ld", INT64(-9000000000)), u"-9000000000");
  EXPECT_EQ(Format(0, u"%x %X %lx", 0xbeefu, 0xbeefu, UINT64(0x123456789a)), u"beef BEEF 123456789a");
  EXPECT_EQ(Format(0, u"%08X", 0x1Au), u"0000001A");
  EXPECT_EQ(Format(0, u"%5d|%-", 42), u"   42|%-");
  // A '*' takes the width from the next argument: 4 pads 7 to "   7", and 3 with the zero flag
  // pads 0xa to "00a".
  EXPECT_EQ(Format(0, u"%*d|%0*x", 4, 7, 3, 10u), u"   7|00a");
  EXPECT_EQ(Format(0, u"%6s|", u"ab"), u"    ab|");
  EXPECT_EQ(Format(0, u"100%%"), u"100%");
  EXPECT_EQ(Format(0, u"%x.%02x.%04x", 1u, 2u, 0x1bu), u"1.02.001b");
  EXPECT_EQ(Format(0, u"%s", static_cast<const CHAR16*>(nullptr)), u"(null)");
}

TEST(FormatText, GuidsInBothCases) {
  EXPECT_EQ(Format(0, u"%g", &kGuid), u"8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(Format(0, u"%G", &kGuid), u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
}

TEST(FormatText, StatusNames) {
  EXPECT_EQ(Format(0, u"%r", EFI_SUCCESS), u"EFI_SUCCESS");
  EXPECT_EQ(Format(0, u"%r", EFI_NOT_FOUND), u"EFI_NOT_FOUND");
  EXPECT_EQ(Format(0, u"%r", EFI_HTTP_ERROR), u"EFI_HTTP_ERROR");
  EXPECT_EQ(Format(0, u"%r", EFI_WARN_BUFFER_TOO_SMALL), u"EFI_WARN_BUFFER_TOO_SMALL");
  // A code without a name prints as hex with no leading zeros: EfiError(30) carries the high bit,
  // and 0x99 prints as 99.
  EXPECT_EQ(Format(0, u"%r", EfiError(30)), u"Status Code(800000000000001E)");
  EXPECT_EQ(Format(0, u"%r", EFI_STATUS(0x99)), u"Status Code(99)");
  for (UINTN code = 1; code <= 35; ++code) {
    if (code == 29 || code == 30) continue;
    EXPECT_NE(StatusName(EfiError(code)), nullptr) << code;
  }
}

TEST(FormatText, OutputStopsBeforeSizeAndIsTerminated) {
  // The size includes the terminator: 5 leaves room for "Seve", and 1 leaves room for nothing.
  EXPECT_EQ(Format(5, u"%s", u"Seventy"), u"Seve");
  EXPECT_EQ(Format(1, u"abc"), u"");
  EXPECT_EQ(Format(4, u"%08X", 0x1Au), u"000");
  EXPECT_EQ(Format(6, u"%r", EFI_NOT_FOUND), u"EFI_N");
}

TEST(FormatText, CountsWithoutBuffer) {
  // With no buffer the full length is still counted: "12345", "-" and "xy" make 8.
  EXPECT_EQ(FormatText(nullptr, 0, u"%d-%s", 12345, u"xy"), 8u);
}

}  // namespace
