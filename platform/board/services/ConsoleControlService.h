// The board's console-control service: text/graphics screen mode and the
// input lock, for the console of the system table.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/platform/ConsoleControl.h"

namespace board {

// Installs EFI_CONSOLE_CONTROL_PROTOCOL on a new handle (returned in
// *handle). The service starts in text mode.
EFI_STATUS InstallConsoleControl(EFI_SYSTEM_TABLE* st, EFI_HANDLE* handle);
EFI_STATUS UninstallConsoleControl(EFI_SYSTEM_TABLE* st, EFI_HANDLE handle);

}  // namespace board
