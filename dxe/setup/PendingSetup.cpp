// Defaults of the setup run's parts still to come: there is no version line
// to prepare, and the password hooks give their neutral result (no prompt
// ran, nothing encoded).
#include "dxe/core/HookDefaults.h"
#include "dxe/setup/Setup.h"

void PrepareSetupVersionLine() {}

UINTN EFIAPI PostPasswordDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI EnterSetupDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI EncodePasswordDefault(VOID*, UINT64) {
  return 0;
}
