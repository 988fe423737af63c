// The operations of the POST screen protocol that work on the POST screen
// and the logo: POST text, logo text, leaving the logo screen, the progress
// bar under the logo. The core holds the protocol's table.
#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/Status.h"
#include "dxe/core/ConsoleWatch.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/PostArea.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBarBackground = {0, 0, 0, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBarLightGrey = {192, 192, 192, 0};
constexpr UINTN kBarFrameWidth = 2;

// EfiBltVideoFill reads only the single pixel passed and ignores the delta. An empty rectangle is
// skipped before the blit.
void FillBox(EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour, UINTN x, UINTN y, UINTN width, UINTN height) {
  if (width == 0 || height == 0) return;
  Driver.ActiveGop->Blt(Driver.ActiveGop, &colour, EfiBltVideoFill, 0, 0, x, y, width, height, 0);
}

// Background first, then the fill up to Progress, then the frame painted over both. For X = 100,
// Width = 200, Height = 10 the frame covers rows Y..Y+1 and Y+8..Y+9, and columns 100-101 and
// 298-299.
void DrawProgressBar(const ProgressBarRecord& bar) {
  FillBox(bar.Background, bar.X, bar.Y, bar.Width, bar.Height);
  FillBox(bar.Fill, bar.X, bar.Y, bar.Progress, bar.Height);
  // Clamping keeps a bar thinner than the frame from drawing outside its own rectangle.
  UINTN frame = bar.Height < kBarFrameWidth ? bar.Height : kBarFrameWidth;
  UINTN side = bar.Width < kBarFrameWidth ? bar.Width : kBarFrameWidth;
  FillBox(bar.Frame, bar.X, bar.Y, bar.Width, frame);
  FillBox(bar.Frame, bar.X, bar.Y + bar.Height - frame, bar.Width, frame);
  FillBox(bar.Frame, bar.X, bar.Y, side, bar.Height);
  FillBox(bar.Frame, bar.X + bar.Width - side, bar.Y, side, bar.Height);
}

bool HasConsole() {
  return Driver.SystemTable != nullptr && Driver.SystemTable->ConOut != nullptr;
}

[[nodiscard]] EFI_STATUS PrintPostText(const CHAR16* text, BOOLEAN newLine) {
  // Readiness is checked before the console, so before DrawPostScreen has finished the result is
  // EFI_UNSUPPORTED, not EFI_NOT_READY.
  if (!PostScreen.PostScreenReady) return EFI_UNSUPPORTED;
  if (!HasConsole()) return EFI_NOT_READY;
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  // The area's attribute is reloaded on every call, so a change to PostTextAttribute applies to
  // the next text printed.
  Screen.Post.Attribute = PostScreen.PostTextAttribute;
  PostAreaPrint(text, newLine);
  return EFI_SUCCESS;
}

}  // namespace

[[nodiscard]] EFI_STATUS EFIAPI ShowPostLine(const CHAR16* Text) {
  return PrintPostText(Text, TRUE);
}

[[nodiscard]] EFI_STATUS EFIAPI ShowPostText(const CHAR16* Text, UINTN Mode) {
  // Only mode 1 is accepted; every other mode is refused without printing anything.
  if (Mode != 1) return EFI_UNSUPPORTED;
  return PrintPostText(Text, FALSE);
}

[[nodiscard]] EFI_STATUS EFIAPI DrawLogoText(const CHAR16* Text, UINTN X, UINTN Y, UINTN Placement,
                                             EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
                                             EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background) {
  if (!HasConsole()) return EFI_NOT_READY;
  if (Driver.ActiveGop == nullptr) ChooseActiveGop(nullptr, nullptr);
  // Logo text is drawn only while the quiet-boot logo is shown and all three HII services are
  // present.
  if (Driver.HiiFont == nullptr || Driver.HiiDatabase == nullptr || Driver.HiiString == nullptr ||
      Driver.ActiveGop == nullptr || !PostScreen.QuietBootShown)
    return EFI_UNSUPPORTED;
  if (Text == nullptr || Text[0] == 0) return EFI_SUCCESS;

  // Firmware fonts asked to make the image themselves may render onto a
  // canvas of their own fixed size (and paint all of it over the logo), so
  // the text gets a bitmap of exactly its size, filled with the background.
  UINT64 columns = GetStringWidth(Text) / kGlyphHeight;
  if (columns == 0) return EFI_SUCCESS;                     // nothing visible
  // 0xFFFF / 8 = 8191 columns, so the width of 65528 pixels still fits the UINT16 field.
  constexpr UINT64 kMaxColumns = 0xFFFF / kCellPixelWidth;  // the image's width is 16 bits
  if (columns > kMaxColumns) columns = kMaxColumns;
  const UINTN width = UINTN(columns) * kCellPixelWidth, height = kCellPixelHeight;
  PoolPtr<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> bitmap(
      static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocPool(width * height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL))));
  if (!bitmap) return EFI_OUT_OF_RESOURCES;
  // The whole bitmap is pre-filled so that cells the font leaves unpainted still show the
  // background colour.
  for (UINTN i = 0; i < width * height; ++i) bitmap[i] = Background;
  EFI_IMAGE_OUTPUT image = {.Width = UINT16(width), .Height = UINT16(height), .Image = {.Bitmap = bitmap.get()}};
  EFI_IMAGE_OUTPUT* target = &image;

  EFI_FONT_DISPLAY_INFO info = {};
  info.ForegroundColor = Foreground;
  info.BackgroundColor = Background;
  info.FontInfoMask = EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_SYS_STYLE;
  // Passing the address of the prepared image makes the font draw into this bitmap at 0, 0 instead
  // of allocating its own.
  EFI_STATUS status = Driver.HiiFont->StringToImage(Driver.HiiFont, EFI_HII_OUT_FLAG_IGNORE_LINE_BREAK, Text, &info,
                                                    &target, 0, 0, nullptr, nullptr, nullptr);
  if (EFI_ERROR(status)) return status;
  return PlaceBitmap(bitmap.get(), Placement, width, height, X, Y, width);
}

