/*
 * Checks the host HII font protocol: built-in console glyphs, glyphs replaced by simple font
 * packages, and StringToImage drawing onto a firmware canvas, into a caller's bitmap or onto a
 * screen through Blt. It also checks StringIdToImage and GetFontInfo. Text is drawn red on blue,
 * and the targets are pre-filled green, so counting colors within a rectangle shows where
 * foreground, background and untouched pixels lie. Tests that allocate end by checking that no
 * pool allocations remain outstanding.
 */
#include "tests/unit/hosthii/HiiTestSupport.h"
#include "uefi/protocol/HiiFont.h"

namespace hosthii::test {
namespace {

// BLT pixels are ordered Blue, Green, Red, Reserved, so red sits in the third byte.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kRed = {0, 0, 0xFF, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBlue = {0xFF, 0, 0, 0};

// Compares colors only; the Reserved byte is ignored.
bool Same(EFI_GRAPHICS_OUTPUT_BLT_PIXEL a, EFI_GRAPHICS_OUTPUT_BLT_PIXEL b) {
  return a.Blue == b.Blue && a.Green == b.Green && a.Red == b.Red;
}

EFI_FONT_DISPLAY_INFO RedOnBlue() {
  EFI_FONT_DISPLAY_INFO info{};
  info.ForegroundColor = kRed;
  info.BackgroundColor = kBlue;
  // Font, size and style come from the system font; only the colors are taken from this record.
  info.FontInfoMask = EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_SYS_STYLE;
  return info;
}

// Counts pixels of the given color in columns [x0, x1) of the first height rows, with stride
// pixels per row. For example, passing pixels + 20 with stride 20 starts the count at row 1.
size_t CountColor(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* bitmap, size_t x0, size_t x1, size_t stride, size_t height,
                  EFI_GRAPHICS_OUTPUT_BLT_PIXEL color) {
  size_t n = 0;
  for (size_t y = 0; y < height; ++y)
    for (size_t x = x0; x < x1; ++x) n += Same(bitmap[y * stride + x], color);
  return n;
}

class HiiFontTest : public HiiTest {
 protected:
  // The protocol allocates the bitmap and the EFI_IMAGE_OUTPUT separately, so both are freed;
  // OutstandingAllocations then drops back to zero.
  void FreeImage(EFI_IMAGE_OUTPUT* image) {
    bs.Table()->FreePool(image->Image.Bitmap);
    bs.Table()->FreePool(image);
  }
};

TEST_F(HiiFontTest, GetGlyph_ConsoleFontCharactersOnly) {
  struct Case {
    CHAR16 c;
    EFI_STATUS status;  // a character without a glyph gets the warning and no image
  } cases[] = {
      {u'A', EFI_SUCCESS},
      {u' ', EFI_SUCCESS},
      {0x00E9, EFI_SUCCESS},  // Latin-1
      {0x2500, EFI_SUCCESS},  // box drawing
      {0x2501, EFI_WARN_UNKNOWN_GLYPH},
      {0x0100, EFI_WARN_UNKNOWN_GLYPH},  // beyond Latin-1
      {0x4E00, EFI_WARN_UNKNOWN_GLYPH},  // CJK ideograph
      {0xFF21, EFI_WARN_UNKNOWN_GLYPH},  // full-width A
  };
  EFI_FONT_DISPLAY_INFO info = RedOnBlue();
  for (const Case& c : cases) {
    EFI_IMAGE_OUTPUT* image = nullptr;
    // Preset to 99 so the check below shows the baseline was written.
    UINTN baseline = 99;
    ASSERT_EQ(hii.Font()->GetGlyph(hii.Font(), c.c, &info, &image, &baseline), c.status) << std::hex << unsigned(c.c);
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width, 8) << std::hex << unsigned(c.c);
    EXPECT_EQ(image->Height, 19);
    EXPECT_EQ(baseline, 0u);
    size_t pixels = size_t(image->Width) * image->Height;
    size_t fg = CountColor(image->Image.Bitmap, 0, image->Width, image->Width, image->Height, kRed);
    size_t bg = CountColor(image->Image.Bitmap, 0, image->Width, image->Width, image->Height, kBlue);
    // Every pixel in the 8x19 cell is either foreground or background.
    EXPECT_EQ(fg + bg, pixels);
    EXPECT_EQ(fg == 0, c.c == u' ') << "every glyph but the space shows something";
    FreeImage(image);
  }
  EFI_IMAGE_OUTPUT* image = nullptr;
  // A null image pointer is refused, and so is an image pointer that already points at an image.
  EXPECT_EQ(hii.Font()->GetGlyph(hii.Font(), u'A', nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_IMAGE_OUTPUT existing{};
  image = &existing;
  EXPECT_EQ(hii.Font()->GetGlyph(hii.Font(), u'A', nullptr, &image, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs.OutstandingAllocations(), 0u);
}

TEST_F(HiiFontTest, SimpleFontPackagesOverrideTheBuiltInGlyphs) {
  Bytes body;
  // Simple font header: one narrow glyph and one wide glyph follow.
  Put16(body, 1);  // narrow
  Put16(body, 1);  // wide
  Put16(body, 0x00E9);
  Put8(body, 0);
  // Nineteen solid rows replace the built-in e-acute with an all-foreground cell.
  for (int r = 0; r < 19; ++r) Put8(body, 0xFF);  // a solid e-acute
  Put16(body, 0x4E00);
  Put8(body, EFI_GLYPH_WIDE);
  // A wide glyph carries two 19-row columns, each lit only on row 9, which draws a 16-pixel
  // horizontal stroke.
  for (int r = 0; r < 19; ++r) Put8(body, r == 9 ? 0xFF : 0);
  for (int r = 0; r < 19; ++r) Put8(body, r == 9 ? 0xFF : 0);
  // Three padding bytes close the wide glyph record.
  Append(body, Bytes{0, 0, 0});
  Register(PackageList(kListGuid, {Package(EFI_HII_PACKAGE_SIMPLE_FONTS, body)}));
  EFI_FONT_DISPLAY_INFO info = RedOnBlue();
  EFI_IMAGE_OUTPUT* image = nullptr;
  ASSERT_EQ(hii.Font()->GetGlyph(hii.Font(), 0x00E9, &info, &image, nullptr), EFI_SUCCESS);
  // All 8 x 19 = 152 pixels are red.
  EXPECT_EQ(CountColor(image->Image.Bitmap, 0, 8, 8, 19, kRed), 8u * 19u);
  FreeImage(image);
  image = nullptr;
  ASSERT_EQ(hii.Font()->GetGlyph(hii.Font(), 0x4E00, &info, &image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(image->Width, 16);
  EXPECT_EQ(CountColor(image->Image.Bitmap, 0, 16, 16, 19, kRed), 16u);  // the one-row stroke
  FreeImage(image);
}

TEST_F(HiiFontTest, StringToImage_WithoutImageDrawsOnTheFirmwareCanvas) {
  EFI_FONT_DISPLAY_INFO info = RedOnBlue();
  EFI_IMAGE_OUTPUT* image = nullptr;
  EFI_HII_ROW_INFO* rows = nullptr;
  UINTN rowCount = 0;
  UINTN columns[6];
  // Index 3 is the newline, so row 0 covers A, b and e-acute (3 x 8 = 24 pixels wide) and row 1
  // starts at x, index 4.
  const CHAR16 text[] = u"Ab\u00E9\nx";
  ASSERT_EQ(hii.Font()->StringToImage(hii.Font(), 0, text, &info, &image, 0, 0, &rows, &rowCount, columns),
            EFI_SUCCESS);
  ASSERT_NE(image, nullptr);
  // The canvas has the firmware's fixed size, not the text's.
  constexpr size_t kW = 800;
  EXPECT_EQ(image->Width, kW);
  EXPECT_EQ(image->Height, 600);
  ASSERT_EQ(rowCount, 2u);
  EXPECT_EQ(rows[0].StartIndex, 0u);
  EXPECT_EQ(rows[0].EndIndex, 3u);
  EXPECT_EQ(rows[0].LineWidth, 24u);
  EXPECT_EQ(rows[1].StartIndex, 4u);
  EXPECT_EQ(rows[1].LineWidth, 8u);
  EXPECT_EQ(rows[1].LineHeight, 19u);
  const UINTN notDrawn = ~UINTN(0);
  // The newline gets no column, and x starts again at 0 on its own line.
  EXPECT_EQ(std::vector<UINTN>(columns, columns + 5), (std::vector<UINTN>{0, 8, 16, notDrawn, 0}));
  // Each glyph lands in its own cell: 'A' on the left, 'x' on the second line.
  EXPECT_GT(CountColor(image->Image.Bitmap, 0, 8, kW, 19, kRed), 10u);
  // The second line begins 19 rows (one glyph height) down the canvas.
  EXPECT_GT(CountColor(image->Image.Bitmap + 19 * kW, 0, 8, kW, 19, kRed), 5u);
  EXPECT_EQ(CountColor(image->Image.Bitmap + 19 * kW, 8, kW, kW, 19, kRed), 0u);
  FreeImage(image);
  bs.Table()->FreePool(rows);

  // A character without a glyph fails the string unless it may be left out;
  // TRANSPARENT needs something under the text.
  struct Case {
    EFI_HII_OUT_FLAGS flags;
    const char16_t* text;
    EFI_STATUS status;
  } cases[] = {
      {0, u"A\u4E00B", EFI_INVALID_PARAMETER},
      {EFI_HII_OUT_FLAG_IGNORE_IF_NO_GLYPH, u"A\u4E00B", EFI_SUCCESS},
      {EFI_HII_OUT_FLAG_TRANSPARENT, u"AB", EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    image = nullptr;
    rows = nullptr;
    ASSERT_EQ(hii.Font()->StringToImage(hii.Font(), c.flags, c.text, &info, &image, 0, 0, &rows, &rowCount, nullptr),
              c.status);
    if (c.status != EFI_SUCCESS) continue;
    // A and B take 8 pixels each, and the skipped character adds nothing.
    EXPECT_EQ(rows[0].LineWidth, 16u) << "the missing glyph takes no room";
    FreeImage(image);
    bs.Table()->FreePool(rows);
  }
  EXPECT_EQ(bs.OutstandingAllocations(), 0u);
}

TEST_F(HiiFontTest, StringToImage_IntoACallerBitmapWithClipWrapAndTransparency) {
  // A 20x40 bitmap filled with green; "ABC" needs 24 pixels.
  constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kGreen = {0, 0xFF, 0, 0};
  struct Case {
    EFI_HII_OUT_FLAGS flags;
    EFI_STATUS status;
    std::vector<UINTN> columns;  // x of A, B, C (~0 = not drawn)
    bool greenRemainsUnderText;
  } cases[] = {
      {0, EFI_SUCCESS, {2, 10, ~UINTN(0)}, false},               // C does not fit: left out
      {EFI_HII_OUT_FLAG_CLIP, EFI_SUCCESS, {2, 10, 18}, false},  // C clipped at the edge
      {EFI_HII_OUT_FLAG_CLIP | EFI_HII_OUT_FLAG_CLIP_CLEAN_X, EFI_SUCCESS, {2, 10, ~UINTN(0)}, false},
      {EFI_HII_OUT_FLAG_WRAP, EFI_SUCCESS, {2, 10, 2}, false},  // C on the next line
      {EFI_HII_OUT_FLAG_TRANSPARENT, EFI_SUCCESS, {2, 10, ~UINTN(0)}, true},
      {EFI_HII_OUT_FLAG_CLIP_CLEAN_X, EFI_INVALID_PARAMETER, {}, false},  // CLEAN_X needs CLIP
      {EFI_HII_OUT_FLAG_WRAP | EFI_HII_OUT_FLAG_CLIP | EFI_HII_OUT_FLAG_CLIP_CLEAN_X, EFI_INVALID_PARAMETER, {}, false},
  };
  EFI_FONT_DISPLAY_INFO info = RedOnBlue();
  for (const Case& c : cases) {
    // A fresh green bitmap for each case. At x = 2, A spans columns 2 to 9 and B spans 10 to 17,
    // so C would need 18 to 25 against a width of 20.
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels(20 * 40, kGreen);
    EFI_IMAGE_OUTPUT target{20, 40, {pixels.data()}};
    EFI_IMAGE_OUTPUT* image = &target;
    UINTN columns[3] = {};
    ASSERT_EQ(hii.Font()->StringToImage(hii.Font(), c.flags, u"ABC", &info, &image, 2, 1, nullptr, nullptr, columns),
              c.status)
        << c.flags;
    if (c.status != EFI_SUCCESS) continue;
    EXPECT_EQ(image, &target);
    EXPECT_EQ(std::vector<UINTN>(columns, columns + 3), c.columns) << c.flags;
    // Row 0 above the text stays green, since the text starts at y = 1.
    EXPECT_EQ(CountColor(pixels.data(), 2, 10, 20, 1, kGreen), 8u) << "row 0 lies above the text";
    // Under A, blue background appears unless TRANSPARENT keeps the green.
    EXPECT_EQ(CountColor(pixels.data() + 20, 2, 10, 20, 19, kBlue) == 0, c.greenRemainsUnderText) << c.flags;
    EXPECT_GT(CountColor(pixels.data() + 20, 2, 10, 20, 19, kRed), 10u);
    bool clipped = c.columns[2] == 18;
    // Columns 18 and 19 turn red only when C is drawn clipped at the edge.
    EXPECT_EQ(CountColor(pixels.data() + 20, 18, 20, 20, 19, kRed) > 0, clipped) << c.flags;
  }
  EXPECT_EQ(bs.OutstandingAllocations(), 0u);
}

// A 40x24 screen behind EFI_GRAPHICS_OUTPUT_PROTOCOL.Blt.
struct FakeScreen {
  // Blt casts its This pointer back to FakeScreen, so gop must stay the first member.
  EFI_GRAPHICS_OUTPUT_PROTOCOL gop{nullptr, nullptr, Blt, &mode};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{1, 0, &info, sizeof info, 0, 0};
  // A 40x24 Blt-only mode with 40 pixels per scan line, matching the pixel vector.
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{0, 40, 24, PixelBltOnly, {}, 40};
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels = std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(40 * 24);
  // Successful Blt calls, counted separately by direction.
  int reads = 0, writes = 0;

  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN w,
                               UINTN h, UINTN delta) {
    auto* self = reinterpret_cast<FakeScreen*>(This);
    // A Delta of 0 means the buffer rows are exactly w pixels wide.
    if (delta == 0) delta = w * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
    size_t stride = delta / sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
    for (UINTN y = 0; y < h; ++y) {
      for (UINTN x = 0; x < w; ++x) {
        if (op == EfiBltVideoToBltBuffer) {
          if (sx + x >= 40 || sy + y >= 24) return EFI_INVALID_PARAMETER;
          buffer[(dy + y) * stride + dx + x] = self->pixels[(sy + y) * 40 + sx + x];
        } else if (op == EfiBltBufferToVideo) {
          if (dx + x >= 40 || dy + y >= 24) return EFI_INVALID_PARAMETER;
          self->pixels[(dy + y) * 40 + dx + x] = buffer[(sy + y) * stride + sx + x];
        } else {
          return EFI_UNSUPPORTED;
        }
      }
    }
    (op == EfiBltVideoToBltBuffer ? self->reads : self->writes)++;
    return EFI_SUCCESS;
  }
};

TEST_F(HiiFontTest, StringToImage_DirectToScreenThroughBlt) {
  constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kGreen = {0, 0xFF, 0, 0};
  EFI_FONT_DISPLAY_INFO info = RedOnBlue();
  for (bool transparent : {false, true}) {
    FakeScreen screen;
    std::fill(screen.pixels.begin(), screen.pixels.end(), kGreen);
    EFI_IMAGE_OUTPUT target{};
    target.Image.Screen = &screen.gop;
    EFI_IMAGE_OUTPUT* image = &target;
    // Hi at (20, 3) covers columns 20 to 35 and rows 3 to 21 of the screen.
    EFI_HII_OUT_FLAGS flags = EFI_HII_OUT_FLAG_DIRECT_TO_SCREEN | (transparent ? EFI_HII_OUT_FLAG_TRANSPARENT : 0);
    ASSERT_EQ(hii.Font()->StringToImage(hii.Font(), flags, u"Hi", &info, &image, 20, 3, nullptr, nullptr, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(screen.writes, 1);
    // Transparent drawing first reads the screen area so the text can be laid over what is shown.
    EXPECT_EQ(screen.reads, transparent ? 1 : 0) << "transparent text keeps what the screen shows";
    EXPECT_GT(CountColor(screen.pixels.data() + 3 * 40, 20, 36, 40, 19, kRed), 20u);
    EXPECT_EQ(CountColor(screen.pixels.data() + 3 * 40, 20, 36, 40, 19, kBlue) == 0, transparent);
    // Rows 0 to 2 hold 3 x 40 = 120 pixels, all of which must stay green.
    EXPECT_EQ(CountColor(screen.pixels.data(), 0, 40, 40, 3, kGreen), 120u) << "nothing above the text";
    EXPECT_EQ(CountColor(screen.pixels.data() + 3 * 40, 0, 20, 40, 19, kGreen), 20u * 19u) << "nothing left of it";
  }
  EFI_IMAGE_OUTPUT* none = nullptr;
  EXPECT_EQ(hii.Font()->StringToImage(hii.Font(), EFI_HII_OUT_FLAG_DIRECT_TO_SCREEN, u"Hi", &info, &none, 0, 0, nullptr,
                                      nullptr, nullptr),
            EFI_INVALID_PARAMETER)
      << "drawing to the screen needs the screen";
}

TEST_F(HiiFontTest, StringIdToImage_RendersThePackageString) {
  EFI_HII_HANDLE h = Register(PackageList(
      kListGuid, {StringPackage("en-US", Ucs2Blocks({u"OK"})), StringPackage("de-DE", Ucs2Blocks({u"Gut"}))}));
  EFI_IMAGE_OUTPUT* image = nullptr;
  ASSERT_EQ(hii.Font()->StringIdToImage(hii.Font(), 0, h, 1, "de-DE", nullptr, &image, 0, 0, nullptr, nullptr, nullptr),
            EFI_SUCCESS);
  // Without a caller image, the string lands on the fixed 800-pixel-wide canvas.
  EXPECT_EQ(image->Width, 800);
  FreeImage(image);
  image = nullptr;
  EXPECT_EQ(hii.Font()->StringIdToImage(hii.Font(), 0, h, 9, "en-US", nullptr, &image, 0, 0, nullptr, nullptr, nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(hii.Font()->StringIdToImage(hii.Font(), 0, h, 1, "xx", nullptr, &image, 0, 0, nullptr, nullptr, nullptr),
            EFI_INVALID_LANGUAGE);
  // The failed calls leave the image pointer null.
  EXPECT_EQ(image, nullptr);
}

TEST_F(HiiFontTest, GetFontInfo_SystemFontOnce) {
  EFI_FONT_HANDLE handle = nullptr;
  EFI_FONT_DISPLAY_INFO* out = nullptr;
  // A null handle starts the search; every character of Setup is in the system font.
  ASSERT_EQ(hii.Font()->GetFontInfo(hii.Font(), &handle, nullptr, &out, u"Setup"), EFI_SUCCESS);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->FontInfo.FontSize, 19);
  EXPECT_NE(handle, nullptr);
  bs.Table()->FreePool(out);
  // Passing back the returned handle continues the search, and nothing follows the system font.
  EXPECT_EQ(hii.Font()->GetFontInfo(hii.Font(), &handle, nullptr, nullptr, nullptr), EFI_NOT_FOUND)
      << "the search ends after the one font";
  handle = nullptr;
  EXPECT_EQ(hii.Font()->GetFontInfo(hii.Font(), &handle, nullptr, nullptr, u"\u4E00"), EFI_NOT_FOUND)
      << "no font has every character";
  // The request struct leaves room after the display info for a font name.
  struct {
    EFI_FONT_DISPLAY_INFO info;
    CHAR16 name[8];
  } request{};
  request.info.FontInfo.FontSize = 24;
  handle = nullptr;
  // A size of 24 differs from the system font's 19, so nothing matches.
  EXPECT_EQ(hii.Font()->GetFontInfo(hii.Font(), &handle, &request.info, nullptr, nullptr), EFI_NOT_FOUND);
  // ANY_FONT and ANY_SIZE drop the name and size from matching, so the system font now matches.
  request.info.FontInfoMask = EFI_FONT_INFO_ANY_FONT | EFI_FONT_INFO_ANY_SIZE;
  EXPECT_EQ(hii.Font()->GetFontInfo(hii.Font(), &handle, &request.info, nullptr, nullptr), EFI_SUCCESS);
}

}  // namespace
}  // namespace hosthii::test
