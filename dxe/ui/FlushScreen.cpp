// Copies the working image to the text console where it differs from the
// shadow. Firmware text output is slow (and on a serial console every call
// costs bytes on the line), so the flush writes runs of cells that share an
// attribute, trims long runs to their changed part, and sets the attribute or
// the cursor only when they are not already right.
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/ScreenBuffer.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

// Runs of more cells than this are compared with the shadow and trimmed;
// shorter ones cost less to write whole than to skip parts of.
constexpr UINTN kShortRun = 10;
constexpr UINTN kNoAttribute = ~UINTN(0);
constexpr UINTN kUnknownCursor = ~UINTN(0);

struct Writer {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out;
  UINTN columns;
  // The console's cursor moves from the last column to the next row, as the
  // linear index does; else output ending at a row's end leaves it unknown.
  bool wraps;
  UINTN attribute = kNoAttribute;  // last set during this flush
  UINTN cursor = kUnknownCursor;   // cell index where output continues
  bool cursorHidden = false;

  void HideCursor() {
    if (cursorHidden) return;
    out->EnableCursor(out, FALSE);
    cursorHidden = true;
  }
  void SetAttribute(UINT8 value) {
    if (attribute == value) return;
    out->SetAttribute(out, value);
    attribute = value;
  }
  void MoveTo(UINTN cell) {
    if (cursor == cell) return;
    out->SetCursorPosition(out, cell % columns + Screen.OriginColumn, cell / columns + Screen.OriginRow);
    cursor = cell;
  }
  // Text covers the cells from the cursor to End.
  void Write(CHAR16* text, UINTN end) {
    out->OutputString(out, text);
    cursor = wraps || end % columns != 0 ? end : kUnknownCursor;
  }
};

CHAR16 Printable(CHAR16 ch) {
  return ch == 0 ? u' ' : ch;
}

// Rows written cell by cell, for when no line buffer can be had.
void FlushCellByCell(Writer& writer, UINTN first, UINTN end) {
  const ScreenBuffer& buffer = *Screen.Buffer;
  writer.HideCursor();
  writer.MoveTo(first);
  UINTN previous = kNoAttribute;
  for (UINTN cell = first; cell < end;) {
    CHAR16 text[2] = {Printable(buffer.Characters[cell]), 0};
    UINTN cells = IsWideGlyph(text[0]) ? 2 : 1;
    if (cell + cells > end) break;  // past the rows flushed, or into the bottom-right cell
    if (buffer.Attributes[cell] != previous) {
      previous = buffer.Attributes[cell];
      writer.SetAttribute(UINT8(previous));
    }
    writer.MoveTo(cell);
    writer.Write(text, cell + cells);
    cell += cells;
  }
}

bool RowChanged(UINTN first, UINTN count) {
  const ScreenBuffer& buffer = *Screen.Buffer;
  const ScreenBuffer& shadow = *Screen.Shadow;
  return __builtin_memcmp(&buffer.Attributes[first], &shadow.Attributes[first], count) != 0 ||
         __builtin_memcmp(&buffer.Characters[first], &shadow.Characters[first], count * sizeof(CHAR16)) != 0;
}

