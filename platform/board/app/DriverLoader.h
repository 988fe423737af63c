// Loading the setup-browser driver from the board volume the way a DXE
// dispatcher does: by its firmware-file device path.
#pragma once

#include "platform/board/app/BoardVolume.h"

namespace board {

// Loads and starts the driver file `name` of `volume`. LoadImage by device
// path first (the firmware reads the PE32 section through the volume's FV2);
// when the firmware cannot, the board reads the PE32 section itself and loads
// it from the buffer with the same device path. Either way the loaded image's
// DeviceHandle must be the volume's handle and its FilePath the FvFile node,
// which is checked and printed. *startStatus gets StartImage's result.
// fromBuffer skips the load by path (to exercise the second way).
EFI_STATUS LoadDriverFromVolume(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, const BoardVolume& volume, const EFI_GUID& name,
                                bool fromBuffer, EFI_STATUS* startStatus);

}  // namespace board
