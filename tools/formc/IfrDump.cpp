/*
 * Renders HII package lists and bare form packages as indented text. DumpPackages walks the
 * package headers, handing each form package's body to DumpIfr and each string package to
 * DumpStrings. DumpIfr walks the opcodes by their declared lengths and tracks scope depth, both to
 * indent and to match END opcodes. It prints each mnemonic from OpName and the opcode's fields
 * through Fields and a Line. Line bounds every field read by the opcode's own length, so a
 * truncated opcode prints " (short)" rather than reading past it. Any structural fault appends an
 * "error:" line and returns false, and the text printed up to that point is kept.
 */
#include "tools/formc/IfrDump.h"

#include <cstdio>
#include <cstring>

#include "tools/ffspack/FfsBuilder.h"
#include "uefi/hii/Ifr.h"
#include "uefi/hii/Packages.h"

namespace formc {
namespace {

// Opcodes deeper than this are refused: a hostile package could nest forever.
constexpr int kMaxDepth = 64;

// Maps an opcode byte to its mnemonic. The table is indexed by opcode value, so each name must sit
// at the position of its EFI_IFR_*_OP value. Opcode 0 and any value past the table's end give
// nullptr, which DumpIfr prints as a hex "OP 0x.." instead.
const char* OpName(uint8_t op) {
  static const char* const kNames[] = {nullptr,
                                       "FORM",
                                       "SUBTITLE",
                                       "TEXT",
                                       "IMAGE",
                                       "ONE_OF",
                                       "CHECKBOX",
                                       "NUMERIC",
                                       "PASSWORD",
                                       "ONE_OF_OPTION",
                                       "SUPPRESS_IF",
                                       "LOCKED",
                                       "ACTION",
                                       "RESET_BUTTON",
                                       "FORM_SET",
                                       "REF",
                                       "NO_SUBMIT_IF",
                                       "INCONSISTENT_IF",
                                       "EQ_ID_VAL",
                                       "EQ_ID_ID",
                                       "EQ_ID_VAL_LIST",
                                       "AND",
                                       "OR",
                                       "NOT",
                                       "RULE",
                                       "GRAY_OUT_IF",
                                       "DATE",
                                       "TIME",
                                       "STRING",
                                       "REFRESH",
                                       "DISABLE_IF",
                                       "ANIMATION",
                                       "TO_LOWER",
                                       "TO_UPPER",
                                       "MAP",
                                       "ORDERED_LIST",
                                       "VARSTORE",
                                       "VARSTORE_NAME_VALUE",
                                       "VARSTORE_EFI",
                                       "VARSTORE_DEVICE",
                                       "VERSION",
                                       "END",
                                       "MATCH",
                                       "GET",
                                       "SET",
                                       "READ",
                                       "WRITE",
                                       "EQUAL",
                                       "NOT_EQUAL",
                                       "GREATER_THAN",
                                       "GREATER_EQUAL",
                                       "LESS_THAN",
                                       "LESS_EQUAL",
                                       "BITWISE_AND",
                                       "BITWISE_OR",
                                       "BITWISE_NOT",
                                       "SHIFT_LEFT",
                                       "SHIFT_RIGHT",
                                       "ADD",
                                       "SUBTRACT",
                                       "MULTIPLY",
                                       "DIVIDE",
                                       "MODULO",
                                       "RULE_REF",
                                       "QUESTION_REF1",
                                       "QUESTION_REF2",
                                       "UINT8",
                                       "UINT16",
                                       "UINT32",
                                       "UINT64",
                                       "TRUE",
                                       "FALSE",
                                       "TO_UINT",
                                       "TO_STRING",
                                       "TO_BOOLEAN",
                                       "MID",
                                       "FIND",
                                       "TOKEN",
                                       "STRING_REF1",
                                       "STRING_REF2",
                                       "CONDITIONAL",
                                       "QUESTION_REF3",
                                       "ZERO",
                                       "ONE",
                                       "ONES",
                                       "UNDEFINED",
                                       "LENGTH",
                                       "DUP",
                                       "THIS",
                                       "SPAN",
                                       "VALUE",
                                       "DEFAULT",
                                       "DEFAULTSTORE",
                                       "FORM_MAP",
                                       "CATENATE",
                                       "GUID",
                                       "SECURITY",
                                       "MODAL_TAG",
                                       "REFRESH_ID",
                                       "WARNING_IF",
                                       "MATCH2"};
  return op < sizeof(kNames) / sizeof(kNames[0]) ? kNames[op] : nullptr;
}

// Builds the field text of one opcode. op_ points at the opcode header, and length_ is the length
// that header declares, which bounds every read.
class Line {
 public:
  explicit Line(const uint8_t* op, size_t length) : op_(op), length_(length) {}
  // Each field is read only when the opcode is long enough for it.
  bool Has(size_t at, size_t n) const { return at + n <= length_; }
  // Fields are little-endian: bytes 34 12 at `at` give 0x1234. Callers check Has first, because
  // Get itself does no bounds check.
  uint64_t Get(size_t at, size_t n) const {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(op_[at + i]) << (8 * i);
    return v;
  }
  // A field past the opcode's end adds the short marker instead of a value and skips only that
  // field; later fields that fit are still printed.
  void Num(const char* name, size_t at, size_t n, bool hex = false) {
    if (!Has(at, n)) return Short();
    char b[64];
    std::snprintf(b, sizeof b, hex ? " %s 0x%llx" : " %s %llu", name, static_cast<unsigned long long>(Get(at, n)));
    text_ += b;
  }
  void Guid(const char* name, size_t at) {
    if (!Has(at, 16)) return Short();
    EFI_GUID g;
    std::memcpy(&g, op_ + at, 16);
    text_ += std::string(" ") + name + " " + ffspack::FormatGuid(g);
  }
  // Reads a NUL-terminated name and replaces non-printable bytes with '?'. When there is no NUL
  // inside the opcode, the name is dropped and the line is marked short.
  void Ascii(const char* name, size_t at) {
    std::string s;
    size_t i = at;
    for (; i < length_ && op_[i] != 0; ++i) s.push_back(op_[i] >= 0x20 && op_[i] < 0x7f ? char(op_[i]) : '?');
    if (i >= length_) return Short();
    text_ += std::string(" ") + name + " \"" + s + "\"";
  }
  void Text(const std::string& s) { text_ += s; }
  // Appends the marker at most once per line, however many fields are missing.
  void Short() {
    if (!shortNoted_) text_ += " (short)";
    shortNoted_ = true;
  }
  const std::string& Str() const { return text_; }
  const uint8_t* Raw() const { return op_; }

