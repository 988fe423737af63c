// The graphics screen behind the text: saved and restored around screens
// that draw over the logo, and cleared when the logo goes.
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

bool FrameSize(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINTN* width, UINTN* height) {
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return false;
  *width = gop->Mode->Info->HorizontalResolution;
  *height = gop->Mode->Info->VerticalResolution;
  return *width != 0 && *height != 0;
}

}  // namespace

void SaveGraphicsScreen() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Driver.ActiveGop;
  UINTN width = 0, height = 0;
  FreeAndClear(&Screen.SavedFrame);
  if (!FrameSize(gop, &width, &height)) return;
  Screen.SavedFrame =
      static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocPool(width * height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  if (Screen.SavedFrame == nullptr) return;
  if (EFI_ERROR(gop->Blt(gop, Screen.SavedFrame, EfiBltVideoToBltBuffer, 0, 0, 0, 0, width, height, 0))) {
    FreeAndClear(&Screen.SavedFrame);
    return;
  }
  Screen.SavedFrameWidth = width;
  Screen.SavedFrameHeight = height;
}

void RestoreGraphicsScreen() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Driver.ActiveGop;
  UINTN width = 0, height = 0;
  // A frame saved in another mode does not fit this one: it is dropped.
  if (Screen.SavedFrame != nullptr && FrameSize(gop, &width, &height) && width == Screen.SavedFrameWidth &&
      height == Screen.SavedFrameHeight)
    gop->Blt(gop, Screen.SavedFrame, EfiBltBufferToVideo, 0, 0, 0, 0, width, height, 0);
  FreeAndClear(&Screen.SavedFrame);
}

void ClearGraphicsScreen() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Driver.ActiveGop;
  UINTN width = 0, height = 0;
  if (!FrameSize(gop, &width, &height)) return;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL black = {0, 0, 0, 0};
  gop->Blt(gop, &black, EfiBltVideoFill, 0, 0, 0, 0, width, height, 0);
}
