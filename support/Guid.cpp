/*
 * Converts GUIDs to and from the 36-character text form. Data1, Data2 and Data3 are written most
 * significant byte first and Data4 in order, with dashes at fixed positions. Format and Parse are
 * templates that serve both char and CHAR16, and the public functions only pick the character
 * type. Parsing builds the result in a local value.
 */
#include "support/Guid.h"

bool CompareGuid(const EFI_GUID* a, const EFI_GUID* b) {
  return a && b && *a == *b;
}

bool IsZeroGuid(const EFI_GUID& g) {
  if (g.Data1 || g.Data2 || g.Data3) return false;
  for (UINT8 b : g.Data4)
    if (b) return false;
  return true;
}

namespace {

// The 16 bytes in text order.
void TextOrderBytes(const EFI_GUID& g, UINT8 bytes[16]) {
  // Data1 goes high byte first: 0x12345678 becomes 12 34 56 78.
  for (int i = 0; i < 4; ++i) bytes[i] = UINT8(g.Data1 >> (24 - 8 * i));
  bytes[4] = UINT8(g.Data2 >> 8);
  bytes[5] = UINT8(g.Data2);
  bytes[6] = UINT8(g.Data3 >> 8);
  bytes[7] = UINT8(g.Data3);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = g.Data4[i];
}

// These are the dash positions after 8, 4, 4 and 4 hex digits in the output.
constexpr bool IsDashPosition(UINTN i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

template <typename Char>
bool Format(const EFI_GUID& g, Char* out, UINTN outCount, bool upperCase) {
  if (!out || outCount < kGuidTextLength + 1) return false;
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  UINT8 bytes[16];
  TextOrderBytes(g, bytes);
  UINTN pos = 0;
  for (int i = 0; i < 16; ++i) {
    // Before each byte pair the current output position is checked, so after four bytes pos is 8
    // and a dash goes in first.
    if (IsDashPosition(pos)) out[pos++] = Char('-');
    out[pos++] = Char(digits[bytes[i] >> 4]);
    out[pos++] = Char(digits[bytes[i] & 0xf]);
  }
  // The terminator lands at index 36, which is why outCount must be at least 37.
  out[pos] = 0;
  return true;
}

int HexValue(UINT32 c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

template <typename Char>
bool Parse(const Char* text, UINTN length, EFI_GUID* out) {
  if (!text || !out || length != kGuidTextLength) return false;
  UINT8 bytes[16];
  UINTN b = 0;
  // i moves 2 for each digit pair and 1 for each dash, so exactly 16 bytes are filled.
  for (UINTN i = 0; i < kGuidTextLength;) {
    if (IsDashPosition(i)) {
      if (text[i] != Char('-')) return false;
      ++i;
      continue;
    }
    const int hi = HexValue(UINT32(text[i]));
    // Every group has an even number of digits, so i + 1 is never a dash position.
    const int lo = HexValue(UINT32(text[i + 1]));
    if (hi < 0 || lo < 0) return false;
    bytes[b++] = UINT8(hi << 4 | lo);
    i += 2;
  }
  // The result is built locally, so *out changes only once the whole text has parsed.
  EFI_GUID g;
  g.Data1 = UINT32(bytes[0]) << 24 | UINT32(bytes[1]) << 16 | UINT32(bytes[2]) << 8 | bytes[3];
  g.Data2 = UINT16(bytes[4] << 8 | bytes[5]);
  g.Data3 = UINT16(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  *out = g;
  return true;
}

}  // namespace

bool FormatGuid(const EFI_GUID& g, CHAR16* out, UINTN outCount, bool upperCase) {
  return Format(g, out, outCount, upperCase);
}
bool FormatGuid(const EFI_GUID& g, char* out, UINTN outCount, bool upperCase) {
  return Format(g, out, outCount, upperCase);
}
bool ParseGuid(const char* text, UINTN length, EFI_GUID* out) {
  return Parse(text, length, out);
}
bool ParseGuid(const CHAR16* text, UINTN length, EFI_GUID* out) {
  return Parse(text, length, out);
}
