// The setup and power-on passwords on the host platform: the whole driver
// loaded by its entry with the demo board's forms, setup entered as the boot
// flow enters it, the password box driven by keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/HookTable.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/PasswordStore.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/setup/PasswordCheck.h"
#include "dxe/strings/DriverStringPackage.h"
#include "platform/board/services/BoardForms.h"
#include "platform/host/Devices.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "platform/host/Protocols.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "tests/unit/core/CoreFixture.h"
#include "uefi/platform/PasswordServices.h"
#include "uefi/protocol/SimpleTextIn.h"
#include "uefi/protocol/StatusCode.h"

namespace {

const EFI_GUID kGroups[] = {
    {0x073e7e01, 0x2611, 0x4e85, {0xb8, 0x96, 0xa3, 0xb6, 0x76, 0x7c, 0xba, 0x00}},  // prompt starts
    {0x541d5a75, 0x95ee, 0x43c7, {0x9e, 0x5d, 0x23, 0x94, 0xdc, 0x48, 0x62, 0x49}},  // administrator
    {0xab1404ca, 0x4801, 0x4208, {0x98, 0xbf, 0x30, 0xd5, 0x21, 0xda, 0xd4, 0xd3}},  // user
    {0xd69240c0, 0xdd40, 0x4f2d, {0x98, 0x63, 0x48, 0x48, 0xda, 0x6e, 0x61, 0x5f}},  // failed
    {0xb9b038b0, 0xe2b6, 0x4aab, {0x94, 0x35, 0x41, 0x65, 0xec, 0xfe, 0xd0, 0x32}},  // prompt ends
};
const char* const kGroupNames[] = {"start", "administrator", "user", "failed", "end"};

std::vector<std::string>* Signalled = nullptr;

VOID EFIAPI RecordGroup(EFI_EVENT, VOID* Context) {
  if (Signalled != nullptr) Signalled->push_back(static_cast<const char*>(Context));
}

// The board's setting that keeps the hashes quick enough for tests.
BOARD_PASSWORD_POLICY_PROTOCOL QuickPolicy = {BOARD_PASSWORD_POLICY_REVISION, 64};

std::vector<uint8_t> Utf16(std::u16string_view Text) {
  std::vector<uint8_t> out;
  for (char16_t c : Text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

bool Contains(const uint8_t* Data, size_t Size, const std::vector<uint8_t>& Needle) {
  if (Needle.empty() || Size < Needle.size()) return false;
  for (size_t i = 0; i + Needle.size() <= Size; ++i)
    if (std::equal(Needle.begin(), Needle.end(), Data + i)) return true;
  return false;
}

class PasswordScenario : public ::testing::Test {
 protected:
  PasswordScenario() { Signalled = &signalled; }
  ~PasswordScenario() override {
    session.reset();
    ResetBootFlowState();
    Signalled = nullptr;
  }
  host::HostPlatform& P() { return d->platform; }

  // A fresh platform and driver with the demo board's forms and quick hash
  // setting; then Fields() gives the store its two password fields.
  void Start() {
    session.reset();
    signalled.clear();
    d.reset();
    d = std::make_unique<coretest::DriverHarness>();
    d->platformHii = true;
    d->packageList = kDriverStringPackage;
    P().Variables().Put(u"Setup", coretest::kSetupVariableGuid, 7, std::vector<uint8_t>(469, 0));
    d->sections.back() = coretest::FreeformSection(
        kSetupDataSectionGuid,
        coretest::BoardSetupData({kBoardFormsPackageList, kBoardFormsPackageList + kBoardFormsPackageListSize}));
    EFI_HANDLE handle = nullptr;
    P().BootServices()->InstallProtocolInterface(&handle, &BOARD_PASSWORD_POLICY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                 &QuickPolicy);
    ASSERT_EQ(d->Start(), EFI_SUCCESS);
    board::PublishedForms forms;
    ASSERT_EQ(board::PublishBoardForms(P().SystemTable(), &forms), EFI_SUCCESS);
    for (size_t i = 0; i < std::size(kGroups); ++i) {
      EFI_EVENT event = nullptr;
      P().BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordGroup, const_cast<char*>(kGroupNames[i]),
                                        &kGroups[i], &event);
    }
  }
  // The store with the 64-byte fields User and Administrator (empty: none).
  void Fields(const std::vector<uint8_t>& User, const std::vector<uint8_t>& Administrator,
              size_t StoreSize = kPasswordStoreSize) {
    std::vector<uint8_t> store(std::max<size_t>(StoreSize, kPasswordStoreSize), 0);
    std::copy(User.begin(), User.end(), store.begin() + kUserPasswordOffset);
    std::copy(Administrator.begin(), Administrator.end(), store.begin() + kAdministratorPasswordOffset);
    store.resize(StoreSize);
    P().Variables().Put(u"ORBLUMSetup", coretest::kOrblumGuid, 7, store);
  }
  // A record for Text, made the way the driver makes it.
  static std::vector<uint8_t> Record(std::u16string_view Text) {
    std::vector<uint8_t> field(kPasswordFieldSize);
    EXPECT_EQ(MakePasswordRecord(reinterpret_cast<const CHAR16*>(Text.data()), Text.size(), field.data()), EFI_SUCCESS);
    return field;
  }
  static std::vector<uint8_t> Legacy(std::u16string_view Text) {
    std::vector<uint8_t> field = Utf16(Text);
    field.resize(kPasswordFieldSize);
    LegacyEncodePassword(field.data(), field.size());
    return field;
  }
  static std::vector<uint8_t> Plain(std::u16string_view Text) {
    std::vector<uint8_t> field = Utf16(Text);
    field.resize(kPasswordFieldSize);
    return field;
  }

  void EnterSetupSession() {
    session = std::make_unique<host::Session>(P());
    session->Start([] { return EnterSetup(); }, host::Sec(5));
  }
  // One key every 100 ms: the setup screens' edit popups drop keys typed
  // while they draw (the password box reads every key).
  void Type(std::u16string_view Text) {
    P().Keys().Type(Text, host::Ms(100));
    session->Continue(host::Sec(5));
  }
  void Press(UINT16 Scan, CHAR16 Ch = 0) {
    P().Keys().Press(Scan, Ch);
    session->Continue(host::Sec(5));
  }
  void PressEnter() { Press(SCAN_NULL, CHAR_CARRIAGE_RETURN); }
  std::vector<uint8_t> SystemAccess() {
    auto v = P().Variables().Get(u"SystemAccess", kSystemAccessGuid);
    return v ? *v : std::vector<uint8_t>{};
  }
  // From the Main page's first control two pages on, from controls that do
  // not take Left and Right (the date and the option lists do).
  void ToSecurityPage() {
    Press(SCAN_UP);
    Press(SCAN_RIGHT);
    Press(SCAN_UP);  // Machine Label, the Advanced page's last control
    Press(SCAN_RIGHT);
  }
  bool InBox() { return P().Console().Contains("Enter Password"); }
  bool InSetup() { return P().Console().Contains("BIOS Vendor"); }
  size_t Stars() {
    std::string text = P().Console().Text();
    return size_t(std::count(text.begin(), text.end(), '*'));
  }
  bool Reported(UINT32 Type, UINT32 Value) {
    for (const auto& r : P().Hardware().StatusCodes())
      if (r.type == Type && r.value == Value) return true;
    return false;
  }

  std::unique_ptr<coretest::DriverHarness> d;
  std::unique_ptr<host::Session> session;
  std::vector<std::string> signalled;
};

// Who gets in at setup entry, by what the store holds and what is typed.
TEST_F(PasswordScenario, SetupCheckGrantsTheLevelTheStoreAndEntryGive) {
  enum Form { kNone, kRecord, kLegacy, kPlain };
  struct Case {
    const char* what;
    Form userForm;
    std::u16string user;
    Form administratorForm;
    std::u16string administrator;
    std::u16string typed;  // then Enter, when a prompt is expected
    bool prompt;
    UINT8 level;
    size_t storeSize = kPasswordStoreSize;
  };
  const Case cases[] = {
      {"no passwords: no prompt, administrator", kNone, u"", kNone, u"", u"", false, kAccessAdministrator},
      {"only a user password: no prompt, administrator", kRecord, u"user", kNone, u"", u"", false,
       kAccessAdministrator},
      {"only an administrator password: Enter alone gives user access", kNone, u"", kRecord, u"Admin", u"", true,
       kAccessUser},
      {"administrator password typed in another case", kRecord, u"user", kRecord, u"Admin", u"aDMIN", true,
       kAccessAdministrator},
      {"user password at the setup prompt", kRecord, u"user", kRecord, u"Admin", u"USER", true, kAccessUser},
      {"a field of the older encoding still unlocks", kNone, u"", kLegacy, u"Old1", u"old1", true,
       kAccessAdministrator},
      {"a field of plain upper-cased text still unlocks", kNone, u"", kPlain, u"PLAIN", u"plain", true,
       kAccessAdministrator},
      {"a store of the wrong size holds no password", kRecord, u"user", kRecord, u"Admin", u"", false,
       kAccessAdministrator, 130},
  };
  auto field = [](Form form, std::u16string_view text) {
    switch (form) {
      case kRecord:
        return Record(text);
      case kLegacy:
        return Legacy(text);
      case kPlain:
        return Plain(text);
      default:
        return std::vector<uint8_t>{};
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    Fields(field(c.userForm, c.user), field(c.administratorForm, c.administrator), c.storeSize);
    EnterSetupSession();
    ASSERT_TRUE(session->Waiting());
    EXPECT_EQ(InBox(), c.prompt) << P().Console().Text();
    if (c.prompt) {
      Type(c.typed);
      EXPECT_EQ(Stars(), c.typed.size()) << P().Console().Text();
      PressEnter();
    }
    EXPECT_TRUE(InSetup()) << P().Console().Text();
    EXPECT_EQ(SetupAccessLevel(), c.level);
    EXPECT_EQ(SystemAccess(), std::vector<uint8_t>{UINT8(c.level == kAccessUser ? 1 : 0)});
  }
}

// Typing in the box: 32 characters at most (the 33rd is refused), Backspace
// on an empty field does nothing, Escape starts the entry again without
// using one of the three tries.
TEST_F(PasswordScenario, BoxTakesThirtyTwoCharactersAndEscapeKeepsTheTry) {
  Start();
  const std::u16string full = u"abcdefghijklmnopqrstuvwxyz012345";  // 32
  Fields({}, Record(full));
  EnterSetupSession();
  ASSERT_TRUE(InBox());
  Type(u"wrong");
  PressEnter();
  EXPECT_TRUE(P().Console().Contains("Invalid Password"));
  PressEnter();  // the message goes, the second try begins
  EXPECT_FALSE(P().Console().Contains("Invalid Password"));
  Type(u"wrong");
  PressEnter();
  PressEnter();                      // the third and last try
  Press(SCAN_NULL, CHAR_BACKSPACE);  // nothing to take back
  Type(u"xy");
  Press(SCAN_ESC);  // a fresh entry, still the third try
  EXPECT_EQ(Stars(), 0u);
  Type(full + u"6");
  EXPECT_EQ(Stars(), 32u) << "the 33rd character is refused";
  PressEnter();
  EXPECT_TRUE(InSetup()) << P().Console().Text();
  EXPECT_EQ(SetupAccessLevel(), kAccessAdministrator);
  EXPECT_EQ(signalled, (std::vector<std::string>{"start", "administrator", "end"}));
  EXPECT_TRUE(Reported(EFI_PROGRESS_CODE, 0x03051006));
}

// Three wrong entries: the failure is told (event group, error code) and the
// machine stays in the box, taking keys and doing nothing with them.
TEST_F(PasswordScenario, ThreeFailuresStopTheMachineInTheBox) {
  Start();
  Fields({}, Record(u"right"));
  EnterSetupSession();
  for (int i = 0; i < 3; ++i) {
    Type(u"wrong");
    PressEnter();
    if (i < 2) PressEnter();
  }
  EXPECT_EQ(signalled, (std::vector<std::string>{"start", "failed", "end"}));
  EXPECT_TRUE(Reported(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03051001));
  Type(u"right");
  PressEnter();
  ASSERT_TRUE(session->Waiting()) << "stopped: keys are read and ignored";
  EXPECT_TRUE(InBox());
  EXPECT_TRUE(P().Console().Contains("Invalid Password"));
  EXPECT_FALSE(InSetup());
  EXPECT_EQ(SetupAccessLevel(), kAccessNone);
}

// The power-on check (hook 0x0002) asks when a user password is set; the
// level it decides holds for the boot, so setup entry asks no more.
TEST_F(PasswordScenario, PowerOnCheckDecidesTheLevelOnceForTheBoot) {
  Start();
  Fields(Record(u"user"), Record(u"admin"));
  session = std::make_unique<host::Session>(P());
  UINTN shown = 0;
  session->Start(
      [&shown] {
        shown = RunPostPasswordHook();
        return EFI_SUCCESS;
      },
      host::Sec(5));
  ASSERT_TRUE(InBox());
  Type(u"user");
  PressEnter();
  ASSERT_TRUE(session->Finished());
  EXPECT_EQ(shown & 0xFF, 1u) << "the hook says a prompt ran";
  EXPECT_EQ(SetupAccessLevel(), kAccessUser);
  EXPECT_EQ(SystemAccess(), std::vector<uint8_t>{1});
  EnterSetupSession();
  EXPECT_FALSE(InBox());
  EXPECT_TRUE(InSetup());
}

// No copy of a typed password outlives the check in freed pool memory,
// neither as typed nor upper-cased; a wrong entry and a right one are both
// wiped.
TEST_F(PasswordScenario, TypedPasswordIsWipedBeforeItsMemoryIsFreed) {
  Start();
  Fields({}, Record(u"Secret9"));
  std::vector<std::vector<uint8_t>> needles = {Utf16(u"Secret9"), Utf16(u"SECRET9"), Utf16(u"Wrongpw"),
                                               Utf16(u"WRONGPW"), Utf16(u"Newpass"), Utf16(u"NEWPASS")};
  int leaks = 0;
  P().Pool().onFreePool = [&](const uint8_t* data, size_t size) {
    for (const auto& needle : needles) leaks += Contains(data, size, needle) ? 1 : 0;
  };
  EnterSetupSession();
  Type(u"Wrongpw");
  PressEnter();
  PressEnter();
  Type(u"Secret9");
  PressEnter();
  ASSERT_TRUE(InSetup());
  // And the Security page's change of it, through the edit popups and the
  // store's set-string path.
  ToSecurityPage();
  PressEnter();
  Type(u"Secret9");
  PressEnter();
  for (int i = 0; i < 2; ++i) {
    Type(u"Newpass");
    PressEnter();
  }
  ASSERT_TRUE(PasswordMatchesField(u"newpass", 7, CachedValue(kOrblumSetupVariable).data() + 64));
  session.reset();
  P().Pool().onFreePool = nullptr;
  EXPECT_EQ(leaks, 0);
}

BOOLEAN EFIAPI SecondPasswordSet(UINTN Number) {
  return Number == 1;
}

// Setup entry publishes which passwords the platform's password service
// holds; without the service both are reported clear.
TEST_F(PasswordScenario, SetupEntryPublishesThePlatformPasswordStatus) {
  PLATFORM_PASSWORD_SERVICE_PROTOCOL service = {};
  service.IsPasswordSet = SecondPasswordSet;
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "service present" : "no service");
    Start();
    if (present) {
      EFI_HANDLE handle = nullptr;
      P().BootServices()->InstallProtocolInterface(&handle, &PLATFORM_PASSWORD_SERVICE_PROTOCOL_GUID,
                                                   EFI_NATIVE_INTERFACE, &service);
    }
    EnterSetupSession();
    ASSERT_TRUE(InSetup());
    auto status = P().Variables().Get(u"KvPasswordStatus", kPasswordStatusGuid);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, present ? (std::vector<uint8_t>{0, 1}) : (std::vector<uint8_t>{0, 0}));
  }
}

