/*
 * Reads and writes the hex-encoded parts of HII configuration strings: the GUID, NAME and PATH
 * header, runs of OFFSET/WIDTH/VALUE block elements, and the split of a multi-configuration string
 * at each '&GUID='. The parsers take a u16string_view and a position, never index past its size,
 * and report where they stopped or where an error sits. A caller can therefore chain them:
 * ParseConfigHeader returns the position of the '&' after PATH, and ParseBlockElements starts from
 * there, within one piece given by SplitConfigs. The builders emit lower-case digits from one
 * shared table. DevicePathSize and BoundedStrLen measure raw buffers without relying on a
 * terminator inside the bounds.
 */
#include "platform/host/hii/ConfigString.h"

#include <algorithm>

#include <cstring>

#include "uefi/DevicePath.h"

namespace hosthii {
namespace {

// Indexed by a nibble from 0 to 15, and read by every encoder here, which is why all output is
// lower case.
constexpr char16_t kHexDigits[] = u"0123456789abcdef";

bool StartsWith(std::u16string_view text, size_t pos, std::u16string_view prefix) {
  // The pos <= size test comes first so that size - pos cannot wrap; a pos past the end simply
  // does not match.
  return pos <= text.size() && text.size() - pos >= prefix.size() && text.compare(pos, prefix.size(), prefix) == 0;
}

// Length of the run of hex digits at text[pos].
size_t HexRun(std::u16string_view text, size_t pos) {
  // Stops at the first non-hex character or at the end, and gives 0 when pos is at or past the
  // end.
  size_t n = 0;
  while (pos + n < text.size() && HexDigitValue(text[pos + n]) >= 0) ++n;
  return n;
}

// Parses a hex number of at least one digit that fits in 64 bits.
bool ParseNumber(std::u16string_view text, size_t& pos, UINT64& value) {
  size_t n = HexRun(text, pos);
  if (n == 0) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    // Leading zeros cost nothing because value stays 0 while they are read, so
    // "0000000000000000001" still parses as 1.
    if (value >> 60) return false;  // a 17th significant digit
    value = (value << 4) | UINT64(HexDigitValue(text[pos + i]));
  }
  // pos moves only on success, so after a failure it still points at the start of the number.
  pos += n;
  return true;
}

}  // namespace

// Any non-hex character gives -1, which HexRun treats as the end of a digit run.
int HexDigitValue(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::u16string HexOfBytes(const UINT8* data, size_t size) {
  std::u16string s;
  s.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    s.push_back(kHexDigits[data[i] >> 4]);
    s.push_back(kHexDigits[data[i] & 0xF]);
  }
  return s;
}

std::u16string HexOfBytesReversed(const UINT8* data, size_t size) {
  std::u16string s;
  s.reserve(size * 2);
  // The i-- > 0 form counts from size-1 down to 0 and runs no iterations for size 0; bytes {0x01,
  // 0x02} give "0201".
  for (size_t i = size; i-- > 0;) {
    s.push_back(kHexDigits[data[i] >> 4]);
    s.push_back(kHexDigits[data[i] & 0xF]);
  }
  return s;
}

