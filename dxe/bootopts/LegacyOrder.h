// Legacy (BBS) boot options: their device groups in LegacyDevOrder, kept in
// step with BootOrder, and the boot priorities handed to the legacy BIOS.
#pragma once

#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/LegacyDevOrder.h"

// Rebuilds LegacyDevOrder in BootOrder's order and drops BBS options without
// a group from BootOrder. Nothing happens without a legacy BIOS.
void RebuildLegacyGroups();

// Setup value cache view of LegacyDevOrder: disabled entries read as
// DisabledBootMarker.
void ApplyLegacyOrderCacheView(UINT8* Buffer, UINTN Size);
