// EFI_HII_FONT_PROTOCOL (UEFI 2.x chapter 34.1 "Font Protocol"): glyphs and
// rendering of strings into bitmaps.
#pragma once

#include "uefi/Base.h"
#include "uefi/hii/Packages.h"
#include "uefi/protocol/GraphicsOutput.h"

inline constexpr EFI_GUID EFI_HII_FONT_PROTOCOL_GUID = {
    0xe9ca4775, 0x8657, 0x47fc, {0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24}};

using EFI_HII_OUT_FLAGS = UINT32;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP = 0x00000001;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_WRAP = 0x00000002;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_Y = 0x00000004;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_X = 0x00000008;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_TRANSPARENT = 0x00000010;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_IGNORE_IF_NO_GLYPH = 0x00000020;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_IGNORE_LINE_BREAK = 0x00000040;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_DIRECT_TO_SCREEN = 0x00000080;

// Which parts of EFI_FONT_DISPLAY_INFO to ignore (SYS_*: use the system
// default instead) or to relax (ANY_*, RESIZE, RESTYLE) when matching fonts.
using EFI_FONT_INFO_MASK = UINT32;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FONT = 0x00000001;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_SIZE = 0x00000002;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_STYLE = 0x00000004;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FORE_COLOR = 0x00000010;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_BACK_COLOR = 0x00000020;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESIZE = 0x00001000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESTYLE = 0x00002000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_FONT = 0x00010000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_SIZE = 0x00020000;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_STYLE = 0x00040000;

struct EFI_FONT_DISPLAY_INFO {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  EFI_FONT_INFO FontInfo;  // variable length: FontInfo.FontName runs on
};
static_assert(offsetof(EFI_FONT_DISPLAY_INFO, FontInfoMask) == 8);
static_assert(offsetof(EFI_FONT_DISPLAY_INFO, FontInfo) == 12);
static_assert(sizeof(EFI_FONT_DISPLAY_INFO) == 20);

// Destination of rendering: a caller- or callee-allocated bitmap of
// Width x Height pixels, or (with EFI_HII_OUT_FLAG_DIRECT_TO_SCREEN) a
// graphics output protocol.
struct EFI_IMAGE_OUTPUT {
  UINT16 Width;
  UINT16 Height;
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* Screen;
  } Image;
};
static_assert(offsetof(EFI_IMAGE_OUTPUT, Image) == sizeof(void*));

// One rendered line: characters StartIndex..EndIndex of the string.
struct EFI_HII_ROW_INFO {
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
};
static_assert(sizeof(EFI_HII_ROW_INFO) == 5 * sizeof(UINTN));

struct EFI_HII_FONT_PROTOCOL {
  // *Blt null: the callee allocates the EFI_IMAGE_OUTPUT and, separately, its
  // bitmap from pool; the caller frees both. Otherwise the text is drawn into
  // the caller's image at (BltX, BltY). RowInfoArray (pool, caller frees) and
  // ColumnInfoArray (one entry per character) are optional.
  EFI_STATUS(EFIAPI* StringToImage)
  (const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags, const CHAR16* String,
   const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY,
   EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize, UINTN* ColumnInfoArray);
  EFI_STATUS(EFIAPI* StringIdToImage)
  (const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
   const CHAR8* Language, const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY,
   EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize, UINTN* ColumnInfoArray);
  // *Blt receives a pool EFI_IMAGE_OUTPUT (Bitmap allocated separately); the
  // caller frees both. EFI_WARN_UNKNOWN_GLYPH when the replacement glyph was used.
  EFI_STATUS(EFIAPI* GetGlyph)
  (const EFI_HII_FONT_PROTOCOL* This, CHAR16 Char, const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt,
   UINTN* Baseline);
  EFI_STATUS(EFIAPI* GetFontInfo)
  (const EFI_HII_FONT_PROTOCOL* This, EFI_FONT_HANDLE* FontHandle, const EFI_FONT_DISPLAY_INFO* StringInfoIn,
   EFI_FONT_DISPLAY_INFO** StringInfoOut, const CHAR16* String);
};
static_assert(sizeof(EFI_HII_FONT_PROTOCOL) == 4 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_HII_FONT_PROTOCOL> = &EFI_HII_FONT_PROTOCOL_GUID;
