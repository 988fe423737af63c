// The launcher's screen steps in the whole driver: the quiet-boot logo is up
// (console control in graphics, a BGRT published) when the handshake boots
// an option. A legacy boot leaves graphics for text and takes the BGRT away;
// a started image that asks the firmware's screen to step aside gets the
// logo's graphics mode back on a blank screen; after StartImage the graphics
// screen is cleared, and a failed start puts the POST area back to its top.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dxe/bootflow/PostScreen.h"
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/bootopts/LegacyDevOrder.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/board/services/ConsoleControlService.h"
#include "platform/host/GraphicsOutput.h"
#include "platform/host/Images.h"
#include "platform/host/LegacyBios.h"
#include "platform/host/Protocols.h"
#include "platform/host/Session.h"
#include "platform/host/Variables.h"
#include "tests/unit/bootopts/BootOptsFixture.h"
#include "tests/unit/core/CoreFixture.h"
#include "tests/unit/postscreen/PostScreenFixture.h"
#include "tools/ffspack/FfsBuilder.h"
#include "uefi/protocol/AcpiTable.h"

namespace {

using bootoptstest::Bytes;

class LaunchScreen : public ::testing::Test {
 protected:
  static host::PlatformOptions Options() {
    host::PlatformOptions options = coretest::DriverHarness::DefaultOptions();
    options.graphicsModes = {{800, 600}, {1024, 768}};
    options.initialGraphicsMode = 1;
    return options;
  }

  LaunchScreen() {
    ResetBootFlowState();
    ResetBootOptionState();
    ResetLaunchState();
    d.platformHii = true;  // the real font measures the POST lines
    ffspack::FileOptions logo;
    logo.name = kLogoFileGuid;
    volume = ffspack::MakeVolume(
        {},
        {ffspack::MakeFile(
            logo, {ffspack::MakeSection(EFI_SECTION_RAW, postscreentest::Bmp24(200, 100, postscreentest::Gradient))})});
    EFI_BOOT_SERVICES* bs = d.platform.BootServices();
    EXPECT_EQ(fv.Init(bs, volume.data(), volume.size()), EFI_SUCCESS);
    EFI_HANDLE handle = nullptr;
    bs->InstallProtocolInterface(&handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &fv.protocol);
    handle = nullptr;
    bs->InstallProtocolInterface(&handle, &EFI_ACPI_TABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &acpi.protocol);
    std::vector<uint8_t> setup(129, 0);
    setup[128] = 1;  // quiet boot
    d.platform.Variables().Put(u"ORBLUMSetup", coretest::kOrblumGuid, 7, setup);
  }
  ~LaunchScreen() override {
    session.reset();
    ResetBootFlowState();
    ReleaseBootOptions();
  }

  // The driver by its entry, then the consoles: the logo goes up.
  void StartWithLogo() {
    ASSERT_EQ(d.Start(), EFI_SUCCESS);
    Flow.Table = BuiltInBootFlowTable;
    ASSERT_EQ(board::InstallConsoleControl(d.platform.SystemTable(), &controlHandle), EFI_SUCCESS);
    ASSERT_TRUE(PostScreen.QuietBootShown);
    ASSERT_EQ(ConsoleMode(), EfiConsoleControlScreenGraphics);
    ASSERT_EQ(acpi.tables.size(), 1u) << "the BGRT is published";
  }
  EFI_CONSOLE_CONTROL_SCREEN_MODE ConsoleMode() {
    auto* control = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(
        d.platform.Protocols().Get(controlHandle, EFI_CONSOLE_CONTROL_PROTOCOL_GUID));
    EFI_CONSOLE_CONTROL_SCREEN_MODE mode = EfiConsoleControlScreenText;
    control->GetMode(control, &mode, nullptr, nullptr);
    return mode;
  }
  void PutOption(UINT16 number, const Bytes& path) {
    d.platform.Variables().Put(bootoptstest::OptionName(u"Boot", number), EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                               bootoptstest::LoadOption(LOAD_OPTION_ACTIVE, u"Option", path));
    d.platform.Variables().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                               bootoptstest::Order({number}));
  }
  // Runs the handshake until it waits (nothing booted: the error loop).
  void RunHandshake() {
    session = std::make_unique<host::Session>(d.platform);
    session->Start([] { return PostScreenProtocol.RunPostHandshake(0, 0, 0, 0); }, host::Sec(30));
    ASSERT_TRUE(session->Waiting());
  }

