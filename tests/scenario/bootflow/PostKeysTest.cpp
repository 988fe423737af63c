// POST keys and the boot-time checks on the host platform: the whole driver
// loaded by its entry, keys read through the board's extended key input,
// the platform's authorisation service played by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dxe/bootflow/PostScreen.h"
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/bootopts/LegacyDevOrder.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/core/HookDefaults.h"
#include "dxe/strings/DriverStringPackage.h"
#include "dxe/strings/DriverStrings.h"
#include "platform/board/services/BoardForms.h"
#include "platform/board/services/ExtendedKeyCodeService.h"
#include "platform/host/Events.h"
#include "platform/host/Images.h"
#include "platform/host/Keyboard.h"
#include "platform/host/LegacyBios.h"
#include "platform/host/PortIo.h"
#include "platform/host/Protocols.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "support/Crc32.h"
#include "tests/unit/bootopts/BootOptsFixture.h"
#include "tests/unit/core/CoreFixture.h"

namespace {

using bootoptstest::Bytes;
constexpr UINT32 kShiftValid = EFI_SHIFT_STATE_VALID;
constexpr EFI_GUID kSystemAccessGuid = {0xe770bb69, 0xbcb4, 0x4d04, {0x9e, 0x97, 0x23, 0xff, 0x94, 0x56, 0xfe, 0xac}};

// The platform's authorisation service as a test plays it: an answer per
// action (refused when not named), and the answers its prompts give.
struct FakeAuthorisation {
  PlatformAuthorisationProtocol api;  // first: the driver's pointer is ours
  std::function<UINTN(UINTN)> answer;
  std::function<UINTN(const EXTENDED_KEY_DATA*, const CHAR16*)> input;
  std::vector<UINTN> asked;
  std::vector<std::u16string> passwords;
  std::vector<UINT16> keys;
  UINT32 kind = kAuthKindPowerOn;

  FakeAuthorisation() {
    api.Authorise = Authorise;
    api.CheckInput = CheckInput;
    current = this;
  }
  static UINTN EFIAPI Authorise(UINTN action, UINTN, AuthorisationRequest* request) {
    FakeAuthorisation* self = Self();
    self->asked.push_back(action);
    request->Kind = self->kind;
    return self->answer ? self->answer(action) : kAuthRefused;
  }
  static UINTN EFIAPI CheckInput(AuthorisationRequest*, const EXTENDED_KEY_DATA* key, const CHAR16* password) {
    FakeAuthorisation* self = Self();
    if (password != nullptr) self->passwords.push_back(password);
    if (key != nullptr) self->keys.push_back(key->ScanCode);
    return self->input ? self->input(key, password) : kAuthRefused;
  }
  ~FakeAuthorisation() { current = nullptr; }
  static FakeAuthorisation* Self() { return current; }
  static inline FakeAuthorisation* current = nullptr;
};

class PostKeys : public ::testing::Test {
 protected:
  PostKeys() {
    ResetBootFlowState();
    ResetBootOptionState();
    ResetLaunchState();
    host::PlatformOptions options = coretest::DriverHarness::DefaultOptions();
    options.preemptionStep = host::EventSystem::kPreemptionStep;
    harness = std::make_unique<coretest::DriverHarness>(options);
    harness->platformHii = true;
    harness->packageList = kDriverStringPackage;
  }
  ~PostKeys() override {
    session.reset();
    ResetBootFlowState();
  }
  host::HostPlatform& P() { return harness->platform; }

