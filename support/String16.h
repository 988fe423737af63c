// CHAR16 (UCS-2) string helpers for freestanding code. Every function that
// reads a string takes or implies a bound, and every function that writes
// takes the destination's size in characters (terminator included) and always
// leaves a terminated string when that size is not 0.
#pragma once

#include "uefi/Base.h"

// Characters before the terminator, or maxLength when none is found in the
// first maxLength characters. A null pointer has length 0.
UINTN StrLen16(const CHAR16* s, UINTN maxLength);

// Ordinal comparison: < 0, 0 or > 0 (null pointers sort first).
int StrCmp16(const CHAR16* a, const CHAR16* b);
// Compares at most count characters.
int StrNCmp16(const CHAR16* a, const CHAR16* b, UINTN count);
// Comparison that ignores the case of ASCII letters only ('a'-'z' = 'A'-'Z').
int StriCmpAscii16(const CHAR16* a, const CHAR16* b);
bool StrEq16(const CHAR16* a, const CHAR16* b);

constexpr CHAR16 ToUpperAscii16(CHAR16 c) {
  return (c >= u'a' && c <= u'z') ? CHAR16(c - u'a' + u'A') : c;
}
constexpr CHAR16 ToLowerAscii16(CHAR16 c) {
  return (c >= u'A' && c <= u'Z') ? CHAR16(c - u'A' + u'a') : c;
}

// Copy and append: true when the whole source fit; on false the destination
// holds as much as fit, terminated. A destination size of 0 returns false and
// writes nothing.
bool StrCopy16(CHAR16* dest, UINTN destCount, const CHAR16* src);
bool StrCopyN16(CHAR16* dest, UINTN destCount, const CHAR16* src, UINTN srcLength);
bool StrAppend16(CHAR16* dest, UINTN destCount, const CHAR16* src);

// ASCII <-> UCS-2. Bytes above 0x7f are taken as Latin-1 going up; characters
// above 0x7f become `replacement` going down. Same truncation rule as
// StrCopy16.
bool AsciiToStr16(CHAR16* dest, UINTN destCount, const char* src);
bool Str16ToAscii(char* dest, UINTN destCount, const CHAR16* src, char replacement = '?');
UINTN AsciiStrLen(const char* s, UINTN maxLength);

// Number to text. Returns the characters written (without the terminator),
// or 0 with dest set to "" when the text does not fit (destCount 0 writes
// nothing). minDigits pads with leading zeros.
UINTN UintToDec16(UINT64 value, CHAR16* dest, UINTN destCount, UINTN minDigits = 0);
UINTN IntToDec16(INT64 value, CHAR16* dest, UINTN destCount);
UINTN UintToHex16(UINT64 value, CHAR16* dest, UINTN destCount, UINTN minDigits = 0, bool upperCase = true);

// Text to number: exactly `length` characters of decimal (base 10) or hex
// (base 16, no prefix) digits. False on an empty text, a non-digit or a value
// that does not fit 64 bits.
bool Str16ToUint(const CHAR16* text, UINTN length, unsigned base, UINT64* value);
