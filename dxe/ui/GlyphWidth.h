// Display width of text as the HII font draws it. Widths are measured once
// per code point and cached.
#pragma once

#include "uefi/Base.h"

// EFI glyphs are 19 pixels high; widths are given in columns x 19.
inline constexpr UINT64 kGlyphHeight = 19;
// HII control characters that switch the glyph width; never drawn.
inline constexpr CHAR16 kNarrowGlyphMark = 0xFFF0;
inline constexpr CHAR16 kWideGlyphMark = 0xFFF1;

// Display width of Text in columns x 19; 0 for a null text.
UINT64 GetStringWidth(const CHAR16* Text);
// The same for the first Count characters (stops at a terminating 0).
UINT64 GetStringWidthN(const CHAR16* Text, UINTN Count);
// True for a glyph two columns wide.
bool IsWideGlyph(CHAR16 Ch);
// Number of leading characters whose accumulated width is at most Columns.
UINT16 FitChars(const CHAR16* Text, UINTN Columns);
