// Setup runs on the host platform: the whole driver loaded by its entry
// with the demo board's forms published, setup entered as the boot flow
// enters it, driven by keys; what reaches the variable store is checked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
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
#include "dxe/ui/ControlRegistry.h"
#include "platform/host/Devices.h"
#include "platform/host/Images.h"
#include "platform/host/LegacyBios.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "tests/TempFolder.h"
#include "tests/unit/bootopts/BootOptsFixture.h"
#include "tests/unit/core/CoreFixture.h"
#include "tests/unit/hii/IfrBuilder.h"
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
  // From a top-level page through the root menu to the first page of the
  // other drivers' form set Entry (listed after the board's five pages).
  void OpenFromRootMenu(int entry = 0) {
    Press(SCAN_ESC);
    for (int i = 0; i < 5 + entry; ++i) Press(SCAN_DOWN);
    Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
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

// Values put back behind the pages' controls (here: the values setup was
// entered with) are what the pages show.
TEST_F(SetupRunScenario, LoadPreviousValuesShowsThemOnEveryPage) {
  StartDriver();
  Enter();
  ASSERT_TRUE(session->Waiting());
  Press(SCAN_UP);
  Press(SCAN_RIGHT);  // Advanced
  Press(SCAN_DOWN);
  Press(SCAN_NULL, u'+');  // POST Wait Time 3 -> 4
  ASSERT_TRUE(P().Console().Contains("[4 ")) << P().Console().Text();
  Press(SCAN_RIGHT);
  Press(SCAN_RIGHT);
  Press(SCAN_RIGHT);  // Exit
  ASSERT_TRUE(P().Console().Contains("Discard Changes")) << P().Console().Text();
  for (int i = 0; i < 3; ++i) Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Discard Changes: no question
  EXPECT_EQ(CachedValue(kMainSetupVariable)[kPostWaitOffset], 3);
  Press(SCAN_ESC);  // the root menu
  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Advanced again
  ASSERT_TRUE(P().Console().Contains("POST Wait Time")) << P().Console().Text();
  EXPECT_TRUE(P().Console().Contains("[3 ")) << P().Console().Text();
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

// The board's templates: the Exit page's boot override list (one entry per
// boot option, in the boot order) and the Main page's language choice.
class TemplateScenario : public SetupRunScenario {
 protected:
  // Boot#### for \EFI\<Name>.efi, an image that records its start and
  // returns to setup.
  void PutOption(UINT16 number, const std::u16string& name, UINT32 attributes = LOAD_OPTION_ACTIVE) {
    bootoptstest::Bytes path = bootoptstest::Path({bootoptstest::FileNode(u"\\EFI\\" + name + u".efi")});
    P().Variables().Put(bootoptstest::OptionName(u"Boot", number), EFI_GLOBAL_VARIABLE, 7,
                        bootoptstest::LoadOption(attributes, name, path));
    host::ImageSpec desc;
    desc.name = std::string(name.begin(), name.end());
    desc.fileName = u"\\EFI\\" + name + u".efi";
    desc.entry = [this, number](EFI_HANDLE, EFI_SYSTEM_TABLE*) {
      started.push_back(number);
      return EFI_NOT_FOUND;
    };
    P().Images().Register(desc);
  }
  std::vector<UINT16> started;
};

TEST_F(TemplateScenario, BootOverrideListsTheBootOrderAndBootsTheChosenEntry) {
  PutOption(1, u"Alpha");
  PutOption(2, u"Beta");
  PutOption(3, u"Hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN);
  P().Variables().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, 7, bootoptstest::Order({2, 3, 1}));
  StartDriver();
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  session = std::make_unique<host::Session>(P());
  session->Start([] { return RunSetupFrom(SetupStartPage{.Chosen = TRUE, .FormId = 0x405}); }, host::Sec(5));
  ASSERT_TRUE(session->Waiting());
  std::string text = P().Console().Text();
  size_t beta = text.find("Beta"), alpha = text.find("Alpha");
  ASSERT_NE(beta, std::string::npos) << text;
  ASSERT_NE(alpha, std::string::npos) << text;
  EXPECT_LT(beta, alpha) << "in the boot order";
  EXPECT_EQ(text.find("Hidden"), std::string::npos) << "hidden options are skipped";
  EXPECT_EQ(text.find("Boot option"), std::string::npos) << "the template itself is not shown";

  for (int i = 0; i < 6; ++i) Press(SCAN_DOWN);  // past the five exit actions to the second entry
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ(started, (std::vector<UINT16>{1}));
  ASSERT_TRUE(session->Waiting()) << "a boot that returns comes back to setup";
  EXPECT_TRUE(P().Console().Contains("Alpha")) << P().Console().Text();

  // With a setting waiting for its reset, the choice saves and resets first.
  Ui.ResetRequired = TRUE;
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_TRUE(P().Console().Contains("Save Changes and Exit")) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  EXPECT_TRUE(session->WasReset());
  EXPECT_EQ(started, (std::vector<UINT16>{1}));
}

TEST_F(TemplateScenario, LanguageChoiceOffersThePlatformLanguagesAndSwitchesAtOnce) {
  const std::string codes = "en-US;fr-FR";
  P().Variables().Put(u"PlatformLangCodes", EFI_GLOBAL_VARIABLE, 6,
                      std::vector<uint8_t>(codes.begin(), codes.end() + 1));
  const std::string english = "en-US";
  P().Variables().Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, 7,
                      std::vector<uint8_t>(english.begin(), english.end() + 1));
  StartDriver();
  Enter();
  ASSERT_TRUE(session->Waiting());
  Press(SCAN_DOWN);
  Press(SCAN_DOWN);  // date, time, language
  EXPECT_TRUE(P().Console().Contains("Language")) << P().Console().Text();
  EXPECT_TRUE(P().Console().Contains("English")) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_TRUE(P().Console().Contains("Fran\u00E7ais")) << P().Console().Text();
  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  std::vector<uint8_t> language = Var(u"PlatformLang", EFI_GLOBAL_VARIABLE);
  EXPECT_EQ(std::string(language.begin(), language.end()), std::string("fr-FR", 6)) << "written at once";
  EXPECT_FALSE(P().Console().Contains("Select Screen")) << "the driver's texts are French now\n"
                                                        << P().Console().Text();
}

VOID EFIAPI IgnoreSignal(EFI_EVENT, VOID*) {}

// Special controls of another driver's form set, each over a store the
// image's special-control list names: a call of the owner, a list of files
// to start, and a boot option to boot.
struct OwnerCall {
  EFI_BROWSER_ACTION action;
  EFI_QUESTION_ID question;
  UINT8 type;
  EFI_GUID recordGuid;
};
std::vector<OwnerCall> ownerCalls;

EFI_STATUS EFIAPI OwnerExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16*, EFI_STRING*, EFI_STRING*) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI OwnerRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16*, EFI_STRING*) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI OwnerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION action,
                                EFI_QUESTION_ID question, UINT8 type, EFI_IFR_TYPE_VALUE* value,
                                EFI_BROWSER_ACTION_REQUEST*) {
  OwnerCall call{.action = action, .question = question, .type = type, .recordGuid = {}};
  if (type == EFI_IFR_TYPE_NUM_SIZE_64 && value != nullptr && value->u64 != 0)
    std::memcpy(&call.recordGuid, reinterpret_cast<const void*>(value->u64), sizeof(EFI_GUID));
  ownerCalls.push_back(call);
  return EFI_SUCCESS;
}

