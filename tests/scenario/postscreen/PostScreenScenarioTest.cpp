// The whole driver with the demo board's boot images and services: quiet boot
// shows the logo and the badge as soon as the consoles are there and hands
// them to the OS as a BGRT; POST lines wait behind the logo; leaving the logo
// brings up the text POST screen with the banner.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>

#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/board/services/BadgingService.h"
#include "platform/board/services/ConsoleControlService.h"
#include "platform/host/GraphicsOutput.h"
#include "platform/host/Protocols.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "tests/unit/core/CoreFixture.h"
#include "tests/unit/postscreen/PostScreenFixture.h"
#include "tools/ffspack/FfsBuilder.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class PostScreenScenario : public ::testing::Test {
 protected:
  static host::PlatformOptions Options() {
    host::PlatformOptions options = coretest::DriverHarness::DefaultOptions();
    options.graphicsModes = {{800, 600}, {1024, 768}};
    options.initialGraphicsMode = 1;
    return options;
  }

  void SetUp() override {
    d.platformHii = true;  // the real font: text is measured and drawn
    for (const char* name : {"logo", "banner", "badge"}) {
      images_[name] = ReadFile(std::string(SB_BOARD_IMAGES) + "/" + name + ".bmp");
      ASSERT_FALSE(images_[name].empty()) << name;
    }
    std::vector<ffspack::Bytes> files;
    for (auto [name, guid] : {std::pair{"logo", kLogoFileGuid}, std::pair{"banner", kBannerFileGuid},
                              std::pair{"badge", board::kBadgeFileGuid}}) {
      ffspack::FileOptions options;
      options.name = guid;
      files.push_back(ffspack::MakeFile(options, {ffspack::MakeSection(EFI_SECTION_RAW, images_[name])}));
    }
    volume_ = ffspack::MakeVolume({}, files);
    ASSERT_EQ(fv_.Init(d.platform.BootServices(), volume_.data(), volume_.size()), EFI_SUCCESS);
    EFI_BOOT_SERVICES* bs = d.platform.BootServices();
    EFI_HANDLE handle = nullptr;
    bs->InstallProtocolInterface(&handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &fv_.protocol);
    handle = nullptr;
    bs->InstallProtocolInterface(&handle, &EFI_ACPI_TABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &acpi_.protocol);
    handle = nullptr;
    ASSERT_EQ(board::InstallBadging(d.platform.SystemTable(), &handle), EFI_SUCCESS);
  }

  void QuietBoot(bool on) {
    std::vector<uint8_t> setup(129, 0);
    setup[128] = on ? 1 : 0;
    d.platform.Variables().Put(u"ORBLUMSetup", coretest::kOrblumGuid, 7, setup);
  }

  // The console-control service arrives last: with it the POST screen is drawn.
  void StartWithConsoles() {
    ASSERT_EQ(d.Start(), EFI_SUCCESS);
    EFI_HANDLE control = nullptr;
    ASSERT_EQ(board::InstallConsoleControl(d.platform.SystemTable(), &control), EFI_SUCCESS);
  }

  POST_SCREEN_PROTOCOL* Post() {
    auto handles = d.platform.Protocols().HandlesWith(kPostScreenProtocolGuid);
    return handles.empty()
               ? nullptr
               : static_cast<POST_SCREEN_PROTOCOL*>(d.platform.Protocols().Get(handles[0], kPostScreenProtocolGuid));
  }

  coretest::DriverHarness d{Options()};
  postscreentest::FakeAcpiTables acpi_;
  std::map<std::string, std::vector<uint8_t>> images_;
  std::vector<uint8_t> volume_;
  FirmwareVolume2Buffer fv_{};
};

