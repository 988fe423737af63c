// EFI_LEGACY_BIOS_PROTOCOL of the compatibility support module (Framework
// Compatibility Support Module standard): real-mode calls, option ROMs,
// the BIOS Boot Specification (BBS) device table and legacy boot.
#pragma once

#include "../Base.h"
#include "../DevicePath.h"

inline constexpr EFI_GUID EFI_LEGACY_BIOS_PROTOCOL_GUID = {
    0xdb9a1e3d, 0x45cb, 0x4abb, {0x85, 0x3b, 0xe5, 0x38, 0x7f, 0xdb, 0x2e, 0x2d}};

// ---- Real-mode register set for Int86 and FarCall86.

struct EFI_EFLAGS_REG {
  UINT32 CF : 1;
  UINT32 Reserved1 : 1;
  UINT32 PF : 1;
  UINT32 Reserved2 : 1;
  UINT32 AF : 1;
  UINT32 Reserved3 : 1;
  UINT32 ZF : 1;
  UINT32 SF : 1;
  UINT32 TF : 1;
  UINT32 IF : 1;
  UINT32 DF : 1;
  UINT32 OF : 1;
  UINT32 IOPL : 2;
  UINT32 NT : 1;
  UINT32 Reserved4 : 2;
  UINT32 VM : 1;
  UINT32 Reserved5 : 14;
};
static_assert(sizeof(EFI_EFLAGS_REG) == 4);

struct EFI_FLAGS_REG {
  UINT16 CF : 1;
  UINT16 Reserved1 : 1;
  UINT16 PF : 1;
  UINT16 Reserved2 : 1;
  UINT16 AF : 1;
  UINT16 Reserved3 : 1;
  UINT16 ZF : 1;
  UINT16 SF : 1;
  UINT16 TF : 1;
  UINT16 IF : 1;
  UINT16 DF : 1;
  UINT16 OF : 1;
  UINT16 IOPL : 2;
  UINT16 NT : 1;
  UINT16 Reserved4 : 1;
};
static_assert(sizeof(EFI_FLAGS_REG) == 2);

struct EFI_DWORD_REGS {
  UINT32 EAX;
  UINT32 EBX;
  UINT32 ECX;
  UINT32 EDX;
  UINT32 ESI;
  UINT32 EDI;
  EFI_EFLAGS_REG EFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT32 EBP;
  UINT32 ESP;
};
static_assert(sizeof(EFI_DWORD_REGS) == 48);

struct EFI_WORD_REGS {
  UINT16 AX;
  UINT16 ReservedAX;
  UINT16 BX;
  UINT16 ReservedBX;
  UINT16 CX;
  UINT16 ReservedCX;
  UINT16 DX;
  UINT16 ReservedDX;
  UINT16 SI;
  UINT16 ReservedSI;
  UINT16 DI;
  UINT16 ReservedDI;
  EFI_FLAGS_REG Flags;
  UINT16 ReservedFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT16 BP;
  UINT16 ReservedBP;
  UINT16 SP;
  UINT16 ReservedSP;
};
static_assert(sizeof(EFI_WORD_REGS) == 48);

struct EFI_BYTE_REGS {
  UINT8 AL;
  UINT8 AH;
  UINT16 ReservedAX;
  UINT8 BL;
  UINT8 BH;
  UINT16 ReservedBX;
  UINT8 CL;
  UINT8 CH;
  UINT16 ReservedCX;
  UINT8 DL;
  UINT8 DH;
  UINT16 ReservedDX;
};
static_assert(sizeof(EFI_BYTE_REGS) == 16);

union EFI_IA32_REGISTER_SET {
  EFI_DWORD_REGS E;
  EFI_WORD_REGS X;
  EFI_BYTE_REGS H;
};
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48);
static_assert(offsetof(EFI_DWORD_REGS, EFlags) == offsetof(EFI_WORD_REGS, Flags));
static_assert(offsetof(EFI_DWORD_REGS, EBP) == offsetof(EFI_WORD_REGS, BP));

// ---- BIOS Boot Specification table.