// The Security page's "Setup Password": a store of the older encoding opens
// setup, changing the password asks for the current one first, and what is
// saved is a record that holds neither the password nor its older forms.
TEST_F(PasswordScenario, SecurityPageChangesAnOldPasswordIntoARecord) {
  Start();
  Fields({}, Legacy(u"Old1"));
  EnterSetupSession();
  Type(u"old1");
  PressEnter();
  ASSERT_TRUE(InSetup());
  ToSecurityPage();
  ASSERT_TRUE(P().Console().Contains("Setup Password")) << P().Console().Text();
  PressEnter();
  ASSERT_TRUE(P().Console().Contains("Enter Current Password")) << P().Console().Text();
  Type(u"nope");
  PressEnter();
  EXPECT_TRUE(P().Console().Contains("Invalid Password")) << P().Console().Text();
  PressEnter();
  EXPECT_FALSE(P().Console().Contains("Enter New Password")) << "a wrong current password ends the change";

  PressEnter();
  Type(u"OLD1");
  PressEnter();
  ASSERT_TRUE(P().Console().Contains("Enter New Password")) << P().Console().Text();
  Type(u"New2pw");
  PressEnter();
  Type(u"New2pw");
  PressEnter();
  Press(SCAN_F10);
  PressEnter();  // Yes
  ASSERT_TRUE(session->WasReset());

  auto store = P().Variables().Get(u"ORBLUMSetup", coretest::kOrblumGuid);
  ASSERT_TRUE(store.has_value());
  ASSERT_EQ(store->size(), kPasswordStoreSize);
  const UINT8* field = store->data() + kAdministratorPasswordOffset;
  EXPECT_EQ(field[0], 0xFF) << "a record";
  for (const auto& form : {Utf16(u"New2pw"), Utf16(u"NEW2PW"), Legacy(u"New2pw")}) {
    std::vector<uint8_t> text(form.begin(), form.begin() + 12);
    EXPECT_FALSE(Contains(store->data(), store->size(), text));
  }
  EXPECT_TRUE(PasswordMatchesField(u"new2PW", 6, field));
  EXPECT_FALSE(PasswordMatchesField(u"old1", 4, field));
}

