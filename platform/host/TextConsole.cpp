/*
 * Implements the simple text output protocol as an in-memory grid of cells that tests can read
 * back as text, attributes or positions. Each EFIAPI entry point finds the TextConsole behind its
 * protocol pointer and calls the member of the same name. That member updates the grid or the
 * cursor and mode in mode_, then passes a Call to Record, which bumps the per-kind count, adds the
 * modelled serial bytes and appends to the log. The grid holds columns_ × rows_ cells in row-major
 * order and is rebuilt by Clear whenever the mode changes.
 */
#include "platform/host/TextConsole.h"

#include "platform/host/Platform.h"

namespace host {
namespace {

// Works only for pointers obtained from Protocol(): api sits at offset zero of protocol_, and the
// constructor sets the back pointer right after it. This local struct must keep the same layout as
// the class's private Wrapper.
TextConsole& Self(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p) {
  // The protocol is the first member of a struct that also points back here.
  struct Wrapper {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL api;
    TextConsole* self;
  };
  return *reinterpret_cast<Wrapper*>(p)->self;
}

EFI_STATUS EFIAPI ConReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p, BOOLEAN e) {
  return Self(p).Reset(e);
}
EFI_STATUS EFIAPI ConOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p, const CHAR16* s) {
  return Self(p).OutputString(s);
}
EFI_STATUS EFIAPI ConTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p, const CHAR16* s) {
  return Self(p).TestString(s);
}
EFI_STATUS EFIAPI ConQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p, UINTN m, UINTN* c, UINTN* r) {
  return Self(p).QueryMode(m, c, r);
}
EFI_STATUS EFIAPI ConSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p, UINTN m) {
  return Self(p).SetMode(m);
}
EFI_STATUS EFIAPI ConSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p, UINTN a) {
  return Self(p).SetAttribute(a);
}
EFI_STATUS EFIAPI ConClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p) {
  return Self(p).ClearScreen();
}
EFI_STATUS EFIAPI ConSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p, UINTN c, UINTN r) {
  return Self(p).SetCursorPosition(c, r);
}
EFI_STATUS EFIAPI ConEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p, BOOLEAN v) {
  return Self(p).EnableCursor(v);
}

// Counts decimal digits, with 0 giving 1; for example, 80 and 25 both give 2.
int Digits(UINTN n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// Serial byte counts of the header's fixed escape sequences: a colour change, a clear followed by
// a cursor home, and a cursor show or hide.
constexpr uint64_t kAttributeBytes = 10;
constexpr uint64_t kClearBytes = 10;
constexpr uint64_t kCursorEnableBytes = 6;

// Control characters below 0x20, lone surrogate halves and 0xFFFF fail this test; OutputString
// draws '?' for them and returns a warning.
bool Printable(char16_t c) {
  return c >= 0x20 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFF;
}

// Encodes one UTF-16 unit as one to three bytes. For example, U+00E9 becomes 0xC3 (0xC0 | 0xE9 >>
// 6), then 0xA9 (0x80 | 0xE9 & 0x3F).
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

}  // namespace

