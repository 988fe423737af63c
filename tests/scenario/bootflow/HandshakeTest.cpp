// The POST handshake on the host platform: the whole driver loaded by its
// entry, the handshake run in a session on the virtual clock, options that
// are images recording when and how they ran.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/bootopts/LegacyDevOrder.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/strings/DriverStringPackage.h"
#include "platform/board/services/BoardForms.h"
#include "platform/host/Devices.h"
#include "platform/host/Events.h"
#include "platform/host/Images.h"
#include "platform/host/Keyboard.h"
#include "platform/host/LegacyBios.h"
#include "platform/host/Protocols.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "tests/TempFolder.h"
#include "tests/unit/bootopts/BootOptsFixture.h"
#include "tests/unit/core/CoreFixture.h"

namespace {

using bootoptstest::Bytes;
constexpr UINT32 kActive = LOAD_OPTION_ACTIVE;
const char* const kNoBootText = "ERROR: No boot disk has been detected or the disk has failed.";

struct Start {
  UINT16 option;
  uint64_t time;
  UINT64 phase;
};

class Handshake : public ::testing::Test {
 protected:
  Handshake() { Fresh(); }
  ~Handshake() override {
    session.reset();
    ResetBootFlowState();
  }

  // A new machine: platform, driver state and the recorded starts.
  void Fresh() {
    session.reset();
    harness.reset();
    starts.clear();
    ResetBootFlowState();
    ResetBootOptionState();
    ResetLaunchState();
    // The POST timers interrupt the handshake while it draws and reads
    // variables, not only while it waits, as they do on real firmware.
    host::PlatformOptions options = coretest::DriverHarness::DefaultOptions();
    options.preemptionStep = host::EventSystem::kPreemptionStep;
    harness = std::make_unique<coretest::DriverHarness>(options);
    boardSetup = false;
  }
  host::HostPlatform& P() { return harness->platform; }

  void PutSetup(uint8_t waitSeconds) {
    std::vector<uint8_t> setup(469, 0);
    setup[51] = waitSeconds;
    P().Variables().Put(u"Setup", kPlatformSetupGuid, 7, setup);
  }
  // Boot#### for an image \EFI\Os<n>.efi that records its start and then
  // fails with Result, or, when Result is EFI_SUCCESS, resets the machine
  // as an operating system would that took over.
  void PutOption(UINT16 number, EFI_STATUS result, UINT32 attributes = kActive) {
    std::u16string name = u"Os" + std::u16string(1, char16_t(u'0' + number));
    Bytes path = bootoptstest::Path({bootoptstest::FileNode(u"\\EFI\\" + name + u".efi")});
    P().Variables().Put(bootoptstest::OptionName(u"Boot", number), EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                        bootoptstest::LoadOption(attributes, name, path));
    host::ImageSpec desc;
    desc.name = std::string(name.begin(), name.end());
    desc.fileName = u"\\EFI\\" + name + u".efi";
    desc.entry = [this, number, result](EFI_HANDLE, EFI_SYSTEM_TABLE* st) {
      starts.push_back({number, P().Now(), Driver.BootPhase});
      if (result == EFI_SUCCESS) st->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return result;
    };
    P().Images().Register(desc);
  }
  void PutOrder(std::initializer_list<UINT16> numbers) {
    P().Variables().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, kBootVariableAttributes, bootoptstest::Order(numbers));
  }
  void PutBootFlow(UINT32 code) {
    P().Variables().Put(u"BootFlow", kBootFlowGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                        {UINT8(code), UINT8(code >> 8), UINT8(code >> 16), UINT8(code >> 24)});
  }
  std::optional<UINT32> BootFlow() {
    auto v = P().Variables().Get(u"BootFlow", kBootFlowGuid);
    if (!v || v->size() != 4) return std::nullopt;
    return UINT32((*v)[0] | (*v)[1] << 8 | (*v)[2] << 16 | (*v)[3] << 24);
  }

