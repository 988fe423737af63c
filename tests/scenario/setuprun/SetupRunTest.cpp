// Setup runs on the host platform: the whole driver loaded by its entry
// with the demo board's forms published, setup entered as the boot flow
// enters it, driven by keys; what reaches the variable store is checked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/PasswordStore.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/setup/SetupRun.h"
#include "dxe/strings/DriverStringPackage.h"
#include "platform/board/services/BoardForms.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "tests/unit/core/CoreFixture.h"
#include "tools/setupdata/SetupDataLayout.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

constexpr UINTN kPostWaitOffset = 0x33;

VOID* AllocCopy(const void* data, UINTN size) {
  VOID* copy = AllocPool(size);
  if (copy != nullptr) memcpy(copy, data, size);
  return copy;
}

class SetupRunScenario : public ::testing::Test {
 protected:
  SetupRunScenario() {
    d.platformHii = true;
    d.packageList = kDriverStringPackage;
    std::vector<uint8_t> setup(469, 0);
    setup[kPostWaitOffset] = 3;
    d.platform.Variables().Put(u"Setup", coretest::kSetupVariableGuid, 7, setup);
    // The driver's file carries the pages of the board's forms, as the
    // firmware build makes it.
    d.sections.back() = coretest::FreeformSection(
        kSetupDataSectionGuid,
        coretest::BoardSetupData({kBoardFormsPackageList, kBoardFormsPackageList + kBoardFormsPackageListSize}));
  }
  ~SetupRunScenario() override {
    session.reset();
    ResetBootFlowState();
  }
  host::HostPlatform& P() { return d.platform; }

  void StartDriver() {
    ASSERT_EQ(d.Start(), EFI_SUCCESS);
    board::PublishedForms forms;
    ASSERT_EQ(board::PublishBoardForms(P().SystemTable(), &forms), EFI_SUCCESS);
  }
  void Enter() {
    session = std::make_unique<host::Session>(P());
    session->Start([] { return EnterSetup(); }, host::Sec(5));
  }
  void Press(UINT16 scan, CHAR16 ch = 0) {
    P().Keys().Press(scan, ch);
    session->Continue(host::Sec(5));
  }
  std::vector<uint8_t> Var(const char16_t* name, const EFI_GUID& guid) {
    auto v = P().Variables().Get(name, guid);
    return v ? *v : std::vector<uint8_t>{};
  }

  coretest::DriverHarness d;
  std::unique_ptr<host::Session> session;
};

TEST_F(SetupRunScenario, F10SavesAChangedValueAndResets) {
  StartDriver();
  Enter();
  ASSERT_TRUE(session->Waiting()) << "setup waits for keys";
  EXPECT_TRUE(P().Console().Contains("BIOS Vendor")) << P().Console().Text();
  const UINT8 wait = 7;
  ASSERT_EQ(SetValue(kMainSetupVariable, kPostWaitOffset, 1, &wait), EFI_SUCCESS);  // as the Advanced page would
  Press(SCAN_F10);
  EXPECT_TRUE(P().Console().Contains("Are you sure you want to"));
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  ASSERT_TRUE(session->WasReset());
  EXPECT_EQ(Var(u"Setup", coretest::kSetupVariableGuid).at(kPostWaitOffset), 7);
}

TEST_F(SetupRunScenario, RefusingTheQuestionSavesNothing) {
  StartDriver();
  Enter();
  ASSERT_TRUE(session->Waiting());
  const UINT8 wait = 9;
  ASSERT_EQ(SetValue(kMainSetupVariable, kPostWaitOffset, 1, &wait), EFI_SUCCESS);
  Press(SCAN_F10);
  Press(SCAN_ESC);  // No
  ASSERT_TRUE(session->Waiting()) << "still in setup";
  EXPECT_EQ(Var(u"Setup", coretest::kSetupVariableGuid).at(kPostWaitOffset), 3);
}

// A store the variable service refuses is named to the user; the run stays
// in setup and does not reset as after a complete save.
TEST_F(SetupRunScenario, AFailedWriteIsReportedAndTheRunStays) {
  StartDriver();
  P().Variables().FailWritesOf(u"Setup");
  Enter();
  ASSERT_TRUE(session->Waiting());
  const UINT8 wait = 9;
  ASSERT_EQ(SetValue(kMainSetupVariable, kPostWaitOffset, 1, &wait), EFI_SUCCESS);
  Press(SCAN_F10);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  ASSERT_TRUE(session->Waiting());
  EXPECT_TRUE(P().Console().Contains("These settings could not be saved:")) << P().Console().Text();
  EXPECT_TRUE(P().Console().Contains("Setup"));
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // OK
  EXPECT_TRUE(session->Waiting()) << "no reset after an incomplete save";
  EXPECT_FALSE(SetupRun.ExitRequested);
}

