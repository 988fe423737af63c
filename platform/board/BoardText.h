// Small text helpers for the board and the demo loader: CHAR16 string
// functions and a formatted print to the console. Freestanding.
#pragma once

#include <stdarg.h>

#include "uefi/SystemTable.h"

namespace board {

UINTN StrLen(const CHAR16* s);
int StrCmp(const CHAR16* a, const CHAR16* b);
// Compares ASCII letters without regard to case (file names on FAT).
bool StrEqualNoCase(const CHAR16* a, const CHAR16* b);
// Copies at most capacity - 1 characters and terminates.
void StrCopy(CHAR16* dest, UINTN capacity, const CHAR16* src);

// Formats into dest (capacity in characters, always terminated). Directives:
// %s CHAR16 string, %a ASCII string, %d signed, %u unsigned, %x / %X hex,
// %r EFI_STATUS name, %g GUID, %c CHAR16; a width with optional 0 pad
// (%04X) and the long prefix l (%lx) are accepted. "\n" stays "\n".
UINTN FormatV(CHAR16* dest, UINTN capacity, const char* format, va_list args);
UINTN Format(CHAR16* dest, UINTN capacity, const char* format, ...);

// Prints to ConOut; every "\n" becomes CR LF. Lines longer than 255
// characters are cut.
void Print(EFI_SYSTEM_TABLE* st, const char* format, ...);
void PrintV(EFI_SYSTEM_TABLE* st, const char* format, va_list args);

const char* StatusName(EFI_STATUS status);

}  // namespace board
