// Built-in glyphs of the host platform's system font: a 5x7 design for the
// printable ASCII range, drawn at double height into the 8x19 cells of the
// UEFI simple font so that text rendered on the host is legible in screen
// captures. The font covers the same narrow characters as the reference
// firmware's console font (the rest of them drawn as a small block);
// characters outside it have no glyph.
#pragma once

#include <array>

#include "uefi/Base.h"
#include "uefi/hii/Packages.h"

namespace hosthii {

struct Glyph {
  UINT8 width = EFI_GLYPH_WIDTH;  // 8 (narrow) or 16 (wide) pixels
  // One byte per row, most significant bit leftmost; right holds columns 8-15
  // of a wide glyph.
  std::array<UINT8, EFI_GLYPH_HEIGHT> left{};
  std::array<UINT8, EFI_GLYPH_HEIGHT> right{};
};

// Pixel rows from the top of a cell to the baseline of the built-in font.
inline constexpr UINTN kBuiltinBaseline = 16;

// East Asian wide and full-width characters take two cells (16 pixels).
bool IsWideCharacter(CHAR16 c);

// Whether the built-in (console) font has a glyph for c.
bool InConsoleFont(CHAR16 c);

// The built-in glyph of c; false when the built-in font has none.
bool BuiltinGlyph(CHAR16 c, Glyph& out);

// The outline box shown for characters no font has.
Glyph BoxGlyph(bool wide);

}  // namespace hosthii
