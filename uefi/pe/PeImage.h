// PE/COFF and Terse Executable (TE) image formats: the DOS and NT headers, the
// PE32 and PE32+ optional headers, section headers, base relocations and the
// resource directory, written from the Microsoft PE/COFF format document, and
// the TE header from PI volume 1 ("TE Image").
//
// All multi-byte fields are little-endian. The structures are packed where the
// format places fields at offsets the natural alignment would not give.
#pragma once

#include "../Base.h"

#pragma pack(push, 1)

// ---- DOS header ------------------------------------------------------------

inline constexpr UINT16 EFI_IMAGE_DOS_SIGNATURE = 0x5A4D;  // "MZ"

struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;  // file offset of the PE signature
};
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64);
static_assert(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew) == 60);

// ---- COFF file header ------------------------------------------------------

inline constexpr UINT32 EFI_IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"

inline constexpr UINT16 IMAGE_FILE_MACHINE_UNKNOWN = 0x0000;
inline constexpr UINT16 IMAGE_FILE_MACHINE_I386 = 0x014C;
inline constexpr UINT16 IMAGE_FILE_MACHINE_EBC = 0x0EBC;
inline constexpr UINT16 IMAGE_FILE_MACHINE_X64 = 0x8664;
inline constexpr UINT16 IMAGE_FILE_MACHINE_ARMTHUMB_MIXED = 0x01C2;
inline constexpr UINT16 IMAGE_FILE_MACHINE_ARM64 = 0xAA64;
inline constexpr UINT16 IMAGE_FILE_MACHINE_RISCV64 = 0x5064;

// Characteristics
inline constexpr UINT16 IMAGE_FILE_RELOCS_STRIPPED = 0x0001;
inline constexpr UINT16 IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
inline constexpr UINT16 IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020;
inline constexpr UINT16 IMAGE_FILE_32BIT_MACHINE = 0x0100;
inline constexpr UINT16 IMAGE_FILE_DEBUG_STRIPPED = 0x0200;
inline constexpr UINT16 IMAGE_FILE_SYSTEM = 0x1000;
inline constexpr UINT16 IMAGE_FILE_DLL = 0x2000;

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20);

// ---- Optional header -------------------------------------------------------

inline constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x010B;
inline constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x020B;

// Subsystem values
inline constexpr UINT16 IMAGE_SUBSYSTEM_UNKNOWN = 0;
inline constexpr UINT16 IMAGE_SUBSYSTEM_NATIVE = 1;
inline constexpr UINT16 IMAGE_SUBSYSTEM_WINDOWS_GUI = 2;
inline constexpr UINT16 IMAGE_SUBSYSTEM_WINDOWS_CUI = 3;
inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;
inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12;
inline constexpr UINT16 IMAGE_SUBSYSTEM_EFI_ROM = 13;
inline constexpr UINT16 IMAGE_SUBSYSTEM_SAL_RUNTIME_DRIVER = 13;

// DllCharacteristics
inline constexpr UINT16 IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020;
inline constexpr UINT16 IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040;
inline constexpr UINT16 IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100;
inline constexpr UINT16 IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400;

// Data directory indices
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_EXPORT = 0;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_SECURITY = 4;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_DEBUG = 6;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_COPYRIGHT = 7;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_GLOBALPTR = 8;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_TLS = 9;
inline constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG = 10;
inline constexpr UINT32 EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES = 16;

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;  // RVA
  UINT32 Size;
};
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8);

struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;  // EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint) == 16);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == 68);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96);
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224);

struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;  // EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240);

// Size of an optional header up to (not including) its data directories.
inline constexpr UINT32 kOptionalHeader32FixedSize = offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory);
inline constexpr UINT32 kOptionalHeader64FixedSize = offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);

struct EFI_IMAGE_NT_HEADERS32 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};
static_assert(sizeof(EFI_IMAGE_NT_HEADERS32) == 248);

struct EFI_IMAGE_NT_HEADERS64 {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};
static_assert(sizeof(EFI_IMAGE_NT_HEADERS64) == 264);

// ---- Section headers -------------------------------------------------------

inline constexpr UINT32 EFI_IMAGE_SIZEOF_SHORT_NAME = 8;

