#include "dxe/ui/Drawing.h"

#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/ScreenBuffer.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

UINTN Cell(UINTN column, UINTN row) {
  return row * Screen.ScreenColumns + column;
}

// Offers rows First .. Last (those on the screen) to the next flush.
void MarkDrawn(UINTN first, UINTN last) {
  if (first >= Screen.ScreenRows || last < first) return;
  if (last >= Screen.ScreenRows) last = Screen.ScreenRows - 1;
  MarkDirty(UINT16(first), UINT16(last));
}

void SetChar(UINTN cell, CHAR16 ch) {
  if (Screen.Buffer != nullptr && cell < kScreenCells) Screen.Buffer->Characters[cell] = ch;
}

UINTN Length(const CHAR16* text) {
  UINTN n = 0;
  while (text[n] != 0) ++n;
  return n;
}

struct FrameGlyphs {
  CHAR16 topLeft, top, topRight;
};

void DrawFrameWith(UINTN column, UINTN row, UINTN width, UINTN height, const FrameGlyphs& glyphs) {
  if (height == 0 || width < 2 || Screen.Buffer == nullptr) return;
  const UINTN bottom = row + height - 1, right = column + width - 1;
  MarkDrawn(row, bottom);
  for (UINTN x = column; x <= right; ++x) {
    bool left = x == column, last = x == right;
    SetChar(Cell(x, row), left ? glyphs.topLeft : last ? glyphs.topRight : glyphs.top);
    // One row high, the bottom row is the top row and is drawn over it.
    SetChar(Cell(x, bottom), left ? BOXDRAW_UP_RIGHT : last ? BOXDRAW_UP_LEFT : BOXDRAW_HORIZONTAL);
  }
  for (UINTN y = row + 1; y < bottom; ++y) {
    SetChar(Cell(column, y), BOXDRAW_VERTICAL);
    SetChar(Cell(right, y), BOXDRAW_VERTICAL);
  }
}

}  // namespace

void DrawString(UINTN Column, UINTN Row, const CHAR16* Text, UINT8 Attribute) {
  if (Screen.Buffer == nullptr || Row >= Screen.ScreenRows || Text == nullptr || Text[0] == 0) return;
  UINT64 width = GetStringWidth(Text) / kGlyphHeight;
  if (width == 0) return;
  UINTN cell = Cell(Column, Row);
  // A text running past the right edge continues on the next rows.
  MarkDrawn(Row, (cell + width - 1) / Screen.ScreenColumns);
  if (Attribute != 0)
    for (UINTN i = cell; i < cell + width && i < kScreenCells; ++i) Screen.Buffer->Attributes[i] = Attribute;
  for (UINTN i = 0; Text[i] != 0 && cell < kScreenCells; ++i) {
    CHAR16 ch = Text[i];
    if (ch == kNarrowGlyphMark || ch == kWideGlyphMark) continue;
    Screen.Buffer->Characters[cell] = ch;
    cell += IsWideGlyph(ch) ? 2 : 1;
  }
}

void DrawAlignedString(UINTN Left, UINTN Right, UINTN Row, UINT8 Align, CHAR16* Text, UINT8 Attribute) {
  if (Text == nullptr) return;
  UINT64 width = GetStringWidth(Text) / kGlyphHeight;
  UINTN start = Left;
  if (Align == AlignRight) {
    if (width < Right && Right - width >= Left) start = UINTN(Right - width);
  } else if (Align == AlignCentre) {
    if (Right > Left && width < Right - Left) {
      start = Left + UINTN(Right - width - Left) / 2;
    } else {
      UINTN keep = Right > Left ? Right - Left : 0;
      if (Length(Text) > keep) Text[keep] = 0;
    }
  }
  DrawString(start, Row, Text, Attribute);
}

void PutGlyph(UINTN CellIndex, CHAR16 Ch) {
  if (Screen.Buffer == nullptr || CellIndex >= kScreenCells) return;
  Screen.Buffer->Characters[CellIndex] = Ch;
  Screen.Buffer->Attributes[CellIndex] = 0x0F;
  MarkDrawn(CellIndex / Screen.ScreenColumns, CellIndex / Screen.ScreenColumns);
}

void PutCell(UINTN Column, UINTN Row, CHAR16 Ch, UINT8 Attribute) {
  if (Screen.Buffer == nullptr || Row >= Screen.ScreenRows || Column >= Screen.ScreenColumns) return;
  UINTN cell = Cell(Column, Row);
  Screen.Buffer->Characters[cell] = Ch;
  if (Attribute != 0) Screen.Buffer->Attributes[cell] = Attribute;
  MarkDrawn(Row, Row);
}

void FillRect(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute) {
  if (Screen.Buffer == nullptr || Screen.Shadow == nullptr) return;
  const UINTN rows = Screen.ScreenRows, columns = Screen.ScreenColumns;
  // The last row is filled like any other (the flush never writes the
  // bottom-right cell, so the console cannot scroll); the last column is
  // left alone, which the page layouts count on.
  if (Row >= rows || Column >= columns - 1) return;
  if (Row + Height > rows) Height = rows - Row;
  if (Column + Width > columns - 1) Width = columns - Column - 1;
  if (Height != 0) MarkDrawn(Row, Row + Height - 1);
  for (UINTN y = Row; y < Row + Height; ++y) {
    UINTN first = Cell(Column, y);
    for (UINTN i = first; i < first + Width; ++i) {
      Screen.Buffer->Characters[i] = u' ';
      Screen.Buffer->Attributes[i] = Attribute;
    }
    // A wide glyph just left of the rectangle would keep its right half
    // under it: the whole glyph goes. The shadow tells what the console
    // shows; the working image what the next flush will show.
    if (Width != 0 && Column > 0 &&
        (IsWideGlyph(Screen.Shadow->Characters[first - 1]) || IsWideGlyph(Screen.Buffer->Characters[first - 1])))
      Screen.Buffer->Characters[first - 1] = u' ';
  }
}

