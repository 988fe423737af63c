// The Windows bitmap (BMP) file format as firmware logos use it: a 14-byte
// file header, a 40-byte information header, an optional colour table of
// 4-byte entries for 1/4/8-bit images, then bottom-up rows padded to 4 bytes.
// All fields are little-endian and unaligned.
#pragma once

#include "Base.h"

#pragma pack(push, 1)

struct BMP_FILE_HEADER {
  CHAR8 CharB;  // 'B'
  CHAR8 CharM;  // 'M'
  UINT32 Size;  // of the whole file
  UINT16 Reserved[2];
  UINT32 ImageOffset;  // from the start of the file to the pixel rows
};
static_assert(sizeof(BMP_FILE_HEADER) == 14);
static_assert(offsetof(BMP_FILE_HEADER, ImageOffset) == 10);

struct BMP_INFO_HEADER {
  UINT32 HeaderSize;  // 40 for this header; later versions are larger
  UINT32 PixelWidth;
  UINT32 PixelHeight;  // read as signed: negative means top-down rows
  UINT16 Planes;       // 1
  UINT16 BitPerPixel;  // 1, 4, 8, 24 or 32
  UINT32 CompressionType;
  UINT32 ImageSize;  // may be 0 for uncompressed images
  UINT32 XPixelsPerMeter;
  UINT32 YPixelsPerMeter;
  UINT32 NumberOfColors;  // 0 = 2^BitPerPixel for palette images
  UINT32 ImportantColors;
};
static_assert(sizeof(BMP_INFO_HEADER) == 40);
static_assert(offsetof(BMP_INFO_HEADER, BitPerPixel) == 14);
static_assert(offsetof(BMP_INFO_HEADER, NumberOfColors) == 32);

// Both headers as they sit at the start of the file.
struct BMP_IMAGE_HEADER {
  CHAR8 CharB;
  CHAR8 CharM;
  UINT32 Size;
  UINT16 Reserved[2];
  UINT32 ImageOffset;
  UINT32 HeaderSize;
  UINT32 PixelWidth;
  UINT32 PixelHeight;
  UINT16 Planes;
  UINT16 BitPerPixel;
  UINT32 CompressionType;
  UINT32 ImageSize;
  UINT32 XPixelsPerMeter;
  UINT32 YPixelsPerMeter;
  UINT32 NumberOfColors;
  UINT32 ImportantColors;
};
static_assert(sizeof(BMP_IMAGE_HEADER) == sizeof(BMP_FILE_HEADER) + sizeof(BMP_INFO_HEADER));
static_assert(offsetof(BMP_IMAGE_HEADER, HeaderSize) == 14);
static_assert(offsetof(BMP_IMAGE_HEADER, PixelWidth) == 18);
static_assert(offsetof(BMP_IMAGE_HEADER, BitPerPixel) == 28);
static_assert(offsetof(BMP_IMAGE_HEADER, CompressionType) == 30);
static_assert(offsetof(BMP_IMAGE_HEADER, ImportantColors) == 50);

// One colour-table entry.
struct BMP_COLOR_MAP {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(BMP_COLOR_MAP) == 4);

#pragma pack(pop)

inline constexpr UINT32 kBmpInfoHeaderSize = 40;
// CompressionType values.
inline constexpr UINT32 BMP_COMPRESSION_RGB = 0;  // none: the only kind firmware logos use
inline constexpr UINT32 BMP_COMPRESSION_RLE8 = 1;
inline constexpr UINT32 BMP_COMPRESSION_RLE4 = 2;
inline constexpr UINT32 BMP_COMPRESSION_BITFIELDS = 3;

// Bytes of one stored row (rows are padded to a multiple of 4 bytes),
// computed in 64 bits so that no 32-bit width overflows it.
constexpr UINT64 BmpRowBytes(UINT32 width, UINT16 bitsPerPixel) {
  return ((UINT64(width) * bitsPerPixel + 31) / 32) * 4;
}
