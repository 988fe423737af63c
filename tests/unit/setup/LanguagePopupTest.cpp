// The language popup on the text screen, answered with keys.
#include <gtest/gtest.h>

#include "dxe/core/DriverState.h"
#include "dxe/setup/Languages.h"
#include "dxe/ui/TextModeEntries.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "platform/host/Variables.h"
#include "tests/unit/screen/ScreenFixture.h"
#include "uefi/RuntimeServices.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

// screen is declared before mark, so the mark is taken after the harness setup. The destructor's
// leak report covers the test and the language table's release.
class LanguagePopupTest : public ::testing::Test {
 protected:
  // The image handle and boot phase are set before InstallTextModeEntries runs.
  LanguagePopupTest() {
    Driver.ImageHandle = screen.platform.FirmwareImageHandle();
    Driver.BootPhase = 3;
    InstallTextModeEntries();
    // Three codes, with the current one, fr-FR, second.
    Put(u"PlatformLangCodes", "en-US;fr-FR;de-DE");
    Put(u"PlatformLang", "fr-FR");
  }
  ~LanguagePopupTest() override {
    ReleaseLanguageTable();
    EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
  }
  void Put(const char16_t* name, const std::string& value) {
    std::vector<uint8_t> bytes(value.begin(), value.end());
    // Stored with a terminating zero byte, which PlatformLang drops with end() - 1.
    bytes.push_back(0);
    screen.platform.Variables().Put(name, EFI_GLOBAL_VARIABLE, 7, bytes);
  }
  std::string PlatformLang() {
    auto value = screen.platform.Variables().Get(u"PlatformLang", EFI_GLOBAL_VARIABLE);
    return value.has_value() ? std::string(value->begin(), value->end() - 1) : "<none>";
  }
  // Keys are queued ahead; ShowLanguagePopup reads them in order.
  void Press(UINT16 scan, CHAR16 ch) { screen.platform.Keys().Press(scan, ch, 0, host::Ms(100)); }

  screentest::ScreenHarness screen;
  uint64_t mark = screen.platform.Pool().Mark();
};

TEST_F(LanguagePopupTest, ChoiceFromTheCurrentLanguageIsWrittenAtOnceEscapeKeepsIt) {
  // The current language is preselected: one step down is the third.
  Press(SCAN_DOWN, 0);
  Press(0, u'\r');
  ASSERT_EQ(ShowLanguagePopup(), EFI_SUCCESS);
  EXPECT_EQ(PlatformLang(), "de-DE");
  Press(SCAN_ESC, 0);
  EXPECT_EQ(ShowLanguagePopup(), EFI_ABORTED);
  EXPECT_EQ(PlatformLang(), "de-DE");
}

}  // namespace
