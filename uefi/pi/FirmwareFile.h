// Firmware volume, firmware file (FFS) and section formats (PI specification,
// volume 3 "Shared Architectural Elements", chapters 3.2 and 3.2.4-3.2.5).
#pragma once

#include "../Base.h"

#pragma pack(push, 1)

// ---- Firmware volume -------------------------------------------------------

inline constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465f;  // "_FVH"

// A FileSystemGuid equal to this GUID marks a volume holding files in the layout below; the FFS3
// GUID also lets a volume contain files with EFI_FFS_FILE_HEADER2.
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8c8ce578, 0x8a3d, 0x4f1c, {0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3}};
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM3_GUID = {
    0x5473c07a, 0x3dcb, 0x4dca, {0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a}};

using EFI_FVB_ATTRIBUTES_2 = UINT32;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_DISABLED_CAP = 0x00000001;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_STATUS = 0x00000004;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_WRITE_DISABLED_CAP = 0x00000008;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_WRITE_ENABLED_CAP = 0x00000010;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_WRITE_STATUS = 0x00000020;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_LOCK_CAP = 0x00000040;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_LOCK_STATUS = 0x00000080;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_STICKY_WRITE = 0x00000200;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_MEMORY_MAPPED = 0x00000400;
// When set, erased flash reads as 0xFF, so EFI_FILE_* state bits are set by clearing them and the
// State byte must be inverted before those bits are tested.
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ERASE_POLARITY = 0x00000800;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_LOCK_CAP = 0x00001000;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_LOCK_STATUS = 0x00002000;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_WRITE_LOCK_CAP = 0x00004000;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_WRITE_LOCK_STATUS = 0x00008000;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ALIGNMENT = 0x001f0000;  // log2 of the volume's alignment
// The alignment is the field value shifted down by 16: 0x00030000 & EFI_FVB2_ALIGNMENT gives 3
// after the shift, which is 1 << 3 = 8 bytes.
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ALIGNMENT_8 = 0x00030000;
inline constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_WEAK_ALIGNMENT = 0x80000000;

// A run of NumBlocks blocks of Length bytes each; for example {16, 0x1000} describes 64 KiB, and
// the runs together span FvLength.
struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8);

// sizeof counts only one BlockMap entry, so a one-run map plus its {0, 0} terminator gives a
// HeaderLength of 72. Checksum is taken as UINT16 words over those HeaderLength bytes.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;  // 16-bit sum of the header is zero
  // Zero means there is no extended header; otherwise it is the byte offset from the start of the
  // volume to an EFI_FIRMWARE_VOLUME_EXT_HEADER.
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];  // ends with a {0, 0} entry
};
// Each static_assert pins a field to its byte offset in the on-disk layout, so a wrong field type
// or a dropped pack(1) fails to compile instead of misreading images.
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64);

inline constexpr UINT8 EFI_FVH_REVISION = 0x02;

struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  // Counts this record and anything stored after it, so the first file begins after
  // ExtHeaderOffset plus ExtHeaderSize, rounded up to 8.
  UINT32 ExtHeaderSize;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20);

// ---- Firmware files --------------------------------------------------------

using EFI_FV_FILETYPE = UINT8;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_ALL = 0x00;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_SECURITY_CORE = 0x03;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEI_CORE = 0x04;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DXE_CORE = 0x05;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEIM = 0x06;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_APPLICATION = 0x09;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0b;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_SMM = 0x0a;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_COMBINED_SMM_DXE = 0x0c;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_SMM_CORE = 0x0d;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_MM_STANDALONE = 0x0e;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_MM_CORE_STANDALONE = 0x0f;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FFS_PAD = 0xf0;

using EFI_FFS_FILE_ATTRIBUTES = UINT8;
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_LARGE_FILE = 0x01;
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;  // FFS3: selects the large alignments
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_FIXED = 0x04;
// The three bits at 3-5 are read as (Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3, giving an index
// from 0 to 7.
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
// When set, IntegrityCheckFile is chosen so that the 8-bit sum of the file data is zero.
inline constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_CHECKSUM = 0x40;

