// EFI_GUID helpers: comparison, the registry text form
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (in either case) and parsing it back.
#pragma once

#include "uefi/Base.h"

// Characters of the text form, without a terminator.
inline constexpr UINTN kGuidTextLength = 36;

bool CompareGuid(const EFI_GUID* a, const EFI_GUID* b);  // false when either is null
bool IsZeroGuid(const EFI_GUID& g);

// Writes the 36 characters and a terminator; false (and nothing written) when
// outCount < 37.
bool FormatGuid(const EFI_GUID& g, CHAR16* out, UINTN outCount, bool upperCase = false);
bool FormatGuid(const EFI_GUID& g, char* out, UINTN outCount, bool upperCase = false);

// Parses exactly `length` characters, which must be the 36-character form
// (hex digits in either case, dashes at 8, 13, 18 and 23). *out is written
// only on success.
bool ParseGuid(const char* text, UINTN length, EFI_GUID* out);
bool ParseGuid(const CHAR16* text, UINTN length, EFI_GUID* out);
