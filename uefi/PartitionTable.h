// Disk partitioning schemes the boot code reads (UEFI 2.x chapter 5): the
// legacy master boot record with its four partition records, and the GUID
// partition table header and entries, with well-known partition type GUIDs.
#pragma once

#include "Base.h"

// ---- Master boot record (sector 0).

inline constexpr UINT16 MBR_SIGNATURE = 0xaa55;
inline constexpr UINTN MAX_MBR_PARTITIONS = 4;
inline constexpr UINTN kMbrPartitionTableOffset = 446;
inline constexpr UINTN kMbrSignatureOffset = 510;

// OSIndicator values.
inline constexpr UINT8 MBR_TYPE_UNUSED = 0x00;
inline constexpr UINT8 MBR_TYPE_EXTENDED = 0x05;
inline constexpr UINT8 MBR_TYPE_NTFS_EXFAT = 0x07;
inline constexpr UINT8 MBR_TYPE_FAT32_LBA = 0x0c;
inline constexpr UINT8 MBR_TYPE_EXTENDED_LBA = 0x0f;
inline constexpr UINT8 MBR_TYPE_RECOVERY_HIDDEN_NTFS = 0x27;  // hidden vendor recovery partition
inline constexpr UINT8 PMBR_GPT_PARTITION = 0xee;             // protective MBR of a GPT disk
inline constexpr UINT8 EFI_PARTITION = 0xef;                  // EFI system partition on an MBR disk
inline constexpr UINT8 MBR_BOOT_INDICATOR_ACTIVE = 0x80;

#pragma pack(push, 1)

struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;  // 0x80 = active (legacy boot), else 0
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];  // little-endian, unaligned
  UINT8 SizeInLBA[4];
};
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);
static_assert(offsetof(MBR_PARTITION_RECORD, OSIndicator) == 4);
static_assert(offsetof(MBR_PARTITION_RECORD, StartingLBA) == 8);

struct MASTER_BOOT_RECORD {
  UINT8 BootStrapCode[440];
  UINT8 UniqueMbrSignature[4];
  UINT8 Unknown[2];
  MBR_PARTITION_RECORD Partition[MAX_MBR_PARTITIONS];
  UINT16 Signature;
};
static_assert(sizeof(MASTER_BOOT_RECORD) == 512);
static_assert(offsetof(MASTER_BOOT_RECORD, UniqueMbrSignature) == 440);
static_assert(offsetof(MASTER_BOOT_RECORD, Partition) == kMbrPartitionTableOffset);
static_assert(offsetof(MASTER_BOOT_RECORD, Signature) == kMbrSignatureOffset);

#pragma pack(pop)

constexpr UINT32 MbrLe32(const UINT8 b[4]) {
  return UINT32(b[0]) | (UINT32(b[1]) << 8) | (UINT32(b[2]) << 16) | (UINT32(b[3]) << 24);
}

// ---- GUID partition table.

inline constexpr UINT64 EFI_PTAB_HEADER_ID = 0x5452415020494645ULL;  // "EFI PART"
inline constexpr UINT32 EFI_GPT_REVISION_1_0 = 0x00010000;
inline constexpr UINT32 kGptHeaderSize = 92;
inline constexpr EFI_LBA PRIMARY_PART_HEADER_LBA = 1;

#pragma pack(push, 1)

struct EFI_PARTITION_TABLE_HEADER {
  EFI_TABLE_HEADER Header;  // Signature "EFI PART", HeaderSize 92, CRC32 over HeaderSize bytes
  EFI_LBA MyLBA;
  EFI_LBA AlternateLBA;
  EFI_LBA FirstUsableLBA;
  EFI_LBA LastUsableLBA;
  EFI_GUID DiskGUID;
  EFI_LBA PartitionEntryLBA;
  UINT32 NumberOfPartitionEntries;
  UINT32 SizeOfPartitionEntry;  // 128 * 2^n
  UINT32 PartitionEntryArrayCRC32;
};
static_assert(sizeof(EFI_PARTITION_TABLE_HEADER) == kGptHeaderSize);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, MyLBA) == 24);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, DiskGUID) == 56);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, PartitionEntryLBA) == 72);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, NumberOfPartitionEntries) == 80);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, SizeOfPartitionEntry) == 84);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, PartitionEntryArrayCRC32) == 88);

struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;  // all zero = unused entry
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;  // inclusive
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128);
static_assert(offsetof(EFI_PARTITION_ENTRY, StartingLBA) == 32);
static_assert(offsetof(EFI_PARTITION_ENTRY, Attributes) == 48);
static_assert(offsetof(EFI_PARTITION_ENTRY, PartitionName) == 56);

#pragma pack(pop)

// Partition attribute bits.
inline constexpr UINT64 EFI_PART_ATTR_REQUIRED = 1ULL << 0;
inline constexpr UINT64 EFI_PART_ATTR_NO_BLOCK_IO_PROTOCOL = 1ULL << 1;
inline constexpr UINT64 EFI_PART_ATTR_LEGACY_BIOS_BOOTABLE = 1ULL << 2;
inline constexpr UINT64 EFI_PART_ATTR_TYPE_SPECIFIC_MASK = 0xffff000000000000ULL;

// Partition type GUIDs.
inline constexpr EFI_GUID EFI_PART_TYPE_UNUSED_GUID = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr EFI_GUID EFI_PART_TYPE_EFI_SYSTEM_PART_GUID = {
    0xc12a7328, 0xf81f, 0x11d2, {0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b}};
inline constexpr EFI_GUID EFI_PART_TYPE_LEGACY_MBR_GUID = {
    0x024dee41, 0x33e7, 0x11d3, {0x9d, 0x69, 0x00, 0x08, 0xc7, 0x81, 0xf3, 0x9f}};
// Types defined by operating systems that boot code commonly recognises.
inline constexpr EFI_GUID kPartTypeBasicDataGuid = {
    0xebd0a0a2, 0xb9e5, 0x4433, {0x87, 0xc0, 0x68, 0xb6, 0xb7, 0x26, 0x99, 0xc7}};
inline constexpr EFI_GUID kPartTypeReservedGuid = {
    0xe3c9e316, 0x0b5c, 0x4db8, {0x81, 0x7d, 0xf9, 0x2d, 0xf0, 0x02, 0x15, 0xae}};
inline constexpr EFI_GUID kPartTypeRecoveryEnvironmentGuid = {
    0xde94bba4, 0x06d1, 0x4d40, {0xa1, 0x6a, 0xbf, 0xd5, 0x01, 0x79, 0xd6, 0xac}};
inline constexpr EFI_GUID kPartTypeLinuxFilesystemGuid = {
    0x0fc63daf, 0x8483, 0x4772, {0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4}};
