/*
 * Defines operations whose subsystems are not in the driver yet with bodies that do nothing. Each
 * reports EFI_UNSUPPORTED, or the neutral hook result 0, so callers link and take their
 * unsupported or no-action path.
 */
#include "dxe/core/PendingOperations.h"

#include "dxe/core/HookDefaults.h"
#include "dxe/core/PostScreenProtocol.h"

void BuildLanguageList() {}

void PrepareSetupVersionLine() {}

EFI_STATUS RunSetup() {
  return EFI_UNSUPPORTED;
}

void ShowNoBootDeviceNotice() {}

VOID EFIAPI DriverHealthArrived(EFI_EVENT, VOID*) {}

namespace {

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL*, EFI_HII_HANDLE*, UINTN, EFI_GUID*, EFI_FORM_ID,
                           const EFI_SCREEN_DESCRIPTOR*, EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL*, UINTN*, EFI_STRING, BOOLEAN, const EFI_GUID*,
                                  const CHAR16*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Initialised in member order, SendForm then BrowserCallback, so a caller of the driver's form
// browser gets EFI_UNSUPPORTED from either one.
EFI_FORM_BROWSER2_PROTOCOL FormBrowser2 = {SendForm, BrowserCallback};

// Hook defaults of subsystems still to come: each returns the neutral
// result (no prompt ran, no action, nothing drawn).
UINTN EFIAPI PostPasswordDefault(VOID*, UINT64) {
  // PostPasswordHook ORs the low bytes of its results, so returning 0 adds no bit.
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