  void PutWait(uint8_t seconds) {
    std::vector<uint8_t> setup(469, 0);
    setup[51] = seconds;
    P().Variables().Put(u"Setup", kPlatformSetupGuid, 7, setup);
  }
  // Boot#### for \EFI\Os<n>.efi, which records its start and resets the
  // machine as an operating system that took over would.
  void PutOption(UINT16 number) {
    std::u16string name = u"Os" + std::u16string(1, char16_t(u'0' + number));
    Bytes path = bootoptstest::Path({bootoptstest::FileNode(u"\\EFI\\" + name + u".efi")});
    P().Variables().Put(bootoptstest::OptionName(u"Boot", number), EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                        bootoptstest::LoadOption(LOAD_OPTION_ACTIVE, name, path));
    host::ImageSpec desc;
    desc.name = std::string(name.begin(), name.end());
    desc.fileName = u"\\EFI\\" + name + u".efi";
    desc.entry = [this, number](EFI_HANDLE, EFI_SYSTEM_TABLE* st) {
      started.push_back(number);
      auto marker = P().Variables().Get(u"BbsPopupCalled", kBbsPopupCalledGuid);
      popupMarkerSeen = marker && *marker == Bytes{0xAA, 0x55, 0xAA, 0x55};
      st->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return EFI_SUCCESS;
    };
    P().Images().Register(desc);
  }
  void PutOrder(std::initializer_list<UINT16> numbers) {
    P().Variables().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, kBootVariableAttributes, bootoptstest::Order(numbers));
  }
  void StartDriver() {
    ASSERT_EQ(harness->Start(), EFI_SUCCESS);
    ASSERT_EQ(board::InstallExtendedKeyCode(P().SystemTable()), EFI_SUCCESS);
    board::PublishedForms forms;
    ASSERT_EQ(board::PublishBoardForms(P().SystemTable(), &forms), EFI_SUCCESS);
  }
  void InstallAuthorisation() {
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(P().BootServices()->InstallProtocolInterface(&handle, const_cast<EFI_GUID*>(&kPlatformAuthorisationGuid),
                                                           EFI_NATIVE_INTERFACE, &auth.api),
              EFI_SUCCESS);
  }
  void RunHandshake(uint64_t budget = host::Sec(30)) {
    session = std::make_unique<host::Session>(P());
    session->Start([] { return PostScreenProtocol.RunPostHandshake(0, 0, 0, 0); }, budget);
  }
  void Press(UINT16 scan, CHAR16 ch = 0, UINT32 shift = kShiftValid) {
    P().Keys().Press(scan, ch, shift);
    session->Continue(host::Sec(30));
  }
  void Type(std::u16string_view text) {
    P().Keys().Type(text, host::Ms(50));
    session->Continue(host::Sec(30));
  }
  size_t SetupEntries() { return P().Protocols().History(kSetupEnteredNotifyGuid).size() / 2; }
  std::optional<UINT8> SystemAccess() {
    auto v = P().Variables().Get(u"SystemAccess", kSystemAccessGuid);
    if (!v || v->size() != 1) return std::nullopt;
    return (*v)[0];
  }
  int Count(const std::string& text) {
    std::string screen = P().Console().Text();
    int n = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
    return n;
  }
  // Escape to the root menu, Escape and Yes: leave setup without saving.
  void LeaveSetup() {
    for (int i = 0; i < 2; ++i) Press(SCAN_ESC);
    Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  }

  FakeAuthorisation auth;
  std::unique_ptr<coretest::DriverHarness> harness;
  std::unique_ptr<host::Session> session;
  std::vector<UINT16> started;
  bool popupMarkerSeen = false;
};

