// EFI_HII_FONT_PROTOCOL of the host platform: one system font of 8x19 cells
// (16x19 for East Asian wide characters), taken from the simple font packages
// in the database and, for the rest of printable ASCII, from the built-in
// glyphs.
#include <algorithm>
#include <cstring>

#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/HiiState.h"

namespace hosthii {
namespace {

// Upper bound on string length in characters (65536); a longer string is refused, never truncated.
constexpr size_t kMaxText = 1 << 16;
// All bits set. It marks the entries of the columns array for characters that were not drawn.
constexpr UINTN kNotDrawn = ~UINTN(0);
constexpr char16_t kSystemFontName[] = u"System";
// Used whenever no display info is given, or when its mask asks for the system colour.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kDefaultForeground = {0xFF, 0xFF, 0xFF, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kDefaultBackground = {0x00, 0x00, 0x00, 0};
// Size of the image StringToImage allocates when the caller passes none.
constexpr UINT16 kNullImageWidth = 800;
constexpr UINT16 kNullImageHeight = 600;

// Reads a little-endian 16-bit field byte by byte, so the package bytes need no particular
// alignment.
UINT16 Read16(const UINT8* p) {
  return UINT16(p[0] | p[1] << 8);
}

struct Colors {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL fg = kDefaultForeground;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL bg = kDefaultBackground;
};

// A set SYS_FORE_COLOR or SYS_BACK_COLOR bit keeps the default colour. A clear bit takes the
// caller's colour, so a caller who wants its own colours must leave those bits clear.
Colors ColorsOf(const EFI_FONT_DISPLAY_INFO* info) {
  Colors c;
  if (info) {
    if (!(info->FontInfoMask & EFI_FONT_INFO_SYS_FORE_COLOR)) c.fg = info->ForegroundColor;
    if (!(info->FontInfoMask & EFI_FONT_INFO_SYS_BACK_COLOR)) c.bg = info->BackgroundColor;
  }
  return c;
}

// LF, CR, and the Unicode line and paragraph separators all end a row.
bool IsLineBreak(CHAR16 c) {
  return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// Draws g with its top-left corner at (x, y) into a width x height bitmap,
// clipping at the bitmap's edges.
void Paint(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* bitmap, INT64 width, INT64 height, INT64 x, INT64 y, const Glyph& g,
           const Colors& colors, bool transparent) {
  for (INT64 r = 0; r < INT64(EFI_GLYPH_HEIGHT); ++r) {
    INT64 py = y + r;
    if (py < 0 || py >= height) continue;
    for (INT64 col = 0; col < g.width; ++col) {
      INT64 px = x + col;
      if (px < 0 || px >= width) continue;
      // Columns 0–7 come from the left byte and 8–15 from the right byte, with the most
      // significant bit leftmost. For example, column 9 reads bit 7 - 1 = 6 of the right byte.
      UINT8 bits = col < 8 ? g.left[size_t(r)] : g.right[size_t(r)];
      bool on = (bits >> (7 - col % 8)) & 1;
      // In transparent mode an unset pixel leaves whatever the bitmap already holds; otherwise it
      // is painted with the background colour.
      if (!on && transparent) continue;
      bitmap[py * width + px] = on ? colors.fg : colors.bg;
    }
  }
}

// Each thunk maps the protocol pointer back to its HiiState and forwards the call; an unknown
// pointer yields EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI FontStringToImage(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS flags, const CHAR16* text,
                                    const EFI_FONT_DISPLAY_INFO* info, EFI_IMAGE_OUTPUT** blt, UINTN x, UINTN y,
                                    EFI_HII_ROW_INFO** rows, UINTN* rowCount, UINTN* columns) {
  HiiState* s = HiiState::From(This);
  return s ? s->StringToImage(flags, text, info, blt, x, y, rows, rowCount, columns) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI FontStringIdToImage(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS flags, EFI_HII_HANDLE list,
                                      EFI_STRING_ID id, const CHAR8* language, const EFI_FONT_DISPLAY_INFO* info,
                                      EFI_IMAGE_OUTPUT** blt, UINTN x, UINTN y, EFI_HII_ROW_INFO** rows,
                                      UINTN* rowCount, UINTN* columns) {
  HiiState* s = HiiState::From(This);
  return s ? s->StringIdToImage(flags, list, id, language, info, blt, x, y, rows, rowCount, columns)
           : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI FontGetGlyph(const EFI_HII_FONT_PROTOCOL* This, CHAR16 c, const EFI_FONT_DISPLAY_INFO* info,
                               EFI_IMAGE_OUTPUT** blt, UINTN* baseline) {
  HiiState* s = HiiState::From(This);
  return s ? s->GetGlyph(c, info, blt, baseline) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI FontGetFontInfo(const EFI_HII_FONT_PROTOCOL* This, EFI_FONT_HANDLE* handle,
                                  const EFI_FONT_DISPLAY_INFO* in, EFI_FONT_DISPLAY_INFO** out, const CHAR16* text) {
  HiiState* s = HiiState::From(This);
  return s ? s->GetFontInfo(handle, in, out, text) : EFI_INVALID_PARAMETER;
}

}  // namespace

// The initializer order must follow the field order of EFI_HII_FONT_PROTOCOL.
EFI_HII_FONT_PROTOCOL MakeFontProtocol() {
  return EFI_HII_FONT_PROTOCOL{FontStringToImage, FontStringIdToImage, FontGetGlyph, FontGetFontInfo};
}

// Packages are searched in list order and the first match wins, so a glyph in a simple font
// package overrides the built-in one. Offsets 4 and 6 are the narrow and wide glyph counts that
// follow the 4-byte package header. Wide glyphs are stored after the narrow ones, which is why the
// pointer is not reset between the two loops.
bool HiiState::FindGlyph(CHAR16 c, Glyph& g) const {
  for (const auto& list : lists) {
    for (const Package& p : list->packages) {
      if (p.Type() != EFI_HII_PACKAGE_SIMPLE_FONTS) continue;
      const UINT8* b = p.bytes.data();
      size_t narrow = Read16(b + 4), wide = Read16(b + 6);
      const UINT8* glyph = b + sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR);
      for (size_t i = 0; i < narrow; ++i, glyph += sizeof(EFI_NARROW_GLYPH)) {
        // Each glyph record begins with the character it draws.
        if (Read16(glyph) != c) continue;
        g = Glyph{};
        g.width = EFI_GLYPH_WIDTH;
        std::memcpy(g.left.data(), glyph + offsetof(EFI_NARROW_GLYPH, GlyphCol1), EFI_GLYPH_HEIGHT);
        return true;
      }
      for (size_t i = 0; i < wide; ++i, glyph += sizeof(EFI_WIDE_GLYPH)) {
        if (Read16(glyph) != c) continue;
        g = Glyph{};
        g.width = 2 * EFI_GLYPH_WIDTH;
        std::memcpy(g.left.data(), glyph + offsetof(EFI_WIDE_GLYPH, GlyphCol1), EFI_GLYPH_HEIGHT);
        std::memcpy(g.right.data(), glyph + offsetof(EFI_WIDE_GLYPH, GlyphCol2), EFI_GLYPH_HEIGHT);
        return true;
      }
    }
  }
  // If no package has the glyph, the built-in glyphs are tried. After that, g gets a box of the
  // right width but false is returned, so callers can still measure the character.
  if (BuiltinGlyph(c, g)) return true;
  g = BoxGlyph(IsWideCharacter(c));
  return false;
}

EFI_STATUS HiiState::GetGlyph(CHAR16 c, const EFI_FONT_DISPLAY_INFO* info, EFI_IMAGE_OUTPUT** blt, UINTN* baseline) {
  // *blt must be null, because a new image is allocated and handed back through it.
  if (!blt || *blt) return EFI_INVALID_PARAMETER;
  Glyph g;
  // As on the reference firmware: a character no font has gets a warning and
  // no image at all (not a replacement glyph).
  if (!FindGlyph(c, g)) return EFI_WARN_UNKNOWN_GLYPH;
  auto* image = static_cast<EFI_IMAGE_OUTPUT*>(Allocate(sizeof(EFI_IMAGE_OUTPUT)));
  auto* bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(
      Allocate(size_t(g.width) * EFI_GLYPH_HEIGHT * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  // If either allocation fails, both are released and *blt is left untouched.
  if (!image || !bitmap) {
    Free(image);
    Free(bitmap);
    return EFI_OUT_OF_RESOURCES;
  }
  image->Width = g.width;
  image->Height = EFI_GLYPH_HEIGHT;
  image->Image.Bitmap = bitmap;
  // Painted opaque into a glyph-sized bitmap, for example 8 x 19 = 152 pixels for a narrow glyph.
  Paint(bitmap, g.width, EFI_GLYPH_HEIGHT, 0, 0, g, ColorsOf(info), false);
  *blt = image;
  // The reference firmware reports 0 for the glyphs of its system font.
  if (baseline) *baseline = 0;
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::StringToImage(EFI_HII_OUT_FLAGS flags, const CHAR16* text, const EFI_FONT_DISPLAY_INFO* info,
                                   EFI_IMAGE_OUTPUT** blt, UINTN bltX, UINTN bltY, EFI_HII_ROW_INFO** rowInfo,
                                   UINTN* rowCount, UINTN* columns) {
  if (!text || !blt) return EFI_INVALID_PARAMETER;
  if (rowInfo && !rowCount) return EFI_INVALID_PARAMETER;
  bool clip = flags & EFI_HII_OUT_FLAG_CLIP;
  bool wrap = flags & EFI_HII_OUT_FLAG_WRAP;
  bool cleanX = flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_X;
  bool cleanY = flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_Y;
  bool direct = flags & EFI_HII_OUT_FLAG_DIRECT_TO_SCREEN;
  bool transparent = flags & EFI_HII_OUT_FLAG_TRANSPARENT;
  // The clean flags only refine clipping, and wrapping cannot be combined with a clean X edge.
  if ((cleanX && !clip) || (cleanY && !clip) || (wrap && cleanX)) return EFI_INVALID_PARAMETER;
  // Direct drawing needs the caller's image to carry a screen to blit to.
  if (direct && (!*blt || !(*blt)->Image.Screen)) return EFI_INVALID_PARAMETER;
  size_t length = BoundedStrLen(text, kMaxText + 1);
  if (length > kMaxText) return EFI_INVALID_PARAMETER;
  Colors colors = ColorsOf(info);
  // Without a destination the firmware draws on a canvas of its own, which
  // has nothing under it to show through.
  if (!*blt && transparent) return EFI_INVALID_PARAMETER;
  // A character no font has fails the whole string unless the caller lets it
  // be left out.
  if (!(flags & EFI_HII_OUT_FLAG_IGNORE_IF_NO_GLYPH)) {
    // The 0xFFF0 and 0xFFF1 width switches and the line breaks need no glyph, so they are exempt
    // from this check.
    for (size_t i = 0; i < length; ++i) {
      Glyph g;
      if (!IsLineBreak(text[i]) && text[i] != 0xFFF0 && text[i] != 0xFFF1 && !FindGlyph(text[i], g))
        return EFI_INVALID_PARAMETER;
    }
  }

  // Lay the characters out: position of each drawn glyph, line by line.
  struct Placed {
    size_t index;
    Glyph glyph;
    INT64 x, y;
  };
  // placed holds the glyphs to paint, column holds one x per character (or kNotDrawn), and lines
  // collects one row record per row.
  std::vector<Placed> placed;
  std::vector<UINTN> column(length, kNotDrawn);
  std::vector<EFI_HII_ROW_INFO> lines;

  INT64 areaW = 0, areaH = 0;          // target size
  EFI_IMAGE_OUTPUT* canvas = nullptr;  // the image allocated here, when *blt is null
  // The new canvas is filled with the background colour, and the origin is forced to (0, 0) on it.
  if (!*blt) {
    // The reference firmware's canvas has a fixed size, whatever the text's.
    canvas = static_cast<EFI_IMAGE_OUTPUT*>(Allocate(sizeof(EFI_IMAGE_OUTPUT)));
    size_t pixels = size_t(kNullImageWidth) * kNullImageHeight;
    auto* bitmap =
        static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Allocate(pixels * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
    if (!canvas || !bitmap) {
      Free(canvas);
      Free(bitmap);
      return EFI_OUT_OF_RESOURCES;
    }
    for (size_t i = 0; i < pixels; ++i) bitmap[i] = colors.bg;
    canvas->Width = kNullImageWidth;
    canvas->Height = kNullImageHeight;
    canvas->Image.Bitmap = bitmap;
    areaW = kNullImageWidth;
    areaH = kNullImageHeight;
    bltX = bltY = 0;
  } else {
    if (direct) {
      auto* gop = (*blt)->Image.Screen;
      // The target size comes from the current video mode, so a screen without mode information
      // cannot be measured.
      if (!gop->Mode || !gop->Mode->Info) return EFI_INVALID_PARAMETER;
      areaW = gop->Mode->Info->HorizontalResolution;
      areaH = gop->Mode->Info->VerticalResolution;
    } else {
      if (!(*blt)->Image.Bitmap) return EFI_INVALID_PARAMETER;
      areaW = (*blt)->Width;
      areaH = (*blt)->Height;
    }
  }
  // Clamping the origin to 2^30 keeps the signed arithmetic below far from overflow as glyph
  // widths are added.
  const INT64 originX = INT64(std::min<UINTN>(bltX, 1u << 30));
  INT64 x = originX;
  INT64 y = INT64(std::min<UINTN>(bltY, 1u << 30));
  size_t lineStart = 0;
  bool lineBlocked = false;  // a character did not fit: the rest of the line is dropped
  // A row spans lineStart to endIndex inclusive, and its width is the distance advanced. For
  // example, three narrow glyphs from originX 10 leave x at 34, giving a LineWidth of 24. Glyphs
  // that were laid out but not drawn still count.
  auto endLine = [&](size_t endIndex) {
    EFI_HII_ROW_INFO row{};
    row.StartIndex = lineStart;
    row.EndIndex = endIndex;
    row.LineHeight = EFI_GLYPH_HEIGHT;
    row.LineWidth = UINTN(x - originX);
    row.BaselineOffset = kBuiltinBaseline;
    lines.push_back(row);
  };
  for (size_t i = 0; i < length; ++i) {
    CHAR16 c = text[i];
    if (IsLineBreak(c)) {
      if (flags & EFI_HII_OUT_FLAG_IGNORE_LINE_BREAK) continue;
      // For CR LF the index moves onto the LF, so the row's EndIndex is the LF and the next row
      // starts after it.
      if (c == u'\r' && i + 1 < length && text[i + 1] == u'\n') ++i;  // CR LF is one break
      endLine(i);
      lineStart = i + 1;
      x = originX;
      y += EFI_GLYPH_HEIGHT;
      lineBlocked = false;
      continue;
    }
    if (c == 0xFFF0 || c == 0xFFF1) continue;  // narrow/wide switches: no glyph of their own
    Glyph g;
    // When the ignore flag is clear, the earlier check has already rejected missing glyphs. So a
    // glyph that is not found here is always skipped.
    if (!FindGlyph(c, g) && (flags & EFI_HII_OUT_FLAG_IGNORE_IF_NO_GLYPH)) continue;
    {
      // A row wraps only if it already has a glyph, so an over-wide glyph at the start of a row
      // stays there instead of wrapping forever. For example, with areaW 20 and x 16, a narrow
      // glyph reaches 24 and moves to a new row.
      if (x + g.width > areaW && wrap && x > originX) {
        endLine(i - 1);
        lineStart = i;
        x = originX;
        y += EFI_GLYPH_HEIGHT;
        lineBlocked = false;
      }
      // A glyph that lies partly outside the area is drawn only when clipping is on and the
      // matching clean flag is off.
      bool fitsX = x + g.width <= areaW;
      bool fitsY = y + INT64(EFI_GLYPH_HEIGHT) <= areaH;
      bool visibleX = x < areaW, visibleY = y < areaH;
      bool draw = !lineBlocked && visibleX && visibleY;
      if (draw && !fitsX) draw = clip && !cleanX;
      if (draw && !fitsY) draw = clip && !cleanY;
      // Without wrapping, the first glyph that overflows the right edge and is not drawn blocks
      // the rest of its row until the next line break.
      if (!draw && !fitsX && !wrap) lineBlocked = true;
      if (draw) {
        placed.push_back({i, g, x, y});
        column[i] = UINTN(x);
      }
    }
    // x advances even for glyphs that were not drawn, so later positions and LineWidth account for
    // them.
    x += g.width;
  }
  // The last row is always recorded; empty text gives one row with StartIndex and EndIndex 0.
  endLine(length == 0 ? 0 : length - 1);

  EFI_IMAGE_OUTPUT* image = canvas ? canvas : *blt;
  if (canvas) {
    // The canvas is never transparent (that was refused earlier), so it is painted opaque.
    for (const Placed& p : placed) Paint(canvas->Image.Bitmap, areaW, areaH, p.x, p.y, p.glyph, colors, false);
  } else if (!direct) {
    for (const Placed& p : placed) Paint(image->Image.Bitmap, areaW, areaH, p.x, p.y, p.glyph, colors, transparent);
  } else if (!placed.empty()) {
    // Draw through the screen's Blt: read the covered rectangle, draw into it,
    // write it back (reading first keeps the background under transparent text).
    INT64 left = areaW, top = areaH, right = 0, bottom = 0;
    // The bounding box of all placed glyphs is trimmed to the screen size, so a single Blt covers
    // them.
    for (const Placed& p : placed) {
      left = std::min(left, p.x);
      top = std::min(top, p.y);
      right = std::max<INT64>(right, std::min<INT64>(areaW, p.x + p.glyph.width));
      bottom = std::max<INT64>(bottom, std::min<INT64>(areaH, p.y + EFI_GLYPH_HEIGHT));
    }
    INT64 w = right - left, h = bottom - top;
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(size_t(w * h));
    auto* gop = image->Image.Screen;
    // Only transparent text needs the current screen contents; the opaque path writes the buffer
    // without reading it first.
    if (transparent) {
      EFI_STATUS st =
          gop->Blt(gop, buffer.data(), EfiBltVideoToBltBuffer, UINTN(left), UINTN(top), 0, 0, UINTN(w), UINTN(h), 0);
      if (EFI_ERROR(st)) return st;
    }
    for (const Placed& p : placed) Paint(buffer.data(), w, h, p.x - left, p.y - top, p.glyph, colors, transparent);
    EFI_STATUS st =
        gop->Blt(gop, buffer.data(), EfiBltBufferToVideo, 0, 0, UINTN(left), UINTN(top), UINTN(w), UINTN(h), 0);
    if (EFI_ERROR(st)) return st;
  }

  // The row array is allocated for the caller. On failure, only a canvas allocated here is
  // released; a caller's image stays as it is.
  if (rowInfo) {
    auto* out = static_cast<EFI_HII_ROW_INFO*>(Allocate(lines.size() * sizeof(EFI_HII_ROW_INFO)));
    if (!out) {
      if (canvas) {
        Free(canvas->Image.Bitmap);
        Free(canvas);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(out, lines.data(), lines.size() * sizeof(EFI_HII_ROW_INFO));
    *rowInfo = out;
    *rowCount = lines.size();
  } else if (rowCount) {
    *rowCount = lines.size();
  }
  // The caller's columns buffer must hold one entry per character of text.
  if (columns && length) std::memcpy(columns, column.data(), length * sizeof(UINTN));
  *blt = image;
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::StringIdToImage(EFI_HII_OUT_FLAGS flags, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                                     const CHAR8* language, const EFI_FONT_DISPLAY_INFO* info, EFI_IMAGE_OUTPUT** blt,
                                     UINTN x, UINTN y, EFI_HII_ROW_INFO** rows, UINTN* rowCount, UINTN* columns) {
  // A null blt is refused before the string lookup is done.
  if (!blt) return EFI_INVALID_PARAMETER;
  std::u16string text;
  // Lookup errors are passed through unchanged.
  EFI_STATUS st = LookupString(handle, language, id, text);
  if (EFI_ERROR(st)) return st;
  return StringToImage(flags, text.c_str(), info, blt, x, y, rows, rowCount, columns);
}

EFI_STATUS HiiState::GetFontInfo(EFI_FONT_HANDLE* fontHandle, const EFI_FONT_DISPLAY_INFO* in,
                                 EFI_FONT_DISPLAY_INFO** out, const CHAR16* text) {
  // One system font: a search that already returned it finds nothing more.
  if (fontHandle && *fontHandle) return EFI_NOT_FOUND;
  if (in) {
    EFI_FONT_INFO_MASK m = in->FontInfoMask;
    // Any of these bits means that attribute is not compared against the system font.
    bool anyName = m & (EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_ANY_FONT);
    bool anySize = m & (EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_ANY_SIZE | EFI_FONT_INFO_RESIZE);
    bool anyStyle = m & (EFI_FONT_INFO_SYS_STYLE | EFI_FONT_INFO_ANY_STYLE | EFI_FONT_INFO_RESTYLE);
    if (!anyName) {
      const CHAR16* name = in->FontInfo.FontName;
      // The requested name is read for at most 64 characters and must equal the system font's name
      // exactly.
      size_t n = BoundedStrLen(name, 64);
      if (std::u16string_view(name, n) != std::u16string_view(kSystemFontName)) return EFI_NOT_FOUND;
    }
    // The only size available is the glyph height, 19.
    if (!anySize && in->FontInfo.FontSize != EFI_GLYPH_HEIGHT) return EFI_NOT_FOUND;
    if (!anyStyle && in->FontInfo.FontStyle != EFI_HII_FONT_STYLE_NORMAL) return EFI_NOT_FOUND;
  }
  if (text) {
    size_t n = BoundedStrLen(text, kMaxText + 1);
    // Every character except the line breaks must have a glyph. The width switches are not exempt
    // here, unlike in StringToImage.
    for (size_t i = 0; i < n; ++i) {
      Glyph g;
      if (!IsLineBreak(text[i]) && !FindGlyph(text[i], g)) return EFI_NOT_FOUND;
    }
  }
  if (out) {
    // The allocation covers the fixed fields plus the name, including its terminator, so the name
    // fits in place at the end of the structure.
    size_t bytes =
        offsetof(EFI_FONT_DISPLAY_INFO, FontInfo) + offsetof(EFI_FONT_INFO, FontName) + sizeof kSystemFontName;
    auto* info = static_cast<EFI_FONT_DISPLAY_INFO*>(Allocate(bytes));
    if (!info) return EFI_OUT_OF_RESOURCES;
    Colors c = ColorsOf(in);
    info->ForegroundColor = c.fg;
    info->BackgroundColor = c.bg;
    // The caller's mask is copied as given; without input it is 0.
    info->FontInfoMask = in ? in->FontInfoMask : 0;
    info->FontInfo.FontStyle = EFI_HII_FONT_STYLE_NORMAL;
    info->FontInfo.FontSize = EFI_GLYPH_HEIGHT;
    std::memcpy(info->FontInfo.FontName, kSystemFontName, sizeof kSystemFontName);
    *out = info;
  }
  // The handle returned is the single font's address. Passing it back ends the search with
  // EFI_NOT_FOUND.
  if (fontHandle) *fontHandle = &font;
  return EFI_SUCCESS;
}

}  // namespace hosthii