class SpecialControlScenario : public TemplateScenario {
 protected:
  static constexpr EFI_GUID kSet = {0x6d1e0a4f, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}};
  static constexpr EFI_GUID kStores[6] = {
      {0x6d1e0a50, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}},
      {0x6d1e0a51, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}},
      {0x6d1e0a52, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}},
      {0x6d1e0a53, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}},
      {0x6d1e0a54, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}},
      {0x6d1e0a55, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}}};
  SpecialControlScenario() {
    ownerCalls.clear();
    d.sections.back() = coretest::FreeformSection(
        kSetupDataSectionGuid,
        coretest::BoardSetupData({kBoardFormsPackageList, kBoardFormsPackageList + kBoardFormsPackageListSize},
                                 "variable 27 ExtraCall 6d1e0a50-51c3-4e8b-9a10-2b3c4d5e6f70 1 7 0x1000\n"
                                 "variable 28 ExtraTool 6d1e0a51-51c3-4e8b-9a10-2b3c4d5e6f70 1 7 0x1000\n"
                                 "variable 29 ExtraNone 6d1e0a52-51c3-4e8b-9a10-2b3c4d5e6f70 1 7 0x1000\n"
                                 "variable 30 ExtraBoot 6d1e0a53-51c3-4e8b-9a10-2b3c4d5e6f70 1 7 0x1000\n"
                                 "variable 31 ExtraList 6d1e0a54-51c3-4e8b-9a10-2b3c4d5e6f70 2 7 0x1000\n"
                                 "variable 32 ExtraLegacy 6d1e0a55-51c3-4e8b-9a10-2b3c4d5e6f70 2 7 0x1000\n"
                                 "special ExtraCall 0x01 3\n"
                                 "special ExtraTool 0x04 0 \"\\\\EFI\\\\None.efi|\\\\EFI\\\\Tool.efi\"\n"
                                 "special ExtraNone 0x04 0 \"\\\\EFI\\\\None.efi\"\n"
                                 "special ExtraBoot 0x02 0\n"
                                 "special ExtraList 0x09 3\n"
                                 "special ExtraLegacy 0x01 7\n"));
  }
  // The owner's form set: per store a hidden question and a text whose
  // GRAYOUT_IF compares it with the key; the last two are templates (their
  // lists' lengths are the stores' counters).
  void PublishOwner() {
    static const char* const names[6] = {"ExtraCall", "ExtraTool", "ExtraNone",
                                         "ExtraBoot", "ExtraList", "ExtraLegacy"};
    static const UINT16 keys[6] = {0x21, 0, 0, 2, 0xFFFF, 0xFFFF};
    formtest::Ifr ifr;
    ifr.FormSet(kSet, 2);
    for (UINT16 i = 0; i < 6; ++i) ifr.VarStoreEfi(kStores[i], UINT16(i + 1), 7, i >= 4 ? 2 : 1, names[i]);
    ifr.Form(1, 3);
    for (UINT16 i = 0; i < 6; ++i) {
      ifr.SuppressIf().True();
      ifr.Numeric({.id = UINT16(0x40 + i), .varStore = UINT16(i + 1), .offset = 0, .prompt = 20},
                  EFI_IFR_NUMERIC_SIZE_1, 0, 255)
          .End()
          .End();
      ifr.Op(EFI_IFR_GRAY_OUT_IF_OP, {}, true).EqIdVal(UINT16(0x40 + i), keys[i]).Text(UINT16(4 + i)).End();
    }
    ifr.End().End();
    std::vector<uint8_t> list = formtest::PackageList({ifr.Package(), formtest::Strings({{2, u"Extra"},
                                                                                         {3, u"Extra"},
                                                                                         {4, u"Call Owner"},
                                                                                         {5, u"Run Tool"},
                                                                                         {6, u"Run Missing"},
                                                                                         {7, u"Boot Beta"},
                                                                                         {8, u"List Entry"},
                                                                                         {9, u"Legacy Entry"},
                                                                                         {20, u"hidden"}})},
                                                      0x33);
    access = {OwnerExtract, OwnerRoute, OwnerCallback};
    EFI_HANDLE owner = nullptr;
    ASSERT_EQ(Driver.BootServices->InstallProtocolInterface(&owner, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                            EFI_NATIVE_INTERFACE, &access),
              EFI_SUCCESS);
    EFI_HII_HANDLE handle = nullptr;
    ASSERT_EQ(
        Driver.HiiDatabase->NewPackageList(
            Driver.HiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), owner, &handle),
        EFI_SUCCESS);
  }
  EFI_HII_CONFIG_ACCESS_PROTOCOL access{};
  testsupport::TempFolder folder{"setuprun"};
};

