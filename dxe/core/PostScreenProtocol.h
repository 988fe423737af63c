// PostScreenProtocol: the driver's own protocol. The platform's boot manager
// calls slot 0, the handshake; other drivers print POST messages, drive the
// progress bar and open boxes through the other slots. Other drivers call by
// slot, so the order of the table is part of the interface.
#pragma once

#include "dxe/core/ExternalProtocols.h"

inline constexpr EFI_GUID kPostScreenProtocolGuid = {
    0x8a91b1e1, 0x56c7, 0x4adc, {0xab, 0xeb, 0x1c, 0x2c, 0xa1, 0x72, 0x9e, 0xff}};

struct POST_SCREEN_PROTOCOL {
  EFI_STATUS(EFIAPI* RunPostHandshake)(UINTN Argument1, UINTN Argument2, UINTN Argument3, UINTN Argument4);
  EFI_STATUS(EFIAPI* ShowPostLine)(const CHAR16* Text);
  EFI_STATUS(EFIAPI* ShowPostText)(const CHAR16* Text, UINTN Mode);
  EFI_STATUS(EFIAPI* DrawLogoText)
  (const CHAR16* Text, UINTN X, UINTN Y, UINTN Placement, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
   EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background);
  EFI_STATUS(EFIAPI* ShowMessageBox)(const CHAR16* Title, const CHAR16* Message, UINT8 Type, UINT8* Result);
  EFI_STATUS(EFIAPI* LeaveLogoScreen)();
  EFI_STATUS(EFIAPI* SetPostTextPosition)(UINTN Column, UINTN Row);
  EFI_STATUS(EFIAPI* GetPostTextPosition)(UINTN* Column, UINTN* Row);
  EFI_STATUS(EFIAPI* StartProgressBar)(UINTN X, UINTN Y, UINTN Width, UINTN Height, UINTN Steps);
  EFI_STATUS(EFIAPI* AdvanceProgressBar)();
  UINT32(EFIAPI* GetBootPhase)();
  EFI_STATUS(EFIAPI* ShowTimedInfoBox)
  (const CHAR16* Title, const CHAR16* Message, UINTN TimeoutSeconds, EFI_EVENT* Event);
  EFI_STATUS(EFIAPI* SetPostTextAttribute)(UINT8 Attribute);
  EFI_STATUS(EFIAPI* ShowSelectionPopup)
  (VOID* TitleData, UINT32 Option1, UINT32 Option2, VOID* Items, UINTN ItemCount, UINTN* Result);
  EFI_STATUS(EFIAPI* ShowEditPopup)
  (const CHAR16* Title, const CHAR16* Message, const CHAR16* Label, UINTN Flags, UINTN Type, CHAR16* Buffer,
   UINTN BufferLength, VOID* Items, UINTN ItemCount, UINTN* Result, VOID* Item);
  EFI_STATUS(EFIAPI* ShowProgressBox)
  (UINTN Action, const CHAR16* Title, const CHAR16* Message, const CHAR16* Detail, UINTN Percent, VOID** Handle,
   VOID* Result);
  EFI_STATUS(EFIAPI* GetPostTextAttribute)(UINT8* Attribute);
  EFI_STATUS(EFIAPI* ShowKeyedTextBox)(UINTN Owner, VOID* TitleData, VOID* Items, UINTN ItemCount, VOID* KeyCallback);
};
static_assert(sizeof(POST_SCREEN_PROTOCOL) == 18 * sizeof(void*));

struct ProgressBarRecord {
  UINTN X;
  UINTN Y;
  UINTN Width;  // rounded down to a multiple of the step count
  UINTN Height;
  UINTN Step;      // pixels per advance
  UINTN Progress;  // pixels so far
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Frame;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill;
  BOOLEAN Armed;  // the logo is drawn
  BOOLEAN Active;
};

struct PostScreenState {
  UINT8 PostTextAttribute;
  BOOLEAN PostScreenReady;  // the POST screen exists and may be written
  BOOLEAN QuietBootShown;   // the graphical logo screen is up
  ProgressBarRecord* ProgressBar;
};

extern PostScreenState PostScreen;
// The interface installed on PostScreenHandle; platform code may replace a
// slot (it is the table other drivers see).
extern POST_SCREEN_PROTOCOL PostScreenProtocol;

void ResetPostScreenState();

// The operations, in slot order.
[[nodiscard]] EFI_STATUS EFIAPI RunPostHandshake(UINTN Argument1, UINTN Argument2, UINTN Argument3, UINTN Argument4);
[[nodiscard]] EFI_STATUS EFIAPI ShowPostLine(const CHAR16* Text);
[[nodiscard]] EFI_STATUS EFIAPI ShowPostText(const CHAR16* Text, UINTN Mode);
[[nodiscard]] EFI_STATUS EFIAPI DrawLogoText(const CHAR16* Text, UINTN X, UINTN Y, UINTN Placement,
                                             EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
                                             EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background);
[[nodiscard]] EFI_STATUS EFIAPI ShowMessageBox(const CHAR16* Title, const CHAR16* Message, UINT8 Type, UINT8* Result);
[[nodiscard]] EFI_STATUS EFIAPI LeaveLogoScreen();
[[nodiscard]] EFI_STATUS EFIAPI SetPostTextPosition(UINTN Column, UINTN Row);
[[nodiscard]] EFI_STATUS EFIAPI GetPostTextPosition(UINTN* Column, UINTN* Row);
[[nodiscard]] EFI_STATUS EFIAPI StartProgressBar(UINTN X, UINTN Y, UINTN Width, UINTN Height, UINTN Steps);
[[nodiscard]] EFI_STATUS EFIAPI AdvanceProgressBar();
UINT32 EFIAPI GetBootPhase();
[[nodiscard]] EFI_STATUS EFIAPI ShowTimedInfoBox(const CHAR16* Title, const CHAR16* Message, UINTN TimeoutSeconds,
                                                 EFI_EVENT* Event);
[[nodiscard]] EFI_STATUS EFIAPI SetPostTextAttribute(UINT8 Attribute);
[[nodiscard]] EFI_STATUS EFIAPI ShowSelectionPopup(VOID* TitleData, UINT32 Option1, UINT32 Option2, VOID* Items,
                                                   UINTN ItemCount, UINTN* Result);
[[nodiscard]] EFI_STATUS EFIAPI ShowEditPopup(const CHAR16* Title, const CHAR16* Message, const CHAR16* Label,
                                              UINTN Flags, UINTN Type, CHAR16* Buffer, UINTN BufferLength, VOID* Items,
                                              UINTN ItemCount, UINTN* Result, VOID* Item);
[[nodiscard]] EFI_STATUS EFIAPI ShowProgressBox(UINTN Action, const CHAR16* Title, const CHAR16* Message,
                                                const CHAR16* Detail, UINTN Percent, VOID** Handle, VOID* Result);
[[nodiscard]] EFI_STATUS EFIAPI GetPostTextAttribute(UINT8* Attribute);
[[nodiscard]] EFI_STATUS EFIAPI ShowKeyedTextBox(UINTN Owner, VOID* TitleData, VOID* Items, UINTN ItemCount,
                                                 VOID* KeyCallback);

// Advances the progress bar once when the logo is drawn, as the logo
// drawing does when the bar was already active.
void ArmProgressBar();
