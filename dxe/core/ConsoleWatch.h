// Notifications for the arrival of the consoles, graphics output and
// driver-health protocols.
#pragma once

#include "dxe/core/DriverState.h"
#include "uefi/platform/ConsoleControl.h"

// Recorded only (bit 0x10): nothing in the driver reads its interface.
inline constexpr EFI_GUID kPlatformConsoleProtocolGuid = {
    0xc7a7030c, 0xc3d8, 0x45ee, {0xbe, 0xd9, 0x5d, 0x9e, 0x76, 0x76, 0x29, 0x53}};

// Creates, registers and signals once the five console watches and the
// driver-health watch (their failures are ignored), then the graphics-output
// watch that runs ChooseActiveGop; a failure to create or register that one
// is returned.
[[nodiscard]] EFI_STATUS ArmConsoleWatches();

// Closes every watch event that ArmConsoleWatches created and undoes what
// the consoles' arrival set going (the POST key-poll timer, the BGRT of the
// logo, the hot-key options, the graphics screen mode): for an entry that
// fails after arming them, whose image is then unloaded.
void DisarmConsoleWatches();

// Event functions; the firmware calls them.
VOID EFIAPI ConsoleWatchNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI ChooseActiveGop(EFI_EVENT Event, VOID* Context);
