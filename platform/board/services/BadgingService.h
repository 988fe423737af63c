// The board's OEM badging service: the PC maker's badge shown beside the
// firmware logo in quiet boot.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/platform/Badging.h"

namespace board {

// The file of the board volume that holds the badge (a raw section).
inline constexpr EFI_GUID kBadgeFileGuid = {
    0x3c1f5e2a, 0x7d84, 0x4b6e, {0x9a, 0x21, 0x5e, 0x0c, 0x4f, 0x8b, 0x13, 0xd7}};

// Installs EFI_OEM_BADGING_PROTOCOL on a new handle (returned in *handle).
// Image 1 is the badge file, read from whichever firmware volume has it when
// it is asked for, placed at the bottom right corner.
EFI_STATUS InstallBadging(EFI_SYSTEM_TABLE* st, EFI_HANDLE* handle);

}  // namespace board
