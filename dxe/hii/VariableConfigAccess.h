// EFI_HII_CONFIG_ACCESS_PROTOCOL over plain EFI variables: a <ConfigHdr>
// whose GUID and NAME name a variable is answered from that variable, and a
// <ConfigResp> for it is merged into the variable and written back. For a
// component that routes variable requests to the browser's driver; the
// callback answers EFI_UNSUPPORTED.
#pragma once

#include "uefi/protocol/HiiConfigAccess.h"

EFI_HII_CONFIG_ACCESS_PROTOCOL* VariableConfigAccess();
