// Placement of images on the graphics screen, clipping, and the switch to
// the nearest graphics mode for an image larger than the screen.
#include <gtest/gtest.h>

#include "dxe/bootflow/PostScreen.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/GraphicsOutput.h"
#include "platform/host/Memory.h"
#include "tests/unit/postscreen/PostScreenFixture.h"

namespace {

using postscreentest::PostScreenHarness;

bool SamePixel(EFI_GRAPHICS_OUTPUT_BLT_PIXEL a, EFI_GRAPHICS_OUTPUT_BLT_PIXEL b) {
  return a.Blue == b.Blue && a.Green == b.Green && a.Red == b.Red;
}

TEST(PlaceBitmap, PositionsFollowTheBadgingPlacements) {
  struct Case {
    UINTN placement, w, h, x, y;
    INT64 left, top;
  } cases[] = {
      // A small logo in the centre sits at 38.2 % of the height.
      {8, 300, 100, 0, 0, 362, 243},
      // Wider than 40 % of the screen: centred on both axes.
      {8, 600, 400, 0, 0, 212, 184},
      {8, 300, 400, 0, 0, 362, 184},  // taller than 40 %
      {0, 100, 50, 10, 20, 10, 20},
      {1, 100, 50, 10, 20, 462, 20},
      {2, 100, 50, 10, 20, 914, 20},
      {3, 100, 50, 10, 20, 914, 359},
      {4, 100, 50, 10, 20, 914, 698},
      {5, 100, 50, 10, 20, 462, 698},
      {6, 100, 50, 10, 20, 10, 698},
      {7, 100, 50, 10, 20, 10, 359},
      {9, 100, 50, 10, 20, 10, 20},
      {2, 1100, 50, 10, 0, -86, 0},  // off the left edge
  };
  for (const Case& c : cases) {
    INT64 left = -1, top = -1;
    BitmapPosition(c.placement, 1024, 768, c.w, c.h, c.x, c.y, &left, &top);
    EXPECT_EQ(left, c.left) << c.placement << " " << c.w << "x" << c.h;
    EXPECT_EQ(top, c.top) << c.placement << " " << c.w << "x" << c.h;
  }
}

TEST(PlaceBitmap, ClipsAtEveryEdgeAndSkipsThePartBeforeTheScreen) {
  PostScreenHarness h;
  auto& gop = h.platform.Graphics();
  // 1100 x 40 at the right edge, 10 pixels in: 86 columns hang off the left.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> bitmap(1100 * 40);
  for (UINT32 y = 0; y < 40; ++y)
    for (UINT32 x = 0; x < 1100; ++x) bitmap[y * 1100 + x] = postscreentest::Gradient(x, y);
  ASSERT_EQ(PlaceBitmap(bitmap.data(), 2, 1100, 40, 10, 0, 1100), EFI_SUCCESS);
  EXPECT_TRUE(SamePixel(gop.Pixel(0, 0), postscreentest::Gradient(86, 0)));
  EXPECT_TRUE(SamePixel(gop.Pixel(1013, 39), postscreentest::Gradient(1099, 39)));
  EXPECT_TRUE(SamePixel(gop.Pixel(1014, 39), {0, 0, 0, 0})) << "10 pixels kept free at the right";

  // Off the bottom: only the rows that fit.
  ASSERT_EQ(PlaceBitmap(bitmap.data(), 0, 20, 40, 0, 750, 1100), EFI_SUCCESS);
  EXPECT_TRUE(SamePixel(gop.Pixel(5, 767), postscreentest::Gradient(5, 17)));
  // Entirely off screen: nothing to draw, no error.
  EXPECT_EQ(PlaceBitmap(bitmap.data(), 0, 20, 40, 2000, 0, 1100), EFI_SUCCESS);
}

TEST(DrawImage, ALargeImageSwitchesToTheNearestModeWhenAllowed) {
  PostScreenHarness h(postscreentest::GraphicsOptions({{800, 600}, {1024, 768}, {1600, 900}, {1280, 800}}, 1));
  auto& gop = h.platform.Graphics();
  const auto image = postscreentest::Bmp24(1920, 1080, postscreentest::Gradient);
  UINTN width = 0, height = 0;
  const uint64_t mark = h.platform.Pool().Mark();

  ASSERT_EQ(DrawImage(image.data(), image.size(), 8, 0, 0, FALSE, &width, &height), EFI_SUCCESS);
  EXPECT_EQ(gop.Width(), 1024u) << "no mode change unless allowed";
  EXPECT_EQ(width, 1920u);
  EXPECT_EQ(height, 1080u);

  ASSERT_EQ(DrawImage(image.data(), image.size(), 8, 0, 0, TRUE), EFI_SUCCESS);
  EXPECT_EQ(gop.Width(), 1600u);
  EXPECT_EQ(gop.Height(), 900u);
  // Centred: the image's middle is the screen's middle.
  EXPECT_TRUE(SamePixel(gop.Pixel(0, 0), postscreentest::Gradient(160, 90)));

  const uint8_t junk[] = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_EQ(DrawImage(junk, sizeof junk, 0, 0, 0, FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(h.platform.Pool().LeakReport(mark), "");
}

TEST(DrawImage, WithoutGraphicsOutputIsUnsupported) {
  host::PlatformOptions options = screentest::ScreenOptions();
  options.graphicsModes.clear();
  PostScreenHarness h(options);
  const auto image = postscreentest::Bmp24(4, 4, postscreentest::Gradient);
  EXPECT_EQ(DrawImage(image.data(), image.size(), 0, 0, 0, TRUE), EFI_UNSUPPORTED);
}

}  // namespace

namespace {

TEST(GraphicsScreen, SavedFrameComesBackUnlessTheModeChanged) {
  PostScreenHarness h;
  auto& gop = h.platform.Graphics();
  const uint64_t mark = h.platform.Pool().Mark();
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> bitmap(64 * 32, {10, 20, 30, 0});
  ASSERT_EQ(PlaceBitmap(bitmap.data(), 0, 64, 32, 100, 100, 64), EFI_SUCCESS);
  SaveGraphicsScreen();
  ClearGraphicsScreen();
  EXPECT_EQ(gop.Pixel(110, 110).Red, 0);
  RestoreGraphicsScreen();
  EXPECT_EQ(gop.Pixel(110, 110).Red, 30);

  SaveGraphicsScreen();
  h.platform.Graphics().SetMode(0);  // 800 x 600: the saved frame no longer fits
  RestoreGraphicsScreen();
  EXPECT_EQ(gop.Pixel(110, 110).Red, 0);
  EXPECT_EQ(h.platform.Pool().LeakReport(mark), "");
}

}  // namespace