inline constexpr UINT32 EFI_IMAGE_SCN_CNT_CODE = 0x00000020;
inline constexpr UINT32 EFI_IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
inline constexpr UINT32 EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080;
inline constexpr UINT32 EFI_IMAGE_SCN_MEM_DISCARDABLE = 0x02000000;
inline constexpr UINT32 EFI_IMAGE_SCN_MEM_EXECUTE = 0x20000000;
inline constexpr UINT32 EFI_IMAGE_SCN_MEM_READ = 0x40000000;
inline constexpr UINT32 EFI_IMAGE_SCN_MEM_WRITE = 0x80000000;

struct EFI_IMAGE_SECTION_HEADER {
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20);

// ---- Base relocations ------------------------------------------------------

// A block covers one 4 KiB page: the page's RVA, the block size in bytes
// (header included), then 16-bit entries: type in the top 4 bits, offset within
// the page in the low 12 bits.
struct EFI_IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;
  UINT32 SizeOfBlock;
};
static_assert(sizeof(EFI_IMAGE_BASE_RELOCATION) == 8);

inline constexpr UINT16 EFI_IMAGE_REL_BASED_ABSOLUTE = 0;  // padding, skipped
inline constexpr UINT16 EFI_IMAGE_REL_BASED_HIGH = 1;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_LOW = 2;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_HIGHLOW = 3;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_HIGHADJ = 4;
inline constexpr UINT16 EFI_IMAGE_REL_BASED_DIR64 = 10;

constexpr UINT16 EfiImageRelocType(UINT16 entry) {
  return UINT16(entry >> 12);
}
constexpr UINT16 EfiImageRelocOffset(UINT16 entry) {
  return UINT16(entry & 0x0FFF);
}

// ---- Debug directory -------------------------------------------------------

struct EFI_IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  UINT32 RVA;
  UINT32 FileOffset;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28);

inline constexpr UINT32 EFI_IMAGE_DEBUG_TYPE_CODEVIEW = 2;

// ---- Resources -------------------------------------------------------------

// A directory table is followed by its named entries, then its id entries.
struct EFI_IMAGE_RESOURCE_DIRECTORY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT16 NumberOfNamedEntries;
  UINT16 NumberOfIdEntries;
};
static_assert(sizeof(EFI_IMAGE_RESOURCE_DIRECTORY) == 16);

// Name: with the top bit set, the low 31 bits are the offset (from the start of
// the resource directory) of an EFI_IMAGE_RESOURCE_DIRECTORY_STRING; otherwise
// an integer id. OffsetToData: with the top bit set, the low 31 bits are the
// offset of a subdirectory; otherwise the offset of an
// EFI_IMAGE_RESOURCE_DATA_ENTRY.
struct EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY {
  UINT32 Name;
  UINT32 OffsetToData;
};
static_assert(sizeof(EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY) == 8);

inline constexpr UINT32 EFI_IMAGE_RESOURCE_NAME_IS_STRING = 0x80000000u;
inline constexpr UINT32 EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY = 0x80000000u;

// Counted UTF-16 string, not terminated.
struct EFI_IMAGE_RESOURCE_DIRECTORY_STRING {
  UINT16 Length;  // in characters
  CHAR16 String[1];
};
static_assert(offsetof(EFI_IMAGE_RESOURCE_DIRECTORY_STRING, String) == 2);

struct EFI_IMAGE_RESOURCE_DATA_ENTRY {
  UINT32 OffsetToData;  // RVA of the resource's data
  UINT32 Size;
  UINT32 CodePage;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_IMAGE_RESOURCE_DATA_ENTRY) == 16);

// ---- Terse Executable ------------------------------------------------------

inline constexpr UINT16 EFI_TE_IMAGE_HEADER_SIGNATURE = 0x5A56;  // "VZ"

inline constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC = 0;
inline constexpr UINT32 EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG = 1;

// A TE image is this header, the original section headers and the original
// section data. StrippedSize bytes of the PE headers were removed and replaced
// by this header, so a file offset F of the original image lies at
// F - StrippedSize + sizeof(EFI_TE_IMAGE_HEADER) in the TE image; the section
// headers keep the original file offsets.
struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;  // EFI_TE_IMAGE_HEADER_SIGNATURE
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];  // base relocations, debug
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, StrippedSize) == 6);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, ImageBase) == 16);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, DataDirectory) == 24);

#pragma pack(pop)