[[nodiscard]] EFI_STATUS EFIAPI LeaveLogoScreen() {
  if (!PostScreen.PostScreenReady || !PostScreen.QuietBootShown) return EFI_UNSUPPORTED;
  if (Driver.ActiveGop == nullptr) ChooseActiveGop(nullptr, nullptr);
  if (Driver.ActiveGop == nullptr) return EFI_UNSUPPORTED;
  PostScreen.QuietBootShown = FALSE;
  // Steps run in order: clear the graphics screen, tell the OS the logo is gone, empty the working
  // text image, home the POST cursor, then draw the text screen.
  ClearGraphicsScreen();
  MarkLogoNotDisplayed();
  // The text screen starts afresh: what was printed behind the logo is gone.
  ClearBuffer(0x07);
  PostAreaHome();
  DrawTextPostScreen();
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI SetPostTextPosition(UINTN Column, UINTN Row) {
  // Both the column and the row must lie inside the current screen geometry.
  if (Column >= Screen.ScreenColumns || Row >= Screen.ScreenRows) return EFI_UNSUPPORTED;
  Screen.Post.CursorColumn = UINT16(Column);
  Screen.Post.CursorRow = UINT16(Row);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI GetPostTextPosition(UINTN* Column, UINTN* Row) {
  if (Column == nullptr || Row == nullptr) return EFI_INVALID_PARAMETER;
  // A stored cursor past the last cell is reported as the last column or row.
  UINTN lastColumn = Screen.ScreenColumns - 1u, lastRow = Screen.ScreenRows - 1u;
  *Column = Screen.Post.CursorColumn < lastColumn ? Screen.Post.CursorColumn : lastColumn;
  *Row = Screen.Post.CursorRow < lastRow ? Screen.Post.CursorRow : lastRow;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI StartProgressBar(UINTN X, UINTN Y, UINTN Width, UINTN Height, UINTN Steps) {
  ProgressBarRecord* bar = PostScreen.ProgressBar;
  if (bar == nullptr) return EFI_NOT_READY;
  // A bar of no steps cannot advance; refusing it keeps Width / Steps defined.
  if (Steps == 0) return EFI_INVALID_PARAMETER;
  bar->X = X;
  bar->Y = Y;
  bar->Height = Height;
  // Width is rounded down to a whole number of steps. Width = 300 with Steps = 7 gives Step = 42
  // and Width = 294, so the bar ends exactly full.
  bar->Step = Width / Steps;
  bar->Width = bar->Step * Steps;
  bar->Progress = 0;
  bar->Background = kBarBackground;
  bar->Frame = kBarLightGrey;
  bar->Fill = kBarLightGrey;
  // A new bar stays undrawn until ArmProgressBar sets Armed.
  bar->Armed = FALSE;
  bar->Active = TRUE;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI AdvanceProgressBar() {
  ProgressBarRecord* bar = PostScreen.ProgressBar;
  if (bar == nullptr || !bar->Active) return EFI_UNSUPPORTED;
  // Progress grows on every call even while the bar is not armed. Drawing stops once Progress
  // would pass Width.
  bar->Progress += bar->Step;
  if (bar->Armed && bar->Progress <= bar->Width && Driver.ActiveGop != nullptr && PostScreen.QuietBootShown)
    DrawProgressBar(*bar);
  return EFI_SUCCESS;
}

void ArmProgressBar() {
  ProgressBarRecord* bar = PostScreen.ProgressBar;
  if (bar == nullptr) return;
  bar->Armed = TRUE;
  // Arming an active bar advances it by one step, so it appears already showing one step's fill.
  if (bar->Active) IgnoreStatus(AdvanceProgressBar(), "an active bar always advances");
}
