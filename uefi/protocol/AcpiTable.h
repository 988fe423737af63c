// EFI_ACPI_TABLE_PROTOCOL (UEFI 2.x chapter 20.2): adds and removes ACPI
// tables; the firmware keeps the RSDT/XSDT and checksums up to date.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = {
    0xffe06bdd, 0x6107, 0x46a6, {0x7b, 0xb2, 0x5a, 0x9c, 0x7e, 0xc5, 0x27, 0x5c}};

struct EFI_ACPI_TABLE_PROTOCOL {
  // The table is copied; TableKey identifies the installed copy.
  EFI_STATUS(EFIAPI* InstallAcpiTable)
  (EFI_ACPI_TABLE_PROTOCOL* This, const VOID* AcpiTableBuffer, UINTN AcpiTableBufferSize, UINTN* TableKey);
  EFI_STATUS(EFIAPI* UninstallAcpiTable)(EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey);
};
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 2 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_ACPI_TABLE_PROTOCOL> = &EFI_ACPI_TABLE_PROTOCOL_GUID;