  // The scenarios run the vendor's built-in flow table, whatever table the
  // driver's start-up hook installs (this build's is tested on its own).
  void StartDriver() {
    ASSERT_EQ(harness->Start(), EFI_SUCCESS);
    Flow.Table = BuiltInBootFlowTable;
    if (boardSetup) {
      board::PublishedForms forms;
      ASSERT_EQ(board::PublishBoardForms(P().SystemTable(), &forms), EFI_SUCCESS);
    }
  }
  // Setup shows the demo board's pages (the platform's HII database with
  // the driver's strings and the board's forms).
  void UseBoardSetup() {
    boardSetup = true;
    harness->platformHii = true;
    harness->packageList = kDriverStringPackage;
  }
  // Escape to the root menu, Escape and Yes: leave setup without saving.
  void LeaveSetup() {
    for (int i = 0; i < 2; ++i) {
      P().Keys().Press(SCAN_ESC, 0);
      session->Continue(host::Sec(30));
    }
    PressKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  }
  // Runs the handshake until it finishes, waits for a key, or Budget passes.
  void RunHandshake(uint64_t budget = host::Sec(30)) {
    session = std::make_unique<host::Session>(P());
    session->Start([] { return PostScreenProtocol.RunPostHandshake(0, 0, 0, 0); }, budget);
  }
  void PressKey(UINT16 scan = SCAN_NULL, CHAR16 ch = u' ') {
    P().Keys().Press(scan, ch);
    session->Continue(host::Sec(30));
  }
  std::vector<UINT16> Started() const {
    std::vector<UINT16> numbers;
    for (const auto& s : starts) numbers.push_back(s.option);
    return numbers;
  }
  size_t Signals(const EFI_GUID& guid) { return P().Protocols().History(guid).size() / 2; }
  bool boardSetup = false;
  int Count(const std::string& text) {
    std::string screen = P().Console().Text();
    int n = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<coretest::DriverHarness> harness;
  std::unique_ptr<host::Session> session;
  std::vector<Start> starts;
};

// The POST wait is byte 51 of "Setup" in seconds; without it, or at 0, the
// first option starts at once.
class HandshakeWait : public Handshake, public ::testing::WithParamInterface<int> {};

TEST_P(HandshakeWait, StartsTheFirstOptionAfterTheWait) {
  const int wait = GetParam();
  if (wait >= 0) PutSetup(uint8_t(wait));
  PutOption(1, EFI_SUCCESS);
  PutOption(2, EFI_SUCCESS);
  PutOrder({2, 1});
  StartDriver();
  uint64_t begin = P().Now();
  RunHandshake();
  ASSERT_TRUE(session->WasReset()) << "the option took the machine over";
  ASSERT_EQ(Started(), std::vector<UINT16>{2});
  uint64_t waited = starts[0].time - begin;
  uint64_t expected = wait > 0 ? host::Sec(wait) : 0;
  EXPECT_GE(waited, expected);
  EXPECT_LT(waited, expected + host::Ms(100));
  EXPECT_EQ(starts[0].phase, 7u);
  EXPECT_EQ(Flow.PostKeyPollTimer, nullptr) << "the poll timer stops when the decision starts";
  // BootCurrent named the option while it ran.
  bool bootCurrent = false;
  for (const auto& w : P().Variables().Writes())
    bootCurrent = bootCurrent || (w.name == u"BootCurrent" && w.data == Bytes{2, 0});
  EXPECT_TRUE(bootCurrent);
}

// -1: no "Setup" variable at all.
INSTANTIATE_TEST_SUITE_P(SetupByte51, HandshakeWait, ::testing::Values(-1, 0, 3));

// Code 5 from "BootFlow" or, overriding it, from a non-zero "TPMBootFlow".
TEST_F(Handshake, BootFlow5CancelsTheWaitAndRetriesAfterAKeyWhenEveryOptionFailed) {
  const struct {
    const char* what;
    std::optional<UINT32> bootFlow;
    std::optional<UINT32> tpmBootFlow;
  } cases[] = {
      {"BootFlow 5", 5, std::nullopt},
      {"TPMBootFlow 5 without BootFlow", std::nullopt, 5},
      {"TPMBootFlow 5 over BootFlow 0x0B", 0x0B, 5},
      {"TPMBootFlow 0 leaves BootFlow 5", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    PutSetup(5);
    if (c.bootFlow) PutBootFlow(*c.bootFlow);
    if (c.tpmBootFlow) {
      UINT32 code = *c.tpmBootFlow;
      P().Variables().Put(u"TPMBootFlow", kTpmBootFlowGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                          {UINT8(code), UINT8(code >> 8), UINT8(code >> 16), UINT8(code >> 24)});
    }
    PutOption(1, EFI_NOT_FOUND);
    PutOption(2, EFI_LOAD_ERROR);
    PutOrder({1, 2});
    StartDriver();
    uint64_t begin = P().Now();
    RunHandshake();
    ASSERT_TRUE(session->Waiting()) << "waits for a key after every option failed";
    ASSERT_EQ(Started(), (std::vector<UINT16>{1, 2}));
    EXPECT_LT(starts[0].time - begin, host::Ms(100)) << "no POST wait";
    EXPECT_EQ(Signals(kSetupEnteredNotifyGuid), 0u) << "setup is not entered";
    EXPECT_EQ(P().Console().Text().find(kNoBootText), std::string::npos);

    PressKey();
    EXPECT_TRUE(session->Waiting());
    EXPECT_EQ(Started(), (std::vector<UINT16>{1, 2, 1, 2}));
    EXPECT_EQ(Signals(kFirstBootAttemptNotifyGuid), 1u) << "the first attempt is told once per boot";
    session.reset();
  }
}

// A hot key pressed during the POST wait (the key check sets what it asks
// for) ends the wait at once: setup, or the flow code it chose.
TEST_F(Handshake, HotKeyDuringThePostWaitEndsItAtOnce) {
  const struct {
    const char* what;
    bool setup;
    UINT32 flow;
  } cases[] = {{"setup key", true, 0}, {"boot-menu key", false, kFlowBootMenu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    UseBoardSetup();
    PutSetup(5);
    PutOption(1, EFI_SUCCESS);
    PutOrder({1});
    StartDriver();
    uint64_t begin = P().Now();
    RunHandshake(host::Sec(1));
    ASSERT_TRUE(session->Waiting()) << "in the POST wait";
    EXPECT_TRUE(starts.empty());
    if (c.setup) Flow.SetupRequested = TRUE;
    Flow.BootFlowValue = c.flow;
    session->Continue(host::Sec(30));
    // Setup (and, for the boot menu, its preparation) reports when it is
    // entered: before the five seconds ran out.
    std::optional<uint64_t> entered;
    for (const auto& r : P().Hardware().StatusCodes())
      if (r.type == EFI_PROGRESS_CODE && r.value == kSetupEnteredProgressCode && !entered) entered = r.time;
    ASSERT_TRUE(entered.has_value());
    EXPECT_LT(*entered - begin, host::Sec(2)) << "the rest of the wait was skipped";
    if (c.setup) {
      ASSERT_TRUE(session->Waiting());
      EXPECT_TRUE(P().Console().Contains("BIOS Vendor")) << "the board's Main page";
      LeaveSetup();  // the boot goes on
    } else {
      EXPECT_EQ(BootFlow(), std::optional<UINT32>(kFlowBootMenu)) << "the key's flow is stored and run";
      EXPECT_EQ(Flow.BootNowCount, 1u) << "the boot menu's list was prepared";
      ASSERT_TRUE(session->Waiting()) << "the boot menu waits for a choice";
      uint64_t chosen = P().Now();
      PressKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);
      EXPECT_LT(starts.at(0).time - chosen, host::Sec(2)) << "Enter boots the entry at once";
    }
    ASSERT_TRUE(session->WasReset());
    ASSERT_EQ(Started(), std::vector<UINT16>{1});
    session.reset();
  }
}

// A code whose lookup says EFI_UNSUPPORTED keeps the handshake in setup:
// no wait timer ends the POST wait, only a key does, and leaving setup
// enters it again instead of booting.
TEST_F(Handshake, StayInSetupWaitsForAKeyAndNeverBoots) {
  UseBoardSetup();
  PutSetup(2);
  PutBootFlow(kFlowPageF00C);  // its page is not in this setup data
  PutOption(1, EFI_SUCCESS);
  PutOrder({1});
  StartDriver();
  RunHandshake(host::Sec(10));
  ASSERT_TRUE(session->Waiting());
  EXPECT_TRUE(Flow.StayInSetup);
  EXPECT_EQ(Signals(kSetupEnteredNotifyGuid), 0u) << "the 2 s wait did not end on its own";

  Flow.SetupRequested = TRUE;  // the setup key
  session->Continue(host::Sec(30));
  ASSERT_TRUE(session->Waiting());
  EXPECT_EQ(Signals(kSetupEnteredNotifyGuid), 1u);
  LeaveSetup();
  ASSERT_TRUE(session->Waiting());
  EXPECT_EQ(Signals(kSetupEnteredNotifyGuid), 2u) << "leaving setup enters it again";
  EXPECT_TRUE(starts.empty());
}

// After every option failed, the default flow tries the removable-media
// loader on each file system and then the firmware's built-in application
// before it gives up.
TEST_F(Handshake, FailedBootTriesTheRemovableLoaderThenTheBuiltInApplication) {
  testsupport::TempFolder folder("handshake");
  std::vector<std::string> fallbacks;
  auto fallback = [&](std::string name) {
    return [&fallbacks, name](EFI_HANDLE, EFI_SYSTEM_TABLE*) {
      fallbacks.push_back(name);
      return EFI_NOT_FOUND;
    };
  };
  PutOption(1, EFI_NOT_FOUND);
  PutOrder({1});
  P().Hardware().AddFileSystem({.folder = folder.Path().string()});
  P().Images().Register({.name = "removable", .entry = fallback("removable"), .fileName = RemovableLoaderPath});
  P().Images().Register({.name = "built-in", .entry = fallback("built-in"), .fileGuid = kBuiltInBootApplicationGuid});
  StartDriver();
  RunHandshake();
  ASSERT_TRUE(session->Waiting()) << "then the error loop";
  EXPECT_EQ(Started(), std::vector<UINT16>{1});
  EXPECT_EQ(fallbacks, (std::vector<std::string>{"removable", "built-in"}));
  EXPECT_EQ(Count(kNoBootText), 1);
  session.reset();
}

TEST_F(Handshake, BootFlow7ConflictsEndTheHandshake) {
  struct Case {
    const char* what;
    bool setupRequested;
    bool userPassword;
    EFI_STATUS result;
    size_t attempts;
  };
  const Case cases[] = {
      {"setup asked for while flow 7 is stored", true, false, EFI_UNSUPPORTED, 0},
      // The power-on check asks for the user password ("A", typed in lower
      // case) before flow 7 may boot past it.
      {"flow 7 after the power-on password", false, true, EFI_SUCCESS, 1},
      {"flow 7 alone: one attempt, then back to the platform", false, false, EFI_SUCCESS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    PutBootFlow(7);
    std::vector<uint8_t> store(129, 0);
    if (c.userPassword) store[0] = 0x41;
    P().Variables().Put(u"ORBLUMSetup", coretest::kOrblumGuid, 7, store);
    PutOption(1, EFI_SUCCESS);
    PutOrder({1});
    StartDriver();
    Flow.SetupRequested = c.setupRequested;
    RunHandshake();
    if (c.userPassword) {
      ASSERT_TRUE(session->Waiting());
      P().Keys().PressChar(u'a');
      PressKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    }
    ASSERT_TRUE(session->Finished());
    EXPECT_EQ(session->Result(), c.result);
    EXPECT_EQ(BootFlow(), std::optional<UINT32>(0)) << "the flow is cleared";
    EXPECT_EQ(Flow.BootFlowValue, 0u);
    EXPECT_EQ(Flow.HandshakeDepth, 0u);
    EXPECT_TRUE(starts.empty()) << "flow 7 hands the boot to the platform's boot service, absent here";
    EXPECT_EQ(Signals(kFirstBootAttemptNotifyGuid), c.attempts);
  }
}

TEST_F(Handshake, NestedCallEntersSetupAndReturnsWithoutBooting) {
  UseBoardSetup();
  PutOption(1, EFI_SUCCESS);
  PutOrder({1});
  StartDriver();
  Flow.HandshakeDepth = 1;  // an outer handshake is in setup
  RunHandshake();
  ASSERT_TRUE(session->Waiting());
  EXPECT_TRUE(P().Console().Contains("BIOS Vendor")) << "the board's Main page";
  EXPECT_EQ(Driver.BootPhase, 5u) << "the pages run";
  EXPECT_TRUE(Flow.InSetup);
  EXPECT_EQ(Signals(kSetupEnteredNotifyGuid), 1u);
  bool reported = false;
  for (const auto& r : P().Hardware().StatusCodes())
    reported = reported || (r.type == EFI_PROGRESS_CODE && r.value == kSetupEnteredProgressCode);
  EXPECT_TRUE(reported);

  LeaveSetup();
  ASSERT_TRUE(session->Finished());
  EXPECT_EQ(Flow.HandshakeDepth, 1u);
  EXPECT_FALSE(Flow.InSetup);
  EXPECT_FALSE(Flow.SetupRequested);
  EXPECT_TRUE(PostScreen.PostScreenReady);
  EXPECT_TRUE(starts.empty());
}

// A BootNext that cannot be deleted is not tried at all: it would otherwise
// boot at every start instead of BootOrder.
TEST_F(Handshake, BootNextIsDeletedBeforeItIsTried) {
  struct Case {
    UINT16 next;
    bool deletable;
    std::vector<UINT16> started;
  };
  const Case cases[] = {{9, true, {1}}, {2, true, {2, 1}}, {2, false, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.next << (c.deletable ? "" : " undeletable"));
    Fresh();
    PutOption(1, EFI_SUCCESS);
    PutOption(2, EFI_ABORTED);
    PutOrder({1, 2});
    P().Variables().Put(u"BootNext", EFI_GLOBAL_VARIABLE, kBootVariableAttributes, {UINT8(c.next), UINT8(c.next >> 8)});
    if (!c.deletable) P().Variables().FailWritesOf(u"BootNext");
    StartDriver();
    RunHandshake();
    ASSERT_TRUE(session->WasReset());
    EXPECT_EQ(Started(), c.started);
    EXPECT_EQ(P().Variables().Get(u"BootNext", EFI_GLOBAL_VARIABLE).has_value(), !c.deletable);
  }
}

TEST_F(Handshake, ResumeAfterOptionSkipsUpToAndIncludingItInTheFirstPass) {
  PutOption(1, EFI_NOT_FOUND);
  PutOption(2, EFI_NOT_FOUND);
  PutOption(3, EFI_NOT_FOUND);
  PutOrder({1, 3, 2});
  PutBootFlow(5);  // retries after a key
  StartDriver();
  Flow.ResumeAfterOption = 3;
  RunHandshake();
  ASSERT_TRUE(session->Waiting());
  EXPECT_EQ(Started(), std::vector<UINT16>{2});
  PressKey();
  EXPECT_EQ(Started(), (std::vector<UINT16>{2, 1, 3, 2})) << "the next pass tries everything";
}

// Code 6 prepares the boot menu (its two hooks belong to the menu itself)
// and the boot goes on when the menu leaves it to the flow.
TEST_F(Handshake, BootMenuFlowPreparesTheBootNowListOnce) {
  PutBootFlow(6);
  PutOption(1, EFI_NOT_FOUND);
  PutOption(2, EFI_SUCCESS);
  PutOrder({2, 1});
  StartDriver();
  RunHandshake();
  ASSERT_TRUE(session->WasReset());
  EXPECT_EQ(Started(), (std::vector<UINT16>{2}));
  EXPECT_EQ(P().Variables().Get(u"BootNowCount", kBootNowCountGuid), (Bytes{2, 0}));
  ASSERT_EQ(Flow.BootNowCount, 2u);
  EXPECT_EQ(std::u16string(Flow.BootNowList[0].Name), u"Os2") << "in BootOrder's order";
  EXPECT_EQ(std::u16string(Flow.BootNowList[1].Name), u"Os1");
  EXPECT_EQ(Signals(kSetupEnteredNotifyGuid), 1u);
  int reports = 0;
  for (const auto& r : P().Hardware().StatusCodes())
    reports += r.type == EFI_PROGRESS_CODE && r.value == kSetupEnteredProgressCode;
  EXPECT_EQ(reports, 1);
}

// LegacyDevOrder group: type, length, then one 16-bit entry per device
// (any bit of 0xFF00 = disabled).
Bytes LegacyGroup(UINT32 type, std::initializer_list<UINT16> entries) {
  Bytes out = {UINT8(type), UINT8(type >> 8), UINT8(type >> 16), UINT8(type >> 24)};
  UINT16 length = UINT16(2 + 2 * entries.size());
  out.push_back(UINT8(length));
  out.push_back(UINT8(length >> 8));
  for (UINT16 e : entries) {
    out.push_back(UINT8(e));
    out.push_back(UINT8(e >> 8));
  }
  return out;
}

TEST_F(Handshake, BbsOptionWhoseDevicesAreAllDisabledIsSkipped) {
  const struct {
    const char* what;
    std::initializer_list<UINT16> entries;
    size_t legacyBoots;
  } cases[] = {{"every device disabled", {0xFF00, 0xFF01}, 0}, {"one device enabled", {0xFF00, 0x0001}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    host::LegacyBiosModel bios(P());
    bios.AddDevice({BBS_TYPE_HARDDRIVE, "Disk A"});
    bios.AddDevice({BBS_TYPE_HARDDRIVE, "Disk B"});
    Bytes path = bootoptstest::Path({bootoptstest::BbsNode(BBS_TYPE_HARDDRIVE, "legacy")});
    P().Variables().Put(u"Boot0001", EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                        bootoptstest::LoadOption(kActive, u"Legacy disk", path));
    PutOrder({1});
    P().Variables().Put(u"LegacyDevOrder", kLegacyDevOrderGuid, kBootVariableAttributes,
                        LegacyGroup(BBS_TYPE_HARDDRIVE, c.entries));
    StartDriver();
    RunHandshake();
    ASSERT_TRUE(session->Waiting()) << "the failed-boot flow gives up: the error loop waits";
    EXPECT_EQ(bios.Boots().size(), c.legacyBoots);
    EXPECT_EQ(Count(kNoBootText), 1);
    EXPECT_EQ(Signals(kFirstBootAttemptNotifyGuid), c.legacyBoots);
    session.reset();
  }
}

TEST_F(Handshake, NothingBootableEndsInTheErrorLoop) {
  PutOption(1, EFI_NOT_FOUND);
  PutOption(2, EFI_NOT_FOUND);
  PutOption(3, EFI_NOT_FOUND, 0);  // inactive: never tried
  PutOrder({1, 2, 3});
  StartDriver();
  RunHandshake();
  ASSERT_TRUE(session->Waiting()) << "the error loop waits for keys forever";
  EXPECT_EQ(Started(), (std::vector<UINT16>{1, 2}));
  EXPECT_EQ(Signals(kFirstBootAttemptNotifyGuid), 1u);
  EXPECT_EQ(Count(kNoBootText), 1);
  PressKey();
  PressKey();
  ASSERT_TRUE(session->Waiting());
  EXPECT_EQ(Count(kNoBootText), 3) << "printed again at every key";
  EXPECT_EQ(Started(), (std::vector<UINT16>{1, 2})) << "nothing is tried again";
}

TEST_F(Handshake, EmptyBootOrderWithARetryingFlowSaysSoAtEveryKey) {
  PutBootFlow(5);
  StartDriver();
  RunHandshake();
  ASSERT_TRUE(session->Waiting());
  EXPECT_EQ(Count("No option to boot to."), 1);
  PressKey();
  EXPECT_EQ(Count("No option to boot to."), 2);
}

}  // namespace
