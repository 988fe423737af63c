// Default for Secure Boot, which is not in the driver yet: no violation
// notice is shown (the launcher still reports the failed load). The Secure
// Boot configuration replaces this file.
#include "dxe/secureboot/SecureBoot.h"

void ShowSecurityViolation(EFI_STATUS) {}
