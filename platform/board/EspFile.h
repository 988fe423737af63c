// Reading whole files from the partition an image was loaded from (its
// LoadedImage device's Simple File System).
#pragma once

#include "uefi/SystemTable.h"

namespace board {

// Reads `path` (from the volume root, "\\EFI\\...") from the device of
// `image` into pool (*data freed by the caller). Files above maxSize are
// refused with EFI_BAD_BUFFER_SIZE.
EFI_STATUS ReadEspFile(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, const CHAR16* path, UINTN maxSize, void** data,
                       UINTN* size);

}  // namespace board