// BootPriority values with a meaning of their own; any other value is a rank
// (0 boots first).
inline constexpr UINT16 BBS_DO_NOT_BOOT_FROM = 0xfffc;
inline constexpr UINT16 BBS_LOWEST_PRIORITY = 0xfffd;
inline constexpr UINT16 BBS_UNPRIORITIZED_ENTRY = 0xfffe;
inline constexpr UINT16 BBS_IGNORE_ENTRY = 0xffff;

// DeviceType values are the BBS_TYPE_* constants of DevicePath.h.

struct BBS_STATUS_FLAGS {
  UINT16 OldPosition : 4;
  UINT16 Reserved1 : 4;
  UINT16 Enabled : 1;
  UINT16 Failed : 1;
  UINT16 MediaPresent : 2;  // 0 none, 1 unknown, 2 present and bootable
  UINT16 Reserved2 : 4;
};
static_assert(sizeof(BBS_STATUS_FLAGS) == 2);

#pragma pack(push, 1)

// One boot device. String addresses are real-mode segment:offset pairs of
// ASCII text in legacy memory. IBV1 and IBV2 belong to the implementer; CSM
// implementations keep the device's EFI handle there (64 bits at offset 61).
struct BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType;
  BBS_STATUS_FLAGS StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  UINT16 DescStringOffset;
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  UINT32 IBV1;
  UINT32 IBV2;
};
static_assert(sizeof(BBS_TABLE) == 69);
static_assert(offsetof(BBS_TABLE, Bus) == 2);
static_assert(offsetof(BBS_TABLE, Device) == 6);
static_assert(offsetof(BBS_TABLE, Function) == 10);
static_assert(offsetof(BBS_TABLE, Class) == 14);
static_assert(offsetof(BBS_TABLE, SubClass) == 15);
static_assert(offsetof(BBS_TABLE, DeviceType) == 20);
static_assert(offsetof(BBS_TABLE, StatusFlags) == 22);
static_assert(offsetof(BBS_TABLE, DescStringOffset) == 28);
static_assert(offsetof(BBS_TABLE, DescStringSegment) == 30);
static_assert(offsetof(BBS_TABLE, AssignedDriveNumber) == 52);
static_assert(offsetof(BBS_TABLE, IBV1) == 61);
static_assert(offsetof(BBS_TABLE, IBV2) == 65);

// The EFI handle an implementation stored in IBV1 (low half) and IBV2.
inline EFI_HANDLE BbsEntryHandle(const BBS_TABLE& entry) {
  return reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(UINT64(entry.IBV1) | (UINT64(entry.IBV2) << 32)));
}
inline void SetBbsEntryHandle(BBS_TABLE& entry, EFI_HANDLE handle) {
  const UINT64 v = reinterpret_cast<UINTN>(handle);
  entry.IBV1 = UINT32(v);
  entry.IBV2 = UINT32(v >> 32);
}
// Real-mode segment:offset to a linear address.
constexpr UINTN BbsLinearAddress(UINT16 segment, UINT16 offset) {
  return (UINTN(segment) << 4) + offset;
}

// IDENTIFY data of an ATA or ATAPI device, as returned by the drive.
struct ATAPI_IDENTIFY {
  UINT16 Raw[256];
};
static_assert(sizeof(ATAPI_IDENTIFY) == 512);

// One IDE channel as the CSM reports it.
struct HDD_INFO {
  UINT16 Status;  // HDD_* bits
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT16 CommandBaseAddress;
  UINT16 ControlBaseAddress;
  UINT16 BusMasterAddress;
  UINT8 HddIrq;
  ATAPI_IDENTIFY IdentifyDrive[2];  // master, slave
};
static_assert(offsetof(HDD_INFO, Bus) == 2);
static_assert(offsetof(HDD_INFO, CommandBaseAddress) == 14);
static_assert(offsetof(HDD_INFO, HddIrq) == 20);
static_assert(offsetof(HDD_INFO, IdentifyDrive) == 21);
static_assert(sizeof(HDD_INFO) == 21 + 2 * 512);

#pragma pack(pop)

