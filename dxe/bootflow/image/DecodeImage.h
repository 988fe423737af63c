// Decoding of the images the POST screen draws: logo and banner files and the
// images of badging protocols. All of them come from outside the driver, so
// every decoder treats its input as hostile: each length, count and dimension
// is checked before use and a malformed image is rejected whole.
#pragma once

#include "uefi/Base.h"
#include "uefi/protocol/GraphicsOutput.h"

// Bounds of a decoded image. A bitmap keeps width x height below 2^30 pixels;
// a JPEG image has each side at most kJpegMaxSide and at most kJpegMaxPixels
// pixels in all.
inline constexpr UINT64 kBmpPixelLimit = UINT64(1) << 30;
inline constexpr UINT32 kJpegMaxSide = 16384;
inline constexpr UINT64 kJpegMaxPixels = UINT64(1) << 26;

// Decodes a Windows bitmap (data beginning with "BM") or a JPEG image (data
// beginning with 0xFF 0xD8) into *Pixels: Width x Height pixels, top row
// first, blue-green-red with the reserved byte 0, allocated from the
// boot-services pool; the caller frees it with FreeAndClear.
//
// EFI_UNSUPPORTED for any other data, for a kind of image the decoders do not
// handle and for malformed or truncated data; EFI_OUT_OF_RESOURCES when pool
// memory runs out; EFI_INVALID_PARAMETER for null arguments. On failure
// nothing stays allocated and the outputs are null / zero.
[[nodiscard]] EFI_STATUS DecodeImage(const UINT8* Data, UINTN Size, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Pixels,
                                     UINTN* Width, UINTN* Height);

// The decoders behind DecodeImage, same contract; each expects its own
// signature at the start of the data.
[[nodiscard]] EFI_STATUS DecodeBmp(const UINT8* Data, UINTN Size, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Pixels, UINTN* Width,
                                   UINTN* Height);
[[nodiscard]] EFI_STATUS DecodeJpeg(const UINT8* Data, UINTN Size, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Pixels, UINTN* Width,
                                    UINTN* Height);
