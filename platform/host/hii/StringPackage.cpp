/*
 * Converts HII string packages between their byte form and StringTable, and splits and compares
 * the language field the tables carry. DecodeStringPackage checks the header, reads the
 * NUL-terminated language after it, then walks string information blocks from StringInfoOffset,
 * numbering strings from 1 and decoding SCSU or UCS-2 text, skips, duplicates and font blocks
 * until END. EncodeStringPackage writes one shape only: header, language, font blocks, then UCS-2
 * string blocks with skips over missing ids and a closing END. Multi-byte package fields are read
 * and written byte by byte in little-endian order.
 */
#include "platform/host/hii/StringPackage.h"

#include <cstring>

namespace hosthii {
namespace {

// Ids are 16-bit and id 0 is never assigned, so strings take ids 1 to 0xFFFF.
constexpr UINT32 kMaxStringId = 0xFFFF;

UINT16 Read16(const UINT8* p) {
  return UINT16(p[0] | p[1] << 8);
}
UINT32 Read32(const UINT8* p) {
  return UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16 | UINT32(p[3]) << 24;
}

void Put16(std::vector<UINT8>& v, UINT16 x) {
  v.push_back(UINT8(x));
  v.push_back(UINT8(x >> 8));
}
void Put32(std::vector<UINT8>& v, UINT32 x) {
  for (int i = 0; i < 4; ++i) v.push_back(UINT8(x >> (8 * i)));
}

// Reads one NUL-terminated UCS-2 string within avail bytes.
bool ReadUcs2(const UINT8* p, size_t avail, std::u16string& out, size_t& consumed) {
  out.clear();
  // Only whole two-byte units are read, so a trailing odd byte is ignored and running out without
  // a NUL unit fails; consumed counts the terminator: bytes 41 00 00 00 give "A" and 4.
  for (size_t i = 0; i + 1 < avail; i += 2) {
    CHAR16 c = CHAR16(Read16(p + i));
    if (c == 0) {
      consumed = i + 2;
      return true;
    }
    out.push_back(c);
  }
  return false;
}

// SCSU window offsets.
constexpr UINT32 kStaticWindows[8] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
// Each decoded string starts from a fresh copy of these, so window definitions never carry over
// from one string to the next.
constexpr UINT32 kInitialDynamicWindows[8] = {0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};

// Maps a window-definition byte to an offset: below 0x68 it is x * 0x80 (0x01 gives 0x80), 0x68 to
// 0xA7 add 0xAC00 (0x68 gives 0xE000), and 0xF9 to 0xFF index the fixed list; 0 and 0xA8 to 0xF8
// are refused, failing the whole string.
bool WindowOffset(UINT8 x, UINT32& offset) {
  if (x == 0 || (x >= 0xA8 && x <= 0xF8)) return false;
  if (x < 0x68)
    offset = UINT32(x) * 0x80;
  else if (x < 0xA8)
    offset = UINT32(x) * 0x80 + 0xAC00;
  else {
    static constexpr UINT32 kSpecial[7] = {0x00C0, 0x0250, 0x0370, 0x0530, 0x3040, 0x30A0, 0xFF60};
    offset = kSpecial[x - 0xF9];
  }
  return true;
}

// Values from 0x10000 up become a surrogate pair: 0x1F600 gives 0xD83D then 0xDE00.
void PutCodePoint(std::u16string& out, UINT32 cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(CHAR16(0xD800 + (cp >> 10)));
    out.push_back(CHAR16(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(CHAR16(cp));
  }
}

}  // namespace

std::string StringTable::PrimaryLanguage() const {
  // The whole field when it holds no ';'.
  return language.substr(0, language.find(';'));
}

std::string StringTable::SecondaryLanguages() const {
  size_t semi = language.find(';');
  return semi == std::string::npos ? std::string() : language.substr(semi + 1);
}

// Only ASCII letters are folded and lengths must match, so "en" does not match "en-US".
bool SameLanguage(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Ends at a 0x00 byte in single-byte mode or a 0x0000 unit in Unicode mode, and consumed counts
// bytes through that terminator; running out of bytes or meeting a reserved tag fails.
bool DecodeScsu(const UINT8* data, size_t avail, std::u16string& out, size_t& consumed) {
  out.clear();
  UINT32 dynamic[8];
  std::memcpy(dynamic, kInitialDynamicWindows, sizeof dynamic);
  unsigned active = 0;
  bool unicodeMode = false;
  size_t i = 0;
  // True when n more bytes remain after i, guarding every read of a tag's arguments.
  auto need = [&](size_t n) { return avail - i >= n; };
  while (i < avail) {
    // A quoted or windowed NUL would cut the string short wherever it is
    // stored as UCS-2 later: such a string is malformed.
    if (!out.empty() && out.back() == 0) return false;
    UINT8 b = data[i++];
    if (!unicodeMode) {
      if (b == 0x00) {
        consumed = i;
        return true;
      }
      if (b >= 0x80) {
        // A high byte lands in the active window: with window 0 at its initial 0x80, byte 0xE9
        // gives U+00E9.
        PutCodePoint(out, dynamic[active] + (b - 0x80));
      } else if (b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D) {
        out.push_back(b);
      } else if (b >= 0x01 && b <= 0x08) {  // SQn: quote one character
        if (!need(1)) return false;
        UINT8 c = data[i++];
        unsigned n = b - 0x01;
        // Bytes below 0x80 quote from static window n, higher ones from dynamic window n; the
        // active window does not change.
        PutCodePoint(out, c < 0x80 ? kStaticWindows[n] + c : dynamic[n] + (c - 0x80));
      } else if (b == 0x0B) {  // SDX: define an extended window
        if (!need(2)) return false;
        UINT8 hi = data[i], lo = data[i + 1];
        i += 2;
        // The top three bits of hi pick the window, which also becomes active; the other 13 bits
        // with lo, times 0x80, give an offset above 0xFFFF: hi 0x20, lo 0x01 gives window 1 at
        // 0x10080.
        active = hi >> 5;
        dynamic[active] = 0x10000 + ((UINT32(hi & 0x1F) << 8 | lo) << 7);
      } else if (b == 0x0E) {  // SQU: quote one UTF-16 unit
        if (!need(2)) return false;
        // The quoted unit is big-endian, unlike the package's own fields.
        out.push_back(CHAR16(data[i] << 8 | data[i + 1]));
        i += 2;
      } else if (b == 0x0F) {  // SCU: switch to Unicode mode
        unicodeMode = true;
      } else if (b >= 0x10 && b <= 0x17) {  // SCn: change window
        active = b - 0x10;
      } else if (b >= 0x18 && b <= 0x1F) {  // SDn: define window
        if (!need(1)) return false;
        active = b - 0x18;
        // SDn both redefines window n and makes it active; a refused offset byte fails the string.
        if (!WindowOffset(data[i++], dynamic[active])) return false;
      } else {
        return false;  // 0x0C is reserved
      }
    } else {
      // In Unicode mode bytes E0 to F2 are commands and any other byte starts a big-endian unit,
      // so a unit whose high byte lies in that range must come through UQU.
      if (b >= 0xE0 && b <= 0xE7) {  // UCn
        active = b - 0xE0;
        unicodeMode = false;
      } else if (b >= 0xE8 && b <= 0xEF) {  // UDn
        if (!need(1)) return false;
        active = b - 0xE8;
        if (!WindowOffset(data[i++], dynamic[active])) return false;
        unicodeMode = false;
      } else if (b == 0xF0) {  // UQU
        if (!need(2)) return false;
        out.push_back(CHAR16(data[i] << 8 | data[i + 1]));
        i += 2;
      } else if (b == 0xF1) {  // UDX
        if (!need(2)) return false;
        UINT8 hi = data[i], lo = data[i + 1];
        i += 2;
        active = hi >> 5;
        dynamic[active] = 0x10000 + ((UINT32(hi & 0x1F) << 8 | lo) << 7);
        unicodeMode = false;
      } else if (b == 0xF2) {
        return false;
      } else {
        if (!need(1)) return false;
        CHAR16 c = CHAR16(b << 8 | data[i++]);
        if (c == 0) {
          consumed = i;
          return true;
        }
        out.push_back(c);
      }
    }
  }
  // The bytes ran out before any terminator.
  return false;
}

EFI_STATUS DecodeStringPackage(const UINT8* package, size_t size, StringTable& out) {
  // out is reset first, so after a failure it may hold a partly decoded table.
  out = StringTable{};
  // The fixed header and at least one byte for the language's NUL must be present before any
  // header field is read.
  if (size < sizeof(EFI_HII_STRING_PACKAGE_HDR) + 1) return EFI_INVALID_PARAMETER;
  UINT32 hdrSize = Read32(package + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  UINT32 infoOffset = Read32(package + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  if (hdrSize < sizeof(EFI_HII_STRING_PACKAGE_HDR) + 1 || hdrSize > size) return EFI_INVALID_PARAMETER;
  // String blocks must start at or after the end of the header and inside the package.
  if (infoOffset < hdrSize || infoOffset >= size) return EFI_INVALID_PARAMETER;
  const CHAR8* lang = reinterpret_cast<const CHAR8*>(package + sizeof(EFI_HII_STRING_PACKAGE_HDR));
  size_t langMax = hdrSize - sizeof(EFI_HII_STRING_PACKAGE_HDR);
  size_t langLen = strnlen(lang, langMax);
  // The language fills the bytes between the fixed header and HdrSize and must end in a NUL within
  // them.
  if (langLen == langMax || langLen == 0) return EFI_INVALID_PARAMETER;  // unterminated or empty
  out.language.assign(lang, langLen);
  for (int i = 0; i < 16; ++i) {
    out.languageWindow[i] = CHAR16(Read16(package + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) + 2 * i));
  }
  out.languageName = Read16(package + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName));

  // Strings are numbered by position: each string or duplicate takes the next id and skip blocks
  // jump ahead.
  UINT32 id = 1;  // id of the next string
  size_t pos = infoOffset;
  auto addString = [&](std::u16string text, int font) -> bool {
    if (id > kMaxStringId) return false;
    out.strings[EFI_STRING_ID(id)] = HiiStringEntry{std::move(text), font};
    ++id;
    return true;
  };
  while (true) {
    if (pos >= size) return EFI_INVALID_PARAMETER;  // no END block
    const UINT8* b = package + pos;
    size_t avail = size - pos;
    UINT8 type = b[0];
    std::u16string text;
    size_t used = 0;
    switch (type) {
      case EFI_HII_SIBT_END:
        // lastId counts skipped ids too: strings 1 and 2, a skip of 3, then END give lastId 5.
        out.lastId = id - 1;
        return EFI_SUCCESS;
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT: {
        bool font = type == EFI_HII_SIBT_STRING_SCSU_FONT || type == EFI_HII_SIBT_STRING_UCS2_FONT;
        bool scsu = type == EFI_HII_SIBT_STRING_SCSU || type == EFI_HII_SIBT_STRING_SCSU_FONT;
        // The font forms carry a font id byte after the type.
        size_t head = font ? 2 : 1;
        if (avail < head) return EFI_INVALID_PARAMETER;
        bool ok = scsu ? DecodeScsu(b + head, avail - head, text, used) : ReadUcs2(b + head, avail - head, text, used);
        if (!ok || !addString(std::move(text), font ? b[1] : -1)) return EFI_INVALID_PARAMETER;
        pos += head + used;
        break;
      }
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
        bool font = type == EFI_HII_SIBT_STRINGS_SCSU_FONT || type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
        bool scsu = type == EFI_HII_SIBT_STRINGS_SCSU || type == EFI_HII_SIBT_STRINGS_SCSU_FONT;
        size_t head = font ? 4 : 3;
        if (avail < head) return EFI_INVALID_PARAMETER;
        // The count sits in the last two bytes of the head; every string in the block gets the
        // same font id, and a count of 0 adds nothing.
        UINT16 count = Read16(b + head - 2);
        size_t p = head;
        for (UINT16 k = 0; k < count; ++k) {
          bool ok = scsu ? DecodeScsu(b + p, avail - p, text, used) : ReadUcs2(b + p, avail - p, text, used);
          if (!ok || !addString(std::move(text), font ? b[1] : -1)) return EFI_INVALID_PARAMETER;
          p += used;
        }
        pos += p;
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        if (avail < sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK)) return EFI_INVALID_PARAMETER;
        UINT16 of = Read16(b + 1);
        if (of == 0 || of >= id) return EFI_INVALID_PARAMETER;  // only earlier strings can be repeated
        auto it = out.strings.find(of);
        if (id > kMaxStringId) return EFI_INVALID_PARAMETER;
        // A duplicate of an id that holds no string leaves its own id empty too, yet still uses it
        // up.
        if (it != out.strings.end()) {
          HiiStringEntry copy = it->second;
          out.strings[EFI_STRING_ID(id)] = std::move(copy);
        }
        ++id;
        pos += sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK);
        break;
      }
      case EFI_HII_SIBT_SKIP1:
      case EFI_HII_SIBT_SKIP2: {
        size_t len = type == EFI_HII_SIBT_SKIP1 ? 2 : 3;
        if (avail < len) return EFI_INVALID_PARAMETER;
        UINT32 skip = type == EFI_HII_SIBT_SKIP1 ? b[1] : Read16(b + 1);
        id += skip;
        // Reaching exactly 0x10000 is accepted because only a later string needs an id: from id
        // 0xFFF0 a skip of 0x10 passes, and any later string or duplicate is then refused.
        if (id > kMaxStringId + 1) return EFI_INVALID_PARAMETER;
        pos += len;
        break;
      }
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        size_t head = type == EFI_HII_SIBT_EXT1 ? 3 : type == EFI_HII_SIBT_EXT2 ? 4 : 6;
        if (avail < head) return EFI_INVALID_PARAMETER;
        size_t len = type == EFI_HII_SIBT_EXT1 ? b[2] : type == EFI_HII_SIBT_EXT2 ? Read16(b + 2) : Read32(b + 2);
        // The length counts the whole block, head included, so it must cover the head and stay
        // inside the package.
        if (len < head || len > avail) return EFI_INVALID_PARAMETER;
        if (b[1] == EFI_HII_SIBT_FONT) {
          if (len < sizeof(EFI_HII_SIBT_FONT_BLOCK)) return EFI_INVALID_PARAMETER;
          // For EXT1 and EXT4 the font fields start right after the head; for EXT2 they start
          // after the size of the EXT2 block structure.
          size_t fontHead = type == EFI_HII_SIBT_EXT2 ? sizeof(EFI_HII_SIBT_EXT2_BLOCK) : head;
          // A font block has a fixed shape after its extended header.
          if (len < fontHead + 7) return EFI_INVALID_PARAMETER;
          HiiFontDef def;
          UINT8 fontId = b[fontHead];
          def.size = Read16(b + fontHead + 1);
          def.style = Read32(b + fontHead + 3);
          // The name must end in a NUL within the block; a later font block with the same id
          // replaces the earlier one.
          if (!ReadUcs2(b + fontHead + 7, len - fontHead - 7, def.name, used)) return EFI_INVALID_PARAMETER;
          out.fonts[fontId] = std::move(def);
        }
        pos += len;  // other extended blocks carry nothing we keep
        break;
      }
      default:
        // An unknown block type fails, since its length cannot be known.
        return EFI_INVALID_PARAMETER;
    }
  }
}

