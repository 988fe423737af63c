// The text screen images: the working buffer everything is drawn into and
// the shadow buffer holding what the console shows, the console geometry and
// the scrolling POST message area.
#pragma once

#include "uefi/Base.h"

// 100 x 31, the largest geometry; a cell's index is row x ScreenColumns + column.
inline constexpr UINTN kScreenCells = 3100;
// "SACT" in memory order marks a working buffer.
inline constexpr UINT32 kScreenBufferSignature = 0x54434153;

struct ScreenBuffer {
  UINT32 Signature;
  UINT8 Attributes[kScreenCells];
  CHAR16 Characters[kScreenCells];
};
static_assert(offsetof(ScreenBuffer, Attributes) == 4);
static_assert(offsetof(ScreenBuffer, Characters) == 3104);

// The POST message area: cursor, first row, bottom row and right edge.
struct PostArea {
  UINT16 CursorColumn;
  UINT16 CursorRow;
  UINT16 LeftColumn;
  UINT16 TopRow;
  UINT16 BottomRow;
  UINT16 RightEdge;
  BOOLEAN Active;
};

struct ScreenState {
  UINT16 ScreenRows = 31;
  UINT16 ScreenColumns = 100;
  UINT16 DirtyFirstRow = 0xFFFF;
  UINT16 DirtyLastRow = 0xFFFF;
  ScreenBuffer* Buffer = nullptr;  // the working image
  ScreenBuffer* Shadow = nullptr;  // what the console shows
  PostArea Post = {0, 0, 0, 0, 31, 100, FALSE};
};

extern ScreenState Screen;

void ResetScreenState();

// (Re)allocates both images: the shadow zero-filled, the working one cleared
// with attribute 0x07. EFI_OUT_OF_RESOURCES when either allocation fails.
EFI_STATUS ScreenInit();

// Sets the signature, every attribute to Attribute and every character to a
// space, in all 3100 cells of the working image.
void ClearBuffer(UINT8 Attribute);

// Frees both images.
void ReleaseScreenBuffers();
