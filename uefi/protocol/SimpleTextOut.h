// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL (UEFI 2.x chapter 12.4).
#pragma once

#include "../Base.h"

// Key that the kProtocolGuid specialization at the end of the file maps the output protocol to.
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Mode numbers run from 0 to MaxMode - 1, and Attribute holds the value built from the constants
// below. The five INT32 plus the one-byte CursorVisible (21 bytes) are padded to 24.
struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24);

// Text attributes: foreground in bits 0-3, background in bits 4-6.
inline constexpr UINTN EFI_BLACK = 0x00;
inline constexpr UINTN EFI_BLUE = 0x01;
inline constexpr UINTN EFI_GREEN = 0x02;
inline constexpr UINTN EFI_CYAN = 0x03;
inline constexpr UINTN EFI_RED = 0x04;
inline constexpr UINTN EFI_MAGENTA = 0x05;
inline constexpr UINTN EFI_BROWN = 0x06;
inline constexpr UINTN EFI_LIGHTGRAY = 0x07;
inline constexpr UINTN EFI_BRIGHT = 0x08;
// EFI_DARKGRAY and EFI_BRIGHT share 0x08 because each light color is its base color with the
// bright bit set. For example, EFI_LIGHTBLUE 0x09 = EFI_BLUE | EFI_BRIGHT, and EFI_YELLOW 0x0e =
// EFI_BROWN | EFI_BRIGHT.
inline constexpr UINTN EFI_DARKGRAY = 0x08;
inline constexpr UINTN EFI_LIGHTBLUE = 0x09;
inline constexpr UINTN EFI_LIGHTGREEN = 0x0a;
inline constexpr UINTN EFI_LIGHTCYAN = 0x0b;
inline constexpr UINTN EFI_LIGHTRED = 0x0c;
inline constexpr UINTN EFI_LIGHTMAGENTA = 0x0d;
inline constexpr UINTN EFI_YELLOW = 0x0e;
inline constexpr UINTN EFI_WHITE = 0x0f;

// These values are already shifted into bits 4-6, so they combine with a foreground by plain OR:
// EFI_WHITE | EFI_BACKGROUND_BLUE = 0x1f.
inline constexpr UINTN EFI_BACKGROUND_BLACK = 0x00;
inline constexpr UINTN EFI_BACKGROUND_BLUE = 0x10;
inline constexpr UINTN EFI_BACKGROUND_GREEN = 0x20;
inline constexpr UINTN EFI_BACKGROUND_CYAN = 0x30;
inline constexpr UINTN EFI_BACKGROUND_RED = 0x40;
inline constexpr UINTN EFI_BACKGROUND_MAGENTA = 0x50;
inline constexpr UINTN EFI_BACKGROUND_BROWN = 0x60;
inline constexpr UINTN EFI_BACKGROUND_LIGHTGRAY = 0x70;

// Expects an unshifted background of 0 to 7: EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE) = 0x0e | 0x10 =
// 0x1e. Passing EFI_BACKGROUND_BLUE instead would give 0x10 << 4 = 0x100, outside the attribute
// bits.
constexpr UINTN EFI_TEXT_ATTR(UINTN foreground, UINTN background) {
  return foreground | (background << 4);
}

// Unicode box-drawing and block characters the console translates for PC-ANSI.
inline constexpr CHAR16 BOXDRAW_HORIZONTAL = 0x2500;
inline constexpr CHAR16 BOXDRAW_VERTICAL = 0x2502;
inline constexpr CHAR16 BOXDRAW_DOWN_RIGHT = 0x250c;
inline constexpr CHAR16 BOXDRAW_DOWN_LEFT = 0x2510;
inline constexpr CHAR16 BOXDRAW_UP_RIGHT = 0x2514;
inline constexpr CHAR16 BOXDRAW_UP_LEFT = 0x2518;
inline constexpr CHAR16 BOXDRAW_VERTICAL_RIGHT = 0x251c;
inline constexpr CHAR16 BOXDRAW_VERTICAL_LEFT = 0x2524;
inline constexpr CHAR16 BOXDRAW_DOWN_HORIZONTAL = 0x252c;
inline constexpr CHAR16 BOXDRAW_UP_HORIZONTAL = 0x2534;
inline constexpr CHAR16 BOXDRAW_VERTICAL_HORIZONTAL = 0x253c;
inline constexpr CHAR16 BOXDRAW_DOUBLE_HORIZONTAL = 0x2550;
inline constexpr CHAR16 BOXDRAW_DOUBLE_VERTICAL = 0x2551;
inline constexpr CHAR16 BOXDRAW_DOUBLE_DOWN_RIGHT = 0x2554;
inline constexpr CHAR16 BOXDRAW_DOUBLE_DOWN_LEFT = 0x2557;
inline constexpr CHAR16 BOXDRAW_DOUBLE_UP_RIGHT = 0x255a;
inline constexpr CHAR16 BOXDRAW_DOUBLE_UP_LEFT = 0x255d;
inline constexpr CHAR16 BLOCKELEMENT_FULL_BLOCK = 0x2588;
inline constexpr CHAR16 BLOCKELEMENT_LIGHT_SHADE = 0x2591;
inline constexpr CHAR16 GEOMETRICSHAPE_UP_TRIANGLE = 0x25b2;
inline constexpr CHAR16 GEOMETRICSHAPE_RIGHT_TRIANGLE = 0x25ba;
inline constexpr CHAR16 GEOMETRICSHAPE_DOWN_TRIANGLE = 0x25bc;
inline constexpr CHAR16 GEOMETRICSHAPE_LEFT_TRIANGLE = 0x25c4;
inline constexpr CHAR16 ARROW_UP = 0x2191;
inline constexpr CHAR16 ARROW_DOWN = 0x2193;

// Marks in a string passed to OutputString that switch glyph width.
inline constexpr CHAR16 WIDE_CHAR = 0xfff1;
// Text after NARROW_CHAR is drawn in normal-width glyphs again after a WIDE_CHAR mark.
inline constexpr CHAR16 NARROW_CHAR = 0xfff0;

// Nine function pointers followed by the Mode pointer make the ten slots the assert checks.
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI* OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
  EFI_STATUS(EFIAPI* TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String);
  // Columns and Rows give the size of ModeNumber, which must be below Mode->MaxMode.
  EFI_STATUS(EFIAPI* QueryMode)
  (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns, UINTN* Rows);
  EFI_STATUS(EFIAPI* SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber);
  EFI_STATUS(EFIAPI* SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
  EFI_STATUS(EFIAPI* ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  // Column and Row are zero-based and must lie within the current mode's size from QueryMode.
  EFI_STATUS(EFIAPI* SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row);
  EFI_STATUS(EFIAPI* EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);
  // Points at state kept by the console, which reflects the results of SetMode, SetAttribute,
  // SetCursorPosition and EnableCursor.
  SIMPLE_TEXT_OUTPUT_MODE* Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 10 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> = &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
