// Defaults for what the form browser protocol runs but is not in the driver
// yet: the setup session SendForm shows its forms in (EFI_NOT_READY: nothing
// shown), and the setup page list, left as it is before setup starts. The
// pages replace these.
#include "dxe/core/HookDefaults.h"
#include "dxe/hii/FormBrowser.h"

EFI_STATUS RunBrowserSession() {
  return EFI_NOT_READY;
}

UINTN EFIAPI BeforeSetupStartDefault(VOID*, UINT64) {
  return 0;
}
