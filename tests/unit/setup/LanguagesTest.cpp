/*
 * Tests the setup driver's language table against a fixture HII database. SetUp registers the
 * driver's own strings, where string 1 reads "English" under en-US and "Français" under fr-FR.
 * Each test sets PlatformLangCodes or PlatformLang, calls BuildLanguageTable, and then reads the
 * Languages global directly or through LanguageOptions, SelectLanguage and
 * CurrentLanguagePosition. TearDown releases the table before the fixture tears down its own
 * state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/setup/Languages.h"
#include "tests/unit/hii/FormScanFixture.h"
#include "uefi/RuntimeServices.h"

namespace formtest {
namespace {

// Builds one encoded string package for a language that holds only string id 1.
std::vector<uint8_t> NamePackage(const std::string& language, const std::u16string& name) {
  hosthii::StringTable table;
  table.language = language;
  table.strings[1].text = name;
  return hosthii::EncodeStringPackage(table);
}

class LanguagesTest : public FormScanFixture {
 protected:
  void SetUp() override {
    FormScanFixture::SetUp();
    // The driver's own strings: its language name in English and French.
    Driver.OwnHiiHandle =
        Add(PackageList({NamePackage("en-US", u"English"), NamePackage("fr-FR", u"Fran\u00e7ais")}, 0xEF));
    // The pool mark is taken after the driver's package is registered.
    mark = platform.Pool().Mark();
  }
  void TearDown() override {
    // The table is released while the fixture that owns the pool and HII state still exists.
    ReleaseLanguageTable();
    FormScanFixture::TearDown();
  }
  // The value is stored as ASCII with a trailing NUL byte, so "fr-FR" becomes six bytes, the same
  // form test 3 reads back from PlatformLang.
  void Put(const char16_t* name, const std::string& value) {
    std::vector<uint8_t> bytes(value.begin(), value.end());
    bytes.push_back(0);
    platform.Variables().Put(name, EFI_GLOBAL_VARIABLE, 7, bytes);
  }
  std::u16string Own(EFI_STRING_ID token, const CHAR8* language) {
    CHAR16* text = GetHiiString(Driver.OwnHiiHandle, token, language);
    std::u16string out = text != nullptr ? text : u"<none>";
    FreeAndClear(&text);
    return out;
  }
  // Returns the table's ASCII codes in table order.
  std::vector<std::string> Codes() {
    std::vector<std::string> codes;
    for (UINTN i = 0; i < Languages.Count; ++i) codes.push_back(Languages.Entries[i].AsciiCode);
    return codes;
  }
};

TEST_F(LanguagesTest, Table_OneEntryPerCodeNamedInItsOwnLanguage) {
  // The empty item between ";;" is dropped, so six items give five entries.
  Put(u"PlatformLangCodes", "en-US;;fr-FR;de-DE;en;fr-CA");
  ASSERT_EQ(BuildLanguageTable(), EFI_SUCCESS);
  const std::vector<std::string> codes = {"en-US", "fr-FR", "de-DE", "en", "fr-CA"};
  EXPECT_EQ(Codes(), codes);
  // No German strings: the code. A code the strings have only under another
  // tag of its primary language takes that language's name.
  const std::vector<std::u16string> names = {u"English", u"Fran\u00e7ais", u"de-DE", u"English", u"Fran\u00e7ais"};
  for (UINTN i = 0; i < Languages.Count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::u16string(Languages.Entries[i].DisplayName), names[i]);
    EXPECT_EQ(std::u16string(Languages.Entries[i].UnicodeCode), std::u16string(codes[i].begin(), codes[i].end()));
    // Each name is a string of the driver's package, the same in every language.
    ASSERT_NE(Languages.Entries[i].NameToken, 0);
    // A name token has the same text under every language, so a language's name does not change
    // with the current language.
    EXPECT_EQ(Own(Languages.Entries[i].NameToken, "en-US"), names[i]);
    EXPECT_EQ(Own(Languages.Entries[i].NameToken, "fr-FR"), names[i]);
  }
  // A rebuild (string packages changed) keeps the tokens.
  UINT16 token = Languages.Entries[1].NameToken;
  // After this rebuild en-US sits at position 1, and it must reuse the token taken from position 1
  // before. That token's text becomes "English", so tokens follow positions, not codes.
  Put(u"PlatformLangCodes", "fr-FR;en-US");
  ASSERT_EQ(BuildLanguageTable(), EFI_SUCCESS);
  EXPECT_EQ(Languages.Count, 2u);
  EXPECT_EQ(Languages.Entries[1].NameToken, token);
  EXPECT_EQ(Own(token, "fr-FR"), u"English");
  // String packages arriving make the table stale: the next offer rebuilds
  // it from the codes of then.
  Put(u"PlatformLangCodes", "de-DE");
  // Adding a package only marks the table stale and does not rebuild it yet.
  Add(PackageList({NamePackage("de-DE", u"Deutsch")}, 0xF0));
  EXPECT_TRUE(Languages.Stale);
  UINT16 tokens[2];
  UINT64 values[2];
  // With room for 2 options only 1 is returned, because the rebuilt table holds only de-DE.
  ASSERT_EQ(LanguageOptions(tokens, values, 2), 1u);
  EXPECT_FALSE(Languages.Stale);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"de-DE"}));
}

TEST_F(LanguagesTest, Table_WithoutCodesUsesPlatformLangElseEnglish) {
  // With neither variable set, the table holds en-US alone. With PlatformLang set, it holds that
  // one code.
  ASSERT_EQ(BuildLanguageTable(), EFI_SUCCESS);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"en-US"}));
  Put(u"PlatformLang", "fr-FR");
  ASSERT_EQ(BuildLanguageTable(), EFI_SUCCESS);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"fr-FR"}));
}

TEST_F(LanguagesTest, Select_WritesPlatformLangAtOnceAndStringsFollow) {
  Put(u"PlatformLangCodes", "en-US;fr-FR");
  // xx-XX is not in the table, so the position read next falls back to 0.
  Put(u"PlatformLang", "xx-XX");
  ASSERT_EQ(BuildLanguageTable(), EFI_SUCCESS);
  EXPECT_EQ(CurrentLanguagePosition(), 0u);  // a code not in the table
  EXPECT_EQ(Own(1, nullptr), u"English");
  // Selecting position 1 writes "fr-FR" and its NUL to PlatformLang straight away, and a lookup
  // with no language then returns the French text.
  ASSERT_EQ(SelectLanguage(1), EFI_SUCCESS);
  auto stored = platform.Variables().Get(u"PlatformLang", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, (std::vector<uint8_t>{'f', 'r', '-', 'F', 'R', 0}));
  EXPECT_EQ(CurrentLanguagePosition(), 1u);
  EXPECT_EQ(Own(1, nullptr), u"Fran\u00e7ais");
  // Position 2 is past the end of the two-entry table.
  EXPECT_EQ(SelectLanguage(2), EFI_INVALID_PARAMETER);

  UINT16 tokens[4];
  UINT64 values[4];
  // Option values are table positions, and option tokens are the entries' name tokens.
  ASSERT_EQ(LanguageOptions(tokens, values, 4), 2u);
  EXPECT_EQ(values[1], 1u);
  EXPECT_EQ(tokens[1], Languages.Entries[1].NameToken);
}

}  // namespace
}  // namespace formtest
