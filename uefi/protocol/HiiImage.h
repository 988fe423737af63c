// EFI_HII_IMAGE_PROTOCOL (UEFI 2.x chapter 34.3 "Image Protocol"): images of
// the image packages in the HII database, by package list and image id, and
// drawing them. The image block codes of image packages are here too.
#pragma once

#include "uefi/Base.h"
#include "uefi/hii/Packages.h"
#include "uefi/protocol/HiiFont.h"

inline constexpr EFI_GUID EFI_HII_IMAGE_PROTOCOL_GUID = {
    0x31a6406a, 0x6bdf, 0x4e46, {0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20}};

// Image block types of an image package. Image ids count from 1 in block
// order; every block that carries an image advances the id by one, the skip
// blocks by their count.
inline constexpr UINT8 EFI_HII_IIBT_END = 0x00;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_1BIT = 0x10;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_1BIT_TRANS = 0x11;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_4BIT = 0x12;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_4BIT_TRANS = 0x13;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_8BIT = 0x14;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_8BIT_TRANS = 0x15;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_24BIT = 0x16;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_24BIT_TRANS = 0x17;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_JPEG = 0x18;
inline constexpr UINT8 EFI_HII_IIBT_IMAGE_PNG = 0x19;
inline constexpr UINT8 EFI_HII_IIBT_DUPLICATE = 0x20;
inline constexpr UINT8 EFI_HII_IIBT_SKIP2 = 0x21;
inline constexpr UINT8 EFI_HII_IIBT_SKIP1 = 0x22;
inline constexpr UINT8 EFI_HII_IIBT_EXT1 = 0x30;
inline constexpr UINT8 EFI_HII_IIBT_EXT2 = 0x31;
inline constexpr UINT8 EFI_HII_IIBT_EXT4 = 0x32;

// EFI_IMAGE_INPUT.Flags: the image has transparent pixels (drawn as nothing).
inline constexpr UINT32 EFI_IMAGE_TRANSPARENT = 0x00000001;

struct EFI_IMAGE_INPUT {
  UINT32 Flags;
  UINT16 Width;
  UINT16 Height;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap;  // Width x Height pixels, row by row
};
static_assert(offsetof(EFI_IMAGE_INPUT, Bitmap) == 8);

using EFI_HII_DRAW_FLAGS = UINT32;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_CLIP = 0x00000001;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_TRANSPARENT = 0x00000030;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_DEFAULT = 0x00000000;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_FORCE_TRANS = 0x00000010;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_FORCE_OPAQUE = 0x00000020;
inline constexpr EFI_HII_DRAW_FLAGS EFI_HII_DIRECT_TO_SCREEN = 0x00000080;

struct EFI_HII_IMAGE_PROTOCOL {
  // Adds Image to the package list's image package under a new id.
  EFI_STATUS(EFIAPI* NewImage)
  (const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID* ImageId, const EFI_IMAGE_INPUT* Image);
  // Image->Bitmap receives a pool copy of the pixels; the caller frees it.
  EFI_STATUS(EFIAPI* GetImage)
  (const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT* Image);
  EFI_STATUS(EFIAPI* SetImage)
  (const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId, const EFI_IMAGE_INPUT* Image);
  // *Blt null: the callee allocates an image of the image's size.
  EFI_STATUS(EFIAPI* DrawImage)
  (const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_DRAW_FLAGS Flags, const EFI_IMAGE_INPUT* Image, EFI_IMAGE_OUTPUT** Blt,
   UINTN BltX, UINTN BltY);
  EFI_STATUS(EFIAPI* DrawImageId)
  (const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_DRAW_FLAGS Flags, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
   EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY);
};
static_assert(sizeof(EFI_HII_IMAGE_PROTOCOL) == 5 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_HII_IMAGE_PROTOCOL> = &EFI_HII_IMAGE_PROTOCOL_GUID;