TEST_F(PostScreenScenario, QuietBootShowsTheBoardLogoAndBadgeAndPublishesABgrt) {
  QuietBoot(true);
  StartWithConsoles();
  auto& gop = d.platform.Graphics();
  gop.SavePng("postscreen-quiet-boot.png");

  EXPECT_EQ(Driver.BootPhase, 2u);
  EXPECT_TRUE(PostScreen.QuietBootShown);
  // The 360 x 140 logo at 38.2 % of the height: its white letters are there.
  bool letters = false;
  for (UINT32 y = 223; y < 223 + 140 && !letters; ++y)
    for (UINT32 x = 332; x < 332 + 360 && !letters; ++x) letters = gop.Pixel(x, y).Red == 250;
  EXPECT_TRUE(letters);
  // The badge, 96 x 44, 24 pixels from the bottom-right corner (green).
  EXPECT_GT(gop.Pixel(1024 - 24 - 90, 768 - 24 - 40).Green, 100);
  EXPECT_EQ(gop.Pixel(1024 - 10, 768 - 10).Green, 0);

  ASSERT_EQ(acpi_.tables.size(), 1u);
  const auto& table = acpi_.tables.begin()->second;
  EXPECT_EQ(std::memcmp(table.data(), "BGRT", 4), 0);
  EXPECT_EQ(uint8_t(std::accumulate(table.begin(), table.end(), 0u)), 0);
  EXPECT_EQ(table[38], 1);

  // POST lines printed behind the logo do not reach the console.
  POST_SCREEN_PROTOCOL* post = Post();
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->ShowPostLine(u"Memory test passed"), EFI_SUCCESS);
  EXPECT_FALSE(d.platform.Console().Contains("Memory test passed"));
  EXPECT_EQ(post->StartProgressBar(312, 700, 400, 8, 4), EFI_SUCCESS);
  EXPECT_EQ(post->AdvanceProgressBar(), EFI_SUCCESS);

  // Leaving the logo: the text POST screen with the banner, the BGRT says the
  // logo is gone.
  ASSERT_EQ(post->LeaveLogoScreen(), EFI_SUCCESS);
  EXPECT_EQ(Driver.BootPhase, 1u);
  EXPECT_EQ(acpi_.tables.begin()->second[38], 0);
  EXPECT_EQ(Screen.Post.TopRow, 2) << "the 38-pixel banner covers two text rows";
  EXPECT_EQ(post->ShowPostLine(u"Keyboard detected"), EFI_SUCCESS);
  EXPECT_EQ(d.platform.Console().Find("Keyboard detected"), std::make_pair(0, 2));
  gop.SavePng("postscreen-left-logo.png");
}

TEST_F(PostScreenScenario, WithoutQuietBootTheTextScreenShowsBannerAndPostLines) {
  QuietBoot(false);
  StartWithConsoles();
  EXPECT_EQ(Driver.BootPhase, 1u);
  EXPECT_FALSE(PostScreen.QuietBootShown);
  EXPECT_TRUE(acpi_.tables.empty()) << "no logo, no BGRT";
  POST_SCREEN_PROTOCOL* post = Post();
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->ShowPostLine(u"Quenby BIOS 1.02"), EFI_SUCCESS);
  EXPECT_EQ(post->ShowPostText(u"CPU: ", 1), EFI_SUCCESS);
  EXPECT_EQ(post->ShowPostText(u"2 cores", 1), EFI_SUCCESS);
  // The console is 80 x 25 here (no 100 x 31 mode): the banner sits at the
  // text area's top-left corner, 192 pixels in and 146 down on 1024 x 768.
  auto& gop = d.platform.Graphics();
  EXPECT_GT(gop.Pixel(192 + 2, 146 + 2).Blue, 100);
  EXPECT_EQ(gop.Pixel(190, 146).Blue, 0);
  EXPECT_EQ(d.platform.Console().Find("Quenby BIOS 1.02"), std::make_pair(0, 2));
  EXPECT_EQ(d.platform.Console().Find("CPU: 2 cores"), std::make_pair(0, 3));
  EXPECT_EQ(post->LeaveLogoScreen(), EFI_UNSUPPORTED);
  EXPECT_EQ(post->DrawLogoText(u"x", 0, 0, 0, {}, {}), EFI_UNSUPPORTED);
}

}  // namespace
