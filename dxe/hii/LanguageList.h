// The languages setup offers, in the platform's order: the codes of
// "PlatformLangCodes" (";"-separated, empty items skipped), else the one code
// of "PlatformLang", else "en-US".
#pragma once

#include "uefi/Base.h"

// Longest code kept, with its NUL.
inline constexpr UINTN kLanguageCodeChars = 40;

// Code at Position (NUL-terminated, cut to Capacity); false past the list.
bool LanguageCodeAt(UINTN Position, char* Code, UINTN Capacity);

// Position of the Size bytes of Code (a NUL ends it early) in the list; 0
// when it is not there.
UINTN LanguagePosition(const UINT8* Code, UINTN Size);
