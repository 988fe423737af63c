// The POST screen protocol's own operations: POST lines and text, the text
// position, the attribute, the progress bar, logo text and leaving the logo.
#include <gtest/gtest.h>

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

TEST(PostScreenProtocol, PostLinesNeedTheScreenAndAConsole) {
  PostScreenHarness h;
  EXPECT_EQ(PostScreenProtocol.ShowPostLine(u"too early"), EFI_UNSUPPORTED);
  EXPECT_FALSE(h.Console().Contains("too early"));

  DrawTextPostScreen();
  PostScreen.PostScreenReady = TRUE;
  EXPECT_EQ(PostScreenProtocol.SetPostTextAttribute(0x1E), EFI_SUCCESS);
  UINT8 attribute = 0;
  EXPECT_EQ(PostScreenProtocol.GetPostTextAttribute(&attribute), EFI_SUCCESS);
  EXPECT_EQ(attribute, 0x1E);
  EXPECT_EQ(PostScreenProtocol.ShowPostLine(u"Memory 256 MB"), EFI_SUCCESS);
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
  h.platform.SystemTable()->ConOut = nullptr;
  EXPECT_EQ(PostScreenProtocol.ShowPostLine(u"no console"), EFI_NOT_READY);
  EXPECT_EQ(PostScreenProtocol.DrawLogoText(u"x", 0, 0, 0, {}, {}), EFI_NOT_READY);
  h.platform.SystemTable()->ConOut = out;
}

TEST(PostScreenProtocol, TextPositionIsCheckedAgainstTheScreen) {
  PostScreenHarness h;
  Screen.ScreenColumns = 80;
  Screen.ScreenRows = 25;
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
  EXPECT_EQ(gop.Pixel(198, 605).Red, 192) << "right frame at 99 pixels";
  EXPECT_EQ(gop.Pixel(199, 605).Red, 0);

  EXPECT_EQ(PostScreenProtocol.AdvanceProgressBar(), EFI_SUCCESS);  // 99: full
  EXPECT_EQ(gop.Pixel(180, 605).Red, 192);
  const uint64_t full = gop.BltCount();
  EXPECT_EQ(PostScreenProtocol.AdvanceProgressBar(), EFI_SUCCESS);  // 132 > 99
  EXPECT_EQ(gop.BltCount(), full) << "past the width nothing is drawn";

  // Without the logo on screen nothing is drawn either.
  ASSERT_EQ(PostScreenProtocol.StartProgressBar(100, 600, 100, 10, 4), EFI_SUCCESS);
  ArmProgressBar();
  PostScreen.QuietBootShown = FALSE;
  const uint64_t hidden = gop.BltCount();
  EXPECT_EQ(PostScreenProtocol.AdvanceProgressBar(), EFI_SUCCESS);
  EXPECT_EQ(gop.BltCount(), hidden);
  EXPECT_EQ(PostScreenProtocol.StartProgressBar(0, 0, 10, 10, 0), EFI_INVALID_PARAMETER);
}

TEST(PostScreenProtocol, LogoTextIsDrawnOnlyOverTheLogo) {
  PostScreenHarness h;
  auto& gop = h.platform.Graphics();
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL white = {255, 255, 255, 0}, blue = {128, 0, 0, 0};
  const uint64_t mark = h.platform.Pool().Mark();
  EXPECT_EQ(PostScreenProtocol.DrawLogoText(u"Quenby", 0, 10, 5, white, blue), EFI_UNSUPPORTED) << "no logo";
  PostScreen.QuietBootShown = TRUE;
  EXPECT_EQ(PostScreenProtocol.DrawLogoText(u"", 0, 10, 5, white, blue), EFI_SUCCESS);
  const uint64_t blts = gop.BltCount();
  ASSERT_EQ(PostScreenProtocol.DrawLogoText(u"Quenby", 0, 10, 5, white, blue), EFI_SUCCESS);
  EXPECT_EQ(gop.BltCount(), blts + 1);
  // Centre bottom, 10 pixels up: 6 glyphs of 8 x 19 at x 488..535, y 739..757.
  EXPECT_EQ(gop.Pixel(488, 739).Blue, 128);
  EXPECT_EQ(gop.Pixel(487, 739).Blue, 0);
  EXPECT_EQ(gop.Pixel(535, 757).Blue != 0 || gop.Pixel(535, 757).Red != 0, true);
  EXPECT_EQ(gop.Pixel(536, 757).Blue, 0);
  EXPECT_EQ(gop.Pixel(500, 758).Blue, 0);
  EXPECT_EQ(h.platform.Pool().LeakReport(mark), "");
}

TEST(PostScreenProtocol, LeavingTheLogoShowsTheTextScreenAndTellsTheOs) {
  PostScreenHarness h;
  h.InstallAcpi();
  h.AddVolume({{kLogoFileGuid, postscreentest::Bmp24(200, 100, postscreentest::Gradient)}});
  EXPECT_EQ(PostScreenProtocol.LeaveLogoScreen(), EFI_UNSUPPORTED);
  PostScreen.PostScreenReady = TRUE;
  PostScreen.QuietBootShown = TRUE;
  DrawPostLogoDefault(nullptr, 0);
  ASSERT_EQ(h.acpi.tables.size(), 1u);
  PostScreenProtocol.ShowPostLine(u"printed behind the logo");

  ASSERT_EQ(PostScreenProtocol.LeaveLogoScreen(), EFI_SUCCESS);
  EXPECT_FALSE(PostScreen.QuietBootShown);
  EXPECT_EQ(Driver.BootPhase, 1u);
  EXPECT_EQ(h.acpi.tables.begin()->second[38], 0) << "the BGRT says the logo is gone";
  EXPECT_EQ(h.platform.Graphics().Pixel(512, 300).Red, 0) << "graphics cleared";
  EXPECT_FALSE(h.Console().Contains("printed behind the logo"));
  EXPECT_EQ(PostScreenProtocol.ShowPostLine(u"after"), EFI_SUCCESS);
  EXPECT_EQ(h.Console().Find("after"), std::make_pair(0, 0));
  EXPECT_EQ(PostScreenProtocol.LeaveLogoScreen(), EFI_UNSUPPORTED) << "only once";
}

}  // namespace