// Loading defaults sets the board's defaults but leaves the language, the
// passwords and the boot manager's selection as they were.
TEST_F(SetupRunScenario, DefaultsLeaveLanguagePasswordsAndBootManagerSelectionAlone) {
  std::vector<uint8_t> passwords(129, 0);
  passwords[0] = 0x55;
  passwords[64] = 0x66;
  P().Variables().Put(u"ORBLUMSetup", coretest::kOrblumGuid, 7, passwords);
  StartDriver();
  SetAccessLevel(kAccessAdministrator);  // the setup password is not what this is about
  Enter();
  ASSERT_TRUE(session->Waiting());
  const UINT8 wait = 20;
  ASSERT_EQ(SetValue(kMainSetupVariable, kPostWaitOffset, 1, &wait), EFI_SUCCESS);
  const UINT8 choice[2] = {4, 0};
  ASSERT_EQ(ReplaceCachedValue(kBootManagerOptionVariable, static_cast<UINT8*>(AllocCopy(choice, 2)), 2), EFI_SUCCESS);
  std::vector<uint8_t> language(CachedValue(kLanguageVariable).begin(), CachedValue(kLanguageVariable).end());

  LoadDefaultValues(CacheArray::Optimized);

  Span<const UINT8> setup = CachedValue(kMainSetupVariable);
  ASSERT_GT(setup.size(), kPostWaitOffset);
  EXPECT_EQ(setup[kPostWaitOffset], 3) << "the POST wait's default";
  Span<const UINT8> store = CachedValue(kOrblumSetupVariable);
  ASSERT_EQ(store.size(), 129u);
  EXPECT_EQ(store[0], 0x55);
  EXPECT_EQ(store[64], 0x66);
  Span<const UINT8> selection = CachedValue(kBootManagerOptionVariable);
  ASSERT_EQ(selection.size(), 2u);
  EXPECT_EQ(selection[0], 4);
  EXPECT_EQ(std::vector<uint8_t>(CachedValue(kLanguageVariable).begin(), CachedValue(kLanguageVariable).end()),
            language);
}

// A user-defaults record goes back only to a store of its own size: one
// written when the store was shorter is skipped.
TEST_F(SetupRunScenario, UserDefaultsRestoreOnlyIntoAStoreOfTheSameSize) {
  StartDriver();
  Enter();
  ASSERT_TRUE(session->Waiting());
  const UINT8 wait = 11;
  ASSERT_EQ(SetValue(kMainSetupVariable, kPostWaitOffset, 1, &wait), EFI_SUCCESS);
  ASSERT_EQ(SaveUserDefaults(), EFI_SUCCESS);
  std::vector<uint8_t> stored = Var(u"UserDefaults", *reinterpret_cast<const EFI_GUID*>(&SetupVariable(3)->Guid));
  ASSERT_GE(stored.size(), 4u + 102u + 469u);
  EXPECT_EQ(stored[4], 0) << "the first record is the Setup variable's (index 0)";

  const UINT8 other = 12;
  ASSERT_EQ(SetValue(kMainSetupVariable, kPostWaitOffset, 1, &other), EFI_SUCCESS);
  ASSERT_EQ(RestoreUserDefaults(), EFI_SUCCESS);
  EXPECT_EQ(CachedValue(kMainSetupVariable)[kPostWaitOffset], 11) << "same name, GUID and size";

  // The same record for a Setup store that has since grown is skipped.
  std::vector<uint8_t> grown(CachedValue(kMainSetupVariable).begin(), CachedValue(kMainSetupVariable).end());
  grown.resize(500, 0);
  grown[kPostWaitOffset] = 12;
  ASSERT_EQ(
      ReplaceCachedValue(kMainSetupVariable, static_cast<UINT8*>(AllocCopy(grown.data(), grown.size())), grown.size()),
      EFI_SUCCESS);
  ASSERT_EQ(RestoreUserDefaults(), EFI_SUCCESS);
  EXPECT_EQ(CachedValue(kMainSetupVariable).size(), 500u);
  EXPECT_EQ(CachedValue(kMainSetupVariable)[kPostWaitOffset], 12);
}

// The screen images setup makes on its first entry (no POST screen ran
// here) stay for the driver's lifetime; everything else a run allocates
// goes with it.
TEST_F(SetupRunScenario, HundredEntriesAndExitsLeaveNoPoolBehind) {
  StartDriver();
  uint64_t mark = 0;
  for (int i = 0; i < 101; ++i) {
    if (i == 1) mark = P().Pool().Mark();
    Enter();
    ASSERT_TRUE(session->Waiting()) << "entry " << i;
    Press(SCAN_ESC);                         // to the root menu
    Press(SCAN_ESC);                         // leave?
    Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes, without saving
    ASSERT_TRUE(session->Finished()) << "exit " << i << P().Console().Text();
    ASSERT_FALSE(session->WasReset());
  }
  EXPECT_EQ(P().Pool().LeakReport(mark), "");
}

