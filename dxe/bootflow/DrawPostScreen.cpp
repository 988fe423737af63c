// The POST screen: the logo in quiet boot, the text POST screen otherwise.
#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/ConsoleWatch.h"
#include "dxe/core/DriverState.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Variable.h"
#include "dxe/ui/PostArea.h"
#include "dxe/ui/ScreenBuffer.h"
#include "uefi/platform/ConsoleControl.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

// Byte of the driver's own setup variable that switches quiet boot on.
constexpr UINTN kQuietBootOffset = 128;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut() {
  return Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
}

void SetConsoleMode(EFI_CONSOLE_CONTROL_SCREEN_MODE mode) {
  auto* control = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(Driver.ConsoleControl);
  if (control != nullptr && control->SetMode != nullptr) control->SetMode(control, mode);
}

BOOLEAN QuietBootEnabled() {
  const VariableRecord* record = ImageVariable(SetupImage.Tables, kOrblumSetupVariable);
  if (record == nullptr) return FALSE;
  CHAR16 name[kVariableNameChars + 1] = {};
  __builtin_memcpy(name, record->Name, sizeof(record->Name));
  EFI_GUID guid = record->Guid;
  UINTN size = 0;
  PoolPtr<UINT8> data(static_cast<UINT8*>(ReadVariable(name, &guid, nullptr, &size)));
  return data && size > kQuietBootOffset && data[kQuietBootOffset] != 0;
}

// The console's current text mode in columns and rows (the screen geometry
// when it cannot be asked).
void ConsoleSize(UINTN* columns, UINTN* rows) {
  *columns = Screen.ScreenColumns;
  *rows = Screen.ScreenRows;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
  UINTN c = 0, r = 0;
  if (out != nullptr && out->Mode != nullptr && !EFI_ERROR(out->QueryMode(out, UINTN(out->Mode->Mode), &c, &r))) {
    *columns = c;
    *rows = r;
  }
}

// Draws the banner at the top-left corner of the text area; returns the
// text rows it covers.
UINT16 DrawBanner() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Driver.ActiveGop;
  if (gop == nullptr) return 0;
  // The text screen has replaced whatever logo was up, banner or not.
  MarkLogoNotDisplayed();
  if (gop->Mode == nullptr || gop->Mode->Info == nullptr) return 0;
  PoolPtr<VOID> banner;
  UINTN size = 0;
  if (EFI_ERROR(ReadFirmwareFile(&kBannerFileGuid, banner.outVoid(), &size))) return 0;
  UINTN columns = 0, rows = 0;
  ConsoleSize(&columns, &rows);
  const UINTN width = gop->Mode->Info->HorizontalResolution, height = gop->Mode->Info->VerticalResolution;
  const UINTN x = width > columns * kCellPixelWidth ? (width - columns * kCellPixelWidth) / 2 : 0;
  const UINTN y = height > rows * kCellPixelHeight ? (height - rows * kCellPixelHeight) / 2 : 0;
  UINTN drawnWidth = 0, drawnHeight = 0;
  EFI_STATUS status = DrawImage(static_cast<UINT8*>(banner.get()), size, 0, x, y, FALSE, &drawnWidth, &drawnHeight);
  if (EFI_ERROR(status)) return 0;
  UINTN covered = (drawnHeight + kCellPixelHeight - 1) / kCellPixelHeight;
  return UINT16(covered < Screen.ScreenRows ? covered : Screen.ScreenRows - 1u);
}

}  // namespace

void DrawTextPostScreen() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = ConOut();
  if (out == nullptr) return;
  Driver.BootPhase = 1;
  SetConsoleMode(EfiConsoleControlScreenText);
  FitGeometryToConsole(TRUE);
  out->Reset(out, FALSE);
  // Some consoles fall back to mode 0 on Reset: the screen's geometry must
  // stay the console's, so the mode is chosen again when it no longer fits.
  UINTN columns = 0, rows = 0;
  ConsoleSize(&columns, &rows);
  if (columns < Screen.ScreenColumns || rows < Screen.ScreenRows) SelectTextMode();
  // The console is cleared; the working image keeps the POST lines already
  // printed, which the area moves below the banner.
  ClearConsoleOnly(0x07);
  UINT16 bannerRows = DrawBanner();
  PostAreaSetTop(bannerRows);
  RunHook(TextPostScreenDrawnHook);
}

[[nodiscard]] EFI_STATUS DrawPostScreen() {
  Driver.ConsoleControlTakenOver = TRUE;
  const BOOLEAN quiet = QuietBootEnabled();
  PostScreen.QuietBootShown = quiet;
  FitGeometryToConsole(!quiet);

  if (Driver.ActiveGop == nullptr) ChooseActiveGop(nullptr, nullptr);
  if (Driver.ActiveGop != nullptr && quiet) {
    Driver.BootPhase = 2;
    SetConsoleMode(EfiConsoleControlScreenGraphics);
    RunHook(DrawPostLogoHook);
    ArmProgressBar();
  }
  if (ConOut() == nullptr) return EFI_NOT_READY;
  if (!quiet || Driver.ActiveGop == nullptr) {
    PostScreen.QuietBootShown = FALSE;
    ClearGraphicsScreen();
    MarkLogoNotDisplayed();
    DrawTextPostScreen();
  }
  PostScreen.PostScreenReady = TRUE;
  RunHook(PostScreenDrawnHook);
  return EFI_SUCCESS;
}
