// Entering setup: the version line prepared before the POST wait, and the
// setup run itself.
#pragma once

#include "uefi/Base.h"

void PrepareSetupVersionLine();
// The whole setup run (entry sequence, pages, event loop); its exit status.
[[nodiscard]] EFI_STATUS RunSetup();
