// The driver's string source (.str) and the HII package list compiled from
// it (host only).
//
// Source format, one statement a line:
//   # comment (also after a statement, outside quotes)
//   languages en-US fr-FR ...          the packages, in this order
//   language-name-token 1              string id of each language's own name
//   package-guid xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
//   string <token> <NAME>              token: decimal or 0x-hex, 1..0xFFFF, unique
//     <language> "text"                text: UTF-8, escapes \" \\ \n \r \t \uXXXX
//     * "text"                         for every language the block does not give
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Base.h"

namespace strpack {

// A decimal or 0x-prefixed hexadecimal number; nothing when the text is not
// one or does not fit in 64 bits.
std::optional<uint64_t> ParseNumber(const std::string& s);

struct StringEntry {
  uint16_t token = 0;
  std::string name;
  int line = 0;
  std::vector<std::u16string> texts;  // one per language, in the order of `languages`
};

struct StringSource {
  std::vector<std::string> languages;
  uint16_t languageNameToken = 0;
  EFI_GUID packageGuid{};
  std::vector<StringEntry> strings;  // in ascending token order
};

// Parses a source. On failure returns false and appends messages of the form
// "FILE:LINE: error: ..." to `errors` (every error found, not only the first).
bool ParseStringSource(std::string_view text, const std::string& fileName, StringSource* out,
                       std::vector<std::string>* errors);

// The package list: EFI_HII_PACKAGE_LIST_HEADER, one string package per
// language (SIBT_STRING_UCS2 per token, SIBT_SKIP1/SKIP2 over gaps, SIBT_END)
// and the end package. Throws std::runtime_error when a package would exceed
// the 24-bit package length.
std::vector<uint8_t> BuildPackageList(const StringSource& source);

// The C++ header with one `inline constexpr EFI_STRING_ID STR_<NAME>` per string.
std::string BuildHeader(const StringSource& source, const std::string& sourceName);

}  // namespace strpack
