// Defaults for the boot menus, which are not in the driver yet: no menu is
// shown and nothing is launched from one. The boot menus replace this file.
#include "dxe/core/HookDefaults.h"

UINTN EFIAPI BootMenuDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI BootMenuLaunchDefault(VOID*, UINT64) {
  return 0;
}
