// Secure Boot configuration and its notices.
#pragma once

#include "uefi/Base.h"

// The Secure Boot violation notice, when Status calls for one (an image
// refused by the firmware's image verification).
void ShowSecurityViolation(EFI_STATUS Status);
