// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL (UEFI 2.x chapter 14.2): memory, I/O and
// configuration-space access below one PCI root bridge, plus the configuration
// header offsets and class codes the boot code reads.
#pragma once

#include "../BootServices.h"

// Key that kProtocolGuid maps EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL to at the end of the file.
inline constexpr EFI_GUID EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID = {
    0x2f707ebb, 0x4a1a, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// The enum order encodes two things. The low two bits give the step size, 1 << (value & 3) bytes,
// and the group of four picks plain, Fifo or Fill. For example, EfiPciWidthFifoUint32 = 6 and 6 &
// 3 = 2, so it moves 4 bytes per step. Inserting a value would break that arithmetic and the
// firmware's view of the numbers.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  // A count of the widths before it (12), not a usable width.
  EfiPciWidthMaximum
};

// Read means the device reads host memory and Write means it writes host memory; the 64 variants
// allow device addresses above 4 GiB.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum
};

// Configuration-space address as the Pci.Read/Pci.Write calls take it.
constexpr UINT64 EFI_PCI_ADDRESS(UINT64 bus, UINT64 device, UINT64 function, UINT64 reg) {
  // Packs the fields without masking, so each argument must fit its byte. For example, bus 0,
  // device 0x1f, function 3, reg 0x10 gives 0x1f0000 | 0x300 | 0x10 = 0x1f0310. A reg of 0x100 or
  // more would spill into the function field.
  return (bus << 24) | (device << 16) | (function << 8) | reg;
}

// Attributes.
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO = 0x0001;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_ISA_IO = 0x0002;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO = 0x0004;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_MEMORY = 0x0008;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_IO = 0x0010;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO = 0x0020;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_IDE_SECONDARY_IO = 0x0040;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_MEMORY_WRITE_COMBINE = 0x0080;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_MEMORY_CACHED = 0x0800;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_MEMORY_DISABLE = 0x1000;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_DUAL_ADDRESS_CYCLE = 0x8000;
// The _16 variants are the 16-bit-decode forms of ISA_IO, VGA_PALETTE_IO and VGA_IO.
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_ISA_IO_16 = 0x10000;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO_16 = 0x20000;
inline constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_IO_16 = 0x40000;

// Declared ahead because the function-pointer types below take This before the struct body exists.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                   EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                   UINT64 Address, UINTN Count, VOID* Buffer);

// One Read/Write pair serves Mem, Io and Pci alike. Only the meaning of Address changes: for Pci
// it is an EFI_PCI_ADDRESS value, and Count is a number of Width-sized steps.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
};

using EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM = EFI_STATUS(EFIAPI*)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                                                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                        UINT64 Address, UINT64 Mask, UINT64 Value,
                                                                        UINT64 Delay, UINT64* Result);

// Member order is the firmware's table layout, checked by the asserts below. Pci sits at 7
// pointers because ParentHandle, PollMem, PollIo and the two-pointer Mem and Io come first
// (1+1+1+2+2). Map is at 10 after Pci's two and CopyMem. SegmentNumber is at 18, after the eight
// pointers from Map to Configuration.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  // Rereads Address until the read value ANDed with Mask equals Value or Delay runs out; Result
  // gets the last value read.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_STATUS(EFIAPI* CopyMem)
  (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 DestAddress,
   UINT64 SrcAddress, UINTN Count);
  // May shrink NumberOfBytes to what it could map; the returned Mapping must later go to Unmap.
  EFI_STATUS(EFIAPI* Map)
  (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation, VOID* HostAddress,
   UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, VOID** Mapping);
  EFI_STATUS(EFIAPI* Unmap)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, VOID* Mapping);
  // Sizes are in pages, and FreeBuffer must get the same Pages and HostAddress that AllocateBuffer
  // returned.
  EFI_STATUS(EFIAPI* AllocateBuffer)
  (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
   VOID** HostAddress, UINT64 Attributes);
  EFI_STATUS(EFIAPI* FreeBuffer)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINTN Pages, VOID* HostAddress);
  EFI_STATUS(EFIAPI* Flush)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetAttributes)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64* Supports, UINT64* Attributes);
  EFI_STATUS(EFIAPI* SetAttributes)
  (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64 Attributes, UINT64* ResourceBase, UINT64* ResourceLength);
  // Returns ACPI 2.0 resource descriptors (QWORD address space descriptors, end tag).
  EFI_STATUS(EFIAPI* Configuration)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, VOID** Resources);
  // The PCI segment this root bridge decodes. Together with the bus from EFI_PCI_ADDRESS it tells
  // apart buses with the same number on different segments.
  UINT32 SegmentNumber;
};
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 7 * sizeof(void*));
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Map) == 10 * sizeof(void*));
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 18 * sizeof(void*));