using EFI_FFS_FILE_STATE = UINT8;
// The bits are set one after another as a file is written and later retired, so a reader goes by
// the highest bit that is set.
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_CONSTRUCTION = 0x01;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_VALID = 0x02;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_DATA_VALID = 0x04;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_MARKED_FOR_UPDATE = 0x08;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_DELETED = 0x10;
inline constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_INVALID = 0x20;

// File data checksum value used when FFS_ATTRIB_CHECKSUM is clear.
inline constexpr UINT8 FFS_FIXED_CHECKSUM = 0xaa;

// Files follow one another at 8-byte alignment: the next one starts at this header's offset plus
// the file size, rounded up to 8. Gaps are filled with files of type EFI_FV_FILETYPE_FFS_PAD.
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 IntegrityCheckHeader;  // 8-bit sum of the header (State and file checksum counted as 0) is zero
  UINT8 IntegrityCheckFile;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  // Little-endian and read with Ffs24BitSize, so it tops out at 0xFFFFFF bytes; a bigger file
  // needs EFI_FFS_FILE_HEADER2.
  UINT8 Size[3];  // whole file including this header
  EFI_FFS_FILE_STATE State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20);

struct EFI_FFS_FILE_HEADER2 {
  EFI_FFS_FILE_HEADER Header;  // Attributes has FFS_ATTRIB_LARGE_FILE; Size is 0
  // The whole file size, including this 32-byte header.
  UINT64 ExtendedSize;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32);

// ---- Sections --------------------------------------------------------------

using EFI_SECTION_TYPE = UINT8;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_ALL = 0x00;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_COMPRESSION = 0x01;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_GUID_DEFINED = 0x02;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_DISPOSABLE = 0x03;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PIC = 0x11;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_COMPATIBILITY16 = 0x16;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PEI_DEPEX = 0x1b;

struct EFI_COMMON_SECTION_HEADER {
  // Sections inside a file are 4-byte aligned, so the next section starts at this one's offset
  // plus Size, rounded up to 4.
  UINT8 Size[3];  // whole section including this header
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];  // 0xffffff
  EFI_SECTION_TYPE Type;
  // Used only when Size is 0xFFFFFF; it counts the section including this 8-byte header.
  UINT32 ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8);

struct EFI_FREEFORM_SUBTYPE_GUID_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SubTypeGuid;
};
static_assert(sizeof(EFI_FREEFORM_SUBTYPE_GUID_SECTION) == 20);

struct EFI_USER_INTERFACE_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  // The name is 0-terminated UTF-16 and runs to the end of the section; the [1] only marks where
  // it starts, so sizeof does not give the section size.
  CHAR16 FileNameString[1];
};

struct EFI_COMPRESSION_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  // The size of the data after decompression; the compressed stream starts right after these 9
  // bytes, and with EFI_NOT_COMPRESSED it is stored as is.
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};
static_assert(sizeof(EFI_COMPRESSION_SECTION) == 9);

inline constexpr UINT8 EFI_NOT_COMPRESSED = 0x00;
inline constexpr UINT8 EFI_STANDARD_COMPRESSION = 0x01;

// EFI_GUID_DEFINED_SECTION.Attributes
inline constexpr UINT16 EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;
inline constexpr UINT16 EFI_GUIDED_SECTION_AUTH_STATUS_VALID = 0x02;

struct EFI_VERSION_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT16 BuildNumber;
  // Like FileNameString, this 0-terminated UTF-16 string fills the rest of the section beyond
  // sizeof.
  CHAR16 VersionString[1];
};

struct EFI_GUID_DEFINED_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  // Measured from the start of the section, so it is at least 24 and also skips any fields that
  // belong to the GUID's own format.
  UINT16 DataOffset;
  UINT16 Attributes;
};
static_assert(sizeof(EFI_GUID_DEFINED_SECTION) == 24);

#pragma pack(pop)

// Joins the three bytes least-significant first: {0x18, 0x00, 0x00} gives 24, a file that is only
// its header, and {0xff, 0xff, 0xff} gives 0xFFFFFF, the marker of a large section. A result of 0
// for a file means the size is in ExtendedSize.
constexpr UINT32 Ffs24BitSize(const UINT8 size[3]) { return UINT32(size[0]) | UINT32(size[1]) << 8 | UINT32(size[2]) << 16; }
