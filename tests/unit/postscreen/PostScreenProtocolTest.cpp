// The POST screen protocol's own operations: POST lines and text, the text
// position, the attribute, the progress bar, logo text and leaving the logo.
#include <gtest/gtest.h>

#include <vector>

#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/ui/PostArea.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/GraphicsOutput.h"
#include "platform/host/Memory.h"
#include "tests/unit/postscreen/PostScreenFixture.h"

namespace {

using postscreentest::PostScreenHarness;

// A font that behaves like firmware fonts do: given no image, it renders onto
// a canvas of its own fixed size (black, far larger than the text); given
// one, it draws into it. Each glyph is 8 x 19 with a foreground bar in its
// fourth pixel column.
struct FakeFont {
  // Self casts the protocol pointer back to the struct, which requires protocol to be the first
  // member.
  EFI_HII_FONT_PROTOCOL protocol{};
  // One entry per StringToImage call: true when the caller passed an image to draw into.
  std::vector<bool> givenImage;

  FakeFont() {
    protocol.StringToImage = StringToImage;
    protocol.GetGlyph = GetGlyph;
  }
  static FakeFont& Self(const EFI_HII_FONT_PROTOCOL* This) {
    return *reinterpret_cast<FakeFont*>(const_cast<EFI_HII_FONT_PROTOCOL*>(This));
  }
  // Blocks come from the host pool, so the leak reports count them.
  static VOID* Allocate(UINTN size) {
    VOID* block = nullptr;
    host::HostPlatform::Current().BootServices()->AllocatePool(EfiBootServicesData, size, &block);
    return block;
  }
  // Every glyph is 8 x 19 with baseline 0, so text measured by glyph is 8 pixels per character and
  // 19 pixels high.
  static EFI_STATUS EFIAPI GetGlyph(const EFI_HII_FONT_PROTOCOL*, CHAR16, const EFI_FONT_DISPLAY_INFO*,
                                    EFI_IMAGE_OUTPUT** Blt, UINTN* Baseline) {
    auto* image = static_cast<EFI_IMAGE_OUTPUT*>(Allocate(sizeof(EFI_IMAGE_OUTPUT)));
    *image = {8, 19, {}};
    image->Image.Bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Allocate(8 * 19 * 4));
    *Blt = image;
    *Baseline = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI StringToImage(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS, const CHAR16* String,
                                         const EFI_FONT_DISPLAY_INFO* Info, EFI_IMAGE_OUTPUT** Blt, UINTN BltX,
                                         UINTN BltY, EFI_HII_ROW_INFO**, UINTN*, UINTN*) {
    Self(This).givenImage.push_back(*Blt != nullptr);
    // With no image given, the font makes an 800 x 600 black canvas, far larger than the text, to
    // show what a caller that lets the font size the image would get.
    if (*Blt == nullptr) {
      auto* canvas = static_cast<EFI_IMAGE_OUTPUT*>(Allocate(sizeof(EFI_IMAGE_OUTPUT)));
      *canvas = {800, 600, {}};
      canvas->Image.Bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Allocate(800 * 600 * 4));
      std::fill_n(canvas->Image.Bitmap, 800 * 600, EFI_GRAPHICS_OUTPUT_BLT_PIXEL{});
      *Blt = canvas;
    }
    EFI_IMAGE_OUTPUT* image = *Blt;
    // One foreground bar per character at column BltX + 8i + 3, rows BltY + 2 to BltY + 16,
    // clipped to the image; for "Hi" at (0, 0) the bars are at columns 3 and 11.
    for (UINTN i = 0; String[i] != 0; ++i)
      for (UINTN y = BltY + 2; y < BltY + 17 && y < image->Height; ++y) {
        UINTN x = BltX + 8 * i + 3;
        if (x < image->Width) image->Image.Bitmap[y * image->Width + x] = Info->ForegroundColor;
      }
    return EFI_SUCCESS;
  }
};

// The Reserved byte is ignored.
bool Same(EFI_GRAPHICS_OUTPUT_BLT_PIXEL a, EFI_GRAPHICS_OUTPUT_BLT_PIXEL b) {
  return a.Blue == b.Blue && a.Green == b.Green && a.Red == b.Red;
}

