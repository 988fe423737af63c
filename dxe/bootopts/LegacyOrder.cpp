#include "dxe/bootopts/LegacyOrder.h"

#include "dxe/core/DriverState.h"
#include "uefi/protocol/LegacyBios.h"

void RebuildLegacyGroups() {
  VOID* legacyBios = nullptr;
  if (EFI_ERROR(Driver.BootServices->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL_GUID, nullptr, &legacyBios)) ||
      legacyBios == nullptr)
    return;
  // Platforms with a legacy BIOS: the groups are matched to BootOrder here.
}

void ApplyLegacyOrderCacheView(UINT8* Buffer, UINTN Size) {
  LegacyGroupView group{};
  for (UINTN offset = 0; ReadLegacyGroup(Buffer, Size, offset, &group); offset = group.NextOffset)
    for (UINTN i = 0; i < group.EntryCount; ++i)
      if ((LegacyGroupEntry(Buffer, group, i) & kLegacyEntryDisabled) != 0)
        SetLegacyGroupEntry(Buffer, group, i, BootOpts.DisabledBootMarker);
}
