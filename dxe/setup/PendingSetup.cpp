// Defaults for the setup run, which is not in the driver yet: there is no
// version line to prepare, a setup run answers
// EFI_UNSUPPORTED, and the password and defaults hooks give their neutral
// result (no prompt ran, nothing encoded or loaded). The setup run replaces
// this file.
#include "dxe/core/HookDefaults.h"
#include "dxe/setup/Setup.h"

void PrepareSetupVersionLine() {}

[[nodiscard]] EFI_STATUS RunSetup() {
  return EFI_UNSUPPORTED;
}

UINTN EFIAPI PostPasswordDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI EnterSetupDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI EncodePasswordDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI LoadDefaultsDefault(VOID*, UINT64) {
  return 0;
}