TEST_F(SpecialControlScenario, OwnerCallFilesAndBootOption) {
  PutOption(2, u"Beta");
  P().Variables().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, 7, bootoptstest::Order({2}));
  host::FileSystemSpec fs;
  fs.folder = folder.Sub("fs");
  P().Hardware().AddFileSystem(fs);
  int toolStarts = 0;
  P().Images().Register({.name = "tool",
                         .entry =
                             [&](EFI_HANDLE, EFI_SYSTEM_TABLE*) {
                               ++toolStarts;
                               return EFI_SUCCESS;
                             },
                         .fileName = u"\\EFI\\Tool.efi"});
  P().Variables().Put(u"ExtraList", kStores[4], 7, {2, 0});  // the template's list has two entries
  StartDriver();
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  PublishOwner();
  Enter();
  ASSERT_TRUE(session->Waiting());
  OpenFromRootMenu();  // the owner's page
  ASSERT_TRUE(P().Console().Contains("Call Owner")) << P().Console().Text();
  // The template (flag 0x08) asked its owner first, once per build of the
  // page, and became two entries.
  ASSERT_FALSE(ownerCalls.empty());
  EXPECT_EQ(ownerCalls[0].question, 0xFFFE);
  EXPECT_EQ(std::memcmp(&ownerCalls[0].recordGuid, &kStores[4], sizeof(EFI_GUID)), 0);
  std::string text = P().Console().Text();
  size_t first = text.find("List Entry");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("List Entry", first + 1), std::string::npos) << text;
  ownerCalls.clear();

  // Kind 3: CHANGED with the key as question and the record as the value.
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(ownerCalls.size(), 1u);
  EXPECT_EQ(ownerCalls[0].action, EFI_BROWSER_ACTION_CHANGED);
  EXPECT_EQ(ownerCalls[0].question, 0x21);
  EXPECT_EQ(ownerCalls[0].type, EFI_IFR_TYPE_NUM_SIZE_64);
  EXPECT_EQ(std::memcmp(&ownerCalls[0].recordGuid, &kStores[0], sizeof(EFI_GUID)), 0);

  // The first file of the list that starts.
  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ(toolStarts, 1);
  EXPECT_TRUE(P().Console().Contains("Run Missing")) << "setup is drawn again\n" << P().Console().Text();

  // None of the files: the user is told.
  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_TRUE(P().Console().Contains("Not Found")) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // OK

  // The boot option the key names.
  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ(started, (std::vector<UINT16>{2}));
  ASSERT_TRUE(session->Waiting());

  // The template's second copy calls with its position.
  ownerCalls.clear();
  Press(SCAN_DOWN);
  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_FALSE(ownerCalls.empty());
  EXPECT_EQ(ownerCalls.back().question, 1);
  EXPECT_EQ(ownerCalls.back().action, EFI_BROWSER_ACTION_CHANGED);
}