// Type-0/1 configuration header offsets.
inline constexpr UINT8 PCI_VENDOR_ID_OFFSET = 0x00;
inline constexpr UINT8 PCI_DEVICE_ID_OFFSET = 0x02;
inline constexpr UINT8 PCI_COMMAND_OFFSET = 0x04;
inline constexpr UINT8 PCI_STATUS_OFFSET = 0x06;
inline constexpr UINT8 PCI_REVISION_ID_OFFSET = 0x08;
// The class code spans 0x09 to 0x0b. In a 32-bit read at PCI_REVISION_ID_OFFSET, bits 0-7 are the
// revision, 8-15 the interface, 16-23 the subclass and 24-31 the base class.
inline constexpr UINT8 PCI_CLASSCODE_OFFSET = 0x09;  // programming interface, subclass, base class
// The low seven bits select the header layout (0 device, 1 bridge), and bit 7 is
// HEADER_TYPE_MULTI_FUNCTION.
inline constexpr UINT8 PCI_HEADER_TYPE_OFFSET = 0x0e;
// The first of the 4-byte base address registers; a type-0 header has six (0x10 to 0x24) and a
// type-1 header has two.
inline constexpr UINT8 PCI_BASE_ADDRESSREG_OFFSET = 0x10;
// The subsystem ids exist only in type-0 headers; in a bridge header these offsets hold other
// fields.
inline constexpr UINT8 PCI_SUBSYSTEM_VENDOR_ID_OFFSET = 0x2c;
inline constexpr UINT8 PCI_SUBSYSTEM_ID_OFFSET = 0x2e;
// The bus-number registers exist only in type-1 headers. Secondary is the bus directly behind the
// bridge, and subordinate is the highest bus reachable through it.
inline constexpr UINT8 PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET = 0x18;
inline constexpr UINT8 PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET = 0x19;
inline constexpr UINT8 PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET = 0x1a;
// If this bit is clear in function 0's header type, the device has no functions 1 to 7 to scan.
inline constexpr UINT8 HEADER_TYPE_MULTI_FUNCTION = 0x80;

// Base classes and the subclasses the boot code tells apart.
inline constexpr UINT8 PCI_CLASS_MASS_STORAGE = 0x01;
// Subclass values mean something only together with their base class, and the numbers repeat
// across classes. An IDE controller is base 0x01 with subclass 0x01, while subclass 0x00 means
// SCSI under mass storage but VGA under display.
inline constexpr UINT8 PCI_CLASS_MASS_STORAGE_SCSI = 0x00;
inline constexpr UINT8 PCI_CLASS_MASS_STORAGE_IDE = 0x01;
inline constexpr UINT8 PCI_CLASS_MASS_STORAGE_RAID = 0x04;
inline constexpr UINT8 PCI_CLASS_MASS_STORAGE_SATADPA = 0x06;
inline constexpr UINT8 PCI_CLASS_MASS_STORAGE_SAS = 0x07;
inline constexpr UINT8 PCI_CLASS_MASS_STORAGE_SOLID_STATE = 0x08;  // NVM Express
inline constexpr UINT8 PCI_CLASS_NETWORK = 0x02;
inline constexpr UINT8 PCI_CLASS_DISPLAY = 0x03;
inline constexpr UINT8 PCI_CLASS_DISPLAY_VGA = 0x00;
inline constexpr UINT8 PCI_CLASS_BRIDGE = 0x06;
// A PCI-to-PCI bridge (base 0x06, subclass 0x04) uses the type-1 header and its bus-number
// registers.
inline constexpr UINT8 PCI_CLASS_BRIDGE_P2P = 0x04;
inline constexpr UINT8 PCI_CLASS_SERIAL = 0x0c;
inline constexpr UINT8 PCI_CLASS_SERIAL_USB = 0x03;

// Lets code fetch the key from the protocol type instead of naming the GUID.
template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL> = &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID;
