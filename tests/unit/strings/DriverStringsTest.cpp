// Checks the compiled string package of the driver: every text in every language, format
// placeholders that match the English ones, the texts other firmware fetches by fixed token,
// and the screen widths the layouts leave for some of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dxe/strings/DriverStringPackage.h"
#include "dxe/strings/DriverStrings.h"

namespace {

// Listed in package order, since the first test compares the order as well.
const std::vector<std::string> kLanguages = {"en-US", "fr-FR", "es-ES", "de-DE", "it-IT", "da-DK", "nl-NL",
                                             "pt-PT", "fi-FI", "sv-SE", "no-NO", "ja-JP", "zh-chs"};

// Parsed view of the driver's string package list.
struct Package {
  std::vector<std::string> languages;                               // in package order
  std::map<std::string, uint16_t> languageNameToken;                // per language
  std::map<std::string, std::map<uint16_t, std::u16string>> texts;  // language -> token -> text
};

// Little-endian reads. The top byte is widened before the 24-bit shift so that a byte of 0x80 or
// more does not overflow int.
uint32_t Read32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// Walks the package list as the HII database would; any malformed block fails the test.
Package ParsePackageList(const uint8_t* data, size_t size) {
  Package out;
  // The list header is a 16-byte GUID and a 4-byte length, so packages start at offset 20, and 24
  // bytes leave room for one package header.
  EXPECT_GE(size, 24u);
  if (size < 24) return out;
  EXPECT_EQ(Read32(data + 16), size) << "package list length";
  size_t at = 20;
  while (at + 4 <= size) {
    // The low 24 bits give the package length, and the top byte gives its type.
    uint32_t header = Read32(data + at);
    uint32_t length = header & 0xFFFFFF;
    uint8_t type = uint8_t(header >> 24);
    if (type == 0xDF) break;  // end package
    EXPECT_EQ(type, 0x04) << "only string packages expected";
    // A string package header runs to offset 46, where the language name starts, so anything
    // shorter cannot hold one.
    EXPECT_GE(length, 46u);
    EXPECT_LE(at + length, size);
    // Once the expectations have reported, parsing stops rather than read past the package or the
    // list.
    if (type != 0x04 || length < 46 || at + length > size) return out;
    const uint8_t* pkg = data + at;
    // The string info offset is at +8, the language-name token at +44, and the NUL-terminated
    // ASCII language at +46.
    uint32_t infoOffset = Read32(pkg + 8);
    std::string language(reinterpret_cast<const char*>(pkg + 46));
    out.languages.push_back(language);
    out.languageNameToken[language] = Read16(pkg + 44);
    auto& table = out.texts[language];
    // String ids count from 1. Each UCS-2 block takes the next id, and skip blocks move the id
    // forward.
    uint16_t token = 1;
    size_t p = infoOffset;
    bool ended = false;
    while (p < length && !ended) {
      switch (pkg[p]) {
        case 0x00:  // SIBT_END
          ended = true;
          break;
        case 0x14: {  // SIBT_STRING_UCS2
          std::u16string text;
          // Reads code units up to the NUL, or up to the package end if there is none, then steps
          // over the terminator.
          for (p += 1; p + 1 < length && Read16(pkg + p) != 0; p += 2) text.push_back(char16_t(Read16(pkg + p)));
          p += 2;
          table[token++] = text;
          break;
        }
        case 0x21:  // SIBT_SKIP2
          // SKIP2 carries a 16-bit count after its type byte, so token 5 with count 3 makes the
          // next string id 8.
          token = uint16_t(token + Read16(pkg + p + 1));
          p += 3;
          break;
        case 0x22:  // SIBT_SKIP1
          token = uint16_t(token + pkg[p + 1]);
          p += 2;
          break;
        default:
          ADD_FAILURE() << "unexpected string block type " << int(pkg[p]) << " in " << language;
          return out;
      }
    }
    EXPECT_TRUE(ended) << language << " has no SIBT_END";
    // The next package starts right after this one's length.
    at += length;
  }
  return out;
}

const Package& DriverPackage() {
  // Parsed once on first use and shared by every test.
  static const Package package = ParsePackageList(kDriverStringPackage, kDriverStringPackageSize);
  return package;
}

// Tokens whose block in the source carries a "*" line: their texts may legitimately
// equal the English one.
std::set<uint16_t> TokensWithSharedText() {
  std::ifstream in(DRIVER_STRINGS_SOURCE);
  EXPECT_TRUE(in.good()) << DRIVER_STRINGS_SOURCE;
  std::set<uint16_t> shared;
  std::string line;
  // Stays -1 until the first "string" line, so a "*" before any block is ignored. Base 0 in stol
  // accepts hex ids such as 0x4F.
  long current = -1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "string")
      current = std::stol(second, nullptr, 0);
    else if (first == "*" && current >= 0)
      shared.insert(uint16_t(current));
  }
  return shared;
}