// A template of the boot manager's choice: one entry per visible legacy
// option of the boot order, labelled with its name; choosing one keeps it
// as this boot's choice.
TEST_F(SpecialControlScenario, BootManagerChoiceListsTheLegacyOptions) {
  host::LegacyBiosModel bios(P());
  bios.AddDevice({BBS_TYPE_HARDDRIVE, "Disk A"});
  bios.AddDevice({BBS_TYPE_CDROM, "CD A"});
  bootoptstest::Bytes disk = bootoptstest::Path({bootoptstest::BbsNode(BBS_TYPE_HARDDRIVE, "disk")});
  bootoptstest::Bytes cd = bootoptstest::Path({bootoptstest::BbsNode(BBS_TYPE_CDROM, "cd")});
  P().Variables().Put(u"Boot0003", EFI_GLOBAL_VARIABLE, 7,
                      bootoptstest::LoadOption(LOAD_OPTION_ACTIVE, u"Legacy Disk", disk));
  P().Variables().Put(u"Boot0004", EFI_GLOBAL_VARIABLE, 7,
                      bootoptstest::LoadOption(LOAD_OPTION_ACTIVE, u"Legacy CD", cd));
  PutOption(2, u"Beta");  // not a legacy option: not listed
  P().Variables().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, 7, bootoptstest::Order({3, 2, 4}));
  P().Variables().Put(u"ExtraLegacy", kStores[5], 7, {2, 0});
  StartDriver();
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  PublishOwner();
  Enter();
  ASSERT_TRUE(session->Waiting());
  OpenFromRootMenu();
  std::string text = P().Console().Text();
  size_t disk_ = text.find("Legacy Disk"), cd_ = text.find("Legacy CD");
  ASSERT_NE(disk_, std::string::npos) << text;
  ASSERT_NE(cd_, std::string::npos) << text;
  EXPECT_LT(disk_, cd_);
  for (int i = 0; i < 5; ++i) Press(SCAN_DOWN);  // past the four actions to the second entry
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  Span<const UINT8> choice = CachedValue(kBootManagerOptionVariable);
  ASSERT_EQ(choice.size(), 2u);
  EXPECT_EQ(choice[0] | choice[1] << 8, 4);
  EXPECT_TRUE(started.empty()) << "choosing is not booting";
}

