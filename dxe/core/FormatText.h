// The driver's bounded text formatter.
#pragma once

#include <stdarg.h>

#include "uefi/Base.h"

// Formats into Buffer, which holds Size UTF-16 characters including the
// terminator (0 = no limit). Output stops one character before Size, and the
// result is always terminated. Returns the characters written, terminator
// not counted.
//
//   %s UTF-16 string     %S %a ASCII string    %c UTF-16 character
//   %g %G GUID pointer (G: upper case)         %r EFI_STATUS by name
//   %d %i decimal        %x %X hexadecimal      %% a percent sign
// A width may follow "%" ("0" before it fills with zeros, "*" takes it from
// the arguments); "l" makes %d, %i, %x and %X take 64-bit arguments.
UINTN FormatText(CHAR16* Buffer, UINTN Size, const CHAR16* Format, ...);
UINTN FormatTextV(CHAR16* Buffer, UINTN Size, const CHAR16* Format, va_list Arguments);

// The UEFI name of Status ("EFI_NOT_FOUND"), or null for a value that has none.
const CHAR8* StatusName(EFI_STATUS Status);