// Clearing: the current password, then an empty new one.
TEST_F(PasswordScenario, SecurityPageClearsAPassword) {
  Start();
  Fields({}, Record(u"gone"));
  EnterSetupSession();
  Type(u"gone");
  PressEnter();
  ToSecurityPage();
  PressEnter();
  Type(u"gone");
  PressEnter();
  PressEnter();  // empty new password
  PressEnter();  // and its confirmation
  Press(SCAN_F10);
  PressEnter();
  ASSERT_TRUE(session->WasReset());
  auto store = P().Variables().Get(u"ORBLUMSetup", coretest::kOrblumGuid);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(std::vector<uint8_t>(store->begin() + 64, store->begin() + 128), std::vector<uint8_t>(64, 0));
}

// Pool memory that runs out anywhere in a check: the check either still
// decides (a missing text falls back) or ends as failed, and leaves no block
// behind. The first check fills the screen's lasting caches.
TEST_F(PasswordScenario, AllocationFailuresEndTheCheckCleanly) {
  Start();
  Fields({}, Record(u"pw"));
  UINT8 result = 0;
  auto check = [&](uint64_t failAt) {
    session = std::make_unique<host::Session>(P());
    if (failAt != 0) P().Pool().FailAllocation(failAt);
    session->Start(
        [&result] {
          UINT8 retries = 1;
          result = CheckPassword(0, &retries);
          return EFI_SUCCESS;
        },
        host::Sec(5));
    if (session->Waiting()) {
      Type(u"pw");
      PressEnter();
    }
    ASSERT_TRUE(session->Finished());
  };
  check(0);
  ASSERT_EQ(result, kAccessAdministrator);
  bool failedOnce = false;
  for (uint64_t n = 1; n <= 16; ++n) {
    SCOPED_TRACE(n);
    const uint64_t mark = P().Pool().Mark();
    check(n);
    EXPECT_TRUE(result == kAccessAdministrator || result == kAccessNone);
    failedOnce = failedOnce || result == kAccessNone;
    EXPECT_EQ(P().Pool().LeakReport(mark), "");
  }
  EXPECT_TRUE(failedOnce) << "the entry buffer's allocation was among those failed";
}

}  // namespace
