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

// Hook defaults of subsystems still to come: each returns the neutral
// result (no prompt ran, no action, nothing drawn).
UINTN EFIAPI PostPasswordDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI EnterSetupDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI PostKeyCheckDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI EncodePasswordDefault(VOID*, UINT64) {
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
