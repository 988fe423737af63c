// Taking stored Boot####, Driver#### and Key#### variables apart. The
// variables are outside data: every length is checked before use, and a
// malformed variable is rejected as a whole.
#pragma once

#include "uefi/LoadOption.h"

struct LoadOptionParts {
  UINT32 Attributes;
  const UINT8* Description;  // UCS-2 little-endian, DescriptionLength characters, unaligned
  UINTN DescriptionLength;
  const UINT8* FilePath;  // FilePathSize bytes
  UINTN FilePathSize;
  const UINT8* OptionalData;
  UINTN OptionalDataSize;
};

// False when the option is shorter than its fixed part, its description has
// no terminator, FilePathListLength runs past the variable, or the first
// device path of the list is malformed (a node shorter than its header or
// running past the list, or no end node inside the list).
bool ParseLoadOption(const VOID* Data, UINTN Size, LoadOptionParts* Parts);

struct KeyOptionParts {
  UINT32 KeyData;
  UINT32 BootOptionCrc;
  UINT16 BootOption;
  UINT32 ShiftState;  // EFI_SHIFT_STATE_VALID plus the modifiers KeyData asks for
  UINT16 ScanCode;    // OR of the scan codes of the option's keys
  CHAR16 Character;   // OR of their characters
};

// False when the option is shorter than its fixed part plus the keys its
// KeyData announces.
bool ParseKeyOption(const VOID* Data, UINTN Size, KeyOptionParts* Parts);

// The four hexadecimal digits of an option variable's name after Prefix
// characters ("Boot0001" -> 1). False when they are not hexadecimal digits.
bool OptionNumberFromName(const CHAR16* Name, UINTN Prefix, UINT16* Number);
