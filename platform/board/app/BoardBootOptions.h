// The board's boot options: the demo operating-system loaders on the ESP,
// the board's own start-up entry, and the board's stand-in boot of the first
// option while the driver does not boot yet.
#pragma once

#include "uefi/SystemTable.h"

namespace board {

struct DemoLoaderOption {
  const CHAR16* description;
  const CHAR16* path;     // on the board's ESP
  const CHAR16* options;  // optional data: the loader's load options (UTF-16 text)
  UINT16 number;          // filled in by RegisterDemoOptions
  bool created;           // the option was written in this boot
};

// Creates the Boot#### options of the demo loaders that do not exist yet
// (found by description and path) and puts new ones at the front of
// BootOrder, in list order. Existing options keep their place and
// attributes: what the user chose in setup stays.
EFI_STATUS RegisterDemoOptions(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, DemoLoaderOption* loaders, UINTN count);

// Makes the firmware's boot manager start the board before any boot option
// at every boot: a SysPrep#### option for the board's own file, first in
// SysPrepOrder. *number gets its number.
EFI_STATUS RegisterBoardSysPrep(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, UINT16* number);

// The number of the Boot#### option described as Description (any path).
bool FindBootOptionNamed(EFI_SYSTEM_TABLE* st, const CHAR16* description, UINT16* number);

// Deletes the Boot#### options that would start the board itself (the
// firmware's entry for the ESP's disk or partition, or a path to the board's
// file) and drops them from BootOrder, so that the driver never lists or
// boots the board. Returns how many were removed.
UINTN RemoveBoardBootOptions(EFI_SYSTEM_TABLE* st, EFI_HANDLE image);

// Boots the active boot-category options of BootOrder one after another
// (LoadImage by device path, load options from the optional data,
// StartImage) until one does not come back. Returns when none is left.
void BootFromBootOrder(EFI_SYSTEM_TABLE* st, EFI_HANDLE image);

}  // namespace board
