// OEM badging protocol: a platform service that hands out the images the
// firmware shows on its boot screen beside its own logo (the PC maker's
// badges), one instance number at a time, each with the place it wants.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_OEM_BADGING_PROTOCOL_GUID = {
    0x170e13c0, 0xbf1b, 0x4218, {0x87, 0x1d, 0x2a, 0xbd, 0xc6, 0xf8, 0x87, 0xbc}};

enum EFI_BADGING_FORMAT : UINT32 {
  EfiBadgingFormatBMP,
  EfiBadgingFormatJPEG,
  EfiBadgingFormatTIFF,
  EfiBadgingFormatGIF,
  EfiBadgingFormatUnknown
};

// Where an image goes on the screen; the coordinates are distances from the
// named edges (ignored for centred axes).
enum EFI_BADGING_DISPLAY_ATTRIBUTE : UINT32 {
  EfiBadgingDisplayAttributeLeftTop,
  EfiBadgingDisplayAttributeCenterTop,
  EfiBadgingDisplayAttributeRightTop,
  EfiBadgingDisplayAttributeCenterRight,
  EfiBadgingDisplayAttributeRightBottom,
  EfiBadgingDisplayAttributeCenterBottom,
  EfiBadgingDisplayAttributeLeftBottom,
  EfiBadgingDisplayAttributeCenterLeft,
  EfiBadgingDisplayAttributeCenter,
  EfiBadgingDisplayAttributeCustomized
};

struct EFI_OEM_BADGING_PROTOCOL {
  // Image number *Instance (1, 2, ...): its format, its data in a new pool
  // block the caller frees, its size, its placement and its coordinates in
  // pixels. EFI_NOT_FOUND past the last image.
  EFI_STATUS(EFIAPI* GetImage)
  (EFI_OEM_BADGING_PROTOCOL* This, UINT32* Instance, EFI_BADGING_FORMAT* Format, UINT8** ImageData, UINTN* ImageSize,
   EFI_BADGING_DISPLAY_ATTRIBUTE* Attribute, UINTN* CoordinateX, UINTN* CoordinateY);
};
static_assert(sizeof(EFI_OEM_BADGING_PROTOCOL) == sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_OEM_BADGING_PROTOCOL> = &EFI_OEM_BADGING_PROTOCOL_GUID;
