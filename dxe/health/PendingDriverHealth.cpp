// Defaults for driver health, which is not in the driver yet: the arrival
// of a driver-health protocol is not scanned, and no repair runs (so a
// failed load is not retried). The driver-health screens replace this file.
#include "dxe/core/SubsystemServices.h"
#include "dxe/health/DriverHealth.h"

VOID EFIAPI DriverHealthArrived(EFI_EVENT, VOID*) {}

[[nodiscard]] EFI_STATUS RepairDriversOf(const EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
