// EFI_SYSTEM_TABLE and EFI_CONFIGURATION_TABLE (UEFI 2.x chapter 4.3 and 4.6).
#pragma once

#include "Base.h"
#include "BootServices.h"
#include "RuntimeServices.h"
#include "protocol/SimpleTextIn.h"
#include "protocol/SimpleTextOut.h"

// One element of the ConfigurationTable array, which has NumberOfTableEntries elements. A table is
// found by comparing VendorGuid, for instance with EFI_ACPI_20_TABLE_GUID, and then using
// VendorTable.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};
// A 16-byte GUID then one pointer: 24 bytes with 8-byte pointers, 20 with 4-byte ones.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 16 + sizeof(void*));

inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;  // "IBI SYST"
// Major revision in the high 16 bits, minor in the low: 2.70 is 0x00020046.
inline constexpr UINT32 EFI_SYSTEM_TABLE_REVISION_2_70 = (2u << 16) | 70u;

inline constexpr EFI_GUID EFI_HOB_LIST_GUID = {
    0x7739f24c, 0x93d7, 0x11d4, {0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_ACPI_20_TABLE_GUID = {
    0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
// ConsoleInHandle is at 40 = 24-byte header + 8 for FirmwareVendor + 4 for FirmwareRevision + 4
// bytes of padding to align the handle.
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
// With 8-byte pointers, eight pointer fields plus the count follow ConsoleInHandle: 40 + 10 * 8 =
// 120.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);

using EFI_IMAGE_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