// What a key pressed in the POST wait does: setup, a flow code, a hot-key
// option, or nothing when a modifier (or a keyboard without shift state)
// makes it another key.
TEST_F(PostKeys, KeysDuringThePostWait) {
  struct Case {
    const char* what;
    UINT16 scan;
    CHAR16 ch;
    UINT32 shift;
    bool setup;
    std::vector<UINT16> booted;
    std::optional<UINT32> storedFlow;
  };
  const Case cases[] = {
      {"F2", SCAN_F2, 0, kShiftValid, true, {}, std::nullopt},
      {"Delete", SCAN_DELETE, 0, kShiftValid, true, {}, std::nullopt},
      {"Ctrl+F2", SCAN_F2, 0, kShiftValid | EFI_LEFT_CONTROL_PRESSED, false, {1}, std::nullopt},
      {"F9", SCAN_F9, 0, kShiftValid, false, {1}, kFlowRecovery},
      {"F9 without shift state", SCAN_F9, 0, 0, false, {1}, std::nullopt},
      {"Ctrl+Alt+b (Key0001)",
       0,
       u'b',
       kShiftValid | EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_ALT_PRESSED,
       false,
       {2},
       kFlowHotKeyOption},
      {"b alone", 0, u'b', kShiftValid, false, {1}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.reset();
    started.clear();
    ResetBootFlowState();
    ResetBootOptionState();
    ResetLaunchState();
    harness.reset();
    harness = std::make_unique<coretest::DriverHarness>(coretest::DriverHarness::DefaultOptions());
    harness->platformHii = true;
    harness->packageList = kDriverStringPackage;
    PutWait(3);
    PutOption(1);
    PutOption(2);
    PutOrder({1, 2});
    auto option = P().Variables().Get(u"Boot0002", EFI_GLOBAL_VARIABLE);
    Bytes key;
    auto put32 = [&](UINT32 v) {
      for (int i = 0; i < 4; ++i) key.push_back(UINT8(v >> (8 * i)));
    };
    put32(EFI_KEY_OPTION_CONTROL | EFI_KEY_OPTION_ALT | (1u << EFI_KEY_CODE_COUNT_SHIFT));
    put32(Crc32(option->data(), option->size()));
    key.insert(key.end(), {2, 0, 0, 0, u'b', 0});
    P().Variables().Put(u"Key0001", EFI_GLOBAL_VARIABLE, kBootVariableAttributes, key);
    StartDriver();
    RunHandshake(host::Sec(1));
    ASSERT_TRUE(session->Waiting()) << "in the POST wait";
    Press(c.scan, c.ch, c.shift);
    EXPECT_EQ(SetupEntries(), c.setup ? 1u : 0u);
    EXPECT_EQ(started, c.booted);
    if (c.storedFlow) {
      auto flow = P().Variables().Get(u"BootFlow", kBootFlowGuid);
      ASSERT_TRUE(flow && flow->size() == 4);
      EXPECT_EQ(UINT32((*flow)[0] | (*flow)[1] << 8), *c.storedFlow);
    }
  }
}

// F7 asks for the boot menu: the POST line comes once however often it is
// pressed, the popup lists BootOrder's options, and Down and Enter boot the
// second one once, with the popup's marker left for the loader.
TEST_F(PostKeys, F7OpensTheBootMenuPopupAndBootsTheChoice) {
  PutWait(3);
  PutOption(1);
  PutOption(2);
  PutOrder({1, 2});
  StartDriver();
  // The key check itself, three presses in three polls: one line.
  PostScreen.PostScreenReady = TRUE;
  DrawTextPostScreen();
  for (int i = 0; i < 3; ++i) {
    Flow.BootFlowValue = 0;
    P().Keys().Press(SCAN_F7, 0, kShiftValid);
    P().AdvanceTime(host::Ms(10));
    PostKeyCheckDefault(nullptr, 0);
    EXPECT_EQ(Flow.BootFlowValue, kFlowBootMenu);
  }
  EXPECT_EQ(Count("Entering Boot Menu..."), 1) << P().Console().Text();
  Flow.BootFlowValue = 0;

  RunHandshake(host::Sec(1));
  ASSERT_TRUE(session->Waiting());
  Press(SCAN_F7);
  ASSERT_TRUE(session->Waiting()) << "the popup waits for a choice";
  EXPECT_TRUE(P().Console().Contains("Please select boot device")) << P().Console().Text();
  EXPECT_TRUE(P().Console().Contains("Os1"));
  EXPECT_TRUE(P().Console().Contains("Os2"));
  Press(SCAN_DOWN);
  Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  ASSERT_TRUE(session->WasReset());
  EXPECT_EQ(started, std::vector<UINT16>{2});
  EXPECT_TRUE(popupMarkerSeen);
}

// Escape leaves the popup: the boot-time checks run and BootOrder boots.
TEST_F(PostKeys, EscapeInTheBootMenuBootsByDefault) {
  PutWait(3);
  PutOption(1);
  PutOption(2);
  PutOrder({2, 1});
  StartDriver();
  InstallAuthorisation();
  RunHandshake(host::Sec(1));
  Press(SCAN_F7);
  ASSERT_TRUE(session->Waiting());
  Press(SCAN_ESC);
  ASSERT_TRUE(session->WasReset());
  EXPECT_EQ(started, std::vector<UINT16>{2});
  EXPECT_FALSE(auth.asked.empty()) << "Escape runs the boot-time checks";
}

// Every answer of the authorisation service for setup (1), the boot menu
// (2) and the Startup Menu (8).
TEST_F(PostKeys, AuthorisationAnswers) {
  enum class Outcome { kBoots, kSetup, kBootMenu, kStopped };
  struct Case {
    UINTN action;
    UINTN answer;
    Outcome outcome;
    std::optional<UINT8> access;
  };
  const Case cases[] = {
      {kActionSetup, kAuthAllowed, Outcome::kSetup, 0},
      {kActionSetup, kAuthAllowedUser, Outcome::kSetup, 1},
      {kActionSetup, kAuthRefused, Outcome::kBoots, std::nullopt},
      {kActionSetup, kAuthTryAgain, Outcome::kBoots, std::nullopt},
      {kActionSetup, kAuthStop, Outcome::kStopped, std::nullopt},
      {kActionBootMenu, kAuthAllowed, Outcome::kBootMenu, std::nullopt},
      {kActionBootMenu, kAuthAllowedUser, Outcome::kBootMenu, std::nullopt},
      {kActionBootMenu, kAuthRefused, Outcome::kBoots, std::nullopt},
      {kActionBootMenu, kAuthTryAgain, Outcome::kBoots, std::nullopt},
      {kActionBootMenu, kAuthStop, Outcome::kStopped, std::nullopt},
      {kActionStartupMenu, kAuthAllowed, Outcome::kBoots, std::nullopt},
      {kActionStartupMenu, kAuthRefused, Outcome::kBoots, std::nullopt},
      {kActionStartupMenu, kAuthStop, Outcome::kStopped, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "action " << c.action << " answer " << c.answer);
    session.reset();
    started.clear();
    ResetBootFlowState();
    ResetBootOptionState();
    ResetLaunchState();
    harness.reset();
    harness = std::make_unique<coretest::DriverHarness>(coretest::DriverHarness::DefaultOptions());
    harness->platformHii = true;
    harness->packageList = kDriverStringPackage;
    auth.asked.clear();
    auth.answer = [&c](UINTN action) { return action == c.action ? c.answer : kAuthRefused; };
    PutOption(1);
    PutOption(2);
    PutOrder({1, 2});
    StartDriver();
    InstallAuthorisation();
    P().Ports().ClearLog();
    RunHandshake();
    if (c.action == kActionStartupMenu && c.answer == kAuthAllowed) {
      auto smi = P().Ports().WritesTo(0xB2);
      ASSERT_FALSE(smi.empty()) << "the platform hears of the prompt";
      EXPECT_EQ(smi[0].value, 0x0Du);
    }
    switch (c.outcome) {
      case Outcome::kBoots:
        ASSERT_TRUE(session->WasReset());
        EXPECT_EQ(started, std::vector<UINT16>{1});
        EXPECT_EQ(SetupEntries(), 0u);
        break;
      case Outcome::kSetup:
        ASSERT_TRUE(session->Waiting());
        EXPECT_EQ(SetupEntries(), 1u);
        EXPECT_EQ(SystemAccess(), c.access);
        LeaveSetup();
        ASSERT_TRUE(session->WasReset());
        EXPECT_EQ(started, std::vector<UINT16>{1});
        break;
      case Outcome::kBootMenu:
        ASSERT_TRUE(session->Waiting());
        EXPECT_TRUE(P().Console().Contains("Please select boot device"));
        Press(SCAN_DOWN);
        Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
        ASSERT_TRUE(session->WasReset());
        EXPECT_EQ(started, std::vector<UINT16>{2}) << "the menu's choice, booted after the checks";
        break;
      case Outcome::kStopped:
        ASSERT_TRUE(session->Waiting());
        EXPECT_TRUE(MachineStopped());
        Press(SCAN_F2);
        Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
        ASSERT_TRUE(session->Waiting()) << "a stopped machine ignores keys";
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(SetupEntries(), 0u);
        break;
    }
    // The actions are asked in their order, up to the one that stopped the machine.
    const std::vector<UINTN> order = {8, 10, 11, 9, 1, 2, 4, 3};
    std::vector<UINTN> expected = order;
    if (c.outcome == Outcome::kStopped)
      expected.assign(order.begin(), std::find(order.begin(), order.end(), c.action) + 1);
    EXPECT_EQ(auth.asked, expected);
  }
}
}  // namespace

