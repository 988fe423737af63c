// EFI_DISK_IO_PROTOCOL (UEFI 2.x chapter 13.7): byte-addressed access on top of
// a block device.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_DISK_IO_PROTOCOL_GUID = {
    0xce345171, 0xba0b, 0x11d2, {0x8e, 0x4f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr UINT64 EFI_DISK_IO_PROTOCOL_REVISION = 0x00010000;

// Offset is a byte position on the device, not an LBA, so requests need not line up with block
// boundaries.
struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* ReadDisk)
  (EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* WriteDisk)
  (EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID* Buffer);
};
// Revision is a fixed 8-byte field, so both function pointers start at offset 8 on 32-bit and
// 64-bit targets alike.
static_assert(sizeof(EFI_DISK_IO_PROTOCOL) == 8 + 2 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_DISK_IO_PROTOCOL> = &EFI_DISK_IO_PROTOCOL_GUID;
