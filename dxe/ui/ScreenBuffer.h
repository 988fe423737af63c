// The text screen images: the working buffer everything is drawn into and
// the shadow buffer holding what the console shows, the console geometry,
// the dirty-row range, the flush, text-mode selection and snapshots.
#pragma once

#include "uefi/Base.h"
#include "uefi/protocol/GraphicsOutput.h"

// 100 x 31, the largest geometry; a cell's index is row x ScreenColumns +
// column, so a smaller geometry uses only the first rows x columns cells.
inline constexpr UINTN kScreenCells = 3100;
// "SACT" in memory order marks a working buffer, "SSAV" a snapshot.
inline constexpr UINT32 kScreenBufferSignature = 0x54434153;
inline constexpr UINT32 kScreenSnapshotSignature = 0x56415353;
inline constexpr UINT16 kNoDirtyRow = 0xFFFF;

inline constexpr UINT16 kLargeScreenColumns = 100;
inline constexpr UINT16 kLargeScreenRows = 31;
inline constexpr UINT16 kSmallScreenColumns = 80;
inline constexpr UINT16 kSmallScreenRows = 24;

struct ScreenBuffer {
  UINT32 Signature;
  UINT8 Attributes[kScreenCells];
  CHAR16 Characters[kScreenCells];
};
static_assert(offsetof(ScreenBuffer, Attributes) == 4);
static_assert(offsetof(ScreenBuffer, Characters) == 3104);

// A copy of the whole working buffer, signature "SSAV".
using ScreenSnapshot = ScreenBuffer;

// The POST message area: cursor, left column, first row ("top"), bottom row
// (exclusive), right edge (exclusive) and the attribute text is printed in.
// The bottom row is where the area's own lines are meant to end; text may
// still be printed below it (down to the screen's last row, where the area
// scrolls).
struct PostArea {
  UINT16 CursorColumn;
  UINT16 CursorRow;
  UINT16 LeftColumn;
  UINT16 TopRow;
  UINT16 BottomRow;
  UINT16 RightEdge;
  BOOLEAN Active;
  UINT8 Attribute;
};

struct ScreenState {
  UINT16 ScreenRows = kLargeScreenRows;
  UINT16 ScreenColumns = kLargeScreenColumns;
  // The console mode the geometry was taken from and its real width, which
  // may exceed ScreenColumns (the buffers hold at most 100 x 31). The flush
  // relies on the console wrapping from one screen row to the next only
  // while that mode is current and its width is the screen's. -1 = unknown.
  INT32 ConsoleMode = -1;
  UINTN ConsoleColumns = 0;
  // Where the screen's top-left cell is on the console: not at 0,0 while a
  // SendForm caller gives the browser only a part of the console. The rest
  // of the console is the caller's and is never cleared.
  UINT16 OriginColumn = 0;
  UINT16 OriginRow = 0;
  BOOLEAN PartOfConsole = FALSE;
  UINT16 DirtyFirstRow = kNoDirtyRow;
  UINT16 DirtyLastRow = kNoDirtyRow;
  ScreenBuffer* Buffer = nullptr;  // the working image
  ScreenBuffer* Shadow = nullptr;  // what the console shows
  // One byte per UCS-2 code point: the glyph's width in pixels, 0 = not yet
  // measured. Allocated on first use, kept for the driver's life.
  UINT8* GlyphWidths = nullptr;
  // The frame buffer saved by SaveGraphicsScreen and its size.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* SavedFrame = nullptr;
  UINTN SavedFrameWidth = 0;
  UINTN SavedFrameHeight = 0;
  PostArea Post = {0, 0, 0, 0, kLargeScreenRows, kLargeScreenColumns, FALSE, 0x07};
};

extern ScreenState Screen;

void ResetScreenState();

// (Re)allocates both images: the shadow zero-filled, the working one cleared
// with attribute 0x07. EFI_OUT_OF_RESOURCES when either allocation fails.
[[nodiscard]] EFI_STATUS ScreenInit();
// Frees both images.
void ReleaseScreenBuffers();
// Frees all the screen's memory: both images, the glyph-width cache and a
// saved frame buffer (the driver's screen ends with it).
void ReleaseScreenState();

// Sets the signature, every attribute to Attribute and every character to a
// space, in all 3100 cells of the working image, and marks every row dirty.
void ClearBuffer(UINT8 Attribute);
// The same for whole rows FirstRow .. FirstRow + RowCount - 1 (only those
// marked dirty).
void ClearRows(UINT16 FirstRow, UINT16 RowCount, UINT8 Attribute);
// Clears the working image and the console in Attribute (cursor hidden) and
// marks every row dirty.
void ClearScreen(UINT8 Attribute);
// Clears only the console (cursor hidden, Attribute): the working image is
// kept and every row marked dirty, so the next flush shows it again.
void ClearConsoleOnly(UINT8 Attribute);
// Widens the dirty range to FirstRow .. LastRow.
void MarkDirty(UINT16 FirstRow, UINT16 LastRow);

// Writes the dirty rows to ConOut where they differ from the shadow and
// resets the dirty range.
void FlushScreen();
// Writes rows FirstRow .. LastRow (same rules) and copies them into the shadow.
void FlushRows(UINT16 FirstRow, UINT16 LastRow);

// Chooses the console's text mode: the first mode of at least ScreenColumns x
// ScreenRows, else mode 0 with the geometry 80 x 24.
void SelectTextMode();
// Records the current console mode's size: a failed query gives 80 x 24; a
// mode smaller in both dimensions is taken as the geometry; a mode larger in
// both makes the text mode be selected again when ReselectWhenLarger is set.
void FitGeometryToConsole(BOOLEAN ReselectWhenLarger);

// A copy of the working image (null when pool memory is short); the caller
// gives it back to RestoreScreen, which frees it.
ScreenSnapshot* SaveScreen();
// Puts a snapshot back on screen (every row rewritten) and frees it. A null
// pointer or a block without the snapshot signature is ignored.
void RestoreScreen(ScreenSnapshot* Snapshot);

// The whole frame buffer of the active graphics output, saved to a pool
// block and written back (the block is freed), and cleared to black.
void SaveGraphicsScreen();
void RestoreGraphicsScreen();
void ClearGraphicsScreen();