// Each UTF-16 code unit is encoded on its own in one to three bytes, so ç (0xE7) becomes 0xC3
// 0xA7.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// printf-style placeholders in order, as the driver's formatter reads them: flags "-", "0" or
// "*", a width, "l", then the conversion ("%%" is a literal percent sign).
std::vector<std::u16string> Placeholders(const std::u16string& text) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    size_t j = i + 1;
    // "%%" is skipped as a pair so that its second % does not start a placeholder.
    if (j < text.size() && text[j] == u'%') {
      i = j;
      continue;
    }
    // Tracing "%-08lx": the flag '-', the digits "08", 'l', then 'x' is in the set, so "%-08lx" is
    // recorded. A % not followed by a known conversion records nothing.
    if (j < text.size() && (text[j] == u'-' || text[j] == u'0' || text[j] == u'*')) ++j;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') ++j;
    if (j < text.size() && text[j] == u'l') ++j;
    if (j < text.size() && std::u16string_view(u"sSacgGrdixXu").find(text[j]) != std::u16string_view::npos) {
      out.push_back(text.substr(i, j + 1 - i));
      i = j;
    }
  }
  return out;
}

// Screen columns of a text: CJK and full-width characters take two cells.
size_t Columns(const std::u16string& text) {
  size_t n = 0;
  for (char16_t c : text) {
    // Characters in these ranges count as two columns and everything else as one, so "日本語" takes
    // 6.
    bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                (c >= 0xFFE0 && c <= 0xFFE6);
    n += wide ? 2 : 1;
  }
  return n;
}

// Splits on \n and drops \r, so "a\r\nb" gives {"a", "b"}. An empty text gives one empty line.
std::vector<std::u16string> Lines(const std::u16string& text) {
  std::vector<std::u16string> out(1);
  for (char16_t c : text) {
    if (c == u'\n')
      out.emplace_back();
    else if (c != u'\r')
      out.back().push_back(c);
  }
  return out;
}

TEST(DriverStrings, PackageHoldsTheThirteenLanguagesNamedByToken1) {
  const Package& package = DriverPackage();
  // Compares the order too, not only the set.
  ASSERT_EQ(package.languages, kLanguages);
  const std::map<std::string, std::u16string> names = {
      {"en-US", u"English"},  {"fr-FR", u"Français"}, {"es-ES", u"Español"},    {"de-DE", u"Deutsch"},
      {"it-IT", u"Italiano"}, {"da-DK", u"Dansk"},    {"nl-NL", u"Nederlands"}, {"pt-PT", u"Português"},
      {"fi-FI", u"Suomi"},    {"sv-SE", u"Svenska"},  {"no-NO", u"Norsk"},      {"ja-JP", u"日本語"},
      {"zh-chs", u"简体中文"}};
  for (const std::string& language : kLanguages) {
    // Every language's package header names STR_LANGUAGE_NAME as its language-name token.
    EXPECT_EQ(package.languageNameToken.at(language), STR_LANGUAGE_NAME) << language;
    EXPECT_EQ(package.texts.at(language).at(STR_LANGUAGE_NAME), names.at(language)) << language;
  }
}

