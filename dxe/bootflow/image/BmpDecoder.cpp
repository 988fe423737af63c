// Windows bitmaps: uncompressed rows of 1, 4, 8, 24 or 32 bits per pixel
// (32-bit images also with bit-field masks), bottom-up or top-down, each row
// padded to 4 bytes. The file header's size field is not trusted: every
// offset is checked against the real size of the data.
#include "dxe/bootflow/image/DecodeImage.h"
#include "dxe/core/Pool.h"
#include "support/ByteReader.h"
#include "uefi/Bmp.h"

namespace {

constexpr UINTN kFileHeaderSize = sizeof(BMP_FILE_HEADER);
// Information headers of 40 bytes and the later, longer versions (which
// start with the same fields; the longer ones carry the bit-field masks).
constexpr UINT32 kMinInfoHeaderSize = kBmpInfoHeaderSize;
constexpr UINT32 kMaxInfoHeaderSize = 124;
constexpr UINT32 kMaskedInfoHeaderSize = 52;

// One channel of a 32-bit bit-field pixel: its mask must be one run of set
// bits; channels wider than 8 bits keep their top 8 bits, narrower ones are
// scaled up to the full 0..255 range.
struct MaskChannel {
  UINT32 shift;
  UINT32 bits;
  UINT32 mask;
};

bool MakeMaskChannel(UINT32 mask, MaskChannel* channel) {
  if (mask == 0) return false;
  UINT32 shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  UINT32 bits = 0;
  while (shift + bits < 32 && ((mask >> (shift + bits)) & 1) != 0) ++bits;
  if (shift + bits < 32 && (mask >> (shift + bits)) != 0) return false;  // not contiguous
  if (bits > 8) {
    shift += bits - 8;
    bits = 8;
  }
  channel->shift = shift;
  channel->bits = bits;
  channel->mask = (UINT32(1) << bits) - 1;
  return true;
}

UINT8 MaskValue(UINT32 pixel, const MaskChannel& channel) {
  UINT32 value = (pixel >> channel.shift) & channel.mask;
  return UINT8(value * 255 / channel.mask);
}

}  // namespace