// One row, cells first .. end - 1, in runs of one attribute.
void FlushRow(Writer& writer, CHAR16* line, UINTN first, UINTN end) {
  const ScreenBuffer& buffer = *Screen.Buffer;
  const ScreenBuffer& shadow = *Screen.Shadow;
  // Cell index of each character of the run, one past the last.
  UINT16 cellOf[kLargeScreenColumns + 1];

  for (UINTN cell = first; cell < end;) {
    const UINT8 attribute = buffer.Attributes[cell];
    const UINTN runStart = cell;
    UINTN length = 0;
    while (cell < end && buffer.Attributes[cell] == attribute && length < kLargeScreenColumns) {
      CHAR16 ch = Printable(buffer.Characters[cell]);
      UINTN glyphCells = IsWideGlyph(ch) ? 2 : 1;
      // A wide glyph in the last cell before End would be written past it
      // (into the next row, or into the bottom-right cell, which scrolls the
      // console): it is left out.
      if (cell + glyphCells > end) {
        cell = end;
        break;
      }
      cellOf[length] = UINT16(cell);
      line[length++] = ch;
      cell += glyphCells;
    }
    const UINTN runEnd = cell < end ? cell : end;
    cellOf[length] = UINT16(runEnd);

    UINTN from = 0, to = length;  // characters of the run to write
    const UINTN cells = runEnd - runStart;
    if (cells <= kShortRun) {
      // An unchanged short run is written only where that is the cheapest
      // way on: when the output already stands at its start in its
      // attribute. Otherwise the attribute change (or the cursor move) it
      // would take costs more than moving past it.
      if ((writer.attribute != attribute || writer.cursor != runStart) &&
          __builtin_memcmp(&buffer.Attributes[runStart], &shadow.Attributes[runStart], cells) == 0 &&
          __builtin_memcmp(&buffer.Characters[runStart], &shadow.Characters[runStart], cells * sizeof(CHAR16)) == 0)
        continue;
    } else {
      // Trimmed to the span of cells whose character or attribute changed.
      UINTN firstDiff = length, lastDiff = 0;
      for (UINTN i = 0; i < length; ++i) {
        UINTN at = cellOf[i];
        if (buffer.Characters[at] == shadow.Characters[at] && buffer.Attributes[at] == shadow.Attributes[at]) continue;
        if (firstDiff == length) firstDiff = i;
        lastDiff = i;
      }
      if (firstDiff == length) continue;  // unchanged, or only cells hidden under wide glyphs differ
      if (cellOf[firstDiff] - runStart > kShortRun) from = firstDiff;
      // The cut falls after the whole last changed glyph (both cells of a
      // wide one).
      if (runEnd - cellOf[lastDiff + 1] > kShortRun) to = lastDiff + 1;
    }
    if (to == from) continue;
    line[to] = 0;
    writer.HideCursor();
    writer.SetAttribute(attribute);
    writer.MoveTo(cellOf[from]);
    writer.Write(&line[from], cellOf[to]);
  }
}

}  // namespace

void FlushRows(UINT16 FirstRow, UINT16 LastRow) {
  if (FirstRow == kNoDirtyRow || LastRow == kNoDirtyRow) return;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
  if (out == nullptr || Screen.Buffer == nullptr || Screen.Shadow == nullptr) return;
  if (FirstRow > LastRow) {
    UINT16 swap = FirstRow;
    FirstRow = LastRow;
    LastRow = swap;
  }
  if (FirstRow >= Screen.ScreenRows) return;
  if (LastRow >= Screen.ScreenRows) LastRow = UINT16(Screen.ScreenRows - 1);

  const UINTN columns = Screen.ScreenColumns;
  // Writing the bottom-right cell would scroll the console: it never is.
  const UINTN lastCell = UINTN(Screen.ScreenRows) * columns - 1;
  // A console wider than the screen (or in a mode changed behind the
  // screen's back) does not wrap where a screen row ends.
  const bool wraps = out->Mode != nullptr && out->Mode->Mode == Screen.ConsoleMode &&
                     Screen.ConsoleColumns == columns && !Screen.PartOfConsole;
  Writer writer{out, columns, wraps};

  PoolPtr<CHAR16> line(static_cast<CHAR16*>(AllocPool((columns + 1) * sizeof(CHAR16))));
  if (!line) {
    UINTN end = (UINTN(LastRow) + 1) * columns;
    FlushCellByCell(writer, UINTN(FirstRow) * columns, end < lastCell ? end : lastCell);
  } else {
    for (UINTN row = FirstRow; row <= LastRow; ++row) {
      UINTN first = row * columns;
      if (!RowChanged(first, columns)) continue;
      UINTN end = first + columns < lastCell ? first + columns : lastCell;
      FlushRow(writer, line.get(), first, end);
    }
  }

  UINTN first = UINTN(FirstRow) * columns, count = (UINTN(LastRow) - FirstRow + 1) * columns;
  __builtin_memcpy(&Screen.Shadow->Attributes[first], &Screen.Buffer->Attributes[first], count);
  __builtin_memcpy(&Screen.Shadow->Characters[first], &Screen.Buffer->Characters[first], count * sizeof(CHAR16));
}

void FlushScreen() {
  FlushRows(Screen.DirtyFirstRow, Screen.DirtyLastRow);
  Screen.DirtyFirstRow = kNoDirtyRow;
  Screen.DirtyLastRow = kNoDirtyRow;
}