TEST(DriverStrings, EveryStringIsTranslatedWithTheEnglishPlaceholders) {
  const Package& package = DriverPackage();
  ASSERT_EQ(package.languages.size(), kLanguages.size());
  const auto& english = package.texts.at("en-US");
  // Ensures the English table is not nearly empty, which would make the loop below check almost
  // nothing.
  ASSERT_GT(english.size(), 100u);
  const std::set<uint16_t> shared = TokensWithSharedText();
  for (const std::string& language : kLanguages) {
    const auto& texts = package.texts.at(language);
    // Every language has as many strings as English.
    EXPECT_EQ(texts.size(), english.size()) << language;
    for (const auto& [token, text] : english) {
      auto it = texts.find(token);
      if (it == texts.end()) {
        ADD_FAILURE() << "token 0x" << std::hex << token << " missing in " << language;
        continue;
      }
      // The placeholders must match in kind and in order, so a swapped "%s %d" fails.
      EXPECT_TRUE(Placeholders(it->second) == Placeholders(text))
          << "token 0x" << std::hex << token << " in " << language << ": " << Utf8(it->second);
      // Texts not marked "*" in the source must differ from English, or they count as
      // untranslated.
      if (language != "en-US" && !shared.count(token))
        EXPECT_NE(it->second, text) << "token 0x" << std::hex << token << " untranslated in " << language;
    }
  }
}

TEST(DriverStrings, FixedTokensHoldTheirEnglishTexts) {
  const auto& english = DriverPackage().texts.at("en-US");
  const std::vector<std::pair<uint16_t, std::u16string>> fixed = {
      {1, u"English"},
      {4, u"Quenby Setup Utility"},
      {0x4F, u"Please select boot device"},
      {0x50, u"↑ and ↓ to move selection"},
      {0x51, u"ENTER to select boot device"},
      {0x52, u"ESC to boot using defaults"},
      {0x53, u"↑ and ↓ to move selection\r\nENTER to select boot device\r\nESC to boot using defaults"},
      {157, u"Network Boot"},
      {0x10D, u"ERROR: No boot disk has been detected or the disk has failed."},
      {0x135, u"UEFI Boot Sources"},
      {0x136, u"Legacy Boot Sources"},
      {0x143, std::u16string(17, u'─') + u" F5=Disable, Enter=Drag, F10=Accept, ESC=Cancel "},
      {0x144, std::u16string(17, u'─') + u" F5=Disable, Enter=Drop, F10=Accept, ESC=Cancel "},
      {0x145, std::u16string(18, u'─') + u" F5=Enable, Enter=Drag, F10=Accept, ESC=Cancel "},
      {0x146, std::u16string(18, u'─') + u" F5=Enable, Enter=Drop, F10=Accept, ESC=Cancel "},
      {0x149, std::u16string(30, u'─') + u" F5=Enable, F10=Accept, ESC=Cancel "},
      {0x14A, std::u16string(29, u'─') + u" F5=Disable, F10=Accept, ESC=Cancel "},
      {355, u"ATAPI CD/DVD Drive"},
      {356, u"USB Floppy/CD"},
      {358, u"Hard Drive"},
      {359, u"Network Controller"},
  };
  for (const auto& [token, text] : fixed) {
    // Each fixed token must exist before its text is compared.
    ASSERT_TRUE(english.count(token)) << "token 0x" << std::hex << token;
    EXPECT_EQ(english.at(token), text) << "token 0x" << std::hex << token;
  }
  // The version line is a format of the firmware version followed by the vendor's notice.
  EXPECT_EQ(english.at(5).rfind(u"Version %x.%02x.%04x", 0), 0u);
  // The Startup Menu variants differ only in the F11 and F12 lines.
  const std::vector<std::tuple<uint16_t, bool, bool>> menus = {
      {0xA3, true, true}, {0xA4, false, true}, {0xA5, true, false}, {0xA6, false, false}};
  for (const auto& [token, f11, f12] : menus) {
    const std::u16string& menu = english.at(token);
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(menu.rfind(u"Startup Menu", 0), 0u);
    EXPECT_NE(menu.find(u"F10  BIOS Setup"), std::u16string::npos);
    EXPECT_NE(menu.find(u"ENTER  –  Continue Startup"), std::u16string::npos);
    EXPECT_EQ(menu.find(u"F11  System Recovery") != std::u16string::npos, f11) << std::hex << token;
    EXPECT_EQ(menu.find(u"F12  Network Boot") != std::u16string::npos, f12) << std::hex << token;
    std::vector<std::u16string> lines = Lines(menu);
    // Every line of a menu has the same length in code units as its first line.
    for (const std::u16string& line : lines) EXPECT_EQ(line.size(), lines[0].size()) << std::hex << token;
  }
  // The generated header names the fixed tokens by these numbers.
  static_assert(STR_SETUP_TITLE == 4 && STR_SETUP_VERSION_LINE == 5 && STR_NO_BOOT_DISK_ERROR == 0x10D);
  static_assert(STR_FEEDBACK_NETWORK_BOOT == 157 && STR_NETWORK_CONTROLLER == 359);
}