void DrawFrame(UINTN Column, UINTN Row, UINTN Width, UINTN Height) {
  DrawFrameWith(Column, Row, Width, Height, {BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT});
}

void DrawSeparator(UINTN Column, UINTN Row, UINTN Width) {
  if (Width == 0) return;
  PutCell(Column, Row, BOXDRAW_VERTICAL_RIGHT, 0);
  for (UINTN c = 1; c + 1 < Width; ++c) PutCell(Column + c, Row, BOXDRAW_HORIZONTAL, 0);
  PutCell(Column + Width - 1, Row, BOXDRAW_VERTICAL_LEFT, 0);
}

void DrawWindow(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute, BOOLEAN Border, BOOLEAN Shadow) {
  if (Shadow) FillRect(Column + 2, Row + 1, Width, Height, 0);
  FillRect(Column, Row, Width, Height, Attribute);
  if (Border && Width != 0) DrawFrame(Column, Row, Width, Height);
}

void DrawDoubleTopFrame(UINTN Column, UINTN Row, UINTN Width, UINTN Height) {
  if (Width == 0 || Height == 0) return;
  // U+2552, U+2550, U+2555: double horizontal, single vertical corners.
  DrawFrameWith(Column, Row, Width, Height, {0x2552, BOXDRAW_DOUBLE_HORIZONTAL, 0x2555});
}

void DrawDoubleTopWindow(UINTN Column, UINTN Row, UINTN Width, UINTN Height, UINT8 Attribute, BOOLEAN Border) {
  FillRect(Column, Row, Width, Height, Attribute);
  if (Border) DrawDoubleTopFrame(Column, Row, Width, Height);
}

void DrawCentredTitle(UINTN PopupWidth, CHAR16* Text, UINTN Row) {
  if (Text == nullptr) return;
  // The two spaces around the title count against the popup's width.
  Text[FitChars(Text, PopupWidth > 2 ? PopupWidth - 2 : 0)] = 0;
  UINTN length = Length(Text);
  PoolPtr<CHAR16> title(static_cast<CHAR16*>(AllocPool((length + 3) * sizeof(CHAR16))));
  if (!title) return;
  title[0] = u' ';
  for (UINTN i = 0; i < length; ++i) title[i + 1] = Text[i];
  title[length + 1] = u' ';
  title[length + 2] = 0;
  DrawAlignedString(0, Screen.ScreenColumns, Row, AlignCentre, title.get(), 0);
}

CHAR16* WrapText(const CHAR16* Text, UINTN Width, UINTN* LineCount) {
  if (LineCount != nullptr) *LineCount = 0;
  if (Text == nullptr) return nullptr;
  UINTN length = Length(Text);
  // Every line adds at most one LF; a hard cut of at least one character per
  // line bounds the number of lines by the number of characters.
  PoolPtr<CHAR16> copy(static_cast<CHAR16*>(AllocPool((length + 1) * sizeof(CHAR16))));
  PoolPtr<CHAR16> out(static_cast<CHAR16*>(AllocPool((2 * length + 1) * sizeof(CHAR16))));
  if (!copy || !out) return nullptr;
  UINTN n = 0;
  for (UINTN i = 0; i < length; ++i)
    if (Text[i] != u'\r') copy[n++] = Text[i];
  copy[n] = 0;

  UINTN written = 0, lines = 0;
  auto emit = [&](const CHAR16* from, UINTN count) {
    for (UINTN i = 0; i < count; ++i) out[written++] = from[i];
    out[written++] = u'\n';
    ++lines;
  };
  CHAR16* paragraph = copy.get();
  while (*paragraph != 0) {
    CHAR16* end = paragraph;
    while (*end != 0 && *end != u'\n') ++end;
    const bool lastParagraph = *end == 0;
    *end = 0;  // the paragraph is a string of its own while it is cut
    bool cut = false;
    while (GetStringWidth(paragraph) / kGlyphHeight > Width) {
      UINTN fit = FitChars(paragraph, Width);
      UINTN space = fit;
      while (space > 0 && paragraph[space] != u' ') --space;
      if (space > 0) {
        emit(paragraph, space);
        paragraph += space + 1;
      } else {
        if (fit == 0) fit = 1;  // a glyph wider than the line still moves on
        emit(paragraph, fit);
        paragraph += fit;
      }
      cut = true;
    }
    // A break on the paragraph's last space leaves nothing behind it.
    if (!cut || *paragraph != 0) emit(paragraph, Length(paragraph));
    if (lastParagraph) break;
    paragraph = end + 1;
  }
  out[written] = 0;
  if (LineCount != nullptr) *LineCount = lines;
  return out.release();
}

void DrawWrappedText(UINTN Column, UINTN Row, UINTN Width, UINTN MaxLines, const CHAR16* Text, UINT8 Attribute) {
  UINTN lines = 0;
  PoolPtr<CHAR16> wrapped(WrapText(Text, Width, &lines));
  if (!wrapped) return;
  CHAR16* line = wrapped.get();
  for (UINTN drawn = 0; drawn < MaxLines && *line != 0; ++drawn) {
    CHAR16* end = line;
    while (*end != 0 && *end != u'\n') ++end;
    bool last = *end == 0;
    *end = 0;
    DrawString(Column, Row + drawn, line, Attribute);
    if (last) break;
    line = end + 1;
  }
}
