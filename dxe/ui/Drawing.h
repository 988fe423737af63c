// Drawing into the working screen image: strings, aligned strings, filled
// rectangles, line frames, windows with shadow and wrapped text. Every
// routine marks the rows it changes dirty but nothing here flushes: callers
// call FlushScreen when a screen is complete.
//
// An attribute of 0 passed to a text primitive leaves the cells' attributes
// as they are; a rectangle filled with 0 is black on black (shadows).
#pragma once

#include "uefi/Base.h"

enum TextAlignment : UINT8 { AlignCentre = 0, AlignLeft = 1, AlignRight = 2 };

void DrawString(UINTN Column, UINTN Row, const CHAR16* Text, UINT8 Attribute);
// Between columns Left and Right (exclusive). A centred text wider than the
// space is cut, in place, to Right - Left characters and drawn from Left.
void DrawAlignedString(UINTN Left, UINTN Right, UINTN Row, UINT8 Align, CHAR16* Text, UINT8 Attribute);
// One character at a linear cell index, white on black (frame junctions).
void PutGlyph(UINTN CellIndex, CHAR16 Ch);
// One character at Column, Row in Attribute (0 keeps the cell's); a cell
// off the screen is ignored.
void PutCell(UINTN Column, UINTN Row, CHAR16 Ch, UINT8 Attribute);
void FillRect(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute);
// Single-line frame; the cells' attributes stay.
void DrawFrame(UINTN Column, UINTN Row, UINTN Width, UINTN Height);
// A single line across a framed box of Width columns from Column: the
// junctions on the box's sides and the line between; attributes stay.
void DrawSeparator(UINTN Column, UINTN Row, UINTN Width);
void DrawWindow(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute, BOOLEAN Border, BOOLEAN Shadow);
// A frame whose top row is double-lined (setup pages).
void DrawDoubleTopFrame(UINTN Column, UINTN Row, UINTN Width, UINTN Height);
void DrawDoubleTopWindow(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute, BOOLEAN Border);
// " Text " centred across the screen on Row (popups are centred, so this
// centres it on the popup), cut in place to fit PopupWidth columns.
void DrawCentredTitle(UINTN PopupWidth, CHAR16* Text, UINTN Row);

// Text broken into lines of at most Width columns, each ended by LF, in a new
// pool string the caller frees; *LineCount receives the number of lines.
// Breaks fall on spaces (which are dropped); a word longer than Width is cut.
CHAR16* WrapText(const CHAR16* Text, UINTN Width, UINTN* LineCount);
// Wraps Text to Width and draws at most MaxLines of its lines from Row down.
void DrawWrappedText(UINTN Column, UINTN Row, UINTN Width, UINTN MaxLines, const CHAR16* Text, UINT8 Attribute);