// Fields of a fixed size on the screen: every language must fit them.
TEST(DriverStrings, TextsFitTheirScreenFields) {
  struct Field {
    uint16_t token;
    size_t maxColumns;    // per line
    size_t exactColumns;  // 0 = any
  };
  const std::vector<Field> fields = {
      {STR_SETUP_KEY_LEGEND, 25, 0},  // key legend frame of the 80x24 layout
      {STR_BUTTON_OK, 10, 0},         // message-box buttons are cut at 10 columns
      {STR_BUTTON_CANCEL, 10, 0},
      {STR_BUTTON_YES, 10, 0},
      {STR_BUTTON_NO, 10, 0},
      {STR_HEALTH_STATUS_HEALTHY, 22, 0},  // driver-health status slots hold 23 characters
      {STR_HEALTH_STATUS_REPAIR_REQUIRED, 22, 0},
      {STR_HEALTH_STATUS_CONFIGURATION_REQUIRED, 22, 0},
      {STR_HEALTH_STATUS_FAILED, 22, 0},
      {STR_HEALTH_STATUS_RECONNECT_REQUIRED, 22, 0},
      {STR_HEALTH_STATUS_REBOOT_REQUIRED, 22, 0},
      {STR_BBS_MENU_TITLE, 21, 0},           // inside the 35-column BBS menu frame, from column 30
      {STR_PASSWORD_TITLE_POWER_ON, 46, 0},  // titles of the 50-column password box
      {STR_PASSWORD_TITLE_SETUP, 46, 0},
      {STR_PASSWORD_TITLE_DRIVELOCK, 46, 0},
      {STR_PASSWORD_TITLE, 46, 0},
      {STR_BOOT_ORDER_LEGEND_DISABLE_DRAG, 65, 65},  // bottom border of the boot-options page
      {STR_BOOT_ORDER_LEGEND_DISABLE_DROP, 65, 65},
      {STR_BOOT_ORDER_LEGEND_ENABLE_DRAG, 65, 65},
      {STR_BOOT_ORDER_LEGEND_ENABLE_DROP, 65, 65},
      {STR_BOOT_ORDER_LEGEND_ENABLE, 65, 65},
      {STR_BOOT_ORDER_LEGEND_DISABLE, 65, 65},
  };
  const Package& package = DriverPackage();
  for (const std::string& language : kLanguages) {
    for (const Field& field : fields) {
      // at() throws if a language lacks the field's token.
      const std::u16string& text = package.texts.at(language).at(field.token);
      // Each line is measured on its own, so a multi-line text is checked per line.
      for (const std::u16string& line : Lines(text)) {
        EXPECT_LE(Columns(line), field.maxColumns)
            << "token 0x" << std::hex << field.token << " in " << language << ": " << Utf8(line);
        if (field.exactColumns)
          EXPECT_EQ(Columns(line), field.exactColumns)
              << "token 0x" << std::hex << field.token << " in " << language << ": " << Utf8(line);
      }
    }
  }
}

}  // namespace
