// HII package formats (UEFI 2.x chapter 33 "HII Overview" and 34.3 "Package
// Lists and Package Definitions"): package lists, package headers, string,
// font, simple font, form, device-path and GUID packages.
//
// Packages live in byte streams with no alignment guarantee: every layout here
// is byte-packed, and readers should copy fields out (memcpy) rather than
// dereference multi-byte fields of a package in place.
#pragma once

#include "uefi/Base.h"

using EFI_HII_HANDLE = void*;
using EFI_STRING = CHAR16*;
using EFI_STRING_ID = UINT16;
using EFI_IMAGE_ID = UINT16;
using EFI_ANIMATION_ID = UINT16;
using EFI_DEFAULT_ID = UINT16;
using EFI_FONT_HANDLE = void*;

#pragma pack(push, 1)

// A package list: this header, then packages, the last one of type END.
// PackageLength covers the header and every package.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);
static_assert(offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength) == 16);

// Every package starts with a 24-bit length (covering the whole package,
// header included) and an 8-bit type, little-endian in four bytes. Kept as
// bytes instead of bit fields so the layout does not depend on the compiler.
struct EFI_HII_PACKAGE_HEADER {
  UINT8 LengthBytes[3];
  UINT8 Type;

  constexpr UINT32 Length() const {
    return UINT32(LengthBytes[0]) | (UINT32(LengthBytes[1]) << 8) | (UINT32(LengthBytes[2]) << 16);
  }
  // Lengths above 0xFFFFFF cannot be expressed; the top byte is dropped.
  constexpr void SetLength(UINT32 length) {
    LengthBytes[0] = UINT8(length);
    LengthBytes[1] = UINT8(length >> 8);
    LengthBytes[2] = UINT8(length >> 16);
  }
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);
static_assert(offsetof(EFI_HII_PACKAGE_HEADER, Type) == 3);

inline constexpr UINT32 EFI_HII_PACKAGE_MAX_LENGTH = 0xFFFFFF;

// Package types.
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
inline constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
inline constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
inline constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
inline constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
inline constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
inline constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
inline constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
inline constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

// ---------------------------------------------------------------------------
// GUID package: a vendor-defined package identified by a GUID.
struct EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
  // followed by vendor data
};
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20);

// ---------------------------------------------------------------------------
// Form package: the header is followed by IFR opcodes (uefi/hii/Ifr.h).
struct EFI_HII_FORM_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};
static_assert(sizeof(EFI_HII_FORM_PACKAGE_HDR) == 4);

// ---------------------------------------------------------------------------
// Device path package: the header is followed by a device path that ends
// with an end-of-entire-path node. It names the device the package list
// belongs to.
struct EFI_HII_DEVICE_PATH_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};
static_assert(sizeof(EFI_HII_DEVICE_PATH_PACKAGE_HDR) == 4);
using EFI_HII_DEVICE_PATH_PACKAGE = EFI_HII_DEVICE_PATH_PACKAGE_HDR;

// ---------------------------------------------------------------------------
// Fonts: styles and the font description the string and font protocols use.
using EFI_HII_FONT_STYLE = UINT32;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_NORMAL = 0x00000000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_BOLD = 0x00000001;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_ITALIC = 0x00000002;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_EMBOSS = 0x00010000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_OUTLINE = 0x00020000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_SHADOW = 0x00040000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_UNDERLINE = 0x00080000;
inline constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_DBL_UNDER = 0x00100000;

#pragma pack(pop)

// Font description passed to the string and font protocols (not a package
// layout: natural alignment). FontName is a NUL-terminated UCS-2 name whose
// first character sits at offset 6.
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;  // character cell height in pixels
  CHAR16 FontName[1];
};
static_assert(offsetof(EFI_FONT_INFO, FontSize) == 4);
static_assert(offsetof(EFI_FONT_INFO, FontName) == 6);
static_assert(sizeof(EFI_FONT_INFO) == 8);

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// String package.
//
// HdrSize covers the fixed part below plus the NUL-terminated ASCII RFC 4646
// Language tag that follows it; StringInfoOffset is where the string blocks
// start (from the start of the package).
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;  // string id of the language's own name
  // followed by CHAR8 Language[] (NUL-terminated)

  const CHAR8* Language() const { return reinterpret_cast<const CHAR8*>(this + 1); }
  CHAR8* Language() { return reinterpret_cast<CHAR8*>(this + 1); }
};
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 46);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);

// String block types. String ids count from 1 in block order; every block
// that carries strings advances the id by the number of strings it holds.
inline constexpr UINT8 EFI_HII_SIBT_END = 0x00;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
inline constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
inline constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
inline constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
inline constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
inline constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
inline constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
inline constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
inline constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
inline constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
// Extended block type (BlockType2 of an EXT2 block): font definition.
inline constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};
static_assert(sizeof(EFI_HII_STRING_BLOCK) == 1);

