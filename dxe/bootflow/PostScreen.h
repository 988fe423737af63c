// The POST screen: the graphical logo of quiet boot (the firmware's logo file
// and the images of every badging service, published to the OS as an ACPI
// BGRT), or the text POST screen with its banner and the POST message area.
// Image drawing and placement here also serve logo text and platform logos.
#pragma once

#include "uefi/Acpi.h"
#include "uefi/Base.h"
#include "uefi/protocol/GraphicsOutput.h"

// Files of the firmware volumes (raw sections).
inline constexpr EFI_GUID kLogoFileGuid = {
    0x7bb28b99, 0x61bb, 0x11d5, {0x9a, 0x5d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID kBannerFileGuid = {
    0x63819805, 0x67bb, 0x46ef, {0xaa, 0x8d, 0x15, 0x24, 0xa1, 0x9a, 0x01, 0xe4}};

// Text cells on the graphics screen are 8 x 19 pixels.
inline constexpr UINTN kCellPixelWidth = 8;
inline constexpr UINTN kCellPixelHeight = 19;

// The logo bounding box and the published BGRT.
struct LogoState {
  // While BoxCounter is non-zero every image drawn widens the box (right and
  // bottom exclusive); BoxEmpty until the first one.
  UINT64 BoxLeft, BoxTop, BoxRight, BoxBottom;
  UINTN BoxCounter;
  BOOLEAN BoxEmpty;
  EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE* BgrtTable;
  UINT8* BgrtImage;  // the 24-bit BMP the table points at
  UINTN BgrtKey;
  BOOLEAN BgrtInstalled;
  // The graphics resolution the logo was drawn in; 0 x 0 before any logo.
  UINT32 DrawnWidth, DrawnHeight;
};

extern LogoState Logo;
void ResetLogoState();

// Draws the POST screen: the logo in quiet boot, else the text POST screen.
[[nodiscard]] EFI_STATUS DrawPostScreen();
// The text POST screen: cleared console, banner, POST area below it.
void DrawTextPostScreen();

// Decodes Image (bitmap or JPEG) and places it (PlaceBitmap). With
// MayChangeMode an image larger than the graphics mode switches to the mode
// nearest its size first. *DrawnWidth/*DrawnHeight (may be null) receive the
// image's size. EFI_UNSUPPORTED without graphics output or for data that is
// not a supported image.
[[nodiscard]] EFI_STATUS DrawImage(const UINT8* Image, UINTN Size, UINTN Placement, UINTN X, UINTN Y,
                                   BOOLEAN MayChangeMode, UINTN* DrawnWidth = nullptr, UINTN* DrawnHeight = nullptr);

// Position of a Width x Height bitmap on a ScreenWidth x ScreenHeight screen
// for a badging placement (0-8; anything else is left-top at X, Y).
void BitmapPosition(UINTN Placement, UINTN ScreenWidth, UINTN ScreenHeight, UINTN Width, UINTN Height, UINTN X, UINTN Y,
                    INT64* Left, INT64* Top);
// Blits a decoded bitmap (Stride pixels per row) at its placement, clipped
// to the screen, and widens the logo box while it is open.
[[nodiscard]] EFI_STATUS PlaceBitmap(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap, UINTN Placement, UINTN Width,
                                     UINTN Height, UINTN X, UINTN Y, UINTN Stride);

// The raw section of file FileGuid from the first firmware volume that has
// it, in a new pool buffer. EFI_NOT_FOUND when none has it; a volume that
// answers EFI_BUFFER_TOO_SMALL ends the search with that status.
[[nodiscard]] EFI_STATUS ReadFirmwareFile(const EFI_GUID* FileGuid, VOID** Buffer, UINTN* Size);

// Publishes the logo box as the ACPI BGRT (once per boot).
[[nodiscard]] EFI_STATUS PublishBgrt();
// Tells the OS the logo is no longer on screen (status 0, reinstalled).
void MarkLogoNotDisplayed();
// Removes the published BGRT and frees it and its image: for a driver whose
// entry fails after the logo was drawn (the table must not outlive it), and
// before a legacy boot, whose OS has no use for it.
void WithdrawBgrt();

// When the console control shows graphics: switches it to text and marks the
// logo as no longer displayed.
void LeaveGraphicsForText();
// Switches back to the graphics mode nearest the one the logo was drawn in,
// when another mode is set now (an image that started may have changed it).
void RestoreLogoMode();
// Switches Gop to the mode whose resolution is nearest Width x Height
// (smallest sum of the differences; the later mode on a tie).
void SwitchToNearestMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINTN Width, UINTN Height);

// Default of DrawPostLogoHook: the logo file and every badging image, then
// the BGRT.
UINTN EFIAPI DrawPostLogoDefault(VOID* Argument, UINT64 Value);
