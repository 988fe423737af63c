// EFI_LOAD_OPTION (UEFI 2.x chapter 3.1.3) as the board writes and reads
// Boot####, SysPrep#### and their orders. Variables are outside data: the
// parser checks every length against the variable's size.
#pragma once

#include "uefi/LoadOption.h"
#include "uefi/SystemTable.h"

namespace board {

// Views into a variable's bytes; nothing is copied.
struct LoadOptionView {
  UINT32 attributes;
  const CHAR16* description;  // terminated inside the variable
  const EFI_DEVICE_PATH_PROTOCOL* filePath;
  UINTN filePathSize;  // FilePathListLength
  const UINT8* optionalData;
  UINTN optionalDataSize;
};

// False when the bytes are not a well-formed load option: too short, an
// unterminated description, a file path list that runs past the variable,
// a first path that is malformed, or bytes not 2-byte aligned (the
// description is read in place as CHAR16).
bool ParseLoadOption(const void* data, UINTN size, LoadOptionView* view);

// Builds a load option in pool. *out is freed by the caller.
EFI_STATUS BuildLoadOption(EFI_BOOT_SERVICES* bs, UINT32 attributes, const CHAR16* description,
                           const EFI_DEVICE_PATH_PROTOCOL* filePath, const void* optionalData, UINTN optionalDataSize,
                           void** out, UINTN* outSize);

// Reads a whole variable into pool (*data freed by the caller).
EFI_STATUS ReadVariable(EFI_SYSTEM_TABLE* st, const CHAR16* name, const EFI_GUID& guid, void** data, UINTN* size,
                        UINT32* attributes = nullptr);

// "Boot" + number → "Boot0001" and the like (prefix up to 8 characters).
void OptionVariableName(CHAR16 (&name)[16], const char* prefix, UINT16 number);

}  // namespace board
