/*
 * Parses the string source and turns it into a package list and a header of ids. ParseStringSource
 * runs one Parser over the text line by line. Each string block is checked and kept only when
 * every language has a text. Errors are collected with their line numbers and reported in line
 * order. After a successful parse, the strings are sorted by token. BuildPackageList writes one
 * string package per language, using skip blocks over unused ids. BuildHeader writes one constant
 * per string, both working from that sorted StringSource.
 */
#include "tools/strpack/StringSource.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "tools/ffspack/FfsBuilder.h"
#include "uefi/hii/Packages.h"

namespace strpack {

std::optional<uint64_t> ParseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  size_t i = 0;
  int base = 10;
  // The 0x prefix counts only when at least one character follows it, so "0x" alone is read as
  // decimal and fails on 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    // Rejects the digit before multiplying would pass 64 bits; for example, "18446744073709551616"
    // (2^64) fails on its last digit while UINT64_MAX itself parses.
    if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return std::nullopt;
    v = v * uint64_t(base) + uint64_t(d);
  }
  return v;
}

namespace {

// Caps both the errors collected while reading lines and the messages appended to the caller's
// list.
constexpr size_t kMaxErrors = 50;

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits a statement (no quotes in it) into words, dropping a trailing comment.
std::vector<std::string> Words(std::string_view s) {
  // Only statement lines go through here; text lines, where '#' may sit inside quotes, are handled
  // by Quoted instead.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

std::optional<uint32_t> ParseNumber32(const std::string& s) {
  auto v = ParseNumber(s);
  if (!v || *v > 0xffffffffu) return std::nullopt;
  return uint32_t(*v);
}

bool IsIdentifier(const std::string& s) {
  // A C identifier here is one or more ASCII letters, digits or underscores, not starting with a
  // digit.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool IsLanguageTag(const std::string& s) {
  // Accepts letters, digits and hyphens with no hyphen at either end; it does not check subtag
  // lengths.
  if (s.empty() || s.front() == '-' || s.back() == '-') return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

// Holds the state between lines: which header statements were seen and where, the tokens and names
// used so far, and the string block being filled (its entry, which languages were given, and its
// '*' text).
class Parser {
 public:
  Parser(const std::string& fileName, StringSource* out, std::vector<std::string>* errors)
      : file_(fileName), out_(out), errors_(errors) {}

  bool Run(std::string_view text) {
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);  // UTF-8 byte-order mark
    int line = 0;
    // Reading stops once kMaxErrors errors are found, but the open block is still closed and the
    // header checks still run.
    while (!text.empty() && found_.size() < kMaxErrors) {
      size_t nl = text.find('\n');
      std::string_view l = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      // Drops the carriage return of CRLF line ends before trimming.
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      Line(++line, Trim(l));
    }
    EndBlock();
    Finish();
    std::stable_sort(found_.begin(), found_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [l, message] : found_) {
      if (errors_->size() >= kMaxErrors) break;
      errors_->push_back(file_ + ":" + std::to_string(l) + ": error: " + message);
    }
    // Success means no error was found at all, even when the caller's list had no room to show it.
    return found_.empty();
  }

 private:
  void Error(int line, const std::string& message) { found_.emplace_back(line, message); }

  // The first word ends at a blank or a quote, so `en-US"text"` splits into the tag and its quoted
  // text.
  void Line(int line, std::string_view l) {
    if (l.empty() || l.front() == '#') return;
    size_t end = 0;
    while (end < l.size() && !IsSpace(l[end]) && l[end] != '"') ++end;
    std::string first(l.substr(0, end));
    if (first == "languages") return Languages(line, Words(l.substr(end)));
    if (first == "language-name-token") return NameToken(line, Words(l.substr(end)));
    if (first == "package-guid") return PackageGuid(line, Words(l.substr(end)));
    if (first == "string") return String(line, Words(l.substr(end)));
    // Anything that is not one of the four statements is taken as a text line of the current
    // block.
    Text(line, first, Trim(l.substr(end)));
  }

  void Languages(int line, const std::vector<std::string>& words) {
    if (languagesLine_)
      return Error(line, "languages given twice (first on line " + std::to_string(languagesLine_) + ")");
    // Languages must be fixed before any block, because each block sizes its texts and flags by
    // the language count at its string line.
    if (!out_->strings.empty() || inBlock_) return Error(line, "languages must come before the first string");
    // Recorded even when the list turns out empty or bad, so a second languages line is still
    // flagged and Finish does not also report a missing one.
    languagesLine_ = line;
    if (words.empty()) return Error(line, "languages: no language given");
    for (const std::string& w : words) {
      if (!IsLanguageTag(w)) {
        Error(line, "'" + w + "' is not a language tag");
      } else if (std::find(out_->languages.begin(), out_->languages.end(), w) != out_->languages.end()) {
        Error(line, "language " + w + " listed twice");
      } else {
        out_->languages.push_back(w);
      }
    }
  }

  void NameToken(int line, const std::vector<std::string>& words) {
    if (nameTokenLine_) return Error(line, "language-name-token given twice");
    nameTokenLine_ = line;
    auto v = words.size() == 1 ? ParseNumber32(words[0]) : std::nullopt;
    // Token 0 is refused like a string token of 0; the value must fit an EFI_STRING_ID.
    if (!v || *v == 0 || *v > 0xffff) return Error(line, "language-name-token needs one token number (1..0xFFFF)");
    out_->languageNameToken = uint16_t(*v);
  }

  void PackageGuid(int line, const std::vector<std::string>& words) {
    if (guidLine_) return Error(line, "package-guid given twice");
    guidLine_ = line;
    auto g = words.size() == 1 ? ffspack::ParseGuid(words[0]) : std::nullopt;
    if (!g) return Error(line, "package-guid needs one GUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)");
    out_->packageGuid = *g;
  }

  void String(int line, const std::vector<std::string>& words) {
    // Closes the previous block first, so its missing-text errors are checked before the new block
    // resets the shared state.
    EndBlock();
    // The block's lines are parsed even when its string line is wrong, so that their errors are
    // reported too, but such a block is not kept.
    inBlock_ = true;
    blockOk_ = false;
    // The string line is kept in the entry so that missing-text errors point at the block's string
    // line.
    block_ = StringEntry{0, "", line, std::vector<std::u16string>(out_->languages.size())};
    given_.assign(out_->languages.size(), false);
    fallback_.reset();
    fallbackLine_ = 0;
    if (!languagesLine_) return Error(line, "string before the languages line");
    if (words.size() != 2) return Error(line, "expected: string <token> <NAME>");
    auto v = ParseNumber32(words[0]);
    if (!v || *v == 0 || *v > 0xffff)
      return Error(line, "string token '" + words[0] + "' is not a number in 1..0xFFFF");
    if (!IsIdentifier(words[1])) return Error(line, "string name '" + words[1] + "' is not a C identifier");
    block_.token = uint16_t(*v);
    block_.name = words[1];
    bool ok = true;
    // A token or name counts as used only when its block passed these checks, so a block with a
    // bad string line is never cited as the first use.
    if (auto it = tokenLines_.find(*v); it != tokenLines_.end()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04x", *v);
      Error(line, std::string("duplicate token ") + hex + " (first used on line " + std::to_string(it->second) + ")");
      ok = false;
    }
    if (auto it = nameLines_.find(words[1]); it != nameLines_.end()) {
      Error(line, "duplicate string name " + words[1] + " (first used on line " + std::to_string(it->second) + ")");
      ok = false;
    }
    // A block with a duplicate is not kept, and the first use stays the one recorded for later
    // messages.
    if (!ok) return;
    blockOk_ = true;
    tokenLines_[*v] = line;
    nameLines_[words[1]] = line;
  }

  void Text(int line, const std::string& language, std::string_view rest) {
    size_t index = 0;
    bool star = language == "*";
    if (!star) {
      auto it = std::find(out_->languages.begin(), out_->languages.end(), language);
      if (it == out_->languages.end()) {
        if (language.empty()) return Error(line, "expected a language tag before the text");
        // A word that is not followed by a quote, or any word before a languages line, is an
        // unknown statement. A quoted text under a tag not on the languages line gets the more
        // specific message.
        if (rest.empty() || rest.front() != '"' || !languagesLine_)
          return Error(line, "unknown statement '" + language + "'");
        return Error(line, "language " + language + " is not on the languages line");
      }
      index = size_t(it - out_->languages.begin());
    }
    // Checked after the language lookup, so a bad tag outside a block is reported as a bad tag.
    if (!inBlock_) return Error(line, "text outside a string block");
    std::u16string text;
    // For '*', the empty text stands in for the missing languages, so no missing-text error is
    // added for this block.
    if (!Quoted(line, rest, &text)) {
      // Counted as given, so that the bad line is the only error about it.
      if (star)
        fallbackLine_ = line, fallback_ = std::u16string();
      else
        given_[index] = true;
      return;
    }
    if (star) {
      if (fallbackLine_) return Error(line, "'*' given twice in this string");
      fallback_ = std::move(text);
      fallbackLine_ = line;
      return;
    }
    // The language is matched exactly, so en-US and en-us are different tags here.
    if (given_[index]) return Error(line, "language " + language + " given twice in string " + block_.name);
    given_[index] = true;
    block_.texts[index] = std::move(text);
  }

  // A quoted text, then nothing but an optional comment.
  bool Quoted(int line, std::string_view s, std::u16string* out) {
    if (s.empty() || s.front() != '"') {
      Error(line, "expected a quoted text");
      return false;
    }
    // Plain bytes are gathered and converted to UCS-2 in runs, so multi-byte UTF-8 sequences are
    // never split. A bad sequence becomes an error on this line.
    std::string pending;  // UTF-8 not yet converted
    auto flush = [&]() -> bool {
      try {
        *out += ffspack::Utf8ToUcs2(pending);
      } catch (const std::runtime_error& e) {
        Error(line, e.what());
        return false;
      }
      pending.clear();
      return true;
    };
    size_t i = 1;
    for (;;) {
      if (i >= s.size()) {
        Error(line, "missing closing quote");
        return false;
      }
      // Quotes and backslashes are single bytes in UTF-8, so scanning byte by byte cannot mistake
      // part of a multi-byte character for them.
      char c = s[i++];
      if (c == '"') break;
      if (c != '\\') {
        pending.push_back(c);
        continue;
      }
      if (i >= s.size()) {
        Error(line, "missing closing quote");
        return false;
      }
      char e = s[i++];
      switch (e) {
        case '"':
          pending.push_back('"');
          break;
        case '\\':
          pending.push_back('\\');
          break;
        case 'n':
          pending.push_back('\n');
          break;
        case 'r':
          pending.push_back('\r');
          break;
        case 't':
          pending.push_back('\t');
          break;
        case 'u': {
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            char h = i < s.size() ? s[i] : 0;
            int d = (h >= '0' && h <= '9')   ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : -1;
            if (d < 0) {
              Error(line, "\\u needs four hex digits");
              return false;
            }
            v = v << 4 | uint32_t(d);
            ++i;
          }
          if (v == 0) {
            Error(line, "\\u0000 would end the string early");
            return false;
          }
          // The range 0xD800..0xDFFF holds only surrogate halves, which UCS-2 cannot pair, so
          // these values are refused.
          if (v >= 0xd800 && v <= 0xdfff) {
            Error(line, "\\u escape of a surrogate code unit: only characters of the Basic Multilingual Plane");
            return false;
          }
          // The pending UTF-8 is flushed before the escaped unit is appended, so the text keeps
          // its source order.
          if (!flush()) return false;
          out->push_back(char16_t(v));
          break;
        }
        default:
          Error(line, std::string("bad escape \\") + e + " (use \\\" \\\\ \\n \\r \\t \\uXXXX)");
          return false;
      }
    }
    if (!flush()) return false;
    std::string_view rest = Trim(s.substr(i));
    // After the closing quote, only blanks or a '#' comment may follow.
    if (!rest.empty() && rest.front() != '#') {
      Error(line, "unexpected text after the closing quote");
      return false;
    }
    return true;
  }

  // Closes the current block: languages not given take the '*' text if there is one. The block is
  // kept only if its string line was valid and no language is left without a text.
  void EndBlock() {
    if (!inBlock_) return;
    inBlock_ = false;
    if (!blockOk_) return;
    for (size_t i = 0; i < out_->languages.size(); ++i) {
      if (given_[i]) continue;
      if (fallback_) {
        block_.texts[i] = *fallback_;
      } else {
        Error(block_.line, "string " + block_.name + " has no text for language " + out_->languages[i]);
        blockOk_ = false;
      }
    }
    if (blockOk_) out_->strings.push_back(std::move(block_));
  }

  void Finish() {
    if (!languagesLine_) Error(1, "no languages line");
    if (!nameTokenLine_) Error(1, "no language-name-token line");
    if (!guidLine_) Error(1, "no package-guid line");
    // Later checks would only add noise after earlier errors, so they are skipped.
    if (!found_.empty()) return;
    if (out_->strings.empty()) return Error(1, "no strings");
    // The language-name token must be one of the kept strings, so each language package holds its
    // own name.
    if (!tokenLines_.count(out_->languageNameToken))
      Error(nameTokenLine_, "language-name-token " + std::to_string(out_->languageNameToken) + " is not a string");
    // Ascending token order is what BuildPackageList's skip arithmetic needs. Tokens are unique,
    // so the order is total.
    std::sort(out_->strings.begin(), out_->strings.end(),
              [](const StringEntry& a, const StringEntry& b) { return a.token < b.token; });
  }

  std::string file_;
  StringSource* out_;
  std::vector<std::string>* errors_;
  std::vector<std::pair<int, std::string>> found_;  // line, message
  int languagesLine_ = 0, nameTokenLine_ = 0, guidLine_ = 0;
  std::map<uint32_t, int> tokenLines_;
  std::map<std::string, int> nameLines_;
  bool inBlock_ = false, blockOk_ = false;
  StringEntry block_;
  std::vector<bool> given_;
  std::optional<std::u16string> fallback_;
  int fallbackLine_ = 0;
};

// HII structures are little-endian, so the low byte goes first.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// The package header packs a 24-bit length, low byte first, followed by the type byte.
void PutPackageHeader(std::vector<uint8_t>& b, size_t at, uint32_t length, uint8_t type) {
  b[at] = uint8_t(length);
  b[at + 1] = uint8_t(length >> 8);
  b[at + 2] = uint8_t(length >> 16);
  b[at + 3] = type;
}

}  // namespace