 private:
  const uint8_t* op_;
  size_t length_;
  std::string text_;
  bool shortNoted_ = false;
};

// Common question header: after the two-byte opcode header come prompt, help, question id,
// varstore id and varstore offset (two bytes each), then a flags byte at 12. Question-specific
// fields therefore start at offset 13.
void QuestionHeader(Line& l) {
  l.Num("prompt", 2, 2);
  l.Num("help", 4, 2);
  l.Num("id", 6, 2, true);
  l.Num("varstore", 8, 2);
  l.Num("offset", 10, 2);
  l.Num("flags", 12, 1, true);
}

void Fields(uint8_t opcode, Line& l) {
  switch (opcode) {
    case EFI_IFR_FORM_SET_OP:
      l.Guid("guid", 2);
      l.Num("title", 18, 2);
      l.Num("help", 20, 2);
      // The low two bits of the flags byte at 22 count the class GUIDs that follow (0 to 3), each
      // 16 bytes long and starting at offset 23.
      if (l.Has(22, 1))
        for (size_t i = 0; i < (l.Get(22, 1) & 3); ++i) l.Guid("class", 23 + 16 * i);
      break;
    case EFI_IFR_FORM_OP:
      l.Num("id", 2, 2, true);
      l.Num("title", 4, 2);
      break;
    case EFI_IFR_SUBTITLE_OP:
      l.Num("prompt", 2, 2);
      l.Num("help", 4, 2);
      l.Num("flags", 6, 1, true);
      break;
    case EFI_IFR_TEXT_OP:
      l.Num("prompt", 2, 2);
      l.Num("help", 4, 2);
      l.Num("text2", 6, 2);
      break;
    case EFI_IFR_REF_OP:
      QuestionHeader(l);
      l.Num("form", 13, 2, true);
      break;
    case EFI_IFR_CHECKBOX_OP:
      QuestionHeader(l);
      l.Num("cbflags", 13, 1, true);
      break;
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_ONE_OF_OP: {
      QuestionHeader(l);
      l.Num("numflags", 13, 1, true);
      if (!l.Has(13, 1)) break;
      // The low two bits of the numeric flags give the width of min, max and step. For example,
      // flags 0x01 gives n = 2, so min is at 14, max at 16 and step at 18.
      size_t n = size_t(1) << (l.Get(13, 1) & 3);
      l.Num("min", 14, n);
      l.Num("max", 14 + n, n);
      l.Num("step", 14 + 2 * n, n);
      break;
    }
    case EFI_IFR_ORDERED_LIST_OP:
      QuestionHeader(l);
      l.Num("maxcontainers", 13, 1);
      l.Num("olflags", 14, 1, true);
      break;
    case EFI_IFR_STRING_OP:
      QuestionHeader(l);
      l.Num("minsize", 13, 1);
      l.Num("maxsize", 14, 1);
      l.Num("strflags", 15, 1, true);
      break;
    case EFI_IFR_PASSWORD_OP:
      QuestionHeader(l);
      l.Num("minsize", 13, 2);
      l.Num("maxsize", 15, 2);
      break;
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      QuestionHeader(l);
      l.Num("dtflags", 13, 1, true);
      break;
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
      l.Num("prompt", 2, 2);
      l.Num("help", 4, 2);
      break;
    case EFI_IFR_ONE_OF_OPTION_OP: {
      l.Num("text", 2, 2);
      l.Num("flags", 4, 1, true);
      l.Num("type", 5, 1);
      if (!l.Has(5, 1)) break;
      uint64_t type = l.Get(5, 1);
      // The numeric value types NUM_SIZE_8 through NUM_SIZE_64 are 0 to 3, so the value takes 1 <<
      // type bytes (type 2 reads four bytes). A boolean takes one byte, and other types print no
      // value.
      if (type <= EFI_IFR_TYPE_NUM_SIZE_64) l.Num("value", 6, size_t(1) << type);
      if (type == EFI_IFR_TYPE_BOOLEAN) l.Num("value", 6, 1);
      break;
    }
    case EFI_IFR_DEFAULT_OP: {
      l.Num("defaultid", 2, 2);
      l.Num("type", 4, 1);
      if (!l.Has(4, 1)) break;
      uint64_t type = l.Get(4, 1);
      // Same value layout as ONE_OF_OPTION, but one byte earlier, because a two-byte default id
      // replaces the option's text and flags.
      if (type <= EFI_IFR_TYPE_NUM_SIZE_64) l.Num("value", 5, size_t(1) << type);
      if (type == EFI_IFR_TYPE_BOOLEAN) l.Num("value", 5, 1);
      break;
    }
    case EFI_IFR_DEFAULTSTORE_OP:
      l.Num("name", 2, 2);
      l.Num("defaultid", 4, 2);
      break;
    case EFI_IFR_VARSTORE_OP:
      l.Guid("guid", 2);
      l.Num("id", 18, 2);
      l.Num("size", 20, 2);
      l.Ascii("name", 22);
      break;
    case EFI_IFR_VARSTORE_EFI_OP:
      l.Num("id", 2, 2);
      l.Guid("guid", 4);
      l.Num("attributes", 20, 4, true);
      l.Num("size", 24, 2);
      l.Ascii("name", 26);
      break;
    case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      l.Num("id", 2, 2);
      l.Guid("guid", 4);
      break;
    case EFI_IFR_GUID_OP:
      l.Guid("guid", 2);
      // Only the framework GUID extension has its extend byte and 16-bit value decoded, and only
      // when all three bytes fit. Other GUID opcodes show just the GUID.
      if (l.Has(18, 3) && std::memcmp(l.Raw() + 2, &EFI_IFR_FRAMEWORK_GUID, 16) == 0) {
        l.Num("extend", 18, 1);
        l.Num("value", 19, 2, true);
      }
      break;
    case EFI_IFR_EQ_ID_VAL_OP:
      l.Num("question", 2, 2, true);
      l.Num("value", 4, 2);
      break;
    case EFI_IFR_EQ_ID_ID_OP:
      l.Num("question", 2, 2, true);
      l.Num("question2", 4, 2, true);
      break;
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
      l.Num("question", 2, 2, true);
      l.Num("count", 4, 2);
      if (l.Has(4, 2)) {
        uint64_t n = l.Get(4, 2);
        l.Text(" values");
        // The count comes from the data, so each value is bounds-checked; the first value that
        // does not fit ends the line as short.
        for (uint64_t i = 0; i < n; ++i) {
          if (!l.Has(6 + 2 * i, 2)) return l.Short();
          l.Text(" " + std::to_string(l.Get(6 + 2 * i, 2)));
        }
      }
      break;
    case EFI_IFR_QUESTION_REF1_OP:
      l.Num("question", 2, 2, true);
      break;
    case EFI_IFR_UINT8_OP:
      l.Num("value", 2, 1);
      break;
    case EFI_IFR_UINT16_OP:
      l.Num("value", 2, 2);
      break;
    case EFI_IFR_UINT32_OP:
      l.Num("value", 2, 4);
      break;
    case EFI_IFR_UINT64_OP:
      l.Num("value", 2, 8);
      break;
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_NO_SUBMIT_IF_OP:
      l.Num("error", 2, 2);
      break;
    case EFI_IFR_REFRESH_OP:
      l.Num("interval", 2, 1);
      break;
    default:
      break;
  }
}

// Appends `what` followed by the value in hex, with no newline.
void Hex(std::string* out, const char* what, size_t value) {
  char b[48];
  std::snprintf(b, sizeof b, "%s 0x%zx", what, value);
  *out += b;
}

// Prints a string package's language and its UCS-2 strings with their string IDs. p and size cover
// the whole package, header included.
bool DumpStrings(const uint8_t* p, size_t size, std::string* out) {
  size_t hdr = sizeof(EFI_HII_STRING_PACKAGE_HDR);
  if (size < hdr) {
    *out += "error: string package shorter than its header\n";
    return false;
  }
  uint32_t hdrSize, infoOffset;
  // Header fields are copied out with memcpy because the package can sit at any byte offset.
  std::memcpy(&hdrSize, p + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize), 4);
  std::memcpy(&infoOffset, p + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset), 4);
  std::string language;
  // The language is the NUL-terminated ASCII name after the fixed header. It is cut at the
  // declared header size or at the package end, whichever comes first.
  for (size_t i = sizeof(EFI_HII_STRING_PACKAGE_HDR); i < hdrSize && i < size && p[i]; ++i)
    language.push_back(char(p[i]));
  *out += "  language " + language + "\n";
  // String blocks start at StringInfoOffset. An offset at or past the package end skips the loop
  // and reports a missing end block.
  size_t at = infoOffset;
  // String IDs start at 1 and advance by one with each string, while SKIP blocks jump ahead. For
  // example, a SKIP1 of 3 after string 0x0002 makes the next string 0x0006.
  uint32_t token = 1;
  while (at < size) {
    uint8_t type = p[at++];
    if (type == EFI_HII_SIBT_END) return true;
    // A SKIP block whose count byte or bytes would lie past the end falls through to the last
    // branch below, which stops the dump there.
    if (type == EFI_HII_SIBT_SKIP1 && at + 1 <= size) {
      token += p[at];
      at += 1;
    } else if (type == EFI_HII_SIBT_SKIP2 && at + 2 <= size) {
      token += uint32_t(p[at]) | uint32_t(p[at + 1]) << 8;
      at += 2;
    } else if (type == EFI_HII_SIBT_STRING_UCS2) {
      std::string text;
      for (;;) {
        if (at + 2 > size) {
          *out += "error: string runs past the package\n";
          return false;
        }
        uint16_t c = uint16_t(p[at] | p[at + 1] << 8);
        at += 2;
        if (c == 0) break;
        char b[8];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
          text.push_back(char(c));
        else
          std::snprintf(b, sizeof b, "\\u%04x", c), text += b;
      }
      char b[16];
      std::snprintf(b, sizeof b, "  0x%04x \"", token);
      *out += b + text + "\"\n";
      ++token;
    } else {
      Hex(out, "  string block type", type);
      *out += " (not shown)\n";
      return true;
    }
  }
  *out += "error: no end block\n";
  return false;
}

}  // namespace

