// Defaults for the form browser protocol and the setup page list, which are
// not in the driver yet: SendForm and BrowserCallback answer
// EFI_UNSUPPORTED, and the page list is left as it is before setup starts.
// The form browser replaces this file.
#include "dxe/core/HookDefaults.h"
#include "dxe/core/SubsystemServices.h"

namespace {

[[nodiscard]] EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL*, EFI_HII_HANDLE*, UINTN, EFI_GUID*,
                                         EFI_FORM_ID, const EFI_SCREEN_DESCRIPTOR*, EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL*, UINTN*, EFI_STRING, BOOLEAN,
                                                const EFI_GUID*, const CHAR16*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_FORM_BROWSER2_PROTOCOL FormBrowser2 = {.SendForm = SendForm, .BrowserCallback = BrowserCallback};

UINTN EFIAPI BeforeSetupStartDefault(VOID*, UINT64) {
  return 0;
}
