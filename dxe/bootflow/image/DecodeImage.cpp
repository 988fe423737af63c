/*
 * Picks the decoder from the first two bytes, "BM" for a bitmap or 0xFF 0xD8 for JPEG, after
 * clearing the outputs so that any failure leaves them null and zero.
 */
#include "dxe/bootflow/image/DecodeImage.h"

[[nodiscard]] EFI_STATUS DecodeImage(const UINT8* Data, UINTN Size, EFI_GRAPHICS_OUTPUT_BLT_PIXEL** Pixels,
                                     UINTN* Width, UINTN* Height) {
  if (Pixels == nullptr || Width == nullptr || Height == nullptr) return EFI_INVALID_PARAMETER;
  *Pixels = nullptr;
  *Width = 0;
  *Height = 0;
  // Null or one-byte data cannot hold either signature, so it is reported as unsupported rather
  // than as an invalid parameter.
  if (Data == nullptr || Size < 2) return EFI_UNSUPPORTED;
  if (Data[0] == 'B' && Data[1] == 'M') return DecodeBmp(Data, Size, Pixels, Width, Height);
  if (Data[0] == 0xFF && Data[1] == 0xD8) return DecodeJpeg(Data, Size, Pixels, Width, Height);
  return EFI_UNSUPPORTED;
}