// Returns false on the first malformed opcode, with the error line already appended; `out` keeps
// every opcode printed before it.
bool DumpIfr(const uint8_t* ifr, size_t size, std::string* out) {
  int depth = 0;
  size_t at = 0;
  while (at < size) {
    if (size - at < 2) {
      Hex(out, "error: a lone byte at offset", at);
      *out += "\n";
      return false;
    }
    uint8_t opcode = ifr[at];
    // The second header byte carries both the opcode length and the scope flag.
    size_t length = IfrOpLength(ifr[at + 1]);
    bool scope = IfrOpScope(ifr[at + 1]);
    // A length below 2 would never advance `at`, and a length past the end would read outside the
    // buffer.
    if (length < 2 || length > size - at) {
      Hex(out, "error: opcode", opcode);
      Hex(out, " at offset", at);
      *out += " has length " + std::to_string(length) + (length < 2 ? "" : ", past the package") + "\n";
      return false;
    }
    // END closes its scope before its line is indented, so it lines up with the opcode that opened
    // the scope.
    if (opcode == EFI_IFR_END_OP) {
      if (depth == 0) {
        Hex(out, "error: END without an open scope at offset", at);
        *out += "\n";
        return false;
      }
      --depth;
    }
    // Two spaces per open scope.
    out->append(size_t(2 * depth), ' ');
    const char* name = OpName(opcode);
    if (name != nullptr) {
      *out += name;
    } else {
      Hex(out, "OP", opcode);
    }
    *out += " len " + std::to_string(length) + (scope ? " scope" : "");
    Line l(ifr + at, length);
    Fields(opcode, l);
    *out += l.Str() + "\n";
    // Only opcodes with the scope flag, other than END, open a scope. Depth rises after the line
    // is printed, so the opcode's children indent one level deeper; the 65th nested scope fails.
    if (scope && opcode != EFI_IFR_END_OP && ++depth > kMaxDepth) {
      *out += "error: scopes nested deeper than " + std::to_string(kMaxDepth) + "\n";
      return false;
    }
    at += length;
  }
  if (depth != 0) {
    *out += "error: " + std::to_string(depth) + " scope(s) not closed\n";
    return false;
  }
  return true;
}

