// ACPI structures the firmware reads or publishes (ACPI 6.x chapter 5.2): the
// root pointer, the common table header, the XSDT and the boot graphics
// resource table (BGRT) that hands the firmware logo to the OS.
#pragma once

#include "Base.h"
#include "SystemTable.h"  // EFI_ACPI_20_TABLE_GUID

// EFI configuration-table GUID of an ACPI 1.0 root pointer (the ACPI 2.0 one,
// EFI_ACPI_20_TABLE_GUID, is with the system table).
inline constexpr EFI_GUID ACPI_10_TABLE_GUID = {
    0xeb9d2d30, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// Table signatures are four ASCII characters read as a little-endian UINT32.
constexpr UINT32 AcpiSignature(char a, char b, char c, char d) {
  return UINT32(UINT8(a)) | (UINT32(UINT8(b)) << 8) | (UINT32(UINT8(c)) << 16) | (UINT32(UINT8(d)) << 24);
}
inline constexpr UINT32 EFI_ACPI_BGRT_SIGNATURE = AcpiSignature('B', 'G', 'R', 'T');
inline constexpr UINT32 EFI_ACPI_XSDT_SIGNATURE = AcpiSignature('X', 'S', 'D', 'T');
inline constexpr UINT32 EFI_ACPI_RSDT_SIGNATURE = AcpiSignature('R', 'S', 'D', 'T');
inline constexpr UINT32 EFI_ACPI_FADT_SIGNATURE = AcpiSignature('F', 'A', 'C', 'P');
// "RSD PTR " as a little-endian UINT64.
inline constexpr UINT64 EFI_ACPI_RSDP_SIGNATURE = 0x2052545020445352ULL;

#pragma pack(push, 1)

struct EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT64 Signature;
  UINT8 Checksum;  // over the first 20 bytes (the ACPI 1.0 part)
  UINT8 OemId[6];
  UINT8 Revision;  // 0 for ACPI 1.0, 2 for ACPI 2.0 and later
  UINT32 RsdtAddress;
  // ACPI 2.0 and later.
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;  // over Length bytes
  UINT8 Reserved[3];
};
static_assert(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision) == 15);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Length) == 20);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum) == 32);
inline constexpr UINTN kAcpi10RsdpSize = 20;

struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;  // of the whole table, header included
  UINT8 Revision;
  UINT8 Checksum;  // the bytes of the whole table sum to 0
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16);

// The XSDT: the header, then (Length - 36) / 8 physical addresses of tables,
// not naturally aligned.
struct EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT64 Entry[1];  // variable length
};
static_assert(offsetof(EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE, Entry) == 36);

// Boot graphics resource table.
struct EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT16 Version;       // 1
  UINT8 Status;         // bit 0: the image is on screen; bits 1-2: orientation offset
  UINT8 ImageType;      // 0 = bitmap
  UINT64 ImageAddress;  // physical address of the BMP file in boot-services or reserved memory
  UINT32 ImageOffsetX;
  UINT32 ImageOffsetY;
};
static_assert(sizeof(EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE) == 56);
static_assert(offsetof(EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE, Version) == 36);
static_assert(offsetof(EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE, Status) == 38);
static_assert(offsetof(EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE, ImageAddress) == 40);
static_assert(offsetof(EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE, ImageOffsetX) == 48);

#pragma pack(pop)

inline constexpr UINT8 EFI_ACPI_BGRT_REVISION = 1;
inline constexpr UINT16 EFI_ACPI_BGRT_VERSION = 1;
inline constexpr UINT8 EFI_ACPI_BGRT_STATUS_DISPLAYED = 0x01;
inline constexpr UINT8 EFI_ACPI_BGRT_STATUS_NOT_DISPLAYED = 0x00;
inline constexpr UINT8 EFI_ACPI_BGRT_ORIENTATION_MASK = 0x06;
inline constexpr UINT8 EFI_ACPI_BGRT_IMAGE_TYPE_BMP = 0;

// The value to store in a checksum byte (currently 0) so that all Size bytes
// sum to 0 modulo 256.
constexpr UINT8 AcpiChecksum(const UINT8* bytes, UINTN size) {
  UINT8 sum = 0;
  for (UINTN i = 0; i < size; ++i) sum = UINT8(sum + bytes[i]);
  return UINT8(0u - sum);
}
