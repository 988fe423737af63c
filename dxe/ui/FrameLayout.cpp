/*
 * Holds two fixed tables of six frame placements, one for an 80-column screen and one for 100
 * columns, plus a matching set of column constants, and tracks which pair is in use.
 * ApplySetupLayout picks both together from Screen's column and row counts, and ResetSetupLayout
 * goes back to the small pair. ActiveFrameLayouts and FindFrameLayout read whatever was chosen
 * last, so they should be called after ApplySetupLayout has seen the final screen size.
 */
#include "dxe/ui/FrameLayout.h"

#include "dxe/ui/ScreenBuffer.h"

namespace {

// Layout for 80 x 24. The title bar, menu bar and bottom line span all 80 columns on rows 0, 1 and
// 23. The main frame covers columns 1 to 51 and rows 3 to 22. Records are in title-bar-first
// order, not FrameType order, so lookups go through FindFrameLayout, which matches on Type.
constexpr FrameLayoutRecord kSmallLayouts[kFrameCount] = {
    {.Type = FrameTitleBar,
     .Drawable = 1,
     .Border = 0,
     .Width = 80,
     .Height = 1,
     .Top = 0,
     .Left = 0,
     .Foreground = 0x0F,
     .Background = 0x10},
    {.Type = FrameMenuBar,
     .Drawable = 1,
     .Border = 0,
     .Width = 80,
     .Height = 1,
     .Top = 1,
     .Left = 0,
     .Foreground = 0x00,
     .Background = 0x70},
    {.Type = FrameMain,
     .Drawable = 1,
     .Border = 0,
     .Width = 51,
     .Height = 20,
     .Top = 3,
     .Left = 1,
     .Foreground = 0x00,
     .Background = 0x70},
    {.Type = FrameHelpArea,
     .Drawable = 0,
     .Border = 0,
     .Width = 25,
     .Height = 9,
     .Top = 3,
     .Left = 54,
     .Foreground = 0x00,
     .Background = 0x10},
    {.Type = FrameKeyLegend,
     .Drawable = 1,
     .Border = 0,
     .Width = 25,
     .Height = 5,
     .Top = 13,
     .Left = 54,
     .Foreground = 0x00,
     .Background = 0x00},
    {.Type = FrameBottomLine,
     .Drawable = 1,
     .Border = 0,
     .Width = 80,
     .Height = 1,
     .Top = 23,
     .Left = 0,
     .Foreground = 0x00,
     .Background = 0x70},
};

// Layout for 100 x 31. The main frame covers columns 1 to 64 and rows 3 to 28. The side column is
// 32 wide from column 67, and the bottom line sits on row 30.
constexpr FrameLayoutRecord kLargeLayouts[kFrameCount] = {
    {.Type = FrameTitleBar,
     .Drawable = 1,
     .Border = 0,
     .Width = 100,
     .Height = 1,
     .Top = 0,
     .Left = 0,
     .Foreground = 0x0F,
     .Background = 0x10},
    {.Type = FrameMenuBar,
     .Drawable = 1,
     .Border = 0,
     .Width = 100,
     .Height = 1,
     .Top = 1,
     .Left = 0,
     .Foreground = 0x00,
     .Background = 0x70},
    {.Type = FrameMain,
     .Drawable = 1,
     .Border = 0,
     .Width = 64,
     .Height = 26,
     .Top = 3,
     .Left = 1,
     .Foreground = 0x00,
     .Background = 0x70},
    {.Type = FrameHelpArea,
     .Drawable = 0,
     .Border = 0,
     .Width = 32,
     .Height = 11,
     .Top = 3,
     .Left = 67,
     .Foreground = 0x00,
     .Background = 0x10},
    {.Type = FrameKeyLegend,
     .Drawable = 1,
     .Border = 0,
     .Width = 32,
     .Height = 7,
     .Top = 16,
     .Left = 67,
     .Foreground = 0x00,
     .Background = 0x00},
    {.Type = FrameBottomLine,
     .Drawable = 1,
     .Border = 0,
     .Width = 100,
     .Height = 1,
     .Top = 30,
     .Left = 0,
     .Foreground = 0x00,
     .Background = 0x70},
};

// The two sets differ only in PromptWidth, 24 against 37: the large screen's wider main frame
// gives the prompts more room before the value column.
constexpr SetupLayoutConstants kSmallConstants = {
    .LeftMargin = 2, .PromptWidth = 24, .RightMargin = 2, .ValueWidth = 27};
constexpr SetupLayoutConstants kLargeConstants = {
    .LeftMargin = 2, .PromptWidth = 37, .RightMargin = 2, .ValueWidth = 27};

// Starts on the small table, so lookups made before ApplySetupLayout still get records that fit 80
// x 24.
const FrameLayoutRecord* activeLayouts = kSmallLayouts;

}  // namespace

SetupLayoutConstants SetupLayout = kSmallConstants;

const FrameLayoutRecord* ActiveFrameLayouts() {
  return activeLayouts;
}

// Linear search of the six records. A Type outside 0 to 5 matches nothing and gives null.
const FrameLayoutRecord* FindFrameLayout(UINT32 Type) {
  for (UINTN i = 0; i < kFrameCount; ++i) {
    if (activeLayouts[i].Type == Type) return &activeLayouts[i];
  }
  return nullptr;
}

void ApplySetupLayout() {
  // Anything narrower than the large table would spill off the screen, so
  // only a full 100-column screen gets it (a 100 x 31 start that fell back
  // to 80 columns uses the small table).
  bool large = Screen.ScreenColumns >= kLargeScreenColumns && Screen.ScreenRows >= kLargeScreenRows;
  // The frame table and the constants are switched together, so the column constants always belong
  // to the same screen size as the frames.
  activeLayouts = large ? kLargeLayouts : kSmallLayouts;
  SetupLayout = large ? kLargeConstants : kSmallConstants;
}

// Returns to the small pair whatever the current screen size is.
void ResetSetupLayout() {
  activeLayouts = kSmallLayouts;
  SetupLayout = kSmallConstants;
}
