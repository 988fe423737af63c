/*
 * Registers string packages built from raw blocks and reads them back through
 * EFI_HII_STRING_PROTOCOL. The tests check the id each block kind assigns and the status returned
 * for missing languages, missing ids and bad arguments, as well as the byte sizes reported.
 * NewString and SetString are tested for how a new id reaches every language of a list.
 * GetLanguages and GetSecondaryLanguages are tested for their size rules. The SCSU decoder is also
 * called directly, outside any package.
 */
#include "platform/host/hii/StringPackage.h"
#include "tests/unit/hosthii/HiiTestSupport.h"

namespace hosthii::test {
namespace {

// Every kind of string block in one package, with the id each string gets.
Bytes AllBlockKinds() {
  Bytes b;
  // Font 3 defined by an EXT2 font block (takes no id).
  Bytes font;
  // The font block's payload is font id 3, size 19, bold style and the name; the *_FONT strings
  // below refer to it by id 3, and GetString hands these values back.
  Put8(font, 3);
  Put16(font, 19);
  Put32(font, EFI_HII_FONT_STYLE_BOLD);
  PutText(font, u"Mono");
  Put8(b, EFI_HII_SIBT_EXT2);
  Put8(b, EFI_HII_SIBT_FONT);
  // The length counts the whole block, its four header bytes (EXT2, FONT and this 16-bit length)
  // included. The payload is 1 + 2 + 4 + 10 bytes for "Mono" and its terminator, 17 in all, so 21
  // is written.
  Put16(b, UINT16(4 + font.size()));
  Append(b, font);
  Put8(b, EFI_HII_SIBT_STRING_UCS2);  // 1
  PutText(b, u"One");
  Put8(b, EFI_HII_SIBT_STRING_UCS2_FONT);  // 2
  Put8(b, 3);
  PutText(b, u"Bold");
  Put8(b, EFI_HII_SIBT_STRINGS_UCS2);  // 3, 4
  Put16(b, 2);
  PutText(b, u"Three");
  // An empty string still takes id 4; PutText writes only its zero terminator.
  PutText(b, u"");
  Put8(b, EFI_HII_SIBT_STRINGS_UCS2_FONT);  // 5
  Put8(b, 3);
  Put16(b, 1);
  PutText(b, u"Five");
  Put8(b, EFI_HII_SIBT_DUPLICATE);  // 6 = 1
  Put16(b, 1);
  Put8(b, EFI_HII_SIBT_SKIP1);  // 7, 8 absent
  Put8(b, 2);
  Put8(b, EFI_HII_SIBT_EXT1);  // unknown extension: skipped whole
  // Length 5 covers the whole block: the type byte, the extension type, the length byte and two
  // payload bytes. The decoder has to step over the 0xFFFF payload by this length.
  Put8(b, 0x7E);
  Put8(b, 5);
  Put16(b, 0xFFFF);
  Put8(b, EFI_HII_SIBT_SKIP2);  // 9 absent
  Put16(b, 1);
  Put8(b, EFI_HII_SIBT_EXT4);
  Put8(b, 0x7F);
  // 7 = type byte + extension type + 4-byte length + one payload byte. Reading that payload byte
  // as a block would shift every later id.
  Put32(b, 7);
  Put8(b, 0x10);                      // payload that looks like a string block but is not one
  Put8(b, EFI_HII_SIBT_STRING_SCSU);  // 10: "Ab" + U+00E9 through dynamic window 0 (U+0080)
  Append(b, Bytes{'A', 'b', 0xE9, 0});
  Put8(b, EFI_HII_SIBT_STRINGS_SCSU);  // 11, 12
  Put16(b, 2);
  // Two SCSU strings back to back, each ended by a zero byte: "x", then "yz".
  Append(b, Bytes{'x', 0, 'y', 'z', 0});
  Put8(b, EFI_HII_SIBT_STRING_SCSU_FONT);  // 13
  Put8(b, 3);
  Append(b, Bytes{'f', 0});
  Put8(b, EFI_HII_SIBT_STRINGS_SCSU_FONT);  // 14
  Put8(b, 3);
  Put16(b, 1);
  Append(b, Bytes{'g', 0});
  return b;
}

TEST_F(HiiTest, GetString_DecodesEveryStringBlockKind) {
  // StringPackage appends the END block, so the package ends after id 14.
  EFI_HII_HANDLE h = Register(PackageList(kListGuid, {StringPackage("en-US", AllBlockKinds())}));
  struct Case {
    EFI_STRING_ID id;
    EFI_STATUS status;
    std::u16string text;
  } cases[] = {
      {1, EFI_SUCCESS, u"One"},  {2, EFI_SUCCESS, u"Bold"},      {3, EFI_SUCCESS, u"Three"}, {4, EFI_SUCCESS, u""},
      {5, EFI_SUCCESS, u"Five"}, {6, EFI_SUCCESS, u"One"},       {7, EFI_NOT_FOUND, u""},    {8, EFI_NOT_FOUND, u""},
      {9, EFI_NOT_FOUND, u""},   {10, EFI_SUCCESS, u"Ab\u00E9"}, {11, EFI_SUCCESS, u"x"},    {12, EFI_SUCCESS, u"yz"},
      {13, EFI_SUCCESS, u"f"},   {14, EFI_SUCCESS, u"g"},        {15, EFI_NOT_FOUND, u""},
  };
  // SKIP1 and SKIP2 leave out ids 7 to 9, and 15 lies past the last block, so all four answer
  // EFI_NOT_FOUND.
  for (const Case& c : cases) {
    std::u16string text;
    EXPECT_EQ(Get(h, "en-US", c.id, &text), c.status) << "id " << c.id;
    if (c.status == EFI_SUCCESS) EXPECT_EQ(text, c.text) << "id " << c.id;
  }

  // The font of a *_FONT string comes back as a pool copy; a plain string has none.
  CHAR16 buf[16];
  // Sizes are in bytes: 16 CHAR16 give 32, enough for "Bold" and its terminator.
  UINTN size = sizeof buf;
  EFI_FONT_INFO* font = nullptr;
  // Passing &font asks for the string's font. Id 2 is a STRING_UCS2_FONT block naming font 3,
  // whose EXT2 definition supplies the size, style and name.
  ASSERT_EQ(hii.String()->GetString(hii.String(), "en-US", h, 2, buf, &size, &font), EFI_SUCCESS);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->FontSize, 19);
  EXPECT_EQ(font->FontStyle, EFI_HII_FONT_STYLE_BOLD);
  EXPECT_EQ(std::u16string(font->FontName), u"Mono");
  // The font copy belongs to the caller and goes back to the boot-services pool;
  // OutstandingAllocations below then shows nothing else was left.
  bs.Table()->FreePool(font);
  size = sizeof buf;
  ASSERT_EQ(hii.String()->GetString(hii.String(), "en-US", h, 1, buf, &size, &font), EFI_SUCCESS);
  // The plain UCS-2 block has no font, so the pointer is set to null rather than left at the freed
  // copy.
  EXPECT_EQ(font, nullptr);
  EXPECT_EQ(bs.OutstandingAllocations(), 0u);
}

TEST_F(HiiTest, GetString_LanguageTokenAndArgumentErrors) {
  // en-US has ids 1 and 2, fr-FR only id 1.
  EFI_HII_HANDLE h = Register(PackageList(kListGuid, {StringPackage("en-US", Ucs2Blocks({u"Exit", u"Save"})),
                                                      StringPackage("fr-FR", Ucs2Blocks({u"Quitter"}))}));
  struct Case {
    const char* language;
    EFI_HII_HANDLE handle;
    EFI_STRING_ID id;
    EFI_STATUS status;
    std::u16string text;
  } cases[] = {
      {"en-US", h, 1, EFI_SUCCESS, u"Exit"},
      {"fr-FR", h, 1, EFI_SUCCESS, u"Quitter"},
      {"EN-us", h, 2, EFI_SUCCESS, u"Save"},    // tags compare without case
      {"en", h, 1, EFI_INVALID_LANGUAGE, u""},  // exact tags only
      {"de-DE", h, 1, EFI_INVALID_LANGUAGE, u""},
      {"fr-FR", h, 2, EFI_NOT_FOUND, u""},  // shorter French package
      {"en-US", h, 3, EFI_NOT_FOUND, u""},
      {"de-DE", h, 3, EFI_NOT_FOUND, u""},          // no such id in any language
      {"en-US", h, 0, EFI_INVALID_PARAMETER, u""},  // id 0 is never a string
      {"en-US", reinterpret_cast<EFI_HII_HANDLE>(0x1234), 1, EFI_NOT_FOUND, u""},
  };
  // Id 3 is beyond every language's highest id (2 in English, 1 in French), so it is EFI_NOT_FOUND
  // even with the unknown de-DE, while id 1 with de-DE is EFI_INVALID_LANGUAGE.
  for (const Case& c : cases) {
    std::u16string text;
    EXPECT_EQ(Get(c.handle, c.language, c.id, &text), c.status) << c.language << " id " << c.id;
    if (c.status == EFI_SUCCESS) EXPECT_EQ(text, c.text);
  }
  CHAR16 buf[8];
  UINTN size = sizeof buf;
  // A null language, a null size pointer and a null buffer with a nonzero size are each refused; a
  // null buffer with size 0 is the size query that Get relies on.
  EXPECT_EQ(hii.String()->GetString(hii.String(), nullptr, h, 1, buf, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii.String()->GetString(hii.String(), "en-US", h, 1, buf, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii.String()->GetString(hii.String(), "en-US", h, 1, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, GetString_ReportsSizeInBytesWithTerminator) {
  EFI_HII_HANDLE h = Register(PackageList(kListGuid, {StringPackage("en-US", Ucs2Blocks({u"Exit"}))}));
  CHAR16 buf[5] = {u'#', u'#', u'#', u'#', u'#'};
  // Four characters plus the terminator, in bytes: 5 * 2 = 10.
  const UINTN need = 5 * sizeof(CHAR16);
  // 0, 2 and 9 bytes are all short, with 9 one byte below the 10 needed; only the 0 case passes a
  // null buffer.
  for (UINTN given : {UINTN(0), UINTN(2), need - 1}) {
    UINTN size = given;
    EXPECT_EQ(hii.String()->GetString(hii.String(), "en-US", h, 1, given ? buf : nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    // Every short call reports the full need, whatever size was offered.
    EXPECT_EQ(size, need);
    EXPECT_EQ(buf[0], u'#') << "nothing is written into a short buffer";
  }
  UINTN size = sizeof buf;
  // sizeof buf is exactly the 10 bytes needed, and the size comes back as 10.
  ASSERT_EQ(hii.String()->GetString(hii.String(), "en-US", h, 1, buf, &size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(size, need);
  EXPECT_EQ(std::u16string(buf), u"Exit");
}

TEST_F(HiiTest, NewString_AddsOneIdToEveryLanguageAndSetStringChangesOne) {
  EFI_HII_HANDLE h = Register(PackageList(kListGuid, {StringPackage("en-US", Ucs2Blocks({u"Exit", u"Save"})),
                                                      StringPackage("fr-FR", Ucs2Blocks({u"Quitter"}))}));
  EFI_STRING_ID id = 0;
  // NewString given en-US also stores "Boot" in fr-FR, under the same id.
  ASSERT_EQ(hii.String()->NewString(hii.String(), h, &id, "en-US", nullptr, u"Boot", nullptr), EFI_SUCCESS);
  EXPECT_EQ(id, 3);  // past the highest id of any language
  std::u16string text;
  EXPECT_EQ(Get(h, "en-US", 3, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"Boot");
  EXPECT_EQ(Get(h, "fr-FR", 3, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"Boot");
  EXPECT_EQ(Get(h, "fr-FR", 2, &text), EFI_NOT_FOUND) << "the gap in French stays a gap";

  // SetString changes only the language it names, so en-US keeps "Boot".
  ASSERT_EQ(hii.String()->SetString(hii.String(), h, 3, "fr-FR", u"Amorcer", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(h, "fr-FR", 3, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"Amorcer");
  EXPECT_EQ(Get(h, "en-US", 3, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"Boot");
  // SetString fills a gap of its language; ids past the end are refused.
  EXPECT_EQ(hii.String()->SetString(hii.String(), h, 2, "fr-FR", u"Enregistrer", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(h, "fr-FR", 2, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"Enregistrer");
  // Id 4 lies past en-US's last id, 3, and de-DE has no package yet; both calls give EFI_NOT_FOUND
  // rather than a language error.
  EXPECT_EQ(hii.String()->SetString(hii.String(), h, 4, "en-US", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(hii.String()->SetString(hii.String(), h, 1, "de-DE", u"x", nullptr), EFI_NOT_FOUND);

  // A new language gets its own package, named by LanguageName.
  ASSERT_EQ(hii.String()->NewString(hii.String(), h, &id, "de-DE", u"Deutsch", u"Starten", nullptr), EFI_SUCCESS);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(Get(h, "de-DE", 4, &text), EFI_SUCCESS);
  EXPECT_EQ(text, u"Starten");
  EXPECT_EQ(Get(h, "de-DE", 1, &text), EFI_NOT_FOUND);
  EXPECT_EQ(Get(h, "en-US", 4, &text), EFI_SUCCESS);
  char langs[32];
  UINTN size = sizeof langs;
  ASSERT_EQ(hii.String()->GetLanguages(hii.String(), h, langs, &size), EFI_SUCCESS);
  // Languages are listed in the order their packages were added, so the new one comes last.
  EXPECT_STREQ(langs, "en-US;fr-FR;de-DE");

  EXPECT_EQ(
      hii.String()->NewString(hii.String(), reinterpret_cast<EFI_HII_HANDLE>(8), &id, "en-US", nullptr, u"x", nullptr),
      EFI_NOT_FOUND);
  // A null String is refused.
  EXPECT_EQ(hii.String()->NewString(hii.String(), h, &id, "en-US", nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, GetLanguagesAndSecondaryLanguages_SizeRules) {
  EFI_HII_HANDLE h = Register(PackageList(
      kListGuid, {StringPackage("en-US;en-GB;en-AU", Ucs2Blocks({u"a"})), StringPackage("ja-JP", Ucs2Blocks({u"b"}))}));
  // Every package's whole language field; the size is left alone on success.
  UINTN size = 0;
  // A null buffer with size 0 gets back the need: every language field joined by ';' plus a NUL,
  // 23 + 1 = 24 bytes.
  EXPECT_EQ(hii.String()->GetLanguages(hii.String(), h, nullptr, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof "en-US;en-GB;en-AU;ja-JP");
  std::string buf(size + 4, '#');
  // The buffer is 4 bytes larger than needed; on success the size stays 28 instead of dropping to
  // 24.
  size = buf.size();
  ASSERT_EQ(hii.String()->GetLanguages(hii.String(), h, buf.data(), &size), EFI_SUCCESS);
  EXPECT_STREQ(buf.c_str(), "en-US;en-GB;en-AU;ja-JP");
  EXPECT_EQ(size, buf.size());

  size = 4;
  char small[4];
  // The secondary languages are the package's language field after its first tag: "en-GB;en-AU"
  // plus its NUL is 12 bytes, more than 4.
  EXPECT_EQ(hii.String()->GetSecondaryLanguages(hii.String(), h, "en-US", small, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof "en-GB;en-AU");
  char secondary[32];
  size = sizeof secondary;
  ASSERT_EQ(hii.String()->GetSecondaryLanguages(hii.String(), h, "en-US", secondary, &size), EFI_SUCCESS);
  EXPECT_STREQ(secondary, "en-GB;en-AU");
  // A package without secondary languages is answered like an unknown one.
  size = sizeof secondary;
  EXPECT_EQ(hii.String()->GetSecondaryLanguages(hii.String(), h, "ja-JP", secondary, &size), EFI_INVALID_LANGUAGE);
  size = sizeof secondary;
  // fr-FR has no package at all and gets the same status.
  EXPECT_EQ(hii.String()->GetSecondaryLanguages(hii.String(), h, "fr-FR", secondary, &size), EFI_INVALID_LANGUAGE);
  // size still holds 32 from the last call; the unknown handle is refused with EFI_NOT_FOUND.
  EXPECT_EQ(hii.String()->GetLanguages(hii.String(), reinterpret_cast<EFI_HII_HANDLE>(8), secondary, &size),
            EFI_NOT_FOUND);
}

TEST(ScsuDecode, WindowsQuotesAndUnicodeMode) {
  struct Case {
    Bytes in;
    std::u16string out;
  } cases[] = {
      {{'H', 'i', 0}, u"Hi"},
      {{0x12, 0x81, 0}, u"\u0401"},                    // SC2 (Cyrillic window 0x0400), then 0x81
      {{0x19, 0x0C, 0x85, 0}, u"\u0605"},              // SD1 defines window 1 at 0x0600
      {{0x02, 0x30, 0}, u"\u00B0"},                    // SQ1 quotes from static window 1 (0x0080)
      {{0x0E, 0x4E, 0x2D, 'a', 0}, u"\u4E2Da"},        // SQU quotes one UTF-16 unit
      {{0x0F, 0x4E, 0x2D, 0xE0, 'b', 0}, u"\u4E2Db"},  // SCU ... UC0 back to single-byte mode
      {{0x0F, 0x00, 0x41, 0x00, 0x00}, u"A"},          // a Unicode-mode string ends with a zero unit
  };
  // DecodeScsu returns false on malformed input. On success, used counts the bytes consumed
  // including the terminator, so each case must use its whole input.
  for (const Case& c : cases) {
    std::u16string out;
    size_t used = 0;
    ASSERT_TRUE(DecodeScsu(c.in.data(), c.in.size(), out, used));
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(used, c.in.size());
  }
  // Unterminated, reserved tag, reserved window, cut-off quotes, a quoted NUL.
  const Bytes bad[] = {{'a', 'b'}, {0x0C, 0}, {0x18, 0x00, 0}, {0x0E, 0x4E}, {0x0F, 0x4E}, {0x01, 0x00, 0}};
  // Each bad input is refused outright, including the unterminated one that is otherwise plain
  // text.
  for (const Bytes& b : bad) {
    std::u16string out;
    size_t used = 0;
    EXPECT_FALSE(DecodeScsu(b.data(), b.size(), out, used));
  }
}

}  // namespace
}  // namespace hosthii::test
