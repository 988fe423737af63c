// The text console: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL into a cell grid.
//
// Every call is recorded and counted by kind, and the console keeps a count of
// the bytes a PC-ANSI serial terminal would send for each call, since that is
// what the firmware's own serial console emits for the same calls and the
// count approximates what a slow serial line carries. The model:
//
//   OutputString       one byte per character: printable ASCII as itself;
//                      box-drawing, block, triangle and arrow characters as
//                      their single code-page-437 byte; CR, LF and BS as
//                      themselves; other characters as one byte (a PC-ANSI
//                      terminal cannot show them and sends a substitute);
//                      the WIDE_CHAR/NARROW_CHAR marks send nothing
//   SetCursorPosition  ESC [ row ; col H   with 1-based decimal numbers
//                      (e.g. 0,0 -> "\x1b[1;1H", 6 bytes; 79,24 -> 8 bytes)
//   SetAttribute       ESC [ b ; 3f ; 4g m  (b: 0 normal, 1 bright; f, g the
//                      colour digits) = 10 bytes; nothing when the attribute
//                      is already current
//   ClearScreen        ESC [ 2 J then ESC [ 1 ; 1 H = 10 bytes
//   SetMode            as ClearScreen (the mode switch itself sends nothing)
//   Reset              attribute to 0x07 (SetAttribute bytes) + ClearScreen
//   EnableCursor       ESC [ ? 25 h / l = 6 bytes
//   QueryMode, TestString  nothing
//
// Glyphs: characters in the East Asian wide ranges (and characters after a
// WIDE_CHAR mark) take two cells; the right cell is marked as its second half.
// Writing past the last column wraps; a line feed or wrap on the last row
// scrolls the grid up, as on firmware consoles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uefi/protocol/SimpleTextOut.h"

namespace host {

class HostPlatform;

class TextConsole {
 public:
  struct Cell {
    char16_t ch = u' ';
    uint8_t attribute = 0x07;
    bool wideRight = false;  // right half of a two-cell glyph
  };
  enum CallKind {
    kReset,
    kOutputString,
    kTestString,
    kQueryMode,
    kSetMode,
    kSetAttribute,
    kClearScreen,
    kSetCursorPosition,
    kEnableCursor,
    kCallKinds
  };
  struct Call {
    CallKind kind;
    std::u16string text;  // OutputString/TestString
    UINTN a = 0, b = 0;   // mode, attribute, column/row, visible
    EFI_STATUS status = EFI_SUCCESS;
    uint64_t bytes = 0;  // serial bytes this call sends
  };

  TextConsole(HostPlatform& platform, std::vector<std::pair<UINTN, UINTN>> modes, int initialMode);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &protocol_.api; }

  // ---- protocol operations --------------------------------------------------
  EFI_STATUS Reset(bool extended);
  EFI_STATUS OutputString(const CHAR16* text);
  EFI_STATUS TestString(const CHAR16* text);
  EFI_STATUS QueryMode(UINTN mode, UINTN* columns, UINTN* rows);
  EFI_STATUS SetMode(UINTN mode);
  EFI_STATUS SetAttribute(UINTN attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN column, UINTN row);
  EFI_STATUS EnableCursor(bool visible);

  // ---- test API -------------------------------------------------------------
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  const Cell& At(int column, int row) const { return grid_[row * columns_ + column]; }
  uint8_t AttributeAt(int column, int row) const { return At(column, row).attribute; }
  // One row as UTF-8 (a wide glyph counts once), trailing spaces kept.
  std::string Row(int row) const;
  // The whole screen, rows joined with '\n', trailing spaces of rows removed.
  std::string Text() const;
  // Position (column, row) of the first occurrence of `utf8` on screen.
  std::optional<std::pair<int, int>> Find(std::string_view utf8) const;
  bool Contains(std::string_view utf8) const { return Find(utf8).has_value(); }
  // Attributes of a row as one hex digit pair per cell, e.g. "1f1f1f70..."
  std::string RowAttributes(int row) const;

  uint64_t CallCount(CallKind kind) const { return counts_[kind]; }
  uint64_t SerialBytes() const { return bytes_; }
  const std::vector<Call>& Log() const { return log_; }
  void ResetCounters();
  // Serial bytes one string would cost in OutputString (the model above).
  static uint64_t SerialBytesOf(std::u16string_view text);
  static bool IsWide(char16_t c);

  // Modes a test takes away answer EFI_UNSUPPORTED in QueryMode/SetMode.
  void SetModeAvailable(UINTN mode, bool available);
  // Bumped by every change of a cell, the cursor or the mode.
  uint64_t Generation() const { return generation_; }
  bool CursorVisible() const { return mode_.CursorVisible != 0; }
  int CursorColumn() const { return mode_.CursorColumn; }
  int CursorRow() const { return mode_.CursorRow; }

 private:
  struct Wrapper {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL api;
    TextConsole* self;
  };
  void Record(Call call);
  void Clear();
  void Scroll();
  void NewLine();

  HostPlatform& platform_;
  Wrapper protocol_{};
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  std::vector<std::pair<UINTN, UINTN>> modes_;
  std::vector<bool> available_;
  int columns_ = 80, rows_ = 25;
  std::vector<Cell> grid_;
  uint64_t counts_[kCallKinds] = {};
  uint64_t bytes_ = 0;
  std::vector<Call> log_;
  uint64_t generation_ = 0;
};

}  // namespace host
