// Where the frames of a setup page sit on the screen: two built-in tables of
// six frame layouts, one for an 80 x 24 screen and one for 100 x 31, and the
// column constants the setup controls line their prompts and values up by.
// The table in use follows the screen width: a screen narrower than 100
// columns always gets the 80 x 24 table, whatever geometry setup started in.
#pragma once

#include "uefi/Base.h"

enum FrameType : UINT32 {
  FrameMain = 0,        // the page's controls
  FrameTitleBar = 1,    //
  FrameHelpArea = 2,    // never drawn by the generic frame draw
  FrameKeyLegend = 3,   //
  FrameMenuBar = 4,     //
  FrameBottomLine = 5,  //
};
inline constexpr UINTN kFrameCount = 6;

struct FrameLayoutRecord {
  UINT32 Type;  // FrameType
  UINT8 Drawable;
  UINT8 Border;  // 1: the controls are inset by one cell on every side
  UINT8 Width;
  UINT8 Height;
  UINT8 Top;
  UINT8 Left;
  UINT8 Foreground;  // 0: the controls keep their own
  UINT8 Background;
};

// The six records of the table for the current screen width, in the order
// title bar, menu bar, main, help area, key legend, bottom line.
const FrameLayoutRecord* ActiveFrameLayouts();
// The record of Type in the active table, or null.
const FrameLayoutRecord* FindFrameLayout(UINT32 Type);

// Column constants of the setup controls.
struct SetupLayoutConstants {
  UINT16 LeftMargin;
  UINT16 PromptWidth;  // where the value column starts
  UINT16 RightMargin;
  UINT16 ValueWidth;
};
extern SetupLayoutConstants SetupLayout;

// Chooses the frame table and the layout constants for the screen's current
// width (Screen.ScreenColumns).
void ApplySetupLayout();
void ResetSetupLayout();
