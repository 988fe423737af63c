// Console-control protocol: the platform service that switches the console
// between its text screen and its graphics screen, and that can hold back
// keyboard input behind a password. It is not a UEFI standard protocol; the
// layout here is the one the setup browser and the board agree on.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_CONSOLE_CONTROL_PROTOCOL_GUID = {
    0xf42f7782, 0x012e, 0x4c12, {0x99, 0x56, 0x49, 0xf9, 0x43, 0x04, 0xf7, 0x21}};

enum EFI_CONSOLE_CONTROL_SCREEN_MODE : UINT32 {
  EfiConsoleControlScreenText,
  EfiConsoleControlScreenGraphics,
  EfiConsoleControlScreenMaxValue
};

struct EFI_CONSOLE_CONTROL_PROTOCOL {
  // Mode: the current screen mode. GopUgaExists (may be null): a graphics
  // output is present. StdInLocked (may be null): input is locked.
  EFI_STATUS(EFIAPI* GetMode)
  (EFI_CONSOLE_CONTROL_PROTOCOL* This, EFI_CONSOLE_CONTROL_SCREEN_MODE* Mode, BOOLEAN* GopUgaExists,
   BOOLEAN* StdInLocked);
  // EFI_UNSUPPORTED for graphics mode without a graphics output, and for
  // values at or above EfiConsoleControlScreenMaxValue.
  EFI_STATUS(EFIAPI* SetMode)(EFI_CONSOLE_CONTROL_PROTOCOL* This, EFI_CONSOLE_CONTROL_SCREEN_MODE Mode);
  // Locks input with Password when unlocked; unlocks it when the same password
  // is given again (EFI_ACCESS_DENIED for another one).
  EFI_STATUS(EFIAPI* LockStdIn)(EFI_CONSOLE_CONTROL_PROTOCOL* This, const CHAR16* Password);
};
static_assert(sizeof(EFI_CONSOLE_CONTROL_PROTOCOL) == 3 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_CONSOLE_CONTROL_PROTOCOL> = &EFI_CONSOLE_CONTROL_PROTOCOL_GUID;