std::u16string HexOfNumber(UINT64 value) {
  std::u16string s;
  // The do-while makes 0 produce "0"; each nibble is prepended, so 0x1A0 gives "1a0" with no
  // leading zeros.
  do {
    s.insert(s.begin(), kHexDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return s;
}

std::u16string BuildConfigHeader(const EFI_GUID& guid, std::u16string_view name, const UINT8* path, size_t pathSize) {
  UINT8 guidBytes[sizeof(EFI_GUID)];
  // The GUID goes out in its in-memory byte order, not as dashed text; ParseConfigHeader undoes
  // this with the same memcpy.
  std::memcpy(guidBytes, &guid, sizeof guidBytes);
  std::u16string s = u"GUID=" + HexOfBytes(guidBytes, sizeof guidBytes) + u"&NAME=";
  for (CHAR16 c : name) {
    // Every character becomes exactly four digits, most significant first: u'A' (0x41) gives
    // "0041".
    for (int shift = 12; shift >= 0; shift -= 4) s.push_back(kHexDigits[(c >> shift) & 0xF]);
  }
  s += u"&PATH=";
  s += HexOfBytes(path, pathSize);
  return s;
}

std::optional<size_t> ParseConfigHeader(std::u16string_view text, ConfigHeader& out, size_t* errorAt) {
  auto fail = [&](size_t at) -> std::optional<size_t> {
    if (errorAt) *errorAt = at;
    return std::nullopt;
  };
  size_t pos = 0;
  if (!StartsWith(text, pos, u"GUID=")) return fail(pos);
  pos += 5;
  // Exactly 32 digits are required, so a longer run fails here instead of running into NAME;
  // HexRun has already shown all 32 are hex, so the HexDigitValue calls below never return -1.
  if (HexRun(text, pos) != 32) return fail(pos);
  UINT8 guidBytes[sizeof(EFI_GUID)];
  for (size_t i = 0; i < sizeof guidBytes; ++i) {
    guidBytes[i] = UINT8(HexDigitValue(text[pos + 2 * i]) << 4 | HexDigitValue(text[pos + 2 * i + 1]));
  }
  std::memcpy(&out.guid, guidBytes, sizeof guidBytes);
  pos += 32;

  if (!StartsWith(text, pos, u"&NAME=")) return fail(pos);
  pos += 6;
  size_t n = HexRun(text, pos);
  // A run that is not a multiple of four is reported at the first digit of the incomplete group: 6
  // digits starting at 40 fail at 44.
  if (n % 4 != 0) return fail(pos + n - n % 4);
  // out is filled field by field, so after a later failure it may already hold the GUID and name
  // of this attempt.
  out.name.clear();
  for (size_t i = 0; i < n; i += 4) {
    CHAR16 c = 0;
    for (size_t k = 0; k < 4; ++k) c = CHAR16(c << 4 | HexDigitValue(text[pos + i + k]));
    out.name.push_back(c);
  }
  pos += n;

  if (!StartsWith(text, pos, u"&PATH=")) return fail(pos);
  pos += 6;
  n = HexRun(text, pos);
  // An odd count is reported at the last, unpaired digit: 5 digits starting at 60 fail at 64.
  if (n % 2 != 0) return fail(pos + n - 1);
  out.path.clear();
  for (size_t i = 0; i < n; i += 2) {
    out.path.push_back(UINT8(HexDigitValue(text[pos + i]) << 4 | HexDigitValue(text[pos + i + 1])));
  }
  pos += n;
  // The returned position is that '&' or the end, which is where ParseBlockElements expects to
  // start.
  if (pos < text.size() && text[pos] != u'&') return fail(pos);
  return pos;
}

bool ParseBlockElements(std::u16string_view text, size_t pos, bool requireValue, bool forbidValue,
                        std::vector<BlockElement>& out, size_t* stopAt, size_t* errorAt) {
  out.clear();
  while (pos < text.size()) {
    // An "&GUID=" ends the run without error; stopAt then points at its '&' so the caller can
    // parse the next header there.
    if (StartsWith(text, pos, u"&GUID=")) break;
    BlockElement e;
    // begin is the '&' before OFFSET, so [begin, end) covers the element's text including its
    // leading separator.
    e.begin = pos;
    size_t p = pos;
    if (!StartsWith(text, p, u"&OFFSET=")) {
      *errorAt = pos;
      return false;
    }
    p += 8;
    if (!ParseNumber(text, p, e.offset) || !StartsWith(text, p, u"&WIDTH=")) {
      *errorAt = pos;
      return false;
    }
    p += 7;
    // An empty block is allowed: the reference firmware answers a request
    // for one with an empty VALUE, which reads back as nothing.
    if (!ParseNumber(text, p, e.width)) {
      *errorAt = pos;
      return false;
    }
    if (StartsWith(text, p, u"&VALUE=")) {
      if (forbidValue) {
        *errorAt = p;
        return false;
      }
      p += 7;
      size_t n = HexRun(text, p);
      if ((n == 0) != (e.width == 0)) {  // a value needs digits, and a width for them
        *errorAt = pos;
        return false;
      }
      e.hasValue = true;
      // As on the reference firmware, digits beyond the width are dropped:
      // the value keeps its low-order bytes. The last digit is the low nibble
      // of byte 0.
      e.value.assign(std::min<size_t>((n + 1) / 2, size_t(e.width)), 0);
      // With width 2 and digits "12345" (n = 5), value gets min(3, 2) = 2 bytes; '1' has fromEnd
      // 4, lands on byte 2 and is dropped, '2' and '3' make byte 1 = 0x23, and '4' and '5' make
      // byte 0 = 0x45. With fewer than 2*width digits, value holds only (n+1)/2 bytes.
      for (size_t i = 0; i < n; ++i) {
        size_t fromEnd = n - 1 - i;
        if (fromEnd / 2 >= e.value.size()) continue;
        UINT8 nibble = UINT8(HexDigitValue(text[p + i]));
        e.value[fromEnd / 2] |= UINT8(fromEnd % 2 ? nibble << 4 : nibble);
      }
      p += n;
    } else if (requireValue) {
      *errorAt = pos;
      return false;
    }
    // After an element only '&' or the end may follow; any other character fails at the element's
    // start.
    if (p < text.size() && text[p] != u'&') {
      *errorAt = pos;
      return false;
    }
    e.end = p;
    out.push_back(std::move(e));
    pos = p;
  }
  *stopAt = pos;
  return true;
}

std::vector<std::pair<size_t, size_t>> SplitConfigs(std::u16string_view text) {
  std::vector<std::pair<size_t, size_t>> pieces;
  size_t begin = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only an '&' directly followed by "GUID=" splits; each later piece starts just past that '&',
    // so "GUID=a&X&GUID=b" gives [0,8) and [9,15).
    if (text[i] == u'&' && StartsWith(text, i + 1, u"GUID=")) {
      pieces.emplace_back(begin, i);
      begin = i + 1;
    }
  }
  // The last piece is always added, so empty text yields one empty piece [0,0).
  pieces.emplace_back(begin, text.size());
  return pieces;
}

size_t BoundedStrLen(const CHAR16* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

size_t DevicePathSize(const UINT8* data, size_t size) {
  size_t pos = 0;
  // A full 4-byte node header must be present before type, subtype and the little-endian length
  // are read.
  while (pos + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= size) {
    UINT8 type = data[pos];
    UINT8 subType = data[pos + 1];
    size_t length = size_t(data[pos + 2]) | size_t(data[pos + 3]) << 8;
    // A length below the header size would not move past the node, and a length past the remaining
    // bytes would read outside data; either makes the whole path invalid.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > size - pos) return 0;
    pos += length;
    // The size counts up to and including the end-entire node, ignoring any bytes after it; other
    // end subtypes do not stop the walk.
    if (type == END_DEVICE_PATH_TYPE && subType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return pos;
  }
  return 0;
}

}  // namespace hosthii
