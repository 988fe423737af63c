// Drawing an image file (bitmap or JPEG) on the graphics screen.
#include "dxe/bootflow/PostScreen.h"
#include "dxe/bootflow/image/DecodeImage.h"
#include "dxe/core/ConsoleWatch.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"

namespace {

// Unsigned absolute difference, so neither order of arguments wraps: Distance(800, 1024) and
// Distance(1024, 800) both give 224.
UINT64 Distance(UINTN a, UINTN b) {
  return a > b ? a - b : b - a;
}

}  // namespace

void SwitchToNearestMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINTN width, UINTN height) {
  UINT32 best = gop->Mode->Mode;
  // Starting at the largest value lets the first mode that answers QueryMode win. Because the test
  // below is `<=`, a later mode with an equal distance replaces it. Example: for 1024 x 768, mode
  // 800 x 600 scores 224 + 168 = 392 and mode 1280 x 1024 scores 256 + 256 = 512, so 800 x 600 is
  // kept.
  UINT64 bestDistance = ~UINT64(0);
  for (UINT32 mode = 0; mode < gop->Mode->MaxMode; ++mode) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    if (EFI_ERROR(gop->QueryMode(gop, mode, &size, &info)) || info == nullptr) continue;
    UINT64 distance = Distance(info->HorizontalResolution, width) + Distance(info->VerticalResolution, height);
    FreeAndClear(&info);
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = mode;
    }
  }
  if (best != gop->Mode->Mode) (void)gop->SetMode(gop, best);  // a refused mode leaves the current one
}

EFI_STATUS DrawImage(const UINT8* Image, UINTN Size, UINTN Placement, UINTN X, UINTN Y, BOOLEAN MayChangeMode,
                     UINTN* DrawnWidth, UINTN* DrawnHeight) {
  if (DrawnWidth != nullptr) *DrawnWidth = 0;
  if (DrawnHeight != nullptr) *DrawnHeight = 0;
  if (Driver.ActiveGop == nullptr) ChooseActiveGop(nullptr, nullptr);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Driver.ActiveGop;
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return EFI_UNSUPPORTED;

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* pixels = nullptr;
  UINTN width = 0, height = 0;
  EFI_STATUS status = DecodeImage(Image, Size, &pixels, &width, &height);
  if (EFI_ERROR(status)) return status;

  // The mode changes only when the image is wider or taller than the current mode. An image that
  // fits never changes it.
  if (MayChangeMode && (width > gop->Mode->Info->HorizontalResolution || height > gop->Mode->Info->VerticalResolution))
    SwitchToNearestMode(gop, width, height);

  // The decoded bitmap is packed, so its stride equals its width.
  status = PlaceBitmap(pixels, Placement, width, height, X, Y, width);
  FreeAndClear(&pixels);
  // After a successful decode the image's size is reported even when the blit fails.
  if (DrawnWidth != nullptr) *DrawnWidth = width;
  if (DrawnHeight != nullptr) *DrawnHeight = height;
  return status;
}
