// The board firmware volume: read from the ESP and offered through
// EFI_FIRMWARE_VOLUME2_PROTOCOL on a handle of its own, with a device path
// like a memory-mapped firmware volume's.
#pragma once

#include "uefi/SystemTable.h"

namespace board {

struct BoardVolume {
  EFI_HANDLE handle;
  EFI_DEVICE_PATH_PROTOCOL* devicePath;  // MemMap(..) / FvVol(name) / End
  const void* bytes;
  UINTN size;
};

// Reads the volume file from the board's ESP, checks it and installs FV2 and
// the device path on a new handle. The volume stays in pool for the rest of
// the boot (the driver loaded from it reads its own file later).
EFI_STATUS InstallBoardVolume(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, BoardVolume* volume);

// The firmware-file path of a file in the volume: the volume's path, then
// FvFile(name), then End. Pool; freed by the caller.
EFI_DEVICE_PATH_PROTOCOL* FirmwareFilePath(EFI_SYSTEM_TABLE* st, const BoardVolume& volume, const EFI_GUID& name);

}  // namespace board
