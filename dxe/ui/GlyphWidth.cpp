#include "dxe/ui/GlyphWidth.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

constexpr UINTN kCodePoints = 65536;
constexpr UINT8 kNarrowPixels = 8;

// Asks the HII font for Ch's glyph; the width in pixels (0 when the glyph
// cannot be had) lands in *Width. Errors other than an unknown glyph end the
// measurement.
[[nodiscard]] EFI_STATUS MeasureGlyph(CHAR16 ch, UINT8* width) {
  EFI_HII_FONT_PROTOCOL* font = Driver.HiiFont;
  if (font == nullptr) {
    // Without a font every glyph is one cell wide, so text still draws.
    *width = kNarrowPixels;
    return EFI_SUCCESS;
  }
  EFI_IMAGE_OUTPUT* image = nullptr;
  UINTN baseline = 0;
  EFI_STATUS status = font->GetGlyph(font, ch, nullptr, &image, &baseline);
  if (EFI_ERROR(status)) return status;
  *width = 0;
  if (image != nullptr) {
    *width = UINT8(image->Width);
    FreeAndClear(&image->Image.Bitmap);
    FreeAndClear(&image);
  }
  return EFI_SUCCESS;
}

// Width in pixels of Ch from the cache, measuring it when needed. False when
// the measurement failed.
bool GlyphPixels(CHAR16 ch, UINT64* pixels) {
  if (Screen.GlyphWidths == nullptr) {
    Screen.GlyphWidths = static_cast<UINT8*>(AllocZeroPool(kCodePoints));
    if (Screen.GlyphWidths == nullptr) {
      *pixels = 0;
      return true;
    }
  }
  UINT8 cached = Screen.GlyphWidths[ch];
  if (cached != 0) {
    *pixels = cached;
    return true;
  }
  UINT8 width = 0;
  if (EFI_ERROR(MeasureGlyph(ch, &width))) return false;
  if (width == 0) {
    // No image for this character: it is shown as a space.
    if (Screen.GlyphWidths[u' '] == 0) {
      if (EFI_ERROR(MeasureGlyph(u' ', &width))) return false;
      Screen.GlyphWidths[u' '] = width;
    }
    *pixels = Screen.GlyphWidths[u' '];
    return true;
  }
  Screen.GlyphWidths[ch] = width;
  *pixels = width;
  return true;
}

}  // namespace

UINT64 GetStringWidthN(const CHAR16* Text, UINTN Count) {
  if (Text == nullptr) return 0;
  UINT64 sum = 0;
  for (UINTN i = 0; i < Count && Text[i] != 0; ++i) {
    // The width marks only switch the font; they take no room.
    if (Text[i] == kNarrowGlyphMark || Text[i] == kWideGlyphMark) continue;
    UINT64 pixels = 0;
    if (!GlyphPixels(Text[i], &pixels)) break;
    sum += pixels;
  }
  return (sum / kNarrowPixels) * kGlyphHeight;
}

UINT64 GetStringWidth(const CHAR16* Text) {
  return GetStringWidthN(Text, ~UINTN(0));
}

bool IsWideGlyph(CHAR16 Ch) {
  const CHAR16 text[2] = {Ch, 0};
  return GetStringWidth(text) / kGlyphHeight == 2;
}

UINT16 FitChars(const CHAR16* Text, UINTN Columns) {
  if (Text == nullptr) return 0;
  UINT64 columns = 0;
  UINT16 count = 0;
  for (UINTN i = 0; Text[i] != 0 && count < 0xFFFF; ++i) {
    columns += GetStringWidthN(&Text[i], 1) / kGlyphHeight;
    if (columns > Columns) break;
    ++count;
  }
  return count;
}
