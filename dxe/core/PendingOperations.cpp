#include "dxe/core/PendingOperations.h"

#include "dxe/core/HookDefaults.h"
#include "dxe/core/PostScreenProtocol.h"

void PrepareSetupVersionLine() {}

EFI_STATUS RunSetup() {
  return EFI_UNSUPPORTED;
}

void ShowNoBootDeviceNotice() {}

VOID EFIAPI DriverHealthArrived(EFI_EVENT, VOID*) {}

EFI_STATUS RunBrowserSession() {
  return EFI_NOT_READY;
}

EFI_STATUS RunExitAction(UINTN) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS ShowListPopup(const CHAR16*, const CHAR16* const*, UINTN, UINTN*) {
  return EFI_UNSUPPORTED;
}

// Hook defaults of subsystems still to come: each returns the neutral
// result (no prompt ran, no action, nothing drawn).
UINTN EFIAPI PostPasswordDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI EnterSetupDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI KeyToActionDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI PostKeyCheckDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI EncodePasswordDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI ColorSchemeDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI BootMenuDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI BootMenuLaunchDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI LoadDefaultsDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI BeforeSetupStartDefault(VOID*, UINT64) {
  return 0;
}

// PostScreenProtocol slots of subsystems still to come.
EFI_STATUS EFIAPI ShowMessageBox(const CHAR16*, const CHAR16*, UINT8, UINT8*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ShowTimedInfoBox(const CHAR16*, const CHAR16*, UINTN, EFI_EVENT*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ShowSelectionPopup(VOID*, UINT32, UINT32, VOID*, UINTN, UINTN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ShowEditPopup(const CHAR16*, const CHAR16*, const CHAR16*, UINTN, UINTN, CHAR16*, UINTN, VOID*, UINTN,
                                UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ShowProgressBox(UINTN, const CHAR16*, const CHAR16*, const CHAR16*, UINTN, VOID**, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ShowKeyedTextBox(UINTN, VOID*, VOID*, UINTN, VOID*) {
  return EFI_UNSUPPORTED;
}
