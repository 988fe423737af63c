// Defaults for what the form browser protocol runs but is not in the driver
// yet: the setup session SendForm shows its forms in (EFI_NOT_READY: nothing
// shown), the exit actions a driver's SUBMIT or EXIT request stands for
// (EFI_UNSUPPORTED: the session goes on), and the setup page list, left as
// it is before setup starts. The pages and the setup run replace these.
#include "dxe/core/HookDefaults.h"
#include "dxe/hii/FormBrowser.h"

EFI_STATUS RunBrowserSession() {
  return EFI_NOT_READY;
}

EFI_STATUS RunExitAction(UINTN) {
  return EFI_UNSUPPORTED;
}

UINTN EFIAPI BeforeSetupStartDefault(VOID*, UINT64) {
  return 0;
}