[[nodiscard]] EFI_STATUS DecodeBmp(const UINT8* Data, UINTN Size, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Pixels, UINTN* Width,
                                   UINTN* Height) {
  if (Pixels == nullptr || Width == nullptr || Height == nullptr) return EFI_INVALID_PARAMETER;
  *Pixels = nullptr;
  *Width = 0;
  *Height = 0;
  if (Data == nullptr || Size < kFileHeaderSize + kMinInfoHeaderSize) return EFI_UNSUPPORTED;
  if (Data[0] != 'B' || Data[1] != 'M') return EFI_UNSUPPORTED;

  const ByteReader file(Data, Size);
  UINT32 pixelOffset = 0;
  file.PeekU32(10, &pixelOffset);  // inside the size checked above
  ByteReader info = file.At(kFileHeaderSize, kMinInfoHeaderSize);
  const UINT32 headerSize = info.U32();
  if (headerSize < kMinInfoHeaderSize || headerSize > kMaxInfoHeaderSize) return EFI_UNSUPPORTED;
  if (headerSize > Size - kFileHeaderSize) return EFI_UNSUPPORTED;

  const INT32 width = INT32(info.U32());
  const INT32 rawHeight = INT32(info.U32());
  const UINT16 planes = info.U16();
  const UINT16 bitsPerPixel = info.U16();
  const UINT32 compression = info.U32();
  info.Skip(12);  // image size and resolution
  UINT32 colourCount = info.U32();
  if (!info.Ok()) return EFI_UNSUPPORTED;

  if (planes != 1) return EFI_UNSUPPORTED;
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32(0x80000000u)) return EFI_UNSUPPORTED;
  const bool topDown = rawHeight < 0;
  const UINT64 height = topDown ? UINT64(-INT64(rawHeight)) : UINT64(rawHeight);
  if (UINT64(width) * height >= kBmpPixelLimit) return EFI_UNSUPPORTED;

  bool palette = false;
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
      palette = true;
      break;
    case 24:
    case 32:
      break;
    default:
      return EFI_UNSUPPORTED;
  }

  // Where the colour table or the bit-field masks start.
  UINT64 tableOffset = kFileHeaderSize + UINT64(headerSize);
  MaskChannel red{16, 8, 0xFF}, green{8, 8, 0xFF}, blue{0, 8, 0xFF};
  if (compression == BMP_COMPRESSION_BITFIELDS) {
    if (bitsPerPixel != 32) return EFI_UNSUPPORTED;
    UINT64 maskOffset = kFileHeaderSize + kMinInfoHeaderSize;
    if (headerSize < kMaskedInfoHeaderSize) {
      // With the 40-byte header the three masks follow it.
      if (tableOffset + 12 > Size) return EFI_UNSUPPORTED;
      tableOffset += 12;
    }
    ByteReader masks = file.At(UINTN(maskOffset), 12);
    if (!MakeMaskChannel(masks.U32(), &red) || !MakeMaskChannel(masks.U32(), &green) ||
        !MakeMaskChannel(masks.U32(), &blue) || !masks.Ok()) {
      return EFI_UNSUPPORTED;
    }
  } else if (compression != BMP_COMPRESSION_RGB) {
    return EFI_UNSUPPORTED;
  }

  const BMP_COLOR_MAP* colours = nullptr;
  if (palette) {
    const UINT32 maxColours = UINT32(1) << bitsPerPixel;
    if (colourCount == 0 || colourCount > maxColours) colourCount = maxColours;
    if (tableOffset > Size || UINT64(colourCount) * sizeof(BMP_COLOR_MAP) > Size - tableOffset) {
      return EFI_UNSUPPORTED;
    }
    colours = reinterpret_cast<const BMP_COLOR_MAP*>(Data + tableOffset);
  }

  // The rows: each padded to 4 bytes, all of them inside the data.
  const UINT64 rowBytes = BmpRowBytes(UINT32(width), bitsPerPixel);
  if (pixelOffset > Size) return EFI_UNSUPPORTED;
  if (rowBytes * height > Size - pixelOffset) return EFI_UNSUPPORTED;

  const UINT64 outBytes = UINT64(width) * height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  if (outBytes > UINT64(~UINTN(0))) return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocPool(UINTN(outBytes)));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;

  for (UINT64 y = 0; y < height; ++y) {
    // Bottom-up files store the bottom row first.
    const UINT64 fileRow = topDown ? y : height - 1 - y;
    const UINT8* row = Data + pixelOffset + fileRow * rowBytes;
    const ByteReader rowReader(row, UINTN(rowBytes));
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* dst = out + y * UINT64(width);
    for (UINT32 x = 0; x < UINT32(width); ++x) {
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel = {0, 0, 0, 0};
      if (palette) {
        UINT32 index;
        if (bitsPerPixel == 8) {
          index = row[x];
        } else if (bitsPerPixel == 4) {
          index = (row[x / 2] >> ((x & 1) != 0 ? 0 : 4)) & 0x0F;
        } else {
          index = (row[x / 8] >> (7 - (x & 7))) & 0x01;
        }
        if (index >= colourCount) {
          FreeAndClear(&out);
          return EFI_UNSUPPORTED;
        }
        pixel.Blue = colours[index].Blue;
        pixel.Green = colours[index].Green;
        pixel.Red = colours[index].Red;
      } else if (bitsPerPixel == 24) {
        pixel.Blue = row[3 * x];
        pixel.Green = row[3 * x + 1];
        pixel.Red = row[3 * x + 2];
      } else {
        UINT32 value = 0;
        rowReader.PeekU32(4 * UINTN(x), &value);  // the row holds width 32-bit pixels
        pixel.Blue = MaskValue(value, blue);
        pixel.Green = MaskValue(value, green);
        pixel.Red = MaskValue(value, red);
      }
      dst[x] = pixel;
    }
  }

  *Pixels = out;
  *Width = UINTN(width);
  *Height = UINTN(height);
  return EFI_SUCCESS;
}
