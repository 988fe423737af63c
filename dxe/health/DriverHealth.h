// Driver health: repairs of the drivers that manage a device.
#pragma once

#include "uefi/DevicePath.h"

// Runs the repairs of the drivers that manage the device of Path; success
// means a repair ran and loading from Path is worth trying again.
[[nodiscard]] EFI_STATUS RepairDriversOf(const EFI_DEVICE_PATH_PROTOCOL* Path);
