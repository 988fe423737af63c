// The board's extended key-code service: 20-byte key records over the
// console's Simple Text Input Ex, installed on the console-input handle.
#pragma once

#include "uefi/SystemTable.h"
#include "uefi/platform/ExtendedKeyCode.h"

namespace board {

// Installs EXTENDED_KEY_CODE_PROTOCOL on st->ConsoleInHandle. Keys come from
// that handle's Simple Text Input Ex, or from ConIn (without shift state)
// when the handle has none. EFI_NOT_READY without a console-input handle.
EFI_STATUS InstallExtendedKeyCode(EFI_SYSTEM_TABLE* st);
EFI_STATUS UninstallExtendedKeyCode(EFI_SYSTEM_TABLE* st);

// Fills a key record from Simple Text Input Ex key data. previousToggle is
// the toggle state of the last record (updated); a change of a lock state
// names the lock key in EfiKey.
void FillKeyRecord(const EFI_KEY_DATA& key, UINT8* previousToggle, EXTENDED_KEY_DATA* record);

}  // namespace board
