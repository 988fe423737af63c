// What `make sim` shows, driven by keys through the host platform: the demo
// board's POST screen, Delete into the board's setup with another driver's
// exported forms as a page of their own, and the demo loaders' boot options
// that print a line and hand back to the boot flow.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dxe/core/PostScreenProtocol.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/strings/DriverStringPackage.h"
#include "platform/board/services/BoardForms.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "platform/host/sim/SimBoard.h"
#include "tests/unit/core/CoreFixture.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

class SimBoardScenario : public ::testing::Test {
 protected:
  SimBoardScenario() {
    d.platformHii = true;
    d.packageList = kDriverStringPackage;
    d.sections.back() = coretest::FreeformSection(
        kSetupDataSectionGuid,
        coretest::BoardSetupData({kBoardFormsPackageList, kBoardFormsPackageList + kBoardFormsPackageListSize}));
  }
  host::HostPlatform& P() { return d.platform; }
  void Start() {
    ASSERT_EQ(host::sim::SetUpDemoBoard(P()), "");
    ASSERT_EQ(P().ImportHiiPackages(std::string(SB_OVMF_HII_FIXTURES) + "/ram-disk-configuration.hpk"), EFI_SUCCESS);
    ASSERT_EQ(d.Start(), EFI_SUCCESS);
    session = std::make_unique<host::Session>(P());
    session->Start([] { return PostScreenProtocol.RunPostHandshake(0, 0, 0, 0); }, host::Ms(100));
    host::sim::ShowBoardPostLines(&PostScreenProtocol);
    session->Continue(host::Ms(400));
  }
  void Press(UINT16 scan, CHAR16 ch = 0) {
    P().Keys().Press(scan, ch);
    session->Continue(host::Sec(2));
  }

  coretest::DriverHarness d;
  std::unique_ptr<host::Session> session;
};

TEST_F(SimBoardScenario, PostScreenSetupWithOtherDriversFormsAndDemoLoaders) {
  Start();
  ASSERT_TRUE(session->Waiting());
  EXPECT_TRUE(P().Console().Contains("Quenby demo board - POST messages")) << P().Console().Text();

  Press(SCAN_DELETE);
  ASSERT_TRUE(P().Console().Contains("Quenby Setup Utility")) << P().Console().Text();
  // The exported form set is a page of its own, listed in the root menu
  // after the board's pages.
  Press(SCAN_ESC);
  EXPECT_TRUE(P().Console().Contains("RAM Disk Configuration")) << P().Console().Text();
  for (int i = 0; i < 5; ++i) Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_TRUE(P().Console().Contains("Create raw")) << P().Console().Text();

  // Leaving without saving goes on with the boot: each demo loader prints
  // its line and returns, and the boot flow ends with no boot device.
  Press(SCAN_ESC);  // back to the root menu
  Press(SCAN_ESC);  // leave?
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  session->Continue(host::Sec(10));
  bool a = false, b = false;
  for (const auto& call : P().Console().Log()) {
    a = a || call.text.find(u"demo-loader: started Demo OS A") != std::u16string::npos;
    b = b || call.text.find(u"demo-loader: started Demo OS B") != std::u16string::npos;
  }
  EXPECT_TRUE(a && b) << P().Console().Text();
  EXPECT_TRUE(P().Console().Contains("No boot disk")) << P().Console().Text();
}

}  // namespace
