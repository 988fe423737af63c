// The driver's entry point and start-up sequence.
#pragma once

#include "dxe/core/DriverState.h"

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Driver-wide clean-up before the driver hands the machine on, and on the
// entry's failure path. Returns Status unchanged.
[[nodiscard]] EFI_STATUS ReleaseUiState(EFI_STATUS Status);

// A form browser RemoveForeignFormBrowser took away: where it was and its
// interface (both null when nothing was removed).
struct RemovedFormBrowser {
  EFI_HANDLE Handle;
  VOID* Interface;
};

// Uninstalls the first EFI_FORM_BROWSER2_PROTOCOL found; errors end it
// silently. *Removed (may be null) receives what was removed.
void RemoveForeignFormBrowser(RemovedFormBrowser* Removed = nullptr);
