// Taking the logo screen down for what comes after it: text mode for setup
// and legacy boots, the logo's own graphics mode after an image that changed
// it.
#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/DriverState.h"
#include "uefi/platform/ConsoleControl.h"

void LeaveGraphicsForText() {
  auto* control = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(Driver.ConsoleControl);
  EFI_CONSOLE_CONTROL_SCREEN_MODE mode = EfiConsoleControlScreenText;
  if (control == nullptr || EFI_ERROR(control->GetMode(control, &mode, nullptr, nullptr)) ||
      mode != EfiConsoleControlScreenGraphics)
    return;
  (void)control->SetMode(control, EfiConsoleControlScreenText);  // the logo is gone from the OS's view either way
  MarkLogoNotDisplayed();
}

void RestoreLogoMode() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Driver.ActiveGop;
  if (Logo.DrawnWidth == 0 || gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) return;
  if (gop->Mode->Info->HorizontalResolution == Logo.DrawnWidth &&
      gop->Mode->Info->VerticalResolution == Logo.DrawnHeight)
    return;
  SwitchToNearestMode(gop, Logo.DrawnWidth, Logo.DrawnHeight);
}