namespace {

// The password prompt the service asks for before setup: a wrong password
// gets "try again" and another entry in the same box, the right one lets
// setup in; a refused one shows why and boots. The typed text only ever
// appears as stars.
TEST_F(PostKeys, PasswordPromptLoop) {
  struct Case {
    const char* what;
    UINTN wrongAnswer;
    const char* verdict;
    bool setup;
  };
  const Case cases[] = {
      {"wrong then right", kAuthTryAgain, "Please try again", true},
      {"refused", kAuthRefused, "Invalid Password", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.reset();
    started.clear();
    ResetBootFlowState();
    ResetBootOptionState();
    ResetLaunchState();
    harness.reset();
    harness = std::make_unique<coretest::DriverHarness>(coretest::DriverHarness::DefaultOptions());
    harness->platformHii = true;
    harness->packageList = kDriverStringPackage;
    auth.passwords.clear();
    auth.kind = kAuthKindSetup;
    auth.answer = [](UINTN action) { return action == kActionSetup ? kAuthPasswordNeeded : kAuthRefused; };
    auth.input = [&c](const EXTENDED_KEY_DATA*, const CHAR16* password) {
      return std::u16string(password) == u"right" ? kAuthAllowed : c.wrongAnswer;
    };
    PutOption(1);
    PutOrder({1});
    StartDriver();
    InstallAuthorisation();
    RunHandshake();
    // A setup password is asked for after a second of key polling.
    ASSERT_TRUE(session->Waiting()) << "the prompt waits for the password";
    EXPECT_TRUE(P().Console().Contains("Enter Setup Password"));
    Type(u"wrong");
    EXPECT_TRUE(P().Console().Contains("*****"));
    EXPECT_FALSE(P().Console().Contains("wrong"));
    Type(u"\n");
    if (c.setup) {
      ASSERT_TRUE(session->Waiting());
      EXPECT_TRUE(P().Console().Contains(c.verdict));
      Type(u"right\n");
      ASSERT_TRUE(session->Waiting());
      EXPECT_EQ(SetupEntries(), 1u);
      EXPECT_EQ(SystemAccess(), std::optional<UINT8>(0));
      LeaveSetup();
    } else {
      EXPECT_EQ(SetupEntries(), 0u);
    }
    ASSERT_TRUE(session->WasReset());
    EXPECT_EQ(started, std::vector<UINT16>{1});
    EXPECT_EQ(auth.passwords,
              c.setup ? (std::vector<std::u16string>{u"wrong", u"right"}) : (std::vector<std::u16string>{u"wrong"}));
  }
}

// The key prompt: without the no-wait policy bit the service gets F1 at
// once; with it the prompt shows " F1 : Boot " and hands the service a key
// every 50 ms, sleeping in between, even with no console input at all.
TEST_F(PostKeys, KeyPromptAnswersF1OrAsksEvery50Ms) {
  auth.answer = [](UINTN action) { return action == kActionSetup ? kAuthKeyNeeded : kAuthRefused; };
  auth.input = [](const EXTENDED_KEY_DATA* key, const CHAR16*) {
    return key != nullptr && key->ScanCode == SCAN_F1 ? kAuthAllowedUser : kAuthKeyNeeded;
  };
  PutOption(1);
  PutOrder({1});
  StartDriver();
  InstallAuthorisation();
  RunHandshake();
  ASSERT_TRUE(session->Waiting());
  EXPECT_EQ(SetupEntries(), 1u) << "F1 answered the prompt by itself";
  EXPECT_EQ(auth.keys, std::vector<UINT16>{SCAN_F1});
  EXPECT_EQ(SystemAccess(), std::optional<UINT8>(1));
  LeaveSetup();
  ASSERT_TRUE(session->WasReset());

  // With the policy bit, and the console input gone.
  session.reset();
  ResetBootFlowState();
  ResetBootOptionState();
  ResetLaunchState();
  harness.reset();
  harness = std::make_unique<coretest::DriverHarness>(coretest::DriverHarness::DefaultOptions());
  harness->platformHii = true;
  harness->packageList = kDriverStringPackage;
  auth.keys.clear();
  PutOption(1);
  PutOrder({1});
  StartDriver();
  InstallAuthorisation();
  Flow.BootPolicyByte = kBootPolicyNoWait;
  P().SystemTable()->ConIn = nullptr;
  RunHandshake(host::Sec(10));
  ASSERT_TRUE(session->Waiting());
  EXPECT_TRUE(P().Console().Contains("F1 : Boot"));
  // About 20 looks a second over the ten seconds: no busy loop.
  EXPECT_GT(auth.keys.size(), 150u);
  EXPECT_LT(auth.keys.size(), 220u);
  EXPECT_EQ(SetupEntries(), 0u);

  // Without the bit, a service that still wants a key after F1 gets the
  // shown prompt rather than F1 again and again.
  session.reset();
  ResetBootFlowState();
  ResetBootOptionState();
  ResetLaunchState();
  harness.reset();
  harness = std::make_unique<coretest::DriverHarness>(coretest::DriverHarness::DefaultOptions());
  harness->platformHii = true;
  harness->packageList = kDriverStringPackage;
  auth.keys.clear();
  auth.input = [](const EXTENDED_KEY_DATA* key, const CHAR16*) {
    return key != nullptr && key->ScanCode == SCAN_F12 ? kAuthAllowed : kAuthKeyNeeded;
  };
  PutOption(1);
  PutOrder({1});
  StartDriver();
  InstallAuthorisation();
  RunHandshake(host::Sec(2));
  ASSERT_TRUE(session->Waiting());
  EXPECT_TRUE(P().Console().Contains("F1 : Boot"));
  EXPECT_LT(auth.keys.size(), 60u);
  Press(SCAN_F12);
  ASSERT_TRUE(session->Waiting());
  EXPECT_EQ(SetupEntries(), 1u);
}

}  // namespace

namespace {

// The built-in BBS MENU: eight names in a frame with the down-arrow when
// more follow, long names cut to 25 characters and "...", the window
// scrolling with the highlight; Enter chooses, Escape boots by default.
TEST_F(PostKeys, BuiltInBootMenuShowsEightNamesAndScrolls) {
  const std::u16string exact28 = u"Name28-xxxxxxxxxxxxxxxxxxxxx";
  const std::u16string long29 = u"Name29-xxxxxxxxxxxxxxxxxxxxxY";
  ASSERT_EQ(exact28.size(), 28u);
  ASSERT_EQ(long29.size(), 29u);
  std::vector<std::u16string> names = {exact28, long29};
  for (char16_t i = u'3'; names.size() < 10; ++i) names.push_back(std::u16string(u"Entry ") + i);
  names.back() = u"Last entry";
  StartDriver();
  InstallAuthorisation();
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Enter");
    std::vector<BootNowListEntry> list;
    for (size_t i = 0; i < names.size(); ++i) list.push_back({reinterpret_cast<const CHAR16*>(names[i].c_str()), i});
    Flow.BootNowList = list.data();
    Flow.BootNowCount = list.size();
    auth.asked.clear();
    session = std::make_unique<host::Session>(P());
    session->Start([] { return EFI_STATUS(ShowBuiltInBootMenu(nullptr, 0)); }, host::Sec(5));
    ASSERT_TRUE(session->Waiting());
    auto at = P().Console().Find("BBS MENU");
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, (std::pair<int, int>{30, 8}));
    EXPECT_EQ(P().Console().Find("Name28-xxxxxxxxxxxxxxxxxxxxx"), (std::pair<int, int>{20, 10})) << "28: kept";
    EXPECT_TRUE(P().Console().Contains("Name29-xxxxxxxxxxxxxxxxxx..."));
    EXPECT_FALSE(P().Console().Contains("Name29-xxxxxxxxxxxxxxxxxxx"));
    EXPECT_TRUE(P().Console().Contains("Entry 8"));
    EXPECT_FALSE(P().Console().Contains("Entry 9")) << "eight rows";
    EXPECT_EQ(P().Console().At(50, 17).ch, u'\u25BC') << "more below";
    if (escape) {
      Press(SCAN_ESC);
      ASSERT_TRUE(session->Finished());
      EXPECT_EQ(session->Result(), EFI_ABORTED);
      EXPECT_FALSE(Flow.BootMenuChoiceMade);
      EXPECT_EQ(Flow.BootMenuSelection, 0);
      EXPECT_FALSE(auth.asked.empty()) << "the boot-time checks ran";
    } else {
      for (int i = 0; i < 9; ++i) Press(SCAN_DOWN);
      EXPECT_TRUE(P().Console().Contains("Last entry")) << P().Console().Text();
      EXPECT_FALSE(P().Console().Contains("Name28")) << "scrolled";
      EXPECT_EQ(P().Console().AttributeAt(20, 17), 0x0F) << "the highlight at the window's bottom";
      Press(SCAN_UP);
      Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
      ASSERT_TRUE(session->Finished());
      EXPECT_TRUE(Flow.BootMenuChoiceMade);
      EXPECT_EQ(Flow.BootMenuSelection, 8);
    }
    session.reset();
    Flow.BootNowList = nullptr;
    Flow.BootNowCount = 0;
  }
}