// Another driver's form set that arrives, changes and leaves while setup
// shows it: the loop follows the HII database on its next pass.
class FormSetChangeScenario : public SetupRunScenario {
 protected:
  static constexpr EFI_GUID kExtraSet = {0x6d1e0a42, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}};
  static std::vector<uint8_t> Extra(const std::u16string& item) {
    formtest::Ifr ifr;
    ifr.FormSet(kExtraSet, 2).Form(1, 3).Text(4).End().End();
    return formtest::PackageList({ifr.Package(), formtest::Strings({{2, u"Extra"}, {3, u"Extra"}, {4, item}})}, 0x31);
  }
  // The same form set with a checkbox whose check Op (NO_SUBMIT_IF or
  // INCONSISTENT_IF) always holds.
  static std::vector<uint8_t> ExtraWithCheck(UINT8 op) {
    static constexpr EFI_GUID kStore = {0x6d1e0a43, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x71}};
    formtest::Ifr ifr;
    ifr.FormSet(kExtraSet, 2).VarStoreEfi(kStore, 1, 7, 1, "ExtraCfg");
    ifr.Form(1, 3).Ref({.id = 0x32, .prompt = 6}, 2).End();
    ifr.Form(2, 6);
    ifr.Checkbox({.id = 0x31, .varStore = 1, .offset = 0, .prompt = 4}, 0, true)
        .Op(op, {5, 0}, true)
        .True()
        .End()
        .End();
    ifr.End().End();
    return formtest::PackageList(
        {ifr.Package(),
         formtest::Strings(
             {{2, u"Extra"}, {3, u"Extra"}, {4, u"Checked Item"}, {5, u"Extra check holds"}, {6, u"Extra Details"}})},
        0x32);
  }
  EFI_HII_HANDLE Publish(const std::vector<uint8_t>& list) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(
        Driver.HiiDatabase->NewPackageList(
            Driver.HiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
        EFI_SUCCESS);
    return handle;
  }
  uint8_t DynamicPageCount() {
    static constexpr EFI_GUID kGuid = {0xb63bf800, 0xf267, 0x4f55, {0x92, 0x17, 0xe9, 0x7f, 0xb3, 0xb6, 0x98, 0x46}};
    std::vector<uint8_t> count = Var(u"DynamicPageCount", kGuid);
    return count.empty() ? 0xEE : count[0];
  }
};

