// The board's setup pages run by the whole driver on the host platform, with
// the real popups: controls changed with keys, saved with F10, and what
// reaches the variable store after the reset.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/setup/SetupRun.h"
#include "dxe/strings/DriverStringPackage.h"
#include "platform/board/services/BoardForms.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "tests/unit/core/CoreFixture.h"
#include "tools/setupdata/SetupDataLayout.h"

namespace {

constexpr EFI_GUID kOwnSetupGuid = {0x189362e5, 0x80ee, 0x42a8, {0xac, 0xbe, 0x4f, 0x89, 0x27, 0xed, 0xd0, 0x01}};

// A boot option whose device path is the end node alone.
std::vector<uint8_t> LoadOption(std::u16string_view description) {
  std::vector<uint8_t> bytes = {LOAD_OPTION_ACTIVE, 0, 0, 0, 4, 0};
  for (char16_t c : description) bytes.insert(bytes.end(), {uint8_t(c), uint8_t(c >> 8)});
  bytes.insert(bytes.end(), {0, 0, 0x7F, 0xFF, 4, 0});
  return bytes;
}

class BoardControlsScenario : public ::testing::Test {
 protected:
  BoardControlsScenario() {
    d.platformHii = true;
    d.packageList = kDriverStringPackage;
    d.platform.Variables().Put(u"Setup", coretest::kSetupVariableGuid, 7, std::vector<uint8_t>(469, 0));
    d.platform.Variables().Put(u"ORBLUMSetup", kOwnSetupGuid, 7, std::vector<uint8_t>(129, 0));
    d.sections.back() = coretest::FreeformSection(
        kSetupDataSectionGuid,
        coretest::BoardSetupData({kBoardFormsPackageList, kBoardFormsPackageList + kBoardFormsPackageListSize}));
  }
  ~BoardControlsScenario() override {
    session.reset();
    ResetBootFlowState();
  }
  host::HostPlatform& P() { return d.platform; }

  // The driver started, the board's forms published and setup opened on
  // form FormId, as the boot flow does it (the options enumerated first).
  void Open(UINT16 formId) {
    ASSERT_EQ(d.Start(), EFI_SUCCESS);
    board::PublishedForms forms;
    ASSERT_EQ(board::PublishBoardForms(P().SystemTable(), &forms), EFI_SUCCESS);
    ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
    session = std::make_unique<host::Session>(P());
    static UINT16 form = 0;
    form = formId;
    session->Start(
        [] { return RunSetupFrom(SetupStartPage{.Chosen = TRUE, .Class = 0, .Subclass = 0, .FormId = form}); },
        host::Sec(5));
    ASSERT_TRUE(session->Waiting()) << P().Console().Text();
  }
  void Press(UINT16 scan, CHAR16 ch = 0) {
    P().Keys().Press(scan, ch);
    session->Continue(host::Sec(5));
  }
  void Type(std::u16string_view text) {
    for (char16_t c : text) Press(SCAN_NULL, c);
  }
  // F10 and Yes: the values are saved and the machine resets.
  void SaveAndReset() {
    Press(SCAN_F10);
    ASSERT_TRUE(P().Console().Contains("Are you sure you want to")) << P().Console().Text();
    Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    ASSERT_TRUE(session->WasReset()) << P().Console().Text();
  }
  std::vector<uint8_t> Var(const char16_t* name, const EFI_GUID& guid) {
    auto v = P().Variables().Get(name, guid);
    return v ? *v : std::vector<uint8_t>{};
  }