struct EFI_HII_SIBT_END_BLOCK {
  EFI_HII_STRING_BLOCK Header;
};

// One SCSU-compressed string, NUL-terminated.
struct EFI_HII_SIBT_STRING_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  // followed by UINT8 StringText[]
};
static_assert(sizeof(EFI_HII_SIBT_STRING_SCSU_BLOCK) == 1);

struct EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  // followed by UINT8 StringText[]
};
static_assert(sizeof(EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK) == 2);

struct EFI_HII_SIBT_STRINGS_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  // followed by StringCount NUL-terminated SCSU strings
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_SCSU_BLOCK) == 3);

struct EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  // followed by StringCount NUL-terminated SCSU strings
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK) == 4);
static_assert(offsetof(EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK, StringCount) == 2);

// One UCS-2 string, NUL-terminated.
struct EFI_HII_SIBT_STRING_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  // followed by CHAR16 StringText[]
};
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_BLOCK) == 1);

struct EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  // followed by CHAR16 StringText[]
};
static_assert(sizeof(EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK) == 2);

struct EFI_HII_SIBT_STRINGS_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  // followed by StringCount NUL-terminated UCS-2 strings
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_BLOCK) == 3);

struct EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  // followed by StringCount NUL-terminated UCS-2 strings
};
static_assert(sizeof(EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK) == 4);

// The string with this id is the same as the earlier string StringId.
struct EFI_HII_SIBT_DUPLICATE_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  EFI_STRING_ID StringId;
};
static_assert(sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK) == 3);

// SkipCount ids have no string in this language.
struct EFI_HII_SIBT_SKIP1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
};
static_assert(sizeof(EFI_HII_SIBT_SKIP1_BLOCK) == 2);

struct EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
};
static_assert(sizeof(EFI_HII_SIBT_SKIP2_BLOCK) == 3);

// Extended blocks: Length is the size of the whole block, header included.
// Readers skip extended blocks whose BlockType2 they do not know.
struct EFI_HII_SIBT_EXT1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT1_BLOCK) == 3);

struct EFI_HII_SIBT_EXT2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT2_BLOCK) == 4);

struct EFI_HII_SIBT_EXT4_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT4_BLOCK) == 6);

// Font definition: an EXT2 block with BlockType2 = EFI_HII_SIBT_FONT that
// binds FontId (used by the *_FONT string blocks) to a font.
struct EFI_HII_SIBT_FONT_BLOCK {
  EFI_HII_SIBT_EXT2_BLOCK Header;
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  // followed by CHAR16 FontName[] (NUL-terminated)
};
static_assert(sizeof(EFI_HII_SIBT_FONT_BLOCK) == 11);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontStyle) == 7);

// ---------------------------------------------------------------------------
// Simple font package: fixed 8x19 (narrow) and 16x19 (wide) bitmaps.
inline constexpr UINT32 EFI_GLYPH_HEIGHT = 19;
inline constexpr UINT32 EFI_GLYPH_WIDTH = 8;

inline constexpr UINT8 EFI_GLYPH_NON_SPACING = 0x01;
inline constexpr UINT8 EFI_GLYPH_WIDE = 0x02;

struct EFI_HII_SIMPLE_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
  // followed by EFI_NARROW_GLYPH[NumberOfNarrowGlyphs],
  // then EFI_WIDE_GLYPH[NumberOfWideGlyphs]
};
static_assert(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8);

// One row per byte, most significant bit leftmost.
struct EFI_NARROW_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
};
static_assert(sizeof(EFI_NARROW_GLYPH) == 22);

struct EFI_WIDE_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
  UINT8 GlyphCol2[EFI_GLYPH_HEIGHT];
  UINT8 Pad[3];
};
static_assert(sizeof(EFI_WIDE_GLYPH) == 44);
static_assert(offsetof(EFI_WIDE_GLYPH, GlyphCol2) == 22);

// ---------------------------------------------------------------------------
// Font package: proportional bitmap fonts described by glyph blocks.
struct EFI_HII_GLYPH_INFO {
  UINT16 Width;
  UINT16 Height;
  INT16 OffsetX;
  INT16 OffsetY;
  INT16 AdvanceX;
};
static_assert(sizeof(EFI_HII_GLYPH_INFO) == 10);