inline constexpr UINT16 HDD_PRIMARY = 0x01;
inline constexpr UINT16 HDD_SECONDARY = 0x02;
inline constexpr UINT16 HDD_MASTER_ATAPI_CDROM = 0x04;
inline constexpr UINT16 HDD_SLAVE_ATAPI_CDROM = 0x08;
inline constexpr UINT16 HDD_MASTER_IDE = 0x20;
inline constexpr UINT16 HDD_SLAVE_IDE = 0x40;
inline constexpr UINT16 HDD_MASTER_ATAPI_ZIPDISK = 0x10;
inline constexpr UINT16 HDD_SLAVE_ATAPI_ZIPDISK = 0x80;

// Attributes of an unconventional boot device (BootUnconventionalDevice).
struct UDC_ATTRIBUTES {
  UINT8 DirectoryServiceValidity : 1;
  UINT8 RabcaUsedFlag : 1;
  UINT8 ExecuteHddDiagnosticsFlag : 1;
  UINT8 Reserved : 5;
};
static_assert(sizeof(UDC_ATTRIBUTES) == 1);

// Leds argument of UpdateKeyboardLedStatus.
inline constexpr UINT8 EFI_LEGACY_LED_SCROLL_LOCK = 0x01;
inline constexpr UINT8 EFI_LEGACY_LED_NUM_LOCK = 0x02;
inline constexpr UINT8 EFI_LEGACY_LED_CAPS_LOCK = 0x04;

// Region argument of GetLegacyRegion: bit 0 = 0xE0000 segment, bit 1 = 0xF0000.
inline constexpr UINTN EFI_LEGACY_REGION_E0000 = 0x01;
inline constexpr UINTN EFI_LEGACY_REGION_F0000 = 0x02;

struct EFI_LEGACY_BIOS_PROTOCOL {
  BOOLEAN(EFIAPI* Int86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 BiosInt, EFI_IA32_REGISTER_SET* Regs);
  BOOLEAN(EFIAPI* FarCall86)
  (EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment, UINT16 Offset, EFI_IA32_REGISTER_SET* Regs, VOID* Stack,
   UINTN StackSize);
  EFI_STATUS(EFIAPI* CheckPciRom)
  (EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE PciHandle, VOID** RomImage, UINTN* RomSize, UINTN* Flags);
  EFI_STATUS(EFIAPI* InstallPciRom)
  (EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE PciHandle, VOID** RomImage, UINTN* Flags, UINT8* DiskStart,
   UINT8* DiskEnd, VOID** RomShadowAddress, UINT32* ShadowedRomSize);
  // Boots the device BootOption names; returns only on failure.
  EFI_STATUS(EFIAPI* LegacyBoot)
  (EFI_LEGACY_BIOS_PROTOCOL* This, BBS_BBS_DEVICE_PATH* BootOption, UINT32 LoadOptionsSize, VOID* LoadOptions);
  EFI_STATUS(EFIAPI* UpdateKeyboardLedStatus)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 Leds);
  // The tables stay owned by the CSM; callers may change BootPriority in place.
  EFI_STATUS(EFIAPI* GetBbsInfo)
  (EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* HddCount, HDD_INFO** HddInfo, UINT16* BbsCount, BBS_TABLE** BbsTable);
  EFI_STATUS(EFIAPI* ShadowAllLegacyOproms)(EFI_LEGACY_BIOS_PROTOCOL* This);
  EFI_STATUS(EFIAPI* PrepareToBootEfi)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* BbsCount, BBS_TABLE** BbsTable);
  EFI_STATUS(EFIAPI* GetLegacyRegion)
  (EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize, UINTN Region, UINTN Alignment, VOID** LegacyMemoryAddress);
  EFI_STATUS(EFIAPI* CopyLegacyRegion)
  (EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize, VOID* LegacyMemoryAddress, VOID* LegacyMemorySourceAddress);
  EFI_STATUS(EFIAPI* BootUnconventionalDevice)
  (EFI_LEGACY_BIOS_PROTOCOL* This, UDC_ATTRIBUTES Attributes, UINTN BbsEntry, VOID* BeerData, VOID* SmbiosTable);
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot) == 4 * sizeof(void*));
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 6 * sizeof(void*));
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 12 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_LEGACY_BIOS_PROTOCOL> = &EFI_LEGACY_BIOS_PROTOCOL_GUID;