  coretest::DriverHarness d{Options()};
  postscreentest::FakeAcpiTables acpi;
  std::vector<uint8_t> volume;
  FirmwareVolume2Buffer fv{};
  EFI_HANDLE controlHandle = nullptr;
  std::unique_ptr<host::Session> session;
};

TEST_F(LaunchScreen, LegacyBootLeavesGraphicsForTextAndRemovesTheBgrt) {
  host::LegacyBiosModel bios(d.platform);
  bios.AddDevice({BBS_TYPE_HARDDRIVE, "Disk"});
  PutOption(1, bootoptstest::Path({bootoptstest::BbsNode(BBS_TYPE_HARDDRIVE, "legacy")}));
  d.platform.Variables().Put(u"LegacyDevOrder", kLegacyDevOrderGuid, kBootVariableAttributes,
                             {BBS_TYPE_HARDDRIVE, 0, 0, 0, 4, 0, 0, 0});
  StartWithLogo();
  RunHandshake();
  ASSERT_EQ(bios.Boots().size(), 1u);
  EXPECT_EQ(ConsoleMode(), EfiConsoleControlScreenText);
  EXPECT_TRUE(acpi.tables.empty()) << "the BGRT is uninstalled";
  EXPECT_EQ(acpi.uninstalls, acpi.installs);
  EXPECT_EQ(Logo.BgrtTable, nullptr);
  EXPECT_FALSE(Logo.BgrtInstalled);
}

TEST_F(LaunchScreen, StartedImageGetsTheLogoModeBackAndTheScreensAreCleared) {
  struct Seen {
    UINT32 width = 0;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL corner{};
    UINT8 bgrtStatus = 0xFF;
  } seen;
  host::ImageSpec os;
  os.name = "os";
  os.fileName = u"\\EFI\\os.efi";
  os.entry = [&](EFI_HANDLE, EFI_SYSTEM_TABLE* st) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
    st->BootServices->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&gop));
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL white = {255, 255, 255, 0};
    // The image picks a mode of its own and draws, then tells the firmware's
    // screen to step aside.
    gop->SetMode(gop, 0);
    gop->Blt(gop, &white, EfiBltVideoFill, 0, 0, 0, 0, 16, 16, 0);
    EFI_HANDLE handle = nullptr;
    st->BootServices->InstallProtocolInterface(&handle, &kScreenCleanupProtocolGuid, EFI_NATIVE_INTERFACE, nullptr);
    seen.width = d.platform.Graphics().Width();
    seen.corner = d.platform.Graphics().Pixel(1, 1);
    seen.bgrtStatus = acpi.tables.empty() ? 0xFF : acpi.tables.begin()->second[38];
    // Drawn after the cleanup: the launcher clears it when the image returns.
    gop->Blt(gop, &white, EfiBltVideoFill, 0, 0, 0, 0, 16, 16, 0);
    return EFI_LOAD_ERROR;
  };
  d.platform.Images().Register(os);
  PutOption(1, bootoptstest::Path({bootoptstest::FileNode(u"\\EFI\\os.efi")}));
  StartWithLogo();
  POST_SCREEN_PROTOCOL* post = &PostScreenProtocol;
  ASSERT_EQ(post->ShowPostLine(u"Memory test passed"), EFI_SUCCESS);
  ASSERT_EQ(post->ShowPostLine(u"Keyboard detected"), EFI_SUCCESS);
  ASSERT_GT(Screen.Post.CursorRow, Screen.Post.TopRow);

  RunHandshake();
  EXPECT_EQ(seen.width, 1024u) << "the logo's mode is back";
  EXPECT_EQ(seen.corner.Red, 0) << "the graphics screen was cleared";
  EXPECT_EQ(seen.bgrtStatus, 0) << "the BGRT says the logo is gone";
  EXPECT_EQ(d.platform.Graphics().Pixel(1, 1).Red, 0) << "cleared after StartImage";
  EXPECT_EQ(Screen.Post.CursorRow, Screen.Post.TopRow) << "a failed start puts the POST area back to its top";
  EXPECT_EQ(Screen.Post.CursorColumn, Screen.Post.LeftColumn);
}

}  // namespace
