/*
 * Exercises the bounded UTF-16 helpers. They cover length with a cap, ordinal and ASCII-only
 * case-insensitive compares, and copy and append that keep the buffer terminated and return false
 * when they cut text short. They also cover ASCII conversion both ways and formatting and parsing
 * numbers in sized buffers.
 */
#include "support/String16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns a terminated CHAR16 string into std::u16string so comparisons print readable failures.
std::u16string S(const CHAR16* s) {
  return std::u16string(s);
}

TEST(String16, LengthStopsAtTheBound) {
  const CHAR16 unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(StrLen16(unterminated, 3), 3u);
  EXPECT_EQ(StrLen16(u"abc", 100), 3u);
  // The bound wins over the terminator.
  EXPECT_EQ(StrLen16(u"abc", 2), 2u);
  // A null string has length zero.
  EXPECT_EQ(StrLen16(nullptr, 5), 0u);
}

TEST(String16, Compare) {
  struct Case {
    const CHAR16* a;
    const CHAR16* b;
    int cmp;
    int icmp;
  } cases[] = {
      {u"abc", u"abc", 0, 0},  {u"abc", u"abd", -1, -1},  {u"ab", u"abc", -1, -1},
      {u"ABC", u"abc", -1, 0}, {u"Boot", u"bOOT", -1, 0}, {u"\u00e9", u"\u00c9", 1, 1},  // only ASCII folds
      {nullptr, u"", -1, -1},  {u"", u"", 0, 0},          {u"[", u"a", -1, 1},           // '[' sorts after 'A'
  };
  // Only the sign of a comparison result is specified, so it is normalised to -1, 0 or 1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(StrCmp16(c.a, c.b)), c.cmp);
    EXPECT_EQ(sign(StrCmp16(c.b, c.a)), -c.cmp);
    EXPECT_EQ(sign(StriCmpAscii16(c.a, c.b)), c.icmp);
  }
  EXPECT_EQ(StrNCmp16(u"abcX", u"abcY", 3), 0);
  EXPECT_NE(StrNCmp16(u"abcX", u"abcY", 4), 0);
}

TEST(String16, CopyAndAppendAlwaysTerminateAndReportTruncation) {
  struct Case {
    const CHAR16* start;
    const CHAR16* add;
    UINTN size;
    bool fits;
    const CHAR16* result;
  } cases[] = {
      {u"", u"abc", 4, true, u"abc"},     {u"", u"abcd", 4, false, u"abc"}, {u"", u"", 1, true, u""},
      {u"", u"a", 1, false, u""},         {u"ab", u"cd", 5, true, u"abcd"}, {u"ab", u"cde", 5, false, u"abcd"},
      {u"abcd", u"e", 5, false, u"abcd"}, {u"abcd", u"", 5, true, u"abcd"},
  };
  for (const auto& c : cases) {
    CHAR16 buf[8];
    // Filling with '#' shows any write past the given size.
    for (auto& ch : buf) ch = u'#';
    ASSERT_TRUE(StrCopy16(buf, c.size, c.start));
    // With size 5 and start "ab", there is room for four characters plus the terminator: "cd"
    // fits, while "cde" is cut to "abcd" and returns false.
    EXPECT_EQ(StrAppend16(buf, c.size, c.add), c.fits) << int(c.size);
    EXPECT_EQ(S(buf), S(c.result));
    EXPECT_EQ(buf[c.size], u'#') << "nothing written past the size";
  }
  CHAR16 one = u'#';
  // Size zero has no room even for the terminator, so nothing is written.
  EXPECT_FALSE(StrCopy16(&one, 0, u"x"));
  EXPECT_EQ(one, u'#');

  CHAR16 full[3] = {u'x', u'y', u'z'};  // no terminator inside the size
  // With no terminator within the size, append fails and terminates the buffer in its last slot.
  EXPECT_FALSE(StrAppend16(full, 3, u"q"));
  EXPECT_EQ(full[2], 0);

  CHAR16 part[4];
  // Copies at most two characters, then terminates.
  EXPECT_TRUE(StrCopyN16(part, 4, u"abcdef", 2));
  EXPECT_EQ(S(part), u"ab");
}

