// Default of the setup page list's hook: left as it is before setup starts.
#include "dxe/core/HookDefaults.h"

UINTN EFIAPI BeforeSetupStartDefault(VOID*, UINT64) {
  return 0;
}
