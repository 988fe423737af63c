// Building and keeping the option lists (internal to the boot option model).
#pragma once

#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/LoadOptionParse.h"

// Appends a record for option Number read from variable Name (copies of the
// parts); the list grows ten records at a time. EFI_OUT_OF_RESOURCES when
// memory runs out (the list is then unchanged).
[[nodiscard]] EFI_STATUS AppendOptionRecord(OptionList* List, UINT16 Number, const CHAR16* Name,
                                            const LoadOptionParts& Parts);

// Frees the record's buffers and removes it, keeping the others' order.
void RemoveOptionRecord(OptionList* List, UINTN Index);

// Trims the list's capacity to its count.
void ShrinkOptionList(OptionList* List);
void FreeOptionList(OptionList* List);

// The highest number counting down from 0xFFFF that no record of List uses.
UINT16 UnusedOptionNumber(const OptionList& List);

BootOptionRecord* FindOption(const OptionList& List, UINT16 Number);

// "Boot%04X" / "Driver%04X" of Number into Name (at least 11 characters).
void OptionVariableName(const CHAR16* Prefix, UINT16 Number, CHAR16* Name, UINTN NameChars);
