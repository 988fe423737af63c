// Legacy (BBS) boot options: their device groups in LegacyDevOrder, kept in
// step with BootOrder, the names of their devices, and the boot priorities
// handed to the legacy BIOS. Nothing here runs without a legacy BIOS.
#pragma once

#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/LegacyDevOrder.h"
#include "dxe/hii/ValueCache.h"
#include "uefi/protocol/LegacyBios.h"

// The legacy BIOS protocol, or null when the platform has none.
EFI_LEGACY_BIOS_PROTOCOL* LocateLegacyBios();

// Rebuilds LegacyDevOrder in BootOrder's order (one group per BBS option),
// names the devices of each option, and drops BBS options without a group
// from BootOrder. Writes "LegacyDev" and "LegacyGroup". The status of
// writing LegacyDevOrder or BootOrder when one fails (both are attempted).
[[nodiscard]] EFI_STATUS RebuildLegacyGroups();

// Setup value cache view of LegacyDevOrder: disabled entries read as
// DisabledBootMarker.
void ApplyLegacyOrderCacheView(UINT8* Buffer, UINTN Size);

// Saves the LegacyDevOrder edited in setup (the setup value cache's copy):
// devices taken out of a group's list come back as disabled entries in the
// marker places. The status of the write (EFI_SUCCESS when there is nothing
// to save).
[[nodiscard]] EFI_STATUS SaveLegacyOrder(Span<const UINT8> Edited);

// The stored LegacyDevOrder with each group replaced by the default data's
// group of the same type (a new buffer), or null when the stored variable is
// not Size bytes long or the default data is damaged. When the result does
// not come out at the stored size, it is a copy of the stored data.
UINT8* DefaultLegacyOrder(const UINT8* Default, UINTN Size);

// Rebuilds the edited LegacyDevOrder from default data in BootOrder's order:
// each BBS option takes the first non-empty default group that matches it.
void ApplyLegacyDefaults(CacheEntry* Edited, const UINT8* Default, UINTN DefaultSize);

// Every priority that is not ignore, lowest or excluded becomes unprioritised.
void ResetBbsPriorities(BBS_TABLE* BbsTable, UINT16 BbsCount);

// Gives the enabled devices of Record's group that are not already first
// (priority 0) or excluded (0xFFFC) the next priorities, in group order.
void AssignGroupPriorities(BBS_TABLE* BbsTable, UINT16 BbsCount, UINT16* NextPriority, const BootOptionRecord& Record);

// Makes device DeviceIndex of Record's group boot first and numbers the
// other devices after it.
[[nodiscard]] EFI_STATUS MakeDeviceFirst(const BootOptionRecord& Record, UINTN DeviceIndex);

// What a setup list shows for a BBS option: "Disabled in BBS Order", the
// name of its group's first device, or its description. A new text, or null
// when the option has no group.
CHAR16* GroupDisplayName(const BootOptionRecord& Record);

// Whether the BBS option may boot: its group at LegacyGroupOffset of the
// Size bytes of LegacyDevOrder at Data is sound and one of its first
// LegacyDeviceCount entries is enabled. Entries past the group's own length
// belong to the next group and are never read.
bool LegacyGroupHasEnabledDevice(const BootOptionRecord& Record, const UINT8* Data, UINTN Size);

// Whether group Group of Data belongs to BBS option Record: same device type
// and, when the option names a device after its BBS node, the device of the
// group's first entry has that path. Exposed for the launcher's tests.
bool GroupMatchesOption(const UINT8* Data, const LegacyGroupView& Group, const BootOptionRecord& Record,
                        const BBS_TABLE* BbsTable, UINT16 BbsCount);