// A bare form package is recognised when byte 3 is the form type and the 24-bit length in bytes
// 0-2 equals the file size. Otherwise a package list header (GUID, then a 32-bit length) is
// required, and its length must match the file exactly.
bool DumpPackages(const std::vector<uint8_t>& bytes, std::string* out) {
  const uint8_t* p = bytes.data();
  size_t size = bytes.size();
  size_t at = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  if (size >= 4 && p[3] == EFI_HII_PACKAGE_FORMS && (size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16) == size) {
    at = 0;  // a bare form package
  } else {
    if (size < at) {
      *out += "error: shorter than a package list header\n";
      return false;
    }
    EFI_GUID g;
    uint32_t length;
    std::memcpy(&g, p, 16);
    std::memcpy(&length, p + 16, 4);
    *out += "PACKAGE_LIST guid " + ffspack::FormatGuid(g) + " length " + std::to_string(length) + "\n";
    if (length != size) {
      *out +=
          "error: the header says " + std::to_string(length) + " bytes, the file has " + std::to_string(size) + "\n";
      return false;
    }
  }
  while (at < size) {
    if (size - at < 4) {
      *out += "error: package header cut short\n";
      return false;
    }
    // Each package header is a 24-bit little-endian length, which covers the header itself,
    // followed by a type byte.
    size_t length = size_t(p[at]) | size_t(p[at + 1]) << 8 | size_t(p[at + 2]) << 16;
    uint8_t type = p[at + 3];
    // A length under 4 would not cover its own header and would stall the loop.
    if (length < 4 || length > size - at) {
      *out += "error: package of length " + std::to_string(length) + " at offset " + std::to_string(at) + "\n";
      return false;
    }
    const char* name = type == EFI_HII_PACKAGE_FORMS         ? "FORMS"
                       : type == EFI_HII_PACKAGE_STRINGS     ? "STRINGS"
                       : type == EFI_HII_PACKAGE_DEVICE_PATH ? "DEVICE_PATH"
                       : type == EFI_HII_PACKAGE_END         ? "END"
                                                             : nullptr;
    if (name != nullptr) {
      *out += std::string("package ") + name;
    } else {
      Hex(out, "package type", type);
    }
    *out += " length " + std::to_string(length) + "\n";
    // Form packages pass only the IFR after their 4-byte header. String packages pass whole,
    // because DumpStrings reads their header.
    if (type == EFI_HII_PACKAGE_FORMS && !DumpIfr(p + at + 4, length - 4, out)) return false;
    if (type == EFI_HII_PACKAGE_STRINGS && !DumpStrings(p + at, length, out)) return false;
    at += length;
    // The END package stops the walk. A list with no END package is still accepted if its packages
    // fill the file exactly.
    if (type == EFI_HII_PACKAGE_END) break;
  }
  if (at != size) {
    *out += "error: bytes after the end package\n";
    return false;
  }
  return true;
}

}  // namespace formc