TEST_F(FormSetChangeScenario, ShownPageFollowsItsFormSetUntilItLeaves) {
  StartDriver();
  EFI_HII_HANDLE extra = Publish(Extra(u"First Item"));
  Enter();
  ASSERT_TRUE(session->Waiting());
  const uint8_t count = DynamicPageCount();
  // Other drivers' form sets are listed in the root menu after the board's pages.
  OpenFromRootMenu();
  ASSERT_TRUE(P().Console().Contains("First Item")) << P().Console().Text();
  const UINTN pages = FormPageCount();

  // The owner replaces its forms: the page stays where it is, with the new
  // text, at the next pass of the loop (a timer tick is enough).
  std::vector<uint8_t> updated = Extra(u"Second Item");
  ASSERT_EQ(Driver.HiiDatabase->UpdatePackageList(Driver.HiiDatabase, extra,
                                                  reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(updated.data())),
            EFI_SUCCESS);
  session->Continue(host::Sec(1));
  EXPECT_TRUE(P().Console().Contains("Second Item")) << P().Console().Text();
  EXPECT_FALSE(P().Console().Contains("First Item"));
  EXPECT_EQ(FormPageCount(), pages) << "the new forms took the old pages' IDs";
  EXPECT_EQ(DynamicPageCount(), count);

  // The owner leaves: setup shows the first page, and the root menu no
  // longer lists the form set.
  ASSERT_EQ(Driver.HiiDatabase->RemovePackageList(Driver.HiiDatabase, extra), EFI_SUCCESS);
  session->Continue(host::Sec(1));
  ASSERT_TRUE(session->Waiting());
  EXPECT_FALSE(P().Console().Contains("Second Item")) << P().Console().Text();
  EXPECT_FALSE(P().Console().Contains("Extra"));
  EXPECT_TRUE(P().Console().Contains("BIOS Vendor")) << P().Console().Text();
  EXPECT_EQ(DynamicPageCount(), count - 1);
  Press(SCAN_ESC);
  EXPECT_FALSE(P().Console().Contains("Extra")) << P().Console().Text();

  // A form set that arrives is listed while setup runs.
  Publish(Extra(u"Third Item"));
  session->Continue(host::Sec(1));
  EXPECT_TRUE(P().Console().Contains("Extra")) << P().Console().Text();
  EXPECT_EQ(DynamicPageCount(), count);
  for (int i = 0; i < 5; ++i) Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  EXPECT_TRUE(P().Console().Contains("Third Item")) << P().Console().Text();
}

// A question that follows an event group is read again from storage when
// the group is signalled, and the page shows the new value at once.
TEST_F(FormSetChangeScenario, RefreshGroupShowsTheStoredValue) {
  static constexpr EFI_GUID kGroup = {0x6d1e0a60, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}};
  static constexpr EFI_GUID kStore = {0x6d1e0a61, 0x51c3, 0x4e8b, {0x9a, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}};
  P().Variables().Put(u"Sensor", kStore, 7, {17});
  formtest::Ifr ifr;
  ifr.FormSet(kExtraSet, 2).VarStoreEfi(kStore, 1, 7, 1, "Sensor").Form(1, 3);
  std::vector<uint8_t> group(reinterpret_cast<const uint8_t*>(&kGroup), reinterpret_cast<const uint8_t*>(&kGroup) + 16);
  ifr.Numeric({.id = 0x51, .varStore = 1, .offset = 0, .prompt = 4}, EFI_IFR_NUMERIC_SIZE_1 | 0x10, 0, 99)
      .Op(EFI_IFR_REFRESH_ID_OP, group)
      .End();
  ifr.End().End();
  StartDriver();
  Publish(formtest::PackageList({ifr.Package(), formtest::Strings({{2, u"Extra"}, {3, u"Extra"}, {4, u"Fan Speed"}})},
                                0x34));
  Enter();
  ASSERT_TRUE(session->Waiting());
  OpenFromRootMenu();
  ASSERT_TRUE(P().Console().Contains("Fan Speed")) << P().Console().Text();
  EXPECT_TRUE(P().Console().Contains("[17")) << P().Console().Text();

  P().Variables().Put(u"Sensor", kStore, 7, {42});
  EFI_EVENT event = nullptr;
  ASSERT_EQ(Driver.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr, &kGroup, &event),
            EFI_SUCCESS);
  ASSERT_EQ(Driver.BootServices->SignalEvent(event), EFI_SUCCESS);
  ASSERT_EQ(Driver.BootServices->CloseEvent(event), EFI_SUCCESS);
  session->Continue(host::Sec(1));
  EXPECT_TRUE(P().Console().Contains("[42")) << P().Console().Text();
}

