// BootOrder and DriverOrder as arrays of 16-bit option numbers.
#pragma once

#include "dxe/bootopts/BootOptions.h"

// The order variable Name as a new array of *Count numbers (a trailing odd
// byte is ignored), or null with *Count 0 when it is missing or empty.
UINT16* ReadOrderVariable(const CHAR16* Name, UINTN* Count);
// Writes the order with attributes 7; an empty order deletes the variable.
[[nodiscard]] EFI_STATUS WriteOrderVariable(const CHAR16* Name, const UINT16* Entries, UINTN Count);

bool OrderContains(const UINT16* Entries, UINTN Count, UINT16 Number);

// Moves hidden options down: walking from the first entry to the last but
// one, a hidden entry swaps places with the first later entry that is not
// hidden, and the walk goes on after the place it landed. Each rebuild thus
// moves a hidden option below one more visible one.
void SinkHidden(UINT16* Entries, UINTN Count, const OptionList& Records);

// Writes a 16-bit counter for the setup pages (boot-services variable).
void WriteCounter(const CHAR16* Name, const EFI_GUID* Guid, UINT16 Value);
