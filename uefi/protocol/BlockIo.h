// EFI_BLOCK_IO_PROTOCOL (UEFI 2.x chapter 13.9) and its media description.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {
    0x964e5b21, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Revision values that EFI_BLOCK_IO_PROTOCOL::Revision is compared against to decide which
// trailing EFI_BLOCK_IO_MEDIA fields may be read.
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
// (2 << 16) | 31 gives 0x0002001F, which is above REVISION2's 0x00020001, so one >= comparison on
// Revision orders all three constants.
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = (UINT64(2) << 16) | 31;

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;  // TRUE for a partition, FALSE for the whole device
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  // LastBlock is the index of the final block, so the device holds (LastBlock + 1) * BlockSize
  // bytes.
  EFI_LBA LastBlock;
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
};
// These asserts pin the layout. The five one-byte flags fill offsets 4 to 8 after MediaId, three
// padding bytes put BlockSize at 12, and four more align LastBlock to 24.
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, WriteCaching) == 8);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, IoAlign) == 16);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44);
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_STATUS(EFIAPI* Reset)(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN ExtendedVerification);
  // BufferSize must be a multiple of Media->BlockSize.
  EFI_STATUS(EFIAPI* ReadBlocks)
  (EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* WriteBlocks)
  (EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* FlushBlocks)(EFI_BLOCK_IO_PROTOCOL* This);
};
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8);
// Revision is 8 bytes on every target, so Media always sits at 8, followed by five pointers: Media
// and the four functions.
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 8 + 5 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_BLOCK_IO_PROTOCOL> = &EFI_BLOCK_IO_PROTOCOL_GUID;