struct EFI_HII_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;           // fixed part plus FontFamily
  UINT32 GlyphBlockOffset;  // from the start of the package
  EFI_HII_GLYPH_INFO Cell;
  EFI_HII_FONT_STYLE FontStyle;
  // followed by CHAR16 FontFamily[] (NUL-terminated)
};
static_assert(sizeof(EFI_HII_FONT_PACKAGE_HDR) == 26);
static_assert(offsetof(EFI_HII_FONT_PACKAGE_HDR, Cell) == 12);
static_assert(offsetof(EFI_HII_FONT_PACKAGE_HDR, FontStyle) == 22);

// Glyph block types.
inline constexpr UINT8 EFI_HII_GIBT_END = 0x00;
inline constexpr UINT8 EFI_HII_GIBT_GLYPH = 0x10;
inline constexpr UINT8 EFI_HII_GIBT_GLYPHS = 0x11;
inline constexpr UINT8 EFI_HII_GIBT_GLYPH_DEFAULT = 0x12;
inline constexpr UINT8 EFI_HII_GIBT_GLYPHS_DEFAULT = 0x13;
inline constexpr UINT8 EFI_HII_GIBT_GLYPH_VARIABILITY = 0x14;
inline constexpr UINT8 EFI_HII_GIBT_DUPLICATE = 0x20;
inline constexpr UINT8 EFI_HII_GIBT_SKIP2 = 0x21;
inline constexpr UINT8 EFI_HII_GIBT_SKIP1 = 0x22;
inline constexpr UINT8 EFI_HII_GIBT_DEFAULTS = 0x23;
inline constexpr UINT8 EFI_HII_GIBT_EXT1 = 0x30;
inline constexpr UINT8 EFI_HII_GIBT_EXT2 = 0x31;
inline constexpr UINT8 EFI_HII_GIBT_EXT4 = 0x32;

struct EFI_HII_GLYPH_BLOCK {
  UINT8 BlockType;
};

struct EFI_HII_GIBT_DEFAULTS_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
};
static_assert(sizeof(EFI_HII_GIBT_DEFAULTS_BLOCK) == 11);

// One glyph: Cell, then ((Width + 7) / 8) * Height bytes of bitmap.
struct EFI_HII_GIBT_GLYPH_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
  // followed by UINT8 BitmapData[]
};
static_assert(sizeof(EFI_HII_GIBT_GLYPH_BLOCK) == 11);

struct EFI_HII_GIBT_GLYPHS_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
  UINT16 Count;
  // followed by Count bitmaps of the same size
};
static_assert(sizeof(EFI_HII_GIBT_GLYPHS_BLOCK) == 13);

// One glyph in the default cell (from the last DEFAULTS block).
struct EFI_HII_GIBT_GLYPH_DEFAULT_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  // followed by UINT8 BitmapData[]
};

struct EFI_HII_GIBT_GLYPHS_DEFAULT_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT16 Count;
  // followed by Count bitmaps
};
static_assert(sizeof(EFI_HII_GIBT_GLYPHS_DEFAULT_BLOCK) == 3);

struct EFI_HII_GIBT_DUPLICATE_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  CHAR16 CharValue;
};
static_assert(sizeof(EFI_HII_GIBT_DUPLICATE_BLOCK) == 3);

struct EFI_HII_GIBT_SKIP1_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 SkipCount;
};

struct EFI_HII_GIBT_SKIP2_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT16 SkipCount;
};
static_assert(sizeof(EFI_HII_GIBT_SKIP2_BLOCK) == 3);

struct EFI_HII_GIBT_EXT1_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};

struct EFI_HII_GIBT_EXT2_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};
static_assert(sizeof(EFI_HII_GIBT_EXT2_BLOCK) == 4);

struct EFI_HII_GIBT_EXT4_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};
static_assert(sizeof(EFI_HII_GIBT_EXT4_BLOCK) == 6);

// ---------------------------------------------------------------------------
// Image and keyboard-layout packages: headers only.
struct EFI_HII_IMAGE_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 ImageInfoOffset;
  UINT32 PaletteInfoOffset;
};
static_assert(sizeof(EFI_HII_IMAGE_PACKAGE_HDR) == 12);

struct EFI_HII_KEYBOARD_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 LayoutCount;
  // followed by LayoutCount EFI_HII_KEYBOARD_LAYOUT records
};
static_assert(sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR) == 6);

// One keyboard layout; LayoutLength covers the whole record, descriptors and
// description strings included.
struct EFI_HII_KEYBOARD_LAYOUT {
  UINT16 LayoutLength;
  EFI_GUID Guid;
  UINT32 LayoutDescriptorStringOffset;
  UINT8 DescriptorCount;
  // followed by EFI_KEY_DESCRIPTOR[DescriptorCount] and the description strings
};
static_assert(sizeof(EFI_HII_KEYBOARD_LAYOUT) == 23);

#pragma pack(pop)
