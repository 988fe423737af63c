/*
 * Implements bounded UCS-2 string helpers. Lengths stop at a given bound. The three comparisons
 * share one template and differ only in the character fold. Copies and conversions truncate to the
 * destination and always terminate it. The number formatters share FormatUnsigned, which builds
 * the digits least significant first in a local buffer, checks that the whole text fits, and then
 * writes it reversed. Parsing rejects a value that would overflow before it multiplies.
 */
#include "support/String16.h"

UINTN StrLen16(const CHAR16* s, UINTN maxLength) {
  if (!s) return 0;
  UINTN n = 0;
  while (n < maxLength && s[n] != 0) ++n;
  return n;
}

UINTN AsciiStrLen(const char* s, UINTN maxLength) {
  if (!s) return 0;
  UINTN n = 0;
  while (n < maxLength && s[n] != 0) ++n;
  return n;
}

namespace {

template <typename Fold>
int Compare(const CHAR16* a, const CHAR16* b, UINTN count, Fold fold) {
  // The same pointer, including two nulls, compares equal.
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  for (UINTN i = 0; i < count; ++i) {
    const CHAR16 x = fold(a[i]);
    const CHAR16 y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
    // Equal characters that are zero mean both strings ended together.
    if (x == 0) return 0;
  }
  // count characters matched, so StrNCmp16 with count 0 returns 0.
  return 0;
}

CHAR16 Same(CHAR16 c) {
  return c;
}

}  // namespace

int StrCmp16(const CHAR16* a, const CHAR16* b) {
  // The maximum count means the loop ends only at a difference or a terminator.
  return Compare(a, b, ~UINTN(0), Same);
}
int StrNCmp16(const CHAR16* a, const CHAR16* b, UINTN count) {
  return Compare(a, b, count, Same);
}
int StriCmpAscii16(const CHAR16* a, const CHAR16* b) {
  return Compare(a, b, ~UINTN(0), ToUpperAscii16);
}
bool StrEq16(const CHAR16* a, const CHAR16* b) {
  return StrCmp16(a, b) == 0;
}

bool StrCopyN16(CHAR16* dest, UINTN destCount, const CHAR16* src, UINTN srcLength) {
  if (!dest || destCount == 0) return false;
  // srcLength becomes the actual length within the bound; a null source gives 0 and copies an
  // empty string.
  srcLength = StrLen16(src, srcLength);
  const bool fits = srcLength < destCount;
  // With destCount 4 and source "hello", "hel" is written and false is returned.
  const UINTN n = fits ? srcLength : destCount - 1;
  for (UINTN i = 0; i < n; ++i) dest[i] = src[i];
  dest[n] = 0;
  return fits;
}

bool StrCopy16(CHAR16* dest, UINTN destCount, const CHAR16* src) {
  return StrCopyN16(dest, destCount, src, ~UINTN(0));
}

bool StrAppend16(CHAR16* dest, UINTN destCount, const CHAR16* src) {
  if (!dest || destCount == 0) return false;
  // used is bounded by destCount, so used == destCount means no terminator was found.
  const UINTN used = StrLen16(dest, destCount);
  if (used == destCount) {  // unterminated destination: terminate what is there
    dest[destCount - 1] = 0;
    // After the forced terminator only an empty source fits.
    return StrLen16(src, 1) == 0;
  }
  // The copy starts on the old terminator and overwrites it.
  return StrCopy16(dest + used, destCount - used, src);
}

bool AsciiToStr16(CHAR16* dest, UINTN destCount, const char* src) {
  if (!dest || destCount == 0) return false;
  const UINTN length = AsciiStrLen(src, ~UINTN(0));
  const bool fits = length < destCount;
  const UINTN n = fits ? length : destCount - 1;
  // Going through UINT8 keeps bytes 0x80-0xFF as U+0080-U+00FF instead of letting a signed char
  // widen with its sign.
  for (UINTN i = 0; i < n; ++i) dest[i] = CHAR16(UINT8(src[i]));
  dest[n] = 0;
  return fits;
}

bool Str16ToAscii(char* dest, UINTN destCount, const CHAR16* src, char replacement) {
  if (!dest || destCount == 0) return false;
  const UINTN length = StrLen16(src, ~UINTN(0));
  const bool fits = length < destCount;
  const UINTN n = fits ? length : destCount - 1;
  for (UINTN i = 0; i < n; ++i) dest[i] = src[i] < 0x80 ? char(src[i]) : replacement;
  dest[n] = 0;
  return fits;
}

namespace {

// Writes the digits of value (most significant first) in the given base.
UINTN FormatUnsigned(UINT64 value, unsigned base, bool upperCase, UINTN minDigits, const CHAR16* prefix, CHAR16* dest,
                     UINTN destCount) {
  if (!dest || destCount == 0) return 0;
  // 64 slots hold a full UINT64 in any base from 2 up; base 10 needs at most 20.
  CHAR16 digits[64];
  UINTN count = 0;
  do {
    const unsigned d = unsigned(value % base);
    digits[count++] = CHAR16(d < 10 ? u'0' + d : (upperCase ? u'A' : u'a') + d - 10);
    value /= base;
  } while (value != 0);
  // The padding is capped at the buffer size.
  if (minDigits > 64) minDigits = 64;
  while (count < minDigits) digits[count++] = u'0';
  const UINTN prefixLength = StrLen16(prefix, 4);
  const UINTN total = prefixLength + count;
  // There must also be room for the terminator: 255 in hex needs 3 slots, so destCount 2 gives ""
  // and 0.
  if (total >= destCount) {
    dest[0] = 0;
    return 0;
  }
  UINTN pos = 0;
  for (UINTN i = 0; i < prefixLength; ++i) dest[pos++] = prefix[i];
  while (count) dest[pos++] = digits[--count];
  dest[pos] = 0;
  return pos;
}

}  // namespace

UINTN UintToDec16(UINT64 value, CHAR16* dest, UINTN destCount, UINTN minDigits) {
  return FormatUnsigned(value, 10, true, minDigits, nullptr, dest, destCount);
}

UINTN IntToDec16(INT64 value, CHAR16* dest, UINTN destCount) {
  if (value >= 0) return FormatUnsigned(UINT64(value), 10, true, 0, nullptr, dest, destCount);
  // Negate in unsigned arithmetic so that INT64_MIN works.
  return FormatUnsigned(UINT64(0) - UINT64(value), 10, true, 0, u"-", dest, destCount);
}

UINTN UintToHex16(UINT64 value, CHAR16* dest, UINTN destCount, UINTN minDigits, bool upperCase) {
  return FormatUnsigned(value, 16, upperCase, minDigits, nullptr, dest, destCount);
}

bool Str16ToUint(const CHAR16* text, UINTN length, unsigned base, UINT64* value) {
  // An empty text fails, and so does any base other than 10 or 16.
  if (!text || length == 0 || !value || (base != 10 && base != 16)) return false;
  UINT64 v = 0;
  for (UINTN i = 0; i < length; ++i) {
    const CHAR16 c = text[i];
    unsigned d;
    if (c >= u'0' && c <= u'9') {
      d = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      d = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      d = c - u'A' + 10;
    } else {
      return false;
    }
    // v * base + d fits only when v <= (max - d) / base, so "18446744073709551616" fails on its
    // last digit.
    if (v > (~UINT64(0) - d) / base) return false;
    v = v * base + d;
  }
  *value = v;
  return true;
}
