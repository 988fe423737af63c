/*
 * Renders the console's cell grid as ANSI output and keeps in drawn_ a copy of what was last sent.
 * Only the cells that differ from that copy are written. The cursor is moved only when the next
 * changed cell is not where the previous write left it, and the colour is changed only when the
 * attribute differs. The status line sits on the row below the grid and is rewritten only when its
 * text changes.
 */
#include "platform/host/sim/TerminalScreen.h"

namespace host::sim {
namespace {

// EFI colour numbers (blue = 1, red = 4 ...) to ANSI colour numbers (red = 1, blue = 4 ...).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Encodes one, two or three bytes: U+00E9 gives C3 A9.
void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Terminal positions count from 1, so column 0, row 0 gives ESC[1;1H.
void MoveTo(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

// Bits 0-2 hold the foreground, bit 3 selects bright and bits 4-6 hold the background: 0x1F gives
// ESC[0;97;44m.
std::string AnsiAttribute(uint8_t attribute) {
  int fg = attribute & 7, bg = (attribute >> 4) & 7;
  bool bright = attribute & 8;
  return "\x1b[0;" + std::to_string((bright ? 90 : 30) + kAnsiColour[fg]) + ";" + std::to_string(40 + kAnsiColour[bg]) +
         "m";
}

void TerminalScreen::Draw(const TextConsole& console, const std::string& status, std::string& out) {
  int columns = console.Columns(), rows = console.Rows();
  // After a resize or Invalidate, every cell is reset to attribute 0xFF, so each cell with another
  // attribute counts as changed, and the screen and the status line are drawn afresh.
  if (columns != columns_ || rows != rows_ || drawn_.empty()) {
    columns_ = columns;
    rows_ = rows;
    drawn_.assign(size_t(columns) * rows, Cell{});
    status_.clear();
    out += "\x1b[0m\x1b[2J";
  }
  // The cursor stays hidden while cells are written and reappears at the end only when the console
  // shows it.
  out += "\x1b[?25l";
  int cursorColumn = -1, cursorRow = -1;
  // -1 matches no attribute, so the first cell written always emits its colour.
  int attribute = -1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const auto& cell = console.At(c, r);
      // The right half of a wide character is skipped, because the character on its left covers
      // it.
      if (cell.wideRight) continue;
      Cell now{cell.ch, cell.attribute};
      Cell& before = drawn_[size_t(r) * columns + c];
      if (now == before) continue;
      before = now;
      if (cursorRow != r || cursorColumn != c) MoveTo(out, c, r);
      if (attribute != cell.attribute) {
        out += AnsiAttribute(cell.attribute);
        attribute = cell.attribute;
      }
      // Control characters are drawn as spaces so that they do not act on the terminal.
      AppendUtf8(out, cell.ch < 0x20 ? u' ' : cell.ch);
      cursorRow = r;
      // The terminal cursor moves one or two columns on, so a changed neighbour to the right needs
      // no move.
      cursorColumn = c + (TextConsole::IsWide(cell.ch) ? 2 : 1);
    }
  if (status != status_) {
    status_ = status;
    // Row `rows` lies just below the grid; ESC[K clears whatever was left at the end of the line.
    MoveTo(out, 0, rows);
    out += "\x1b[0;7m" + status + "\x1b[0m\x1b[K";
  }
  out += "\x1b[0m";
  if (console.CursorVisible()) {
    MoveTo(out, console.CursorColumn(), console.CursorRow());
    out += "\x1b[?25h";
  }
}

}  // namespace host::sim