TEST(PostScreenProtocol, PostLinesNeedTheScreenAndAConsole) {
  PostScreenHarness h;
  // Before DrawTextPostScreen has run and PostScreenReady is set, POST lines are refused and
  // nothing reaches the console.
  EXPECT_EQ(PostScreenProtocol.ShowPostLine(u"too early"), EFI_UNSUPPORTED);
  EXPECT_FALSE(h.Console().Contains("too early"));

  DrawTextPostScreen();
  PostScreen.PostScreenReady = TRUE;
  EXPECT_EQ(PostScreenProtocol.SetPostTextAttribute(0x1E), EFI_SUCCESS);
  UINT8 attribute = 0;
  EXPECT_EQ(PostScreenProtocol.GetPostTextAttribute(&attribute), EFI_SUCCESS);
  EXPECT_EQ(attribute, 0x1E);
  EXPECT_EQ(PostScreenProtocol.ShowPostLine(u"Memory 256 MB"), EFI_SUCCESS);
  // Mode 1 appends to the current line, so the two pieces read "Keyboard found" on row 1; mode 0
  // is refused.
  EXPECT_EQ(PostScreenProtocol.ShowPostText(u"Keyboard", 1), EFI_SUCCESS);
  EXPECT_EQ(PostScreenProtocol.ShowPostText(u" found", 1), EFI_SUCCESS);
  EXPECT_EQ(PostScreenProtocol.ShowPostText(u"ignored", 0), EFI_UNSUPPORTED);
  EXPECT_EQ(h.Console().Find("Memory 256 MB"), std::make_pair(0, 0));
  EXPECT_EQ(h.Console().Find("Keyboard found"), std::make_pair(0, 1));
  EXPECT_EQ(h.Console().AttributeAt(0, 0), 0x1E);
  EXPECT_FALSE(h.Console().Contains("ignored"));

  EXPECT_EQ(PostScreenProtocol.SetPostTextPosition(10, 5), EFI_SUCCESS);
  EXPECT_EQ(PostScreenProtocol.ShowPostLine(u"here"), EFI_SUCCESS);
  EXPECT_EQ(h.Console().Find("here"), std::make_pair(10, 5));

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = h.platform.SystemTable()->ConOut;
  // Without ConOut, both POST lines and logo text answer EFI_NOT_READY; the console is put back
  // afterwards for the harness.
  h.platform.SystemTable()->ConOut = nullptr;
  EXPECT_EQ(PostScreenProtocol.ShowPostLine(u"no console"), EFI_NOT_READY);
  EXPECT_EQ(PostScreenProtocol.DrawLogoText(u"x", 0, 0, 0, {}, {}), EFI_NOT_READY);
  h.platform.SystemTable()->ConOut = out;
}

