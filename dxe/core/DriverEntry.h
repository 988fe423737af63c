// The driver's entry point and start-up sequence.
#pragma once

#include "dxe/core/DriverState.h"

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Driver-wide clean-up before the driver hands the machine on, and on the
// entry's failure path. Returns Status unchanged.
[[nodiscard]] EFI_STATUS ReleaseUiState(EFI_STATUS Status);

// Uninstalls the first EFI_FORM_BROWSER2_PROTOCOL found; errors end it
// silently.
void RemoveForeignFormBrowser();