bool TextConsole::IsWide(char16_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

TextConsole::TextConsole(HostPlatform& platform, std::vector<std::pair<UINTN, UINTN>> modes, int initialMode)
    : platform_(platform), modes_(std::move(modes)) {
  // An empty mode list falls back to a single 80×25 mode, so modes_[0] always exists and MaxMode
  // is at least 1.
  if (modes_.empty()) modes_ = {{80, 25}};
  available_.assign(modes_.size(), true);
  protocol_.self = this;
  auto& api = protocol_.api;
  api.Reset = ConReset;
  api.OutputString = ConOutputString;
  api.TestString = ConTestString;
  api.QueryMode = ConQueryMode;
  api.SetMode = ConSetMode;
  api.SetAttribute = ConSetAttribute;
  api.ClearScreen = ConClearScreen;
  api.SetCursorPosition = ConSetCursorPosition;
  api.EnableCursor = ConEnableCursor;
  api.Mode = &mode_;
  mode_.MaxMode = INT32(modes_.size());
  mode_.Attribute = 0x07;
  mode_.CursorVisible = TRUE;
  // An initial mode outside the list falls back to mode 0 instead of failing; initialMode 3 with
  // two modes gives 0.
  int m = initialMode >= 0 && size_t(initialMode) < modes_.size() ? initialMode : 0;
  mode_.Mode = m;
  columns_ = int(modes_[m].first);
  rows_ = int(modes_[m].second);
  // Clear sizes the grid from columns_ and rows_ and fills it with the current attribute, so it
  // must come after both are set and after Attribute is set to 0x07.
  Clear();
}

void TextConsole::Record(Call call) {
  counts_[call.kind]++;
  bytes_ += call.bytes;
  log_.push_back(std::move(call));
}

void TextConsole::ResetCounters() {
  for (auto& c : counts_) c = 0;
  bytes_ = 0;
  log_.clear();
}

// Every cell takes the current attribute, so a clear after SetAttribute(0x1F) paints the whole
// screen 0x1F.
void TextConsole::Clear() {
  grid_.assign(size_t(columns_) * rows_, Cell{u' ', uint8_t(mode_.Attribute), false});
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  ++generation_;
}

// The top row's contents are lost and the cursor row stays put, so writing continues on the blank
// last row.
void TextConsole::Scroll() {
  for (int r = 1; r < rows_; ++r)
    for (int c = 0; c < columns_; ++c) grid_[(r - 1) * columns_ + c] = grid_[r * columns_ + c];
  for (int c = 0; c < columns_; ++c) grid_[(rows_ - 1) * columns_ + c] = Cell{u' ', uint8_t(mode_.Attribute), false};
}

void TextConsole::NewLine() {
  if (mode_.CursorRow == rows_ - 1)
    Scroll();
  else
    ++mode_.CursorRow;
}

// Stops at the first NUL and counts CR, LF and BS as one byte each; u"A\r\n" gives 3.
uint64_t TextConsole::SerialBytesOf(std::u16string_view text) {
  uint64_t n = 0;
  for (char16_t c : text) {
    if (c == 0) break;
    if (c == WIDE_CHAR || c == NARROW_CHAR) continue;
    ++n;
  }
  return n;
}

// Attribute bytes are counted only when the attribute was not already 0x07: from 0x1F the call
// costs 10 + 10 = 20 bytes, from 0x07 only 10.
EFI_STATUS TextConsole::Reset(bool extended) {
  uint64_t bytes = (mode_.Attribute == 0x07 ? 0 : kAttributeBytes) + kClearBytes;
  mode_.Attribute = 0x07;
  Clear();
  mode_.CursorVisible = TRUE;
  Record({kReset, {}, extended, 0, EFI_SUCCESS, bytes});
  return EFI_SUCCESS;
}

EFI_STATUS TextConsole::OutputString(const CHAR16* text) {
  if (text == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "OutputString with a null string");
  std::u16string s;
  for (const CHAR16* p = text; *p; ++p) s += *p;
  EFI_STATUS status = EFI_SUCCESS;
  // WIDE_CHAR makes glyphs two cells wide until NARROW_CHAR or the end of this call; the mode does
  // not carry over to the next OutputString.
  bool wideMode = false;
  for (char16_t c : s) {
    switch (c) {
      case u'\r':
        mode_.CursorColumn = 0;
        continue;
      case u'\n':
        NewLine();
        continue;
      case u'\b':
        if (mode_.CursorColumn > 0) --mode_.CursorColumn;
        continue;
      case WIDE_CHAR:
        wideMode = true;
        continue;
      case NARROW_CHAR:
        wideMode = false;
        continue;
      default:
        break;
    }
    // An unprintable character still takes a cell, and the warning stays the call's status even
    // when later characters are fine.
    char16_t glyph = c;
    if (!Printable(c)) {
      status = EFI_WARN_UNKNOWN_GLYPH;
      glyph = u'?';
    }
    int width = (wideMode || IsWide(c)) ? 2 : 1;
    if (width > columns_) width = 1;
    // A glyph that does not fit the rest of the row wraps first. On 80 columns with the cursor at
    // 79, a two-cell glyph starts at column 0 of the next row, and column 79 keeps what it had.
    if (mode_.CursorColumn + width > columns_) {
      mode_.CursorColumn = 0;
      NewLine();
    }
    int row = mode_.CursorRow, col = mode_.CursorColumn;
    // Overwriting half of a wide glyph leaves the other half blank.
    Cell& target = grid_[row * columns_ + col];
    if (target.wideRight && col > 0) grid_[row * columns_ + col - 1].ch = u' ';
    if (col + width < columns_ && grid_[row * columns_ + col + width].wideRight)
      grid_[row * columns_ + col + width] = Cell{u' ', grid_[row * columns_ + col + width].attribute, false};
    target = Cell{glyph, uint8_t(mode_.Attribute), false};
    if (width == 2) grid_[row * columns_ + col + 1] = Cell{u' ', uint8_t(mode_.Attribute), true};
    mode_.CursorColumn += width;
    // Filling the last column wraps at once, so the cursor never rests at column columns_; on the
    // last row this scrolls.
    if (mode_.CursorColumn >= columns_) {
      mode_.CursorColumn = 0;
      NewLine();
    }
  }
  ++generation_;
  Record({kOutputString, s, 0, 0, status, SerialBytesOf(s)});
  return status;
}

// Leaves the screen unchanged and returns EFI_UNSUPPORTED when any character is neither printable
// nor one of the controls and marks that OutputString handles.
EFI_STATUS TextConsole::TestString(const CHAR16* text) {
  if (text == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "TestString with a null string");
  std::u16string s;
  EFI_STATUS status = EFI_SUCCESS;
  for (const CHAR16* p = text; *p; ++p) {
    s += *p;
    if (!Printable(*p) && *p != u'\r' && *p != u'\n' && *p != u'\b' && *p != WIDE_CHAR && *p != NARROW_CHAR)
      status = EFI_UNSUPPORTED;
  }
  Record({kTestString, s, 0, 0, status, 0});
  return status;
}

EFI_STATUS TextConsole::QueryMode(UINTN mode, UINTN* columns, UINTN* rows) {
  EFI_STATUS status = EFI_SUCCESS;
  if (!columns || !rows)
    status = platform_.Reject(EFI_INVALID_PARAMETER, "QueryMode with null Columns or Rows");
  else if (mode >= modes_.size())
    status = EFI_UNSUPPORTED;
  else if (!available_[mode])
    status = EFI_UNSUPPORTED;
  else {
    *columns = modes_[mode].first;
    *rows = modes_[mode].second;
  }
  Record({kQueryMode, {}, mode, 0, status, 0});
  return status;
}

// A successful switch resizes and clears the grid at the ClearScreen byte cost; an unknown or
// unavailable mode leaves the screen as it was.
EFI_STATUS TextConsole::SetMode(UINTN mode) {
  if (mode >= modes_.size() || !available_[mode]) {
    Record({kSetMode, {}, mode, 0, EFI_UNSUPPORTED, 0});
    return EFI_UNSUPPORTED;
  }
  mode_.Mode = INT32(mode);
  columns_ = int(modes_[mode].first);
  rows_ = int(modes_[mode].second);
  Clear();
  Record({kSetMode, {}, mode, 0, EFI_SUCCESS, kClearBytes});
  return EFI_SUCCESS;
}

EFI_STATUS TextConsole::SetAttribute(UINTN attribute) {
  if (attribute > 0x7F) {
    Record({kSetAttribute, {}, attribute, 0, EFI_UNSUPPORTED, 0});
    return EFI_UNSUPPORTED;
  }
  // Setting the current attribute again is free: SetAttribute(0x07) on a fresh console counts 0
  // bytes.
  uint64_t bytes = INT32(attribute) == mode_.Attribute ? 0 : kAttributeBytes;
  mode_.Attribute = INT32(attribute);
  Record({kSetAttribute, {}, attribute, 0, EFI_SUCCESS, bytes});
  return EFI_SUCCESS;
}

EFI_STATUS TextConsole::ClearScreen() {
  Clear();
  Record({kClearScreen, {}, 0, 0, EFI_SUCCESS, kClearBytes});
  return EFI_SUCCESS;
}

EFI_STATUS TextConsole::SetCursorPosition(UINTN column, UINTN row) {
  if (column >= UINTN(columns_) || row >= UINTN(rows_)) {
    Record({kSetCursorPosition, {}, column, row, EFI_UNSUPPORTED, 0});
    return EFI_UNSUPPORTED;
  }
  mode_.CursorColumn = INT32(column);
  mode_.CursorRow = INT32(row);
  ++generation_;
  // Bytes of ESC [ row ; col H with one-based numbers: (0,0) gives 4 + 1 + 1 = 6, and column 79,
  // row 24 gives 4 + Digits(25) + Digits(80) = 8.
  Record({kSetCursorPosition, {}, column, row, EFI_SUCCESS, uint64_t(4 + Digits(row + 1) + Digits(column + 1))});
  return EFI_SUCCESS;
}

EFI_STATUS TextConsole::EnableCursor(bool visible) {
  mode_.CursorVisible = visible ? TRUE : FALSE;
  ++generation_;
  Record({kEnableCursor, {}, visible, 0, EFI_SUCCESS, kCursorEnableBytes});
  return EFI_SUCCESS;
}

void TextConsole::SetModeAvailable(UINTN mode, bool available) {
  if (mode < available_.size()) available_[mode] = available;
}

std::string TextConsole::Row(int row) const {
  std::string out;
  if (row < 0 || row >= rows_) return out;
  for (int c = 0; c < columns_; ++c) {
    const Cell& cell = At(c, row);
    if (cell.wideRight) continue;
    AppendUtf8(out, cell.ch);
  }
  return out;
}

std::string TextConsole::Text() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    std::string line = Row(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    if (r + 1 < rows_) out += '\n';
  }
  return out;
}

// columnOfByte maps each UTF-8 byte of the row to its cell, turning a byte offset back into a
// column. In the row "é1", é fills bytes 0 and 1 at column 0, so a match of "1" at byte 2 maps to
// column 1. Matches never span rows.
std::optional<std::pair<int, int>> TextConsole::Find(std::string_view utf8) const {
  for (int r = 0; r < rows_; ++r) {
    std::string line;
    std::vector<int> columnOfByte;
    for (int c = 0; c < columns_; ++c) {
      const Cell& cell = At(c, r);
      if (cell.wideRight) continue;
      size_t before = line.size();
      AppendUtf8(line, cell.ch);
      columnOfByte.insert(columnOfByte.end(), line.size() - before, c);
    }
    size_t pos = line.find(utf8);
    if (pos != std::string::npos) return std::make_pair(columnOfByte[pos], r);
  }
  return std::nullopt;
}

std::string TextConsole::RowAttributes(int row) const {
  static const char* digits = "0123456789abcdef";
  std::string out;
  if (row < 0 || row >= rows_) return out;
  for (int c = 0; c < columns_; ++c) {
    uint8_t a = At(c, row).attribute;
    out += digits[a >> 4];
    out += digits[a & 15];
  }
  return out;
}

}  // namespace host