TEST(PostScreenProtocol, TextPositionIsCheckedAgainstTheScreen) {
  PostScreenHarness h;
  Screen.ScreenColumns = 80;
  Screen.ScreenRows = 25;
  // A position is accepted only when column < ScreenColumns and row < ScreenRows; 79, 24 is the
  // last valid cell.
  EXPECT_EQ(PostScreenProtocol.SetPostTextPosition(80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(PostScreenProtocol.SetPostTextPosition(0, 25), EFI_UNSUPPORTED);
  EXPECT_EQ(PostScreenProtocol.SetPostTextPosition(79, 24), EFI_SUCCESS);
  UINTN column = 0, row = 0;
  EXPECT_EQ(PostScreenProtocol.GetPostTextPosition(&column, &row), EFI_SUCCESS);
  EXPECT_EQ(column, 79u);
  EXPECT_EQ(row, 24u);
  EXPECT_EQ(PostScreenProtocol.GetPostTextPosition(nullptr, &row), EFI_INVALID_PARAMETER);
  // A cursor moved past the screen by printing is reported on the last row.
  Screen.Post.CursorRow = 40;
  EXPECT_EQ(PostScreenProtocol.GetPostTextPosition(&column, &row), EFI_SUCCESS);
  EXPECT_EQ(row, 24u);
}

TEST(ProgressBar, StepsRoundTheWidthDownAndStopDrawingPastIt) {
  PostScreenHarness h;
  auto& gop = h.platform.Graphics();
  PostScreen.QuietBootShown = TRUE;
  EXPECT_EQ(PostScreenProtocol.AdvanceProgressBar(), EFI_UNSUPPORTED) << "not started";
  // 100 pixels over 3 steps: Step = 100 / 3 = 33, and Width is rounded down to 3 x 33 = 99.
  ASSERT_EQ(PostScreenProtocol.StartProgressBar(100, 600, 100, 10, 3), EFI_SUCCESS);
  EXPECT_EQ(PostScreen.ProgressBar->Step, 33u);
  EXPECT_EQ(PostScreen.ProgressBar->Width, 99u);

  // Not armed (no logo yet): advancing counts but draws nothing.
  const uint64_t blts = gop.BltCount();
  EXPECT_EQ(PostScreenProtocol.AdvanceProgressBar(), EFI_SUCCESS);
  EXPECT_EQ(gop.BltCount(), blts);
  // The logo arms it and it advances once at once: 66 pixels.
  ArmProgressBar();
  EXPECT_EQ(PostScreen.ProgressBar->Progress, 66u);
  EXPECT_EQ(gop.Pixel(100, 600).Red, 192) << "frame";
  EXPECT_EQ(gop.Pixel(150, 605).Red, 192) << "filled";
  EXPECT_EQ(gop.Pixel(180, 605).Red, 0) << "background beyond the progress";
  // The right frame sits at x 100 + 99 - 1 = 198; x 199 lies outside the bar.
  EXPECT_EQ(gop.Pixel(198, 605).Red, 192) << "right frame at 99 pixels";
  EXPECT_EQ(gop.Pixel(199, 605).Red, 0);

  EXPECT_EQ(PostScreenProtocol.AdvanceProgressBar(), EFI_SUCCESS);  // 99: full
  EXPECT_EQ(gop.Pixel(180, 605).Red, 192);
  const uint64_t full = gop.BltCount();
  // Progress would reach 132, beyond the 99-pixel width, so nothing is drawn.
  EXPECT_EQ(PostScreenProtocol.AdvanceProgressBar(), EFI_SUCCESS);  // 132 > 99
  EXPECT_EQ(gop.BltCount(), full) << "past the width nothing is drawn";

  // Without the logo on screen nothing is drawn either.
  ASSERT_EQ(PostScreenProtocol.StartProgressBar(100, 600, 100, 10, 4), EFI_SUCCESS);
  ArmProgressBar();
  // With the logo no longer shown, an armed bar still draws nothing.
  PostScreen.QuietBootShown = FALSE;
  const uint64_t hidden = gop.BltCount();
  EXPECT_EQ(PostScreenProtocol.AdvanceProgressBar(), EFI_SUCCESS);
  EXPECT_EQ(gop.BltCount(), hidden);
  // Zero steps is rejected.
  EXPECT_EQ(PostScreenProtocol.StartProgressBar(0, 0, 10, 10, 0), EFI_INVALID_PARAMETER);
}

TEST(PostScreenProtocol, LogoTextIsDrawnOnlyOverTheLogo) {
  PostScreenHarness h;
  auto& gop = h.platform.Graphics();
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL white = {255, 255, 255, 0}, blue = {128, 0, 0, 0};
  const uint64_t mark = h.platform.Pool().Mark();
  // Logo text is refused unless QuietBootShown is set; an empty string succeeds.
  EXPECT_EQ(PostScreenProtocol.DrawLogoText(u"Quenby", 0, 10, 5, white, blue), EFI_UNSUPPORTED) << "no logo";
  PostScreen.QuietBootShown = TRUE;
  EXPECT_EQ(PostScreenProtocol.DrawLogoText(u"", 0, 10, 5, white, blue), EFI_SUCCESS);
  const uint64_t blts = gop.BltCount();
  ASSERT_EQ(PostScreenProtocol.DrawLogoText(u"Quenby", 0, 10, 5, white, blue), EFI_SUCCESS);
  // All the text reaches the screen in a single Blt.
  EXPECT_EQ(gop.BltCount(), blts + 1);
  // Centre bottom, 10 pixels up: 6 glyphs of 8 x 19 at x 488..535, y 739..757.
  EXPECT_EQ(gop.Pixel(488, 739).Blue, 128);
  EXPECT_EQ(gop.Pixel(487, 739).Blue, 0);
  EXPECT_EQ(gop.Pixel(535, 757).Blue != 0 || gop.Pixel(535, 757).Red != 0, true);
  EXPECT_EQ(gop.Pixel(536, 757).Blue, 0);
  EXPECT_EQ(gop.Pixel(500, 758).Blue, 0);
  EXPECT_EQ(h.platform.Pool().LeakReport(mark), "");
}

// The text is drawn into a bitmap of its own size: whatever canvas the font
// would make on its own, the logo around the text stays.
TEST(PostScreenProtocol, LogoTextCoversOnlyItsOwnRectangle) {
  PostScreenHarness h;
  auto& gop = h.platform.Graphics();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL logo = {0, 200, 0, 0};
  // The whole screen is filled with green, so any pixel the text touches outside its rectangle
  // would show up.
  gop.Protocol()->Blt(gop.Protocol(), &logo, EfiBltVideoFill, 0, 0, 0, 0, 1024, 768, 0);
  FakeFont font;
  Driver.HiiFont = &font.protocol;
  PostScreen.QuietBootShown = TRUE;
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL white = {255, 255, 255, 0}, blue = {128, 0, 0, 0};
  const uint64_t mark = h.platform.Pool().Mark();

  // Centre bottom, 10 pixels up: 16 x 19 pixels at x 504..519, y 739..757.
  ASSERT_EQ(PostScreenProtocol.DrawLogoText(u"Hi", 0, 10, 5, white, blue), EFI_SUCCESS);
  // DrawLogoText passes its own image, so the font never builds its 800 x 600 canvas.
  EXPECT_EQ(font.givenImage, std::vector<bool>{true});
  // "Hi" is 16 x 19: left (1024 - 16) / 2 = 504 to 519, rows 739..757.
  EXPECT_TRUE(Same(gop.Pixel(504, 739), blue)) << "background";
  EXPECT_TRUE(Same(gop.Pixel(519, 757), blue));
  // Glyph bars at columns 504 + 3 and 512 + 3; row 745 falls within rows 741..755.
  EXPECT_TRUE(Same(gop.Pixel(507, 745), white)) << "the first glyph";
  EXPECT_TRUE(Same(gop.Pixel(515, 745), white)) << "the second glyph";
  // Pixels just outside each edge of the text, and two far away, keep the green fill.
  for (auto [x, y] : {std::pair{503, 739}, {520, 739}, {504, 738}, {504, 758}, {200, 300}, {900, 700}})
    EXPECT_TRUE(Same(gop.Pixel(x, y), logo)) << x << "," << y;
  EXPECT_EQ(h.platform.Pool().LeakReport(mark), "");
}

TEST(PostScreenProtocol, LeavingTheLogoShowsTheTextScreenAndTellsTheOs) {
  PostScreenHarness h;
  h.InstallAcpi();
  h.AddVolume({{kLogoFileGuid, postscreentest::Bmp24(200, 100, postscreentest::Gradient)}});
  // Refused before the POST screen is ready and the logo is showing.
  EXPECT_EQ(PostScreenProtocol.LeaveLogoScreen(), EFI_UNSUPPORTED);
  PostScreen.PostScreenReady = TRUE;
  PostScreen.QuietBootShown = TRUE;
  DrawPostLogoDefault(nullptr, 0);
  ASSERT_EQ(h.acpi.tables.size(), 1u);
  // Printed while the logo is up; the text screen drawn on leaving must not show it.
  PostScreenProtocol.ShowPostLine(u"printed behind the logo");

  ASSERT_EQ(PostScreenProtocol.LeaveLogoScreen(), EFI_SUCCESS);
  EXPECT_FALSE(PostScreen.QuietBootShown);
  EXPECT_EQ(Driver.BootPhase, 1u);
  EXPECT_EQ(h.acpi.tables.begin()->second[38], 0) << "the BGRT says the logo is gone";
  // The logo pixel at (512, 300) is black again after leaving.
  EXPECT_EQ(h.platform.Graphics().Pixel(512, 300).Red, 0) << "graphics cleared";
  EXPECT_FALSE(h.Console().Contains("printed behind the logo"));
  EXPECT_EQ(PostScreenProtocol.ShowPostLine(u"after"), EFI_SUCCESS);
  EXPECT_EQ(h.Console().Find("after"), std::make_pair(0, 0));
  // A second call is refused because QuietBootShown is now false.
  EXPECT_EQ(PostScreenProtocol.LeaveLogoScreen(), EFI_UNSUPPORTED) << "only once";
}

}  // namespace
