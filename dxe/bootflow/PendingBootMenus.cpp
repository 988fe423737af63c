// Defaults for the POST key check and the boot menus, which are not in the
// driver yet: no key is acted on, no menu is shown and nothing is launched
// from one. The hot keys and boot menus replace this file.
#include "dxe/core/HookDefaults.h"

UINTN EFIAPI PostKeyCheckDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI BootMenuDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI BootMenuLaunchDefault(VOID*, UINT64) {
  return 0;
}