// A hidden option is not offered in the popup but keeps its place in the
// boot-now list; a setup request made while the menu is up wins over the
// choice.
TEST_F(PostKeys, PopupSkipsHiddenOptionsAndYieldsToSetup) {
  for (bool setupKey : {false, true}) {
    SCOPED_TRACE(setupKey ? "setup asked for meanwhile" : "plain");
    session.reset();
    started.clear();
    ResetBootFlowState();
    ResetBootOptionState();
    ResetLaunchState();
    harness.reset();
    harness = std::make_unique<coretest::DriverHarness>(coretest::DriverHarness::DefaultOptions());
    harness->platformHii = true;
    harness->packageList = kDriverStringPackage;
    PutWait(3);
    PutOption(2);
    PutOption(3);
    Bytes path = bootoptstest::Path({bootoptstest::FileNode(u"\\EFI\\Hidden.efi")});
    P().Variables().Put(u"Boot0001", EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                        bootoptstest::LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Hidden", path));
    PutOrder({1, 2, 3});
    StartDriver();
    RunHandshake(host::Sec(1));
    Press(SCAN_F7);
    ASSERT_TRUE(session->Waiting());
    EXPECT_FALSE(P().Console().Contains("Hidden"));
    EXPECT_TRUE(P().Console().Contains("Os2"));
    Press(SCAN_DOWN);
    if (setupKey) Flow.SetupRequested = TRUE;
    const size_t entries = SetupEntries();
    Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    if (setupKey) {
      ASSERT_TRUE(session->Waiting());
      EXPECT_TRUE(started.empty());
      EXPECT_EQ(SetupEntries(), entries + 1) << "setup instead";
      continue;
    }
    ASSERT_TRUE(session->WasReset());
    EXPECT_EQ(started, std::vector<UINT16>{3}) << "the second entry shown is the third of the list";
  }
}

// The popup's names live in the driver's own strings: opening it again and
// again gives the same tokens new texts, in the language setup shows,
// instead of adding strings.
TEST_F(PostKeys, ReopeningThePopupDoesNotGrowTheDriversStrings) {
  PutWait(3);
  PutOption(2);
  PutOption(3);
  PutOrder({2, 3});
  P().Variables().Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, kBootVariableAttributes, {'f', 'r', '-', 'F', 'R', 0});
  StartDriver();
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  ASSERT_EQ(PrepareBootNowList(), EFI_SUCCESS);
  ASSERT_GE(Flow.BootNowCount, 2u);
  auto ownStringsSize = [] {
    UINTN size = 0;
    EXPECT_EQ(Driver.HiiDatabase->ExportPackageLists(Driver.HiiDatabase, Driver.OwnHiiHandle, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    return size;
  };
  std::vector<UINTN> sizes;
  for (int opening = 0; opening < 3; ++opening) {
    SCOPED_TRACE(opening);
    // Every opening shows the two options the other way round.
    std::swap(Flow.BootNowList[0].Index, Flow.BootNowList[1].Index);
    session = std::make_unique<host::Session>(P());
    session->Start([] { return EFI_STATUS(ShowBootDevicePopup(nullptr, 0)); }, host::Sec(5));
    ASSERT_TRUE(session->Waiting());
    auto os2 = P().Console().Find("Os2"), os3 = P().Console().Find("Os3");
    ASSERT_TRUE(os2.has_value() && os3.has_value()) << P().Console().Text();
    if (opening % 2 == 0)
      EXPECT_GT(os2->second, os3->second) << P().Console().Text();
    else
      EXPECT_LT(os2->second, os3->second) << P().Console().Text();
    Press(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    ASSERT_TRUE(session->Finished());
    EXPECT_TRUE(Flow.BootMenuChoiceMade);
    sizes.push_back(ownStringsSize());
  }
  EXPECT_EQ(sizes[2], sizes[0]);
  session.reset();
}

// The boot-now entry launcher: the option at the index, BootCurrent while it
// runs, the BootOrder loop resuming after it when it fails; an index past
// the list is refused.
TEST_F(PostKeys, BootNowEntryLaunchesByIndex) {
  PutOption(1);
  PutOption(2);
  PutOrder({2, 1});
  StartDriver();
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  EXPECT_EQ(BootBootNowEntry(2, TRUE), EFI_OUT_OF_RESOURCES);
  session = std::make_unique<host::Session>(P());
  session->Start([] { return BootBootNowEntry(1, TRUE); }, host::Sec(5));
  ASSERT_TRUE(session->WasReset());
  EXPECT_EQ(started, std::vector<UINT16>{1}) << "BootOrder's second";
  EXPECT_EQ(Flow.ResumeAfterOption, 1);
  bool bootCurrent = false;
  for (const auto& w : P().Variables().Writes())
    bootCurrent = bootCurrent || (w.name == u"BootCurrent" && w.data == Bytes{1, 0});
  EXPECT_TRUE(bootCurrent);
}

// An OS's request for the firmware UI: setup at this boot, the bit cleared
// (other bits and the attributes kept), "LastBoot" gone.
TEST_F(PostKeys, OsIndicationsBootToFirmwareUiEntersSetupOnce) {
  PutOption(1);
  PutOrder({1});
  P().Variables().Put(u"OsIndications", EFI_GLOBAL_VARIABLE, 7, {0x05, 0, 0, 0, 0, 0, 0, 0});
  P().Variables().Put(u"LastBoot", kBbsPopupCalledGuid, 7, {1, 2});
  StartDriver();
  RunHandshake();
  ASSERT_TRUE(session->Waiting());
  EXPECT_EQ(SetupEntries(), 1u);
  EXPECT_EQ(P().Variables().Get(u"OsIndications", EFI_GLOBAL_VARIABLE), (Bytes{0x04, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(P().Variables().Get(u"LastBoot", kBbsPopupCalledGuid).has_value());
  LeaveSetup();
  ASSERT_TRUE(session->WasReset());
  EXPECT_EQ(started, std::vector<UINT16>{1});
}

// Other drivers poll the keys through the key-poll service.
TEST_F(PostKeys, KeyPollServiceReportsTheRequest) {
  StartDriver();
  auto handles = P().Protocols().HandlesWith(kPostKeyServiceGuid);
  ASSERT_EQ(handles.size(), 1u);
  auto* service = static_cast<PostKeyServiceProtocol*>(P().Protocols().Get(handles[0], kPostKeyServiceGuid));
  BOOLEAN setup = TRUE;
  UINT32 flow = 1;
  EXPECT_EQ(service->PollPostKeys(&setup, &flow), EFI_NOT_READY);
  EXPECT_FALSE(setup);
  EXPECT_EQ(flow, 0u);
  P().Keys().Press(SCAN_F2, 0, kShiftValid);
  P().AdvanceTime(host::Ms(10));
  EXPECT_EQ(service->PollPostKeys(&setup, &flow), EFI_SUCCESS);
  EXPECT_TRUE(setup);
  EXPECT_EQ(service->StopPostKeyPoll(), EFI_SUCCESS);
  EXPECT_EQ(Flow.PostKeyPollTimer, nullptr);
}

// Feedback texts end the POST wait and stand at the bottom right; the
// network-boot text waits for the platform.
TEST_F(PostKeys, FeedbackLine) {
  StartDriver();
  PostScreen.PostScreenReady = TRUE;
  DrawTextPostScreen();
  ShowFeedbackText(kHeldBackFeedbackToken);
  EXPECT_EQ(HeldBackFeedbackToken(), kHeldBackFeedbackToken);
  EXPECT_EQ(Flow.BootFlowValue, 0u) << "held back: the wait goes on";
  ShowFeedbackText(STR_FEEDBACK_BOOT_MENU);
  EXPECT_EQ(Flow.BootFlowValue, kFlowFeedbackShown);
  const int lastRow = P().Console().Rows() - 1;
  std::string row = P().Console().Row(lastRow);
  const std::string text = "Boot Menu";
  ASSERT_GE(row.size(), text.size() + 1);
  EXPECT_EQ(row.substr(row.size() - text.size() - 1), text + " ") << "ends one column before the edge";
  for (UINT32 kept : {kFlowSingleOption, kFlowPage0040}) {
    Flow.BootFlowValue = kept;
    ShowFeedbackText(STR_FEEDBACK_BOOT_MENU);
    EXPECT_EQ(Flow.BootFlowValue, kept);
  }
}

}  // namespace

namespace {

// Tab takes the logo down for the text POST screen, and does nothing when
// the text screen is already up.
TEST_F(PostKeys, TabOnlyTakesTheLogoDown) {
  StartDriver();
  for (bool logo : {true, false}) {
    SCOPED_TRACE(logo ? "logo up" : "text screen");
    PostScreen.QuietBootShown = logo;
    Driver.BootPhase = 2;
    P().Keys().Press(0, u'\t', kShiftValid);
    P().AdvanceTime(host::Ms(10));
    PostKeyCheckDefault(nullptr, 0);
    EXPECT_FALSE(PostScreen.QuietBootShown);
    EXPECT_EQ(Driver.BootPhase, logo ? 1u : 2u) << "the text POST screen is drawn only for the logo";
    EXPECT_FALSE(Flow.SetupRequested);
    EXPECT_EQ(Flow.BootFlowValue, 0u);
  }
}

}  // namespace

namespace {

// The second device of a legacy group chosen from the boot-now list boots
// first: it gets priority 0, its group-mate follows.
TEST_F(PostKeys, BootNowEntryMakesTheChosenLegacyDeviceFirst) {
  host::LegacyBiosModel bios(P());
  bios.AddDevice({BBS_TYPE_HARDDRIVE, "Disk A"});
  bios.AddDevice({BBS_TYPE_HARDDRIVE, "Disk B"});
  Bytes path = bootoptstest::Path({bootoptstest::BbsNode(BBS_TYPE_HARDDRIVE, "legacy")});
  P().Variables().Put(u"Boot0001", EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                      bootoptstest::LoadOption(LOAD_OPTION_ACTIVE, u"Legacy disk", path));
  PutOrder({1});
  // LegacyDevOrder: the group's type, its length, then its devices' BBS indexes.
  P().Variables().Put(u"LegacyDevOrder", kLegacyDevOrderGuid, kBootVariableAttributes,
                      {BBS_TYPE_HARDDRIVE, 0, 0, 0, 6, 0, 0, 0, 1, 0});
  StartDriver();
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);
  ASSERT_EQ(BootNowCount(), 2);
  EXPECT_EQ(BootBootNowEntry(1, TRUE), bios.legacyBootStatus);
  ASSERT_EQ(bios.Boots().size(), 1u);
  const std::vector<UINT16>& priorities = bios.Boots()[0].priorities;
  ASSERT_GE(priorities.size(), 2u);
  EXPECT_EQ(priorities[1], 0) << "Disk B first";
  EXPECT_EQ(priorities[0], 1);
  EXPECT_EQ(Flow.ResumeAfterOption, 0xFFFF) << "a legacy entry sets no resume point";
}

}  // namespace