// The Exit page's items stand for exit actions: selecting one asks its
// question and then runs the action.
class ExitPageScenario : public SetupRunScenario {
 protected:
  // Enters setup on the Exit page with a changed POST wait and selects the
  // item Downs rows below its first one.
  void SelectExitItem(int downs) {
    StartDriver();
    session = std::make_unique<host::Session>(P());
    session->Start(
        [] { return RunSetupFrom(SetupStartPage{.Chosen = TRUE, .Class = 0, .Subclass = 0, .FormId = 0x405}); },
        host::Sec(5));
    ASSERT_TRUE(session->Waiting());
    const UINT8 wait = 7;
    ASSERT_EQ(SetValue(kMainSetupVariable, kPostWaitOffset, 1, &wait), EFI_SUCCESS);
    ASSERT_TRUE(P().Console().Contains("Discard Changes and Exit")) << P().Console().Text();
    for (int i = 0; i < downs; ++i) Press(SCAN_DOWN);
    Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  }
};

TEST_F(ExitPageScenario, DiscardAsksThenLeavesWithoutSaving) {
  SelectExitItem(1);
  ASSERT_TRUE(session->Waiting()) << "the question is asked first";
  EXPECT_TRUE(P().Console().Contains("Ignore Changes and Exit?")) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  ASSERT_TRUE(session->Finished()) << P().Console().Text();
  EXPECT_FALSE(session->WasReset());
  EXPECT_EQ(Var(u"Setup", coretest::kSetupVariableGuid).at(kPostWaitOffset), 3);
}

TEST_F(ExitPageScenario, SaveAsksThenWritesTheStoreAndStays) {
  SelectExitItem(2);
  EXPECT_TRUE(P().Console().Contains("Save configuration?")) << P().Console().Text();
  Press(SCAN_ESC);  // No: nothing written
  EXPECT_EQ(Var(u"Setup", coretest::kSetupVariableGuid).at(kPostWaitOffset), 3);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // the same item again
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  ASSERT_TRUE(session->Waiting()) << "saving stays in setup";
  EXPECT_EQ(Var(u"Setup", coretest::kSetupVariableGuid).at(kPostWaitOffset), 7);
}

// A setup data image without a single variable and no form set to add
// one: the user is told and setup returns instead of stopping the machine.
TEST_F(SetupRunScenario, NoVariablesAtAllIsReportedAndSetupReturns) {
  setupdata::ImageSource source;
  std::string error;
  ASSERT_TRUE(setupdata::ReadBoardSource("root-guid 0f3a1c52-9e2d-4b7a-8c61-5d2e9a7b3c40\n", &source, &error)) << error;
  std::vector<uint8_t> image = setupdata::BuildImage(source, &error);
  ASSERT_FALSE(image.empty()) << error;
  d.sections.back() = coretest::FreeformSection(kSetupDataSectionGuid, image);
  ASSERT_EQ(d.Start(), EFI_SUCCESS);  // no board forms published
  Enter();
  if (session->Waiting()) Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // OK on the error box
  ASSERT_TRUE(session->Finished());
  EXPECT_EQ(session->Result(), EFI_NOT_FOUND);
  // The screen is cleared as setup ends; what the user was shown is in the
  // console's record.
  bool told = false;
  for (const auto& call : P().Console().Log())
    told = told || call.text.find(u"no setup variables") != std::u16string::npos;
  EXPECT_TRUE(told);
}

// The setup screen as the firmware shows it: the board's top-level pages
// named in the menu bar, the firmware revision (the platform's 0x00010000)
// in the bottom line, and the Advanced page's checkbox (a checkbox record of
// the image) with its state.
TEST_F(SetupRunScenario, ScreenShowsMenuBarVersionAndImageCheckbox) {
  StartDriver();
  Enter();
  ASSERT_TRUE(session->Waiting());
  EXPECT_EQ(P().Console().Row(1).find("Main  Advanced  Security  Boot  Exit"), 4u) << P().Console().Text();
  EXPECT_TRUE(P().Console().Contains("Version 1.00.0000. Copyright")) << P().Console().Text();
  Press(SCAN_UP);  // off the date, which takes Left and Right
  Press(SCAN_RIGHT);
  ASSERT_TRUE(P().Console().Contains("POST Wait Time")) << P().Console().Text();
  EXPECT_TRUE(P().Console().Contains("Quiet Boot                           \u25BADisabled")) << P().Console().Text();
  Press(SCAN_NULL, u'+');
  EXPECT_TRUE(P().Console().Contains("Quiet Boot                           \u25BAEnabled")) << P().Console().Text();
}

}  // namespace