// A NO_SUBMIT_IF that holds on a page the user is not on still stops the
// save before anything is written.
TEST_F(FormSetChangeScenario, SubmitCheckOnAnotherPageBlocksTheSave) {
  StartDriver();
  Publish(ExtraWithCheck(EFI_IFR_NO_SUBMIT_IF_OP));
  Enter();
  ASSERT_TRUE(session->Waiting());
  const UINT8 wait = 7;
  ASSERT_EQ(SetValue(kMainSetupVariable, kPostWaitOffset, 1, &wait), EFI_SUCCESS);
  Press(SCAN_F10);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  EXPECT_TRUE(P().Console().Contains("Extra check holds")) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // OK
  ASSERT_TRUE(session->Waiting()) << "still in setup";
  EXPECT_FALSE(session->WasReset());
  EXPECT_EQ(Var(u"Setup", coretest::kSetupVariableGuid).at(kPostWaitOffset), 3);
}

// A page whose INCONSISTENT_IF holds keeps the user until it is mended.
TEST_F(FormSetChangeScenario, InconsistentPageCannotBeLeft) {
  StartDriver();
  Publish(ExtraWithCheck(EFI_IFR_INCONSISTENT_IF_OP));
  Enter();
  ASSERT_TRUE(session->Waiting());
  OpenFromRootMenu();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // into its sub-page: entering is not checked
  ASSERT_TRUE(P().Console().Contains("Checked Item")) << P().Console().Text();
  Press(SCAN_ESC);  // leaving is
  EXPECT_TRUE(P().Console().Contains("Extra check holds")) << P().Console().Text();
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // OK
  EXPECT_TRUE(P().Console().Contains("Checked Item")) << P().Console().Text();
  Press(SCAN_ESC);  // and refused again
  EXPECT_TRUE(P().Console().Contains("Extra check holds")) << P().Console().Text();
}

// Discarding after a save that stayed in setup still resets: the saved
// settings need it.
TEST_F(SetupRunScenario, DiscardAfterAnEarlierSaveKeepsTheReset) {
  StartDriver();
  session = std::make_unique<host::Session>(P());
  session->Start([] { return RunSetupFrom(SetupStartPage{.Chosen = TRUE, .FormId = 0x403}); }, host::Sec(5));
  ASSERT_TRUE(session->Waiting());
  Press(SCAN_DOWN);
  Press(SCAN_DOWN);
  Press(SCAN_NULL, u'+');  // Secure Boot, which needs a reset
  Press(SCAN_UP);
  Press(SCAN_UP);  // the password fields leave Left and Right to the menu bar
  Press(SCAN_RIGHT);
  Press(SCAN_RIGHT);  // Exit
  ASSERT_TRUE(P().Console().Contains("Discard Changes and Exit")) << P().Console().Text();
  Press(SCAN_DOWN);
  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Save Changes
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  ASSERT_TRUE(session->Waiting());
  ASSERT_EQ(Var(u"Setup", coretest::kSetupVariableGuid).at(0x01), 1);
  Press(SCAN_UP);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Discard Changes and Exit
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);  // Yes
  EXPECT_TRUE(session->WasReset()) << P().Console().Text();
}

}  // namespace
