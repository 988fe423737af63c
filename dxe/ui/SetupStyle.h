// The look of the setup screens: the colour scheme controls draw with, the
// text mode and frame tables chosen when setup starts, and the draw of the
// main frame as a box (placed under the current menu tab for top-level
// pages, centred over the parent for sub-pages).
#pragma once

#include "dxe/ui/ColorScheme.h"
#include "dxe/ui/Frame.h"
#include "dxe/ui/ScreenBuffer.h"

// While alive, the scheme carries the frame's colours: every background
// entry the frame's background and, for the main frame, the foregrounds
// its foreground (a foreground of 0 leaves the controls' own). Whole = every
// entry takes the frame's colours (the setup style's main frame).
class ScopedFrameColours {
 public:
  ScopedFrameColours(const Frame& F, BOOLEAN Whole);
  ~ScopedFrameColours();
  ScopedFrameColours(const ScopedFrameColours&) = delete;
  ScopedFrameColours& operator=(const ScopedFrameColours&) = delete;

 private:
  UINT8 saved_[kColorSchemeTargetCount];
};

// One saved screen per sub-page, taken the first time the page's box is
// drawn and put back when the box changes size.
struct SubPageBox {
  UINT32 PageId;
  ScreenSnapshot* Saved;
  UINT16 Width;
  UINT16 Height;
};

// What the setup style remembers while setup runs (owned by the setup
// session).
struct SetupStyleState {
  UINT16 MenuTabColumn;  // column of the current menu-bar tab as last drawn
  UINT16 PageLeft;       // left column of the last top-level page box
  UINT16 FormId;         // form ID of the page being drawn
  SubPageBox* Boxes;
  UINT32 BoxCount;
  // The string token (driver's strings) of the key hint shown in a
  // sub-page's bottom border; 0 = none.
  UINT16 (*KeyHint)(UINT16 FormId);
  // Columns the value of a control needs; null = the layout's value width.
  UINT16 (*ValueColumns)(Control* C);
  // The title of the page being drawn: the page's own field, which the page
  // refreshes as it draws.
  CHAR16* const* PageTitle;
};

// Selects the text mode, the frame tables and column constants for the
// screen and installs the style's frame draw.
// State is what the style keeps until EndSetupStyle.
void RunSetupStyle(SetupStyleState* State);
// Puts the generic frame draw back and frees the saved sub-page screens.
void EndSetupStyle();

// Puts back the screen a sub-page's box covered (when it was saved) and
// forgets it; the next draw of the page saves it anew.
void RestoreSubPageScreen(UINT32 PageId);

// Forgets every saved sub-page screen (a top-level page is drawn over the
// whole page area, so none of them is current any more).
void DropSubPageScreens();

// Drops the style without freeing (a fresh driver on the host).
void ForgetSetupStyle();

// The style's frame draw: the main frame as a box, others generic.
EFI_STATUS EFIAPI SetupStyleFrameDraw(Object* Self);

// The default sub-page key hints by form ID (the boot order list installs
// its own for its page).
UINT16 DefaultKeyHint(UINT16 FormId);
