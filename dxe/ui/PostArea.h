// The scrolling POST message area below the logo or banner: messages of the
// POST screen protocol are printed at its cursor, and it scrolls up when
// they run past its bottom row.
#pragma once

#include "uefi/Base.h"

// Writes Text from (Column, Row) line by line in the POST area's attribute:
// each line is cut at the area's right edge; "\n" or "\r\n" starts the next
// row, a lone "\r" returns to the start of the row. Rows below the area's
// bottom row are written in place; in console mode the area (from its top to
// the screen's last row) scrolls when a row would fall off the screen,
// otherwise such rows are dropped.
// Returns the number of rows advanced; *EndColumn (may be null) receives the
// column after the text.
UINTN DrawMultiLineText(UINTN Column, UINTN Row, const CHAR16* Text, BOOLEAN ConsoleMode, UINTN* EndColumn = nullptr);
// Prints Text at the area's cursor; with NewLine the cursor then moves to
// the start of the next row, else it stays after the text. Flushed at once
// when the area is active.
void PostAreaPrint(const CHAR16* Text, BOOLEAN NewLine);
// Makes Row the area's first row, moving lines already printed below it, and
// activates the area.
void PostAreaSetTop(UINT16 Row);
// Scrolls the rows from the area's top to the screen's last row up by one,
// blanking the last.
void PostAreaScroll();
// Puts the cursor at the start of the area's first row.
void PostAreaHome();
