#include "dxe/ui/PostArea.h"

#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

constexpr UINT8 kBlankAttribute = 0x07;

// Lines of the area run from its top row to the screen's last row, in
// columns up to Right - 1. The area's bottom row does not stop printing:
// platforms place fixed lines below it (prompts near the screen's foot), and
// scrolling there would push the messages above away; the area scrolls only
// when a line would fall off the screen.
UINTN Bottom() {
  return Screen.ScreenRows;
}
UINTN Right() {
  PostArea& area = Screen.Post;
  return area.RightEdge < Screen.ScreenColumns ? area.RightEdge : Screen.ScreenColumns;
}

void MoveRows(UINTN from, UINTN to, UINTN count) {
  if (count == 0 || from == to) return;
  const UINTN columns = Screen.ScreenColumns;
  __builtin_memmove(&Screen.Buffer->Attributes[to * columns], &Screen.Buffer->Attributes[from * columns],
                    count * columns);
  __builtin_memmove(&Screen.Buffer->Characters[to * columns], &Screen.Buffer->Characters[from * columns],
                    count * columns * sizeof(CHAR16));
}

}  // namespace

void PostAreaScroll() {
  const UINTN top = Screen.Post.TopRow, bottom = Bottom();
  if (Screen.Buffer == nullptr || top + 1 >= bottom) {
    if (Screen.Buffer != nullptr && top < bottom) ClearRows(UINT16(top), 1, kBlankAttribute);
    return;
  }
  MoveRows(top + 1, top, bottom - top - 1);
  ClearRows(UINT16(bottom - 1), 1, kBlankAttribute);
  MarkDirty(UINT16(top), UINT16(bottom - 1));
}

UINTN DrawMultiLineText(UINTN Column, UINTN Row, const CHAR16* Text, BOOLEAN ConsoleMode, UINTN* EndColumn) {
  UINTN advanced = 0, column = Column, row = Row;
  if (EndColumn != nullptr) *EndColumn = Column;
  if (Text == nullptr || Screen.Buffer == nullptr) return 0;
  const UINTN right = Right(), bottom = Bottom();
  CHAR16 line[kLargeScreenColumns + 1];

  for (const CHAR16* p = Text;;) {
    // One line: up to the next CR or LF.
    const CHAR16* end = p;
    while (*end != 0 && *end != u'\r' && *end != u'\n') ++end;
    if (end != p) {
      if (row >= bottom && ConsoleMode) {
        while (row >= bottom && bottom > Screen.Post.TopRow) {
          PostAreaScroll();
          --row;
        }
      }
      if (row < bottom && column < right) {
        UINTN count = 0;
        while (p + count < end && count < kLargeScreenColumns) {
          line[count] = p[count];
          ++count;
        }
        line[count] = 0;
        line[FitChars(line, right - column)] = 0;
        DrawString(column, row, line, Screen.Post.Attribute);
        MarkDirty(UINT16(row), UINT16(row));
        column += UINTN(GetStringWidth(line) / kGlyphHeight);
      }
    }
    if (*end == 0) break;
    if (end[0] == u'\r' && end[1] != u'\n') {
      column = Screen.Post.LeftColumn;
      p = end + 1;
      continue;
    }
    p = end[0] == u'\r' ? end + 2 : end + 1;
    column = Screen.Post.LeftColumn;
    ++row;
    ++advanced;
  }
  if (EndColumn != nullptr) *EndColumn = column;
  // What was left after scrolling is where the caller continues.
  Screen.Post.CursorRow = UINT16(row);
  return advanced;
}

void PostAreaPrint(const CHAR16* Text, BOOLEAN NewLine) {
  PostArea& area = Screen.Post;
  UINTN column = area.CursorColumn;
  DrawMultiLineText(area.CursorColumn, area.CursorRow, Text, TRUE, &column);
  area.CursorColumn = UINT16(column);
  if (NewLine) {
    // The row below is taken (and the area scrolled) when the next text
    // arrives, so the bottom row is never left empty.
    area.CursorColumn = area.LeftColumn;
    area.CursorRow = UINT16(area.CursorRow + 1);
  }
  if (area.Active) FlushScreen();
}

void PostAreaHome() {
  Screen.Post.CursorColumn = Screen.Post.LeftColumn;
  Screen.Post.CursorRow = Screen.Post.TopRow;
}

void PostAreaSetTop(UINT16 Row) {
  PostArea& area = Screen.Post;
  const UINTN oldTop = area.TopRow, bottom = Bottom();
  if (Screen.Buffer != nullptr && Row < bottom) {
    // Rows printed so far: from the old top to the cursor's row, that one
    // included when text stands on it.
    UINTN used = 0;
    if (area.CursorRow >= oldTop) {
      used = area.CursorRow - oldTop + (area.CursorColumn > area.LeftColumn ? 1 : 0);
      if (oldTop + used > bottom) used = bottom - oldTop;
    }
    // When they do not all fit below the new top, the oldest ones go.
    UINTN keep = used < bottom - Row ? used : bottom - Row;
    UINTN from = oldTop + used - keep;
    MoveRows(from, Row, keep);
    UINTN firstTouched = oldTop < Row ? oldTop : Row;
    UINTN lastTouched = oldTop + used > Row + keep ? oldTop + used : Row + keep;
    if (firstTouched < Row) ClearRows(UINT16(firstTouched), UINT16(Row - firstTouched), kBlankAttribute);
    if (Row + keep < lastTouched) ClearRows(UINT16(Row + keep), UINT16(lastTouched - Row - keep), kBlankAttribute);
    if (lastTouched > firstTouched) MarkDirty(UINT16(firstTouched), UINT16(lastTouched - 1));
    // The cursor keeps its place relative to the lines.
    UINTN cursorRow = area.CursorRow >= oldTop ? Row + (area.CursorRow - oldTop) - (used - keep) : Row;
    area.CursorRow = UINT16(cursorRow);
    if (area.CursorRow < Row) area.CursorRow = Row;
  }
  area.TopRow = Row;
  area.Active = TRUE;
  FlushScreen();
}