TEST(String16, AsciiConversionsBothWays) {
  CHAR16 wide[6];
  EXPECT_TRUE(AsciiToStr16(wide, 6, "Hello"));
  EXPECT_EQ(S(wide), u"Hello");
  EXPECT_FALSE(AsciiToStr16(wide, 3, "Hello"));
  // A failed conversion still keeps what fits: two characters and the terminator in size 3.
  EXPECT_EQ(S(wide), u"He");
  EXPECT_TRUE(AsciiToStr16(wide, 6, "\xe9"));
  EXPECT_EQ(wide[0], 0x00e9) << "high bytes are Latin-1";

  char narrow[6];
  EXPECT_TRUE(Str16ToAscii(narrow, 6, u"A\u00e9\u4e2dB"));
  // Characters outside ASCII become '?' unless another replacement is given.
  EXPECT_STREQ(narrow, "A??B");
  EXPECT_FALSE(Str16ToAscii(narrow, 2, u"AB", '_'));
  EXPECT_STREQ(narrow, "A");
}

TEST(String16, NumbersToText) {
  struct Case {
    UINT64 value;
    UINTN size;
    UINTN minDigits;
    const CHAR16* dec;
    const CHAR16* hex;
  } cases[] = {
      {0, 8, 0, u"0", u"0"},         {255, 8, 0, u"255", u"FF"},
      {255, 8, 4, u"0255", u"00FF"}, {~UINT64(0), 21, 0, u"18446744073709551615", u"FFFFFFFFFFFFFFFF"},
      {1234, 4, 0, u"", u"4D2"},  // four digits need five characters: decimal does not fit
      {1234, 5, 0, u"1234", u"4D2"},
  };
  for (const auto& c : cases) {
    CHAR16 buf[32];
    // Returns the number of characters written. 1234 in decimal needs five slots with the
    // terminator, so size 4 gives an empty string and 0, while hex "4D2" fits.
    const UINTN n = UintToDec16(c.value, buf, c.size, c.minDigits);
    EXPECT_EQ(S(buf), S(c.dec));
    EXPECT_EQ(n, StrLen16(c.dec, 32));
    UintToHex16(c.value, buf, c.size, c.minDigits);
    EXPECT_EQ(S(buf), S(c.hex));
  }
  CHAR16 buf[24];
  UintToHex16(0xabc, buf, 24, 0, false);
  EXPECT_EQ(S(buf), u"abc");
  // The most negative INT64, whose magnitude has no positive INT64 counterpart.
  IntToDec16(INT64(-9223372036854775807LL - 1), buf, 24);
  EXPECT_EQ(S(buf), u"-9223372036854775808");
  // "-5" plus the terminator needs three slots, so size 2 writes an empty string and returns 0.
  EXPECT_EQ(IntToDec16(-5, buf, 2), 0u);
  EXPECT_EQ(S(buf), u"");
}

TEST(String16, TextToNumberRejectsJunkAndOverflow) {
  struct Case {
    const CHAR16* text;
    unsigned base;
    bool ok;
    UINT64 value;
  } cases[] = {
      {u"0", 10, true, 0},
      {u"18446744073709551615", 10, true, ~UINT64(0)},
      {u"18446744073709551616", 10, false, 0},
      {u"FFFFFFFFFFFFFFFF", 16, true, ~UINT64(0)},
      {u"10000000000000000", 16, false, 0},
      {u"1a", 10, false, 0},
      {u"1a", 16, true, 26},
      {u"-1", 10, false, 0},
      {u"", 10, false, 0},
  };
  for (const auto& c : cases) {
    UINT64 v = 77;
    // The whole given length must be digits of the base; a sign, junk or a value above UINT64
    // fails.
    EXPECT_EQ(Str16ToUint(c.text, StrLen16(c.text, 64), c.base, &v), c.ok) << int(c.base);
    // On failure the output keeps its 77.
    EXPECT_EQ(v, c.ok ? c.value : 77u);
  }
}

}  // namespace
