// Placing a decoded bitmap on the graphics screen by badging placement.
#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/DriverState.h"

namespace {

// Widens the open logo box by a drawn rectangle (right, bottom exclusive).
void WidenBox(UINT64 left, UINT64 top, UINT64 right, UINT64 bottom) {
  if (Logo.BoxCounter == 0) return;
  if (Logo.BoxEmpty) {
    Logo.BoxLeft = left;
    Logo.BoxTop = top;
    Logo.BoxRight = right;
    Logo.BoxBottom = bottom;
    Logo.BoxEmpty = FALSE;
    return;
  }
  if (left < Logo.BoxLeft) Logo.BoxLeft = left;
  if (top < Logo.BoxTop) Logo.BoxTop = top;
  if (right > Logo.BoxRight) Logo.BoxRight = right;
  if (bottom > Logo.BoxBottom) Logo.BoxBottom = bottom;
}

}  // namespace

void BitmapPosition(UINTN Placement, UINTN ScreenWidth, UINTN ScreenHeight, UINTN Width, UINTN Height, UINTN X, UINTN Y,
                    INT64* Left, INT64* Top) {
  const INT64 W = INT64(ScreenWidth), H = INT64(ScreenHeight), w = INT64(Width), h = INT64(Height);
  const INT64 x = INT64(X), y = INT64(Y);
  const INT64 centreX = (W - w) / 2, centreY = (H - h) / 2;
  const INT64 right = W - w - x, bottom = H - h - y;
  switch (Placement) {
    case 1:  // centre top
      *Left = centreX, *Top = y;
      break;
    case 2:  // right top
      *Left = right, *Top = y;
      break;
    case 3:  // centre right
      *Left = right, *Top = centreY;
      break;
    case 4:  // right bottom
      *Left = right, *Top = bottom;
      break;
    case 5:  // centre bottom
      *Left = centreX, *Top = bottom;
      break;
    case 6:  // left bottom
      *Left = x, *Top = bottom;
      break;
    case 7:  // centre left
      *Left = x, *Top = centreY;
      break;
    case 8:  // centre; a small logo sits a little above the middle
      *Left = centreX;
      *Top = (w * 100 <= W * 40 && h * 100 <= H * 40) ? H * 382 / 1000 - h / 2 : centreY;
      break;
    default:  // left top, and anything unknown
      *Left = x, *Top = y;
      break;
  }
}

[[nodiscard]] EFI_STATUS PlaceBitmap(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap, UINTN Placement, UINTN Width,
                                     UINTN Height, UINTN X, UINTN Y, UINTN Stride) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Driver.ActiveGop;
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return EFI_UNSUPPORTED;
  if (Bitmap == nullptr || Stride < Width) return EFI_INVALID_PARAMETER;
  const UINTN screenWidth = gop->Mode->Info->HorizontalResolution;
  const UINTN screenHeight = gop->Mode->Info->VerticalResolution;
  INT64 left = 0, top = 0;
  BitmapPosition(Placement, screenWidth, screenHeight, Width, Height, X, Y, &left, &top);

  // Clip: a negative position skips the part of the bitmap before it; the
  // size is cut to what fits on the screen.
  UINTN sourceX = 0, sourceY = 0;
  if (left < 0) {
    sourceX = UINTN(-left);
    left = 0;
  }
  if (top < 0) {
    sourceY = UINTN(-top);
    top = 0;
  }
  if (sourceX >= Width || sourceY >= Height || UINTN(left) >= screenWidth || UINTN(top) >= screenHeight)
    return EFI_SUCCESS;
  UINTN width = Width - sourceX, height = Height - sourceY;
  if (width > screenWidth - UINTN(left)) width = screenWidth - UINTN(left);
  if (height > screenHeight - UINTN(top)) height = screenHeight - UINTN(top);

  EFI_STATUS status =
      gop->Blt(gop, const_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Bitmap), EfiBltBufferToVideo, sourceX, sourceY,
               UINTN(left), UINTN(top), width, height, Stride * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  if (!EFI_ERROR(status)) WidenBox(UINT64(left), UINT64(top), UINT64(left) + width, UINT64(top) + height);
  return status;
}