bool ParseStringSource(std::string_view text, const std::string& fileName, StringSource* out,
                       std::vector<std::string>* errors) {
  *out = StringSource();
  // The output is reset first, so a failed parse leaves only what this run stored.
  return Parser(fileName, out, errors).Run(text);
}

std::vector<uint8_t> BuildPackageList(const StringSource& source) {
  // The list header starts zeroed. Its GUID is copied in now, and its length is filled in once
  // every package is written.
  std::vector<uint8_t> list(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  std::memcpy(list.data(), &source.packageGuid, sizeof(EFI_GUID));  // EFI_GUID's in-memory layout is the wire layout
  for (size_t lang = 0; lang < source.languages.size(); ++lang) {
    const std::string& tag = source.languages[lang];
    size_t start = list.size();
    // The header's size includes the language tag and its terminating NUL. For example, "en-US"
    // adds 6 bytes.
    uint32_t hdrSize = uint32_t(sizeof(EFI_HII_STRING_PACKAGE_HDR) + tag.size() + 1);
    list.resize(start + hdrSize, 0);  // LanguageWindow stays zero
    Put32At(list, start + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize), hdrSize);
    // String blocks start right after the header, so the info offset equals the header size.
    Put32At(list, start + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), hdrSize);
    list[start + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName)] = uint8_t(source.languageNameToken);
    list[start + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) + 1] = uint8_t(source.languageNameToken >> 8);
    std::memcpy(&list[start + sizeof(EFI_HII_STRING_PACKAGE_HDR)], tag.c_str(), tag.size() + 1);

    uint32_t next = 1;  // the string id the next block describes
    for (const StringEntry& s : source.strings) {
      // Strings are sorted and tokens unique, so the gap never wraps. For example, with tokens 1
      // and 4: after 1, next is 2, so the gap is 2 and SKIP1 2 is written before the string of
      // token 4.
      uint32_t gap = s.token - next;
      if (gap > 0 && gap <= 0xff) {
        list.push_back(EFI_HII_SIBT_SKIP1);
        list.push_back(uint8_t(gap));
      } else if (gap > 0xff) {
        list.push_back(EFI_HII_SIBT_SKIP2);
        Put16(list, uint16_t(gap));
      }
      list.push_back(EFI_HII_SIBT_STRING_UCS2);
      // Each text was checked to hold only BMP units without surrogates, so one UCS-2 unit is
      // written per char16_t.
      for (char16_t c : s.texts[lang]) Put16(list, uint16_t(c));
      Put16(list, 0);
      next = uint32_t(s.token) + 1;
    }
    list.push_back(EFI_HII_SIBT_END);
    size_t length = list.size() - start;
    // The 24-bit length field limits each string package, header included. A longer one throws
    // instead of writing a truncated length.
    if (length > EFI_HII_PACKAGE_MAX_LENGTH)
      throw std::runtime_error("the " + tag + " string package is " + std::to_string(length) +
                               " bytes, above the 24-bit package length");
    PutPackageHeader(list, start, uint32_t(length), EFI_HII_PACKAGE_STRINGS);
  }
  size_t end = list.size();
  list.resize(end + sizeof(EFI_HII_PACKAGE_HEADER));
  // The end package is only a header: length 4, type END.
  PutPackageHeader(list, end, sizeof(EFI_HII_PACKAGE_HEADER), EFI_HII_PACKAGE_END);
  if (list.size() > 0xffffffffu) throw std::runtime_error("package list above 4 GiB");
  // The list's total length covers its own header, every package and the end package.
  Put32At(list, offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), uint32_t(list.size()));
  return list;
}

std::string BuildHeader(const StringSource& source, const std::string& sourceName) {
  std::string h = "// Generated by strpack from " + sourceName +
                  ": the string ids of the driver's own HII package.\n"
                  "// Edit the source, not this file.\n"
                  "#pragma once\n\n"
                  "#include \"uefi/hii/Packages.h\"\n\n";
  for (const StringEntry& s : source.strings) {
    char value[16];
    // Tokens are at most 0xFFFF, so "0x%04x" always gives six characters and the header's values
    // sort and line up as the source gives them.
    std::snprintf(value, sizeof value, "0x%04x", s.token);
    h += "inline constexpr EFI_STRING_ID STR_" + s.name + " = " + value + ";\n";
  }
  return h;
}

}  // namespace strpack
