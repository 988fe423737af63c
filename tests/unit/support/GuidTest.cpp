/*
 * Covers the GUID text helpers. FormatGuid writes the 36-character hyphenated form in either case
 * into char or CHAR16 buffers. ParseGuid reads it back from an explicit length and leaves its
 * output alone on failure. CompareGuid and IsZeroGuid test whole values.
 */
#include "support/Guid.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr EFI_GUID kGuid = {0x8a91b1e1, 0x56c7, 0x4adc, {0xab, 0xeb, 0x1c, 0x2c, 0xa1, 0x72, 0x9e, 0xff}};

TEST(Guid, FormatsInBothCasesAndParsesBack) {
  // 36 characters plus the terminator.
  char lower[37];
  ASSERT_TRUE(FormatGuid(kGuid, lower, sizeof lower));
  EXPECT_STREQ(lower, "8a91b1e1-56c7-4adc-abeb-1c2ca1729eff");
  CHAR16 upper[37];
  ASSERT_TRUE(FormatGuid(kGuid, upper, 37, true));
  EXPECT_EQ(std::u16string(upper), u"8A91B1E1-56C7-4ADC-ABEB-1C2CA1729EFF");

  EFI_GUID parsed{};
  // The length excludes the terminator; parsing also accepts the upper-case text below.
  ASSERT_TRUE(ParseGuid(lower, kGuidTextLength, &parsed));
  EXPECT_EQ(parsed, kGuid);
  parsed = {};
  ASSERT_TRUE(ParseGuid(upper, kGuidTextLength, &parsed));
  EXPECT_EQ(parsed, kGuid);
}

TEST(Guid, RoundTripsEveryByteValue) {
  for (int seed = 0; seed < 256; ++seed) {
    // Each seed gives different values to every field, and odd seeds format in upper case.
    EFI_GUID g{UINT32(seed * 0x01010101u), UINT16(seed * 0x0101), UINT16(~seed), {}};
    for (int i = 0; i < 8; ++i) g.Data4[i] = UINT8(seed + i * 31);
    char text[37];
    ASSERT_TRUE(FormatGuid(g, text, sizeof text, seed & 1));
    EFI_GUID back{};
    ASSERT_TRUE(ParseGuid(text, 36, &back)) << text;
    EXPECT_EQ(back, g) << text;
  }
}

TEST(Guid, RejectsMalformedText) {
  const char* bad[] = {
      "8a91b1e1-56c7-4adc-abeb-1c2ca1729ef",    // short
      "8a91b1e1-56c7-4adc-abeb-1c2ca1729efff",  // long
      "8a91b1e1056c7-4adc-abeb-1c2ca1729eff",   // dash missing
      "8a91b1e1-56c7-4adc-abeb-1c2ca1729efg",   // not hex
      "{8a91b1e1-56c7-4adc-abeb-1c2ca1729ef}",  // braces are not part of the form
      "8a91b1e1-56c7-4adc-ab-eb1c2ca1729eff",   // dash in the wrong place
  };
  for (const char* text : bad) {
    EFI_GUID g = kGuid;
    EXPECT_FALSE(ParseGuid(text, std::string(text).size(), &g)) << text;
    EXPECT_EQ(g, kGuid) << "untouched on failure";
  }
  char small[36];
  // 36 slots leave no room for the terminator, so formatting refuses.
  EXPECT_FALSE(FormatGuid(kGuid, small, sizeof small));
}

TEST(Guid, CompareAndZero) {
  EFI_GUID other = kGuid;
  EXPECT_TRUE(CompareGuid(&kGuid, &other));
  other.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&kGuid, &other));
  // A null pointer compares unequal.
  EXPECT_FALSE(CompareGuid(&kGuid, nullptr));
  EXPECT_TRUE(IsZeroGuid(EFI_GUID{}));
  EXPECT_FALSE(IsZeroGuid(other));
}

}  // namespace