std::vector<UINT8> EncodeStringPackage(const StringTable& table) {
  std::vector<UINT8> v;
  // The header bytes are reserved now and filled last, once the total length is known.
  v.resize(sizeof(EFI_HII_STRING_PACKAGE_HDR));
  for (char c : table.language) v.push_back(UINT8(c));
  v.push_back(0);
  // HdrSize covers the fixed header plus the language and its NUL, and string blocks begin right
  // there.
  UINT32 hdrSize = UINT32(v.size());
  // Fonts come before any string, each as an EXT2 block whose 16-bit length is patched once its
  // name is written.
  for (const auto& [fontId, def] : table.fonts) {
    size_t start = v.size();
    v.push_back(EFI_HII_SIBT_EXT2);
    v.push_back(EFI_HII_SIBT_FONT);
    Put16(v, 0);  // length, patched below
    v.push_back(fontId);
    Put16(v, def.size);
    Put32(v, def.style);
    for (CHAR16 c : def.name) Put16(v, c);
    Put16(v, 0);
    UINT16 len = UINT16(v.size() - start);
    v[start + 2] = UINT8(len);
    v[start + 3] = UINT8(len >> 8);
  }
  UINT32 next = 1;
  // Emits skips until next reaches id, SKIP1 for gaps up to 255 and SKIP2 for larger ones, at most
  // 0xFFFF each: from next 1, id 5 gives SKIP1 4 and id 300 gives SKIP2 299.
  auto skipTo = [&](UINT32 id) {
    while (next < id) {
      UINT32 gap = id - next;
      if (gap <= 0xFF) {
        v.push_back(EFI_HII_SIBT_SKIP1);
        v.push_back(UINT8(gap));
      } else {
        if (gap > 0xFFFF) gap = 0xFFFF;
        v.push_back(EFI_HII_SIBT_SKIP2);
        Put16(v, UINT16(gap));
      }
      next += gap;
    }
  };
  // Decoding numbers strings by position, so entries must be visited in ascending id order for
  // each to keep its id.
  for (const auto& [id, entry] : table.strings) {
    skipTo(id);
    if (entry.fontId >= 0) {
      // Every string is written as UCS-2, those read from SCSU too, so an encoded package can grow
      // past the size it was decoded from.
      v.push_back(EFI_HII_SIBT_STRING_UCS2_FONT);
      v.push_back(UINT8(entry.fontId));
    } else {
      v.push_back(EFI_HII_SIBT_STRING_UCS2);
    }
    for (CHAR16 c : entry.text) Put16(v, c);
    Put16(v, 0);
    ++next;
  }
  // Trailing empty ids survive: lastId 10 with a last string at 7 adds SKIP1 3 and decodes back to
  // lastId 10.
  skipTo(table.lastId + 1);
  v.push_back(EFI_HII_SIBT_END);

  EFI_HII_STRING_PACKAGE_HDR hdr{};
  // The length spans the whole package, header included.
  hdr.Header.SetLength(UINT32(v.size()));
  hdr.Header.Type = EFI_HII_PACKAGE_STRINGS;
  hdr.HdrSize = hdrSize;
  hdr.StringInfoOffset = hdrSize;
  std::memcpy(hdr.LanguageWindow, table.languageWindow, sizeof hdr.LanguageWindow);
  hdr.LanguageName = table.languageName;
  std::memcpy(v.data(), &hdr, sizeof hdr);
  return v;
}

}  // namespace hosthii