  coretest::DriverHarness d;
  std::unique_ptr<host::Session> session;
};

// Demo OS B is moved to the top in the list popup; option 0 is a boot
// option like the others, not the end of the list.
TEST_F(BoardControlsScenario, BootOrderListReorderedAndSaved) {
  P().Variables().Put(u"Boot0000", EFI_GLOBAL_VARIABLE, 7, LoadOption(u"Demo OS A"));
  P().Variables().Put(u"Boot0001", EFI_GLOBAL_VARIABLE, 7, LoadOption(u"Demo OS B"));
  P().Variables().Put(u"Boot0003", EFI_GLOBAL_VARIABLE, 7, LoadOption(u"EFI Shell"));
  P().Variables().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, 7, {0, 0, 3, 0, 1, 0});
  ASSERT_NO_FATAL_FAILURE(Open(0x404));
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // the Boot Options page
  for (const char* name : {"Demo OS A", "EFI Shell", "Demo OS B"})
    EXPECT_TRUE(P().Console().Contains(name)) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // the list popup, on Demo OS A
  Press(SCAN_DOWN);
  Press(SCAN_DOWN);
  // "+" moves Demo OS B up while the popup is open; Enter closes it.
  Press(SCAN_NULL, u'+');
  Press(SCAN_NULL, u'+');
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  // The list's first row now holds Demo OS B, the current entry.
  EXPECT_TRUE(P().Console().Contains("Boot Order                           \u25BADemo OS B")) << P().Console().Text();
  ASSERT_NO_FATAL_FAILURE(SaveAndReset());
  EXPECT_EQ(Var(u"BootOrder", EFI_GLOBAL_VARIABLE), (std::vector<uint8_t>{1, 0, 0, 0, 3, 0}));
}

// The Advanced page: quiet boot toggled, a hexadecimal address typed, the
// boot mode stepped and a label typed in the edit popup.
TEST_F(BoardControlsScenario, AdvancedPageValuesSaved) {
  ASSERT_NO_FATAL_FAILURE(Open(0x402));
  Press(SCAN_NULL, u' ');  // quiet boot, where the page puts the focus
  Press(SCAN_DOWN);
  Press(SCAN_DOWN);
  Press(SCAN_DOWN);
  EXPECT_TRUE(P().Console().Contains("[3f8")) << P().Console().Text();
  Type(u"2f8\r");
  Press(SCAN_DOWN);
  Press(SCAN_NULL, u'+');
  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  Type(u"lab7\r");
  EXPECT_TRUE(P().Console().Contains("[lab7")) << P().Console().Text();
  ASSERT_NO_FATAL_FAILURE(SaveAndReset());
  std::vector<uint8_t> setup = Var(u"Setup", coretest::kSetupVariableGuid);
  ASSERT_EQ(setup.size(), 469u);
  EXPECT_EQ(std::vector<uint8_t>(setup.begin() + 0x100, setup.begin() + 0x103), (std::vector<uint8_t>{0xF8, 0x02, 1}));
  EXPECT_EQ(std::vector<uint8_t>(setup.begin() + 0x110, setup.begin() + 0x11A),
            (std::vector<uint8_t>{'l', 0, 'a', 0, 'b', 0, '7', 0, 0, 0}));
  EXPECT_EQ(Var(u"ORBLUMSetup", kOwnSetupGuid).at(128), 1);
}

// The Main page's date in the order of the language's date format, from
// the driver's own strings (the host clock starts on 15 January 2026).
struct LanguageDate {
  const char* language;
  const char* shown;
};

class DateOrderScenario : public BoardControlsScenario, public ::testing::WithParamInterface<LanguageDate> {};

TEST_P(DateOrderScenario, DateFieldsFollowTheLanguage) {
  std::string tag = GetParam().language;
  P().Variables().Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 7,
                      std::vector<uint8_t>(tag.c_str(), tag.c_str() + tag.size() + 1));
  ASSERT_NO_FATAL_FAILURE(Open(0x401));
  EXPECT_TRUE(P().Console().Contains(std::string("\u25BA") + GetParam().shown)) << P().Console().Text();
}

INSTANTIATE_TEST_SUITE_P(Languages, DateOrderScenario,
                         ::testing::Values(LanguageDate{"en-US", "01/15/2026"}, LanguageDate{"de-DE", "15.01.2026"},
                                           LanguageDate{"ja-JP", "2026/01/15"}));

}  // namespace
