// Events, TPL, timers, protocol database and pool of the host platform.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/host/Events.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "platform/host/Protocols.h"
#include "uefi/protocol/UnicodeCollation.h"

namespace {

using host::HostPlatform;

// platform is declared first, so bs is read from a platform that is already built.
struct Fixture : ::testing::Test {
  HostPlatform platform;
  EFI_BOOT_SERVICES* bs = platform.BootServices();
};

// A notification log shared by the notify functions below.
std::vector<std::string>* g_log;

// Each test points g_log at its own vector before signalling; the context is the event's name
// string.
VOID EFIAPI LogNotify(EFI_EVENT, VOID* context) {
  g_log->push_back(static_cast<const char*>(context));
}

using EventsTest = Fixture;

TEST_F(EventsTest, QueuedNotificationsRunByTplThenFifoWhenRestoreDropsBelowThem) {
  std::vector<std::string> log;
  g_log = &log;
  struct {
    EFI_TPL tpl;
    const char* name;
  } events[] = {{TPL_CALLBACK, "cb1"}, {TPL_NOTIFY, "n1"}, {TPL_CALLBACK, "cb2"}, {TPL_NOTIFY, "n2"}};
  std::vector<EFI_EVENT> handles;
  for (auto& e : events) {
    EFI_EVENT h;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, e.tpl, LogNotify, (VOID*)e.name, &h), EFI_SUCCESS);
    handles.push_back(h);
  }
  // At HIGH_LEVEL each signal only queues its notification.
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  for (auto h : handles) bs->SignalEvent(h);
  EXPECT_TRUE(log.empty());
  bs->RestoreTPL(TPL_NOTIFY);  // nothing at or below NOTIFY runs yet
  EXPECT_TRUE(log.empty());
  // Dropping to CALLBACK goes below NOTIFY, so n1 and n2 run in the order they were signalled
  // while the CALLBACK ones still wait.
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(log, (std::vector<std::string>{"n1", "n2"}));
  // Back at the caller's TPL, the CALLBACK notifications run, cb1 before cb2.
  bs->RestoreTPL(old);
  EXPECT_EQ(log, (std::vector<std::string>{"n1", "n2", "cb1", "cb2"}));

  // Signalled from below its TPL, a notification runs at once, at its TPL.
  log.clear();
  bs->SignalEvent(handles[0]);
  EXPECT_EQ(log, (std::vector<std::string>{"cb1"}));
  for (auto h : handles) EXPECT_EQ(bs->CloseEvent(h), EFI_SUCCESS);
}

EFI_TPL g_seenTpl;
// Records the TPL the notification runs at and counts calls through the int passed as context.
VOID EFIAPI RecordTpl(EFI_EVENT, VOID* context) {
  g_seenTpl = HostPlatform::Current().Events().CurrentTpl();
  ++*static_cast<int*>(context);
}

TEST_F(EventsTest, PeriodicTimerFiresOncePerPeriodAndStopsWhenCancelled) {
  int fired = 0;
  EFI_EVENT timer;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTpl, &fired, &timer), EFI_SUCCESS);
  // With a 100 ms period and 1050 ms passing, the timer fires at 100, 200, ... 1000 ms, ten times;
  // the last 50 ms start an eleventh period that never completes.
  ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, host::Ms(100)), EFI_SUCCESS);
  platform.AdvanceTime(host::Ms(1050));
  EXPECT_EQ(fired, 10);
  // Notifications run at the event's own TPL, not the caller's.
  EXPECT_EQ(g_seenTpl, TPL_CALLBACK);
  ASSERT_EQ(bs->SetTimer(timer, TimerCancel, 0), EFI_SUCCESS);
  // Once cancelled, another second adds nothing.
  platform.AdvanceTime(host::Sec(1));
  EXPECT_EQ(fired, 10);

  // A relative timer fires once, when its time has come and not before.
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, host::Ms(30)), EFI_SUCCESS);
  // 29 ms is 1 ms short of 30.
  platform.AdvanceTime(host::Ms(29));
  EXPECT_EQ(fired, 10);
  // A relative timer fires once and is not rearmed, so 500 ms add only one.
  platform.AdvanceTime(host::Ms(500));
  EXPECT_EQ(fired, 11);
  bs->CloseEvent(timer);
}

TEST_F(EventsTest, TimerDuringRaisedTplRunsItsNotificationOnRestore) {
  int fired = 0;
  EFI_EVENT timer;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTpl, &fired, &timer), EFI_SUCCESS);
  bs->SetTimer(timer, TimerPeriodic, host::Ms(10));
  // At CALLBACK the timer's own TPL is masked, so its signals are held.
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  bs->Stall(100'000);  // ten periods pass while notifications are masked
  EXPECT_EQ(fired, 0);
  bs->RestoreTPL(old);
  EXPECT_EQ(fired, 1);  // the signal is pending once, not ten times
  bs->CloseEvent(timer);
}

TEST_F(EventsTest, WaitForEventJumpsToTheNextTimerAndDetectsHangs) {
  EFI_EVENT timer;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  bs->SetTimer(timer, TimerRelative, host::Sec(5));
  UINTN index = 99;
  // With one timer armed, WaitForEvent moves the simulated clock to the timer's 5 s expiry and
  // returns.
  EXPECT_EQ(bs->WaitForEvent(1, &timer, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(platform.Now(), host::Sec(5));
  // Nothing armed any more: waiting again can never end.
  try {
    // The first wait took the signal and the relative timer is spent, so no event can become
    // signalled; the platform throws PlatformStop with kHang.
    bs->WaitForEvent(1, &timer, &index);
    FAIL() << "WaitForEvent returned";
  } catch (const host::PlatformStop& stop) {
    EXPECT_EQ(stop.kind, host::PlatformStop::kHang);
  }
  bs->CloseEvent(timer);
}

TEST_F(EventsTest, EventGroupSignalsEveryMemberNewestFirst) {
  std::vector<std::string> log;
  g_log = &log;
  EFI_EVENT a, b, other;
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, "a", &EFI_EVENT_GROUP_READY_TO_BOOT, &a);
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, "b", &EFI_EVENT_GROUP_READY_TO_BOOT, &b);
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, (VOID*)"other", &other);
  // Signalling one member signals the whole group, newest member first; "other" is not in the
  // group and does not run.
  bs->SignalEvent(a);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
  log.clear();
  // Signalling by the group GUID gives the same order.
  platform.Events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
  for (auto e : {a, b, other}) bs->CloseEvent(e);
  // Once all three are closed, no open event remains.
  EXPECT_EQ(platform.Events().OpenEventCount(), 0u);
}

// The order in which the reference firmware runs notifications of one TPL:
// the order they were queued. A group signal queues every member, newest
// first, moving members already queued to the end; only the signalled event
// itself counts as signalled until its notification runs.
TEST_F(EventsTest, NotificationOrderWithinOneTpl) {
  std::vector<std::string> log;
  g_log = &log;
  constexpr EFI_GUID kGroup = {0x1e2d3c4b, 0x5a69, 0x4788, {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01}};
  std::map<std::string, EFI_EVENT> ev;
  struct Member {
    const char* name;
    EFI_TPL tpl;
    bool grouped;
  } members[] = {{"g1", TPL_CALLBACK, true}, {"g2", TPL_CALLBACK, true},  {"p1", TPL_CALLBACK, false},
                 {"g3", TPL_CALLBACK, true}, {"p2", TPL_CALLBACK, false}, {"n", TPL_NOTIFY, false}};
  for (auto& m : members)
    ASSERT_EQ(
        bs->CreateEventEx(EVT_NOTIFY_SIGNAL, m.tpl, LogNotify, m.name, m.grouped ? &kGroup : nullptr, &ev[m.name]),
        EFI_SUCCESS);
  struct Case {
    EFI_TPL raiseTo;  // TPL_APPLICATION: signalled without raising
    std::vector<std::string> signals;
    std::vector<std::string> expected;
  } cases[] = {
      {TPL_APPLICATION, {"g3"}, {"g3", "g2", "g1"}},
      {TPL_NOTIFY, {"p2", "g2", "p1"}, {"p2", "g3", "g2", "g1", "p1"}},
      {TPL_NOTIFY, {"p2", "g2", "p1", "g1"}, {"p2", "p1", "g3", "g2", "g1"}},
      {TPL_NOTIFY, {"g2", "g2"}, {"g3", "g2", "g1"}},
      {TPL_NOTIFY, {"p1", "p2", "p1"}, {"p1", "p2"}},
      {TPL_HIGH_LEVEL, {"p1", "n", "g1"}, {"n", "p1", "g3", "g2", "g1"}},
  };
  // Tracing case three: with p2 queued, g2 queues g3, g2 and g1, and p1 follows. Then g1 signals
  // the group again and moves g3, g2 and g1 behind p1. A plain event signalled twice, as p1 in
  // case five, keeps its first place.
  for (auto& c : cases) {
    log.clear();
    EFI_TPL old = bs->RaiseTPL(c.raiseTo);
    // At a raised TPL signals only queue. The queue runs on RestoreTPL, with the NOTIFY-level n
    // before every CALLBACK one.
    for (auto& name : c.signals) bs->SignalEvent(ev[name]);
    bs->RestoreTPL(old);
    EXPECT_EQ(log, c.expected) << ::testing::PrintToString(c.signals);
  }
  // Walking the map closes every event, grouped or not.
  for (auto& [name, e] : ev) bs->CloseEvent(e);
}

TEST_F(EventsTest, CreateEventAcceptsTheStandardTypesAndNotifyTpls) {
  // Violations are recorded instead of stopping the run, so refused calls return their status.
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  constexpr EFI_GUID kGroup = {0x1e2d3c4b, 0x5a69, 0x4788, {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x02}};
  struct Case {
    const char* what;
    UINT32 type;
    EFI_TPL tpl;
    bool notify;
    bool grouped;
    EFI_STATUS expected;
  } cases[] = {
      {"signal at TPL_CALLBACK", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, EFI_SUCCESS},
      {"signal at TPL_NOTIFY", EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true, false, EFI_SUCCESS},
      {"signal at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, false, EFI_INVALID_PARAMETER},
      {"signal between levels", EVT_NOTIFY_SIGNAL, TPL_CALLBACK + 1, true, false, EFI_INVALID_PARAMETER},
      {"signal at TPL_HIGH_LEVEL", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, false, EFI_INVALID_PARAMETER},
      {"wait at TPL_HIGH_LEVEL", EVT_NOTIFY_WAIT, TPL_HIGH_LEVEL, true, false, EFI_INVALID_PARAMETER},
      {"signal without a function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, false, EFI_INVALID_PARAMETER},
      {"signal and wait", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, false, EFI_INVALID_PARAMETER},
      {"plain event ignores its TPL", 0, 99, false, false, EFI_SUCCESS},
      {"timer", EVT_TIMER, 0, false, false, EFI_SUCCESS},
      {"timer and signal", EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, EFI_SUCCESS},
      {"timer and wait", EVT_TIMER | EVT_NOTIFY_WAIT, TPL_NOTIFY, true, false, EFI_SUCCESS},
      {"runtime", EVT_RUNTIME, 0, false, false, EFI_INVALID_PARAMETER},
      {"runtime timer", EVT_RUNTIME | EVT_TIMER, 0, false, false, EFI_INVALID_PARAMETER},
      {"runtime signal", EVT_RUNTIME | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, EFI_INVALID_PARAMETER},
      {"unknown type bit", 0x1000, 0, false, false, EFI_INVALID_PARAMETER},
      {"exit boot services", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, true, false, EFI_SUCCESS},
      {"exit boot services timer", EVT_SIGNAL_EXIT_BOOT_SERVICES | EVT_TIMER, TPL_CALLBACK, true, false,
       EFI_INVALID_PARAMETER},
      {"exit boot services in a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, true, EFI_INVALID_PARAMETER},
      {"virtual address change", EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_CALLBACK, true, false, EFI_SUCCESS},
      {"wait event in a group", EVT_NOTIFY_WAIT, TPL_CALLBACK, true, true, EFI_SUCCESS},
      {"plain event in a group", 0, 0, false, true, EFI_SUCCESS},
  };
  // The cases show these rules. A notifying event needs a function and a TPL of exactly CALLBACK
  // or NOTIFY. Signal and wait together are refused, as are any EVT_RUNTIME and unknown bits. An
  // exit-boot-services event may not also be a timer or join a group. Type 0 ignores its TPL.
  for (auto& c : cases) {
    EFI_EVENT e = nullptr;
    EFI_STATUS s =
        bs->CreateEventEx(c.type, c.tpl, c.notify ? LogNotify : nullptr, "x", c.grouped ? &kGroup : nullptr, &e);
    EXPECT_EQ(s, c.expected) << c.what;
    if (s == EFI_SUCCESS) bs->CloseEvent(e);
  }
}

TEST_F(EventsTest, RelativeTimerOfZeroIsSignalledBeforeSetTimerReturns) {
  int fired = 0;
  EFI_EVENT timer, plain;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTpl, &fired, &timer), EFI_SUCCESS);
  // A zero relative time expires at once, and at APPLICATION the notification runs inside
  // SetTimer.
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 0), EFI_SUCCESS);
  EXPECT_EQ(fired, 1);
  // Raised above the notification: pending until the TPL drops.
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  // Raised to the event's TPL, the expiry only marks the notification as pending.
  bs->SetTimer(timer, TimerRelative, 0);
  EXPECT_EQ(fired, 1);
  bs->RestoreTPL(old);
  EXPECT_EQ(fired, 2);
  // A relative timer that has fired is disarmed.
  EXPECT_FALSE(platform.Events().IsTimerArmed(timer));
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &plain), EFI_SUCCESS);
  bs->SetTimer(plain, TimerRelative, 0);
  // Without a notify function the signal stays on the event, so CheckEvent reports it.
  EXPECT_EQ(bs->CheckEvent(plain), EFI_SUCCESS);
  bs->CloseEvent(timer);
  bs->CloseEvent(plain);
}

// With preemption, timers fire as services return, so notifications run
// between the calls of code that never waits.
TEST_F(EventsTest, PreemptionFiresDueTimersAsServicesReturn) {
  struct Case {
    const char* what;
    uint64_t step;
    EFI_TPL callerTpl;
    int expectedDuringCalls;
    int expectedAfterRestore;
  } cases[] = {
      {"off: nothing runs between calls", 0, TPL_APPLICATION, 0, 0},
      {"on: the timer interrupts the caller", host::Us(100), TPL_APPLICATION, 10, 10},
      {"on, caller at TPL_CALLBACK: held until the TPL drops", host::Us(100), TPL_CALLBACK, 0, 1},
  };
  for (auto& c : cases) {
    int fired = 0;
    EFI_EVENT timer;
    ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTpl, &fired, &timer), EFI_SUCCESS);
    ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, host::Ms(1)), EFI_SUCCESS);
    // step is the simulated time each service call advances; 0 turns preemption off, so time
    // stands still between calls.
    platform.Events().SetPreemption(c.step);
    EFI_TPL old = bs->RaiseTPL(c.callerTpl);
    for (int i = 0; i < 50; ++i) {  // 100 calls: 10 ms with preemption
      VOID* p = nullptr;
      bs->AllocatePool(EfiBootServicesData, 8, &p);
      bs->FreePool(p);
    }
    // With a 1 ms period, 10 ms of calls give ten notifications at APPLICATION. At CALLBACK they
    // collapse into one pending signal, which runs on restore.
    int during = fired;
    bs->RestoreTPL(old);
    // Preemption is reset before the next case, so timers stop firing from unrelated calls.
    platform.Events().SetPreemption(0);
    EXPECT_EQ(during, c.expectedDuringCalls) << c.what;
    EXPECT_EQ(fired, c.expectedAfterRestore) << c.what;
    bs->CloseEvent(timer);
  }
}

TEST_F(EventsTest, RejectsWhatFirmwareRejects) {
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  EFI_EVENT e;
  // e is closed inside the first case.
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, nullptr, &e);
  UINTN index;
  struct Case {
    const char* what;
    EFI_STATUS expected;
    std::function<EFI_STATUS()> call;
  } cases[] = {
      {"close twice", EFI_INVALID_PARAMETER,
       [&] {
         // The first close succeeds; only the second one is a violation.
         bs->CloseEvent(e);
         return bs->CloseEvent(e);
       }},
      {"close unknown", EFI_INVALID_PARAMETER, [&] { return bs->CloseEvent((EFI_EVENT)0x1234); }},
      {"notify at TPL_APPLICATION", EFI_INVALID_PARAMETER,
       [&] {
         EFI_EVENT x;
         return bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, LogNotify, nullptr, &x);
       }},
      {"wait above application", EFI_UNSUPPORTED,
       [&] {
         // At a raised TPL WaitForEvent is refused with EFI_UNSUPPORTED; the TPL is then restored
         // and the timer closed, so the next case starts clean.
         EFI_EVENT t;
         bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &t);
         EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
         EFI_STATUS s = bs->WaitForEvent(1, &t, &index);
         bs->RestoreTPL(old);
         bs->CloseEvent(t);
         return s;
       }},
      {"timer on non-timer", EFI_INVALID_PARAMETER,
       [&] {
         EFI_EVENT x;
         bs->CreateEvent(0, 0, nullptr, nullptr, &x);
         EFI_STATUS s = bs->SetTimer(x, TimerRelative, 1);
         bs->CloseEvent(x);
         return s;
       }},
  };
  // Each case must return its status and record exactly one violation; the list is cleared before
  // each case.
  for (auto& c : cases) {
    platform.ClearViolations();
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(platform.Violations().size(), 1u) << c.what;
  }
  // Raising downwards keeps the TPL and is a violation too.
  platform.ClearViolations();
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  // Raising to a level below the current one.
  bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(platform.Events().CurrentTpl(), TPL_NOTIFY);
  bs->RestoreTPL(old);
  EXPECT_EQ(platform.Violations().size(), 1u);
}

TEST_F(EventsTest, ViolationStopsTheRunByDefault) {
  try {
    // Under the default policy the violation throws PlatformStop, whose message names the service
    // that was misused.
    bs->CloseEvent((EFI_EVENT)0x1234);
    FAIL() << "no stop";
  } catch (const host::PlatformStop& stop) {
    EXPECT_EQ(stop.kind, host::PlatformStop::kViolation);
    EXPECT_NE(std::string(stop.what()).find("CloseEvent"), std::string::npos);
  }
}

// ---- protocol database ------------------------------------------------------

constexpr EFI_GUID kWidgetGuid = {0x1111aaaa, 0x2222, 0x3333, {4, 4, 4, 4, 5, 5, 5, 5}};
constexpr EFI_GUID kGadgetGuid = {0x1111aaaa, 0x2222, 0x3333, {4, 4, 4, 4, 5, 5, 5, 6}};

using ProtocolTest = Fixture;

TEST_F(ProtocolTest, RegisterNotifyHandsOutEarlierHandlesThenEachNewOneOnce) {
  int widgets[3] = {};
  EFI_HANDLE before = nullptr;
  // Installed before any registration exists.
  bs->InstallProtocolInterface(&before, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgets[0]);
  int notified = 0;
  EFI_EVENT event;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTpl, &notified, &event);
  VOID* registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kWidgetGuid, event, &registration), EFI_SUCCESS);
  // A fresh registration starts at the head of the list: the handle installed
  // before it comes first (drivers signal a new notify event once for this).
  UINTN size = sizeof(EFI_HANDLE);
  EFI_HANDLE found;
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &found), EFI_SUCCESS);
  EXPECT_EQ(found, before);
  EXPECT_EQ(notified, 0);
  size = sizeof(EFI_HANDLE);
  // The one earlier handle has been handed out, and nothing newer exists yet.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &found), EFI_NOT_FOUND);

  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  bs->InstallProtocolInterface(&h1, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgets[1]);
  bs->InstallProtocolInterface(&h2, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgets[2]);
  bs->InstallProtocolInterface(&h2, &kGadgetGuid, EFI_NATIVE_INTERFACE, &widgets[2]);  // other GUID: no notice
  // The two widget installs signal the event twice; the gadget on h2 does not.
  EXPECT_EQ(notified, 2);
  size = sizeof(EFI_HANDLE);
  // Handles come one per call, in installation order: h1 now, h2 next.
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &found), EFI_SUCCESS);
  EXPECT_EQ(found, h1);
  VOID* iface = nullptr;
  // LocateProtocol with the registration takes the next handle, h2, and returns its interface.
  // LocateHandle has already taken h1, so both calls share one position.
  ASSERT_EQ(bs->LocateProtocol(&kWidgetGuid, registration, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &widgets[2]);
  EXPECT_EQ(bs->LocateProtocol(&kWidgetGuid, registration, &iface), EFI_NOT_FOUND);

  // Reinstalling is news too; closing the event ends the registration.
  bs->ReinstallProtocolInterface(h1, &kWidgetGuid, &widgets[1], &widgets[0]);
  EXPECT_EQ(notified, 3);
  bs->CloseEvent(event);
  EFI_HANDLE h3 = nullptr;
  bs->InstallProtocolInterface(&h3, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgets[0]);
  // The event is closed, so no further notice comes.
  EXPECT_EQ(notified, 3);
}

TEST_F(ProtocolTest, InstallMultipleIsAllOrNothingAndUninstallRemovesEmptyHandles) {
  int a = 0, b = 0;
  EFI_HANDLE h = nullptr;
  // A NULL-terminated list of GUID and interface pairs goes onto a new handle.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kWidgetGuid, &a, &kGadgetGuid, &b, nullptr), EFI_SUCCESS);
  VOID* iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kGadgetGuid, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &b);

  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  EFI_HANDLE h2 = nullptr;
  // h2 already carries Gadget.
  bs->InstallProtocolInterface(&h2, &kGadgetGuid, EFI_NATIVE_INTERFACE, &b);
  // Widget would go on, Gadget is there already: neither stays.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h2, &kWidgetGuid, &a, &kGadgetGuid, &b, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(h2, &kWidgetGuid, &iface), EFI_UNSUPPORTED);
  // The failed install counts as one violation.
  EXPECT_EQ(platform.Violations().size(), 1u);

  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kWidgetGuid, &a, &kGadgetGuid, &b, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(platform.Protocols().IsHandle(h));
  // h lost its last protocol and is gone, so a lookup on it is an invalid handle rather than a
  // missing protocol.
  EXPECT_EQ(bs->HandleProtocol(h, &kWidgetGuid, &iface), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, OpenProtocolAttributesAndUninstallOfDriverOpenedProtocol) {
  int w = 0;
  EFI_HANDLE device = nullptr, agentA = nullptr, agentB = nullptr;
  bs->InstallProtocolInterface(&device, &kWidgetGuid, EFI_NATIVE_INTERFACE, &w);
  bs->InstallProtocolInterface(&agentA, &kGadgetGuid, EFI_NATIVE_INTERFACE, &w);
  bs->InstallProtocolInterface(&agentB, &kGadgetGuid, EFI_NATIVE_INTERFACE, &w);
  VOID* iface;
  struct Case {
    EFI_HANDLE agent;
    UINT32 attributes;
    EFI_STATUS expected;
  } cases[] = {
      {agentA, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
      {agentA, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS},
      {agentA, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED},
      {agentB, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED},
      {agentB, EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_ACCESS_DENIED},
      {agentB, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS},
  };
  // A opens for itself and then by driver. A second BY_DRIVER from A reports it is already
  // started, and B's BY_DRIVER and EXCLUSIVE opens are denied. A plain GET_PROTOCOL from B still
  // succeeds.
  for (auto& c : cases)
    EXPECT_EQ(bs->OpenProtocol(device, &kWidgetGuid, &iface, c.agent, device, c.attributes), c.expected)
        << c.attributes;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* info;
  UINTN count;
  ASSERT_EQ(bs->OpenProtocolInformation(device, &kWidgetGuid, &info, &count), EFI_SUCCESS);
  // Three opens succeeded: A's GET_PROTOCOL, A's BY_DRIVER and B's GET_PROTOCOL.
  EXPECT_EQ(count, 3u);
  // OpenProtocolInformation allocates the array from pool, and the caller frees it.
  bs->FreePool(info);
  // A's BY_DRIVER open blocks the uninstall.
  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kWidgetGuid, &w), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs->CloseProtocol(device, &kWidgetGuid, agentA, device), EFI_SUCCESS);
  // One CloseProtocol removed every open A held for this controller, so the second finds none.
  EXPECT_EQ(bs->CloseProtocol(device, &kWidgetGuid, agentA, device), EFI_NOT_FOUND);
  // Only B's GET_PROTOCOL open remains, and it does not block the uninstall.
  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kWidgetGuid, &w), EFI_SUCCESS);
}

TEST_F(ProtocolTest, LocateHandleSizesAndLocateDevicePathFindsTheLongestPrefix) {
  // root is a one-node path, disk extends it by one node, and file extends disk with a file-path
  // node, so each path is a prefix of the next.
  std::vector<uint8_t> root = host::AppendDevicePathNode(host::EndDevicePath(), "\x01\x01\x06\x00\x00\x1f", 6);
  std::vector<uint8_t> disk = host::AppendDevicePathNode(root, "\x01\x01\x06\x00\x02\x00", 6);
  std::vector<uint8_t> file =
      host::AppendDevicePathNode(disk, host::FilePathNode(u"\\a.efi").data(), host::FilePathNode(u"\\a.efi").size());
  int w = 0;
  EFI_HANDLE hr = nullptr, hd = nullptr;
  bs->InstallMultipleProtocolInterfaces(&hr, &EFI_DEVICE_PATH_PROTOCOL_GUID, root.data(), &kWidgetGuid, &w, nullptr);
  bs->InstallMultipleProtocolInterfaces(&hd, &EFI_DEVICE_PATH_PROTOCOL_GUID, disk.data(), &kWidgetGuid, &w, nullptr);
  // The same device path twice is the same device.
  EFI_HANDLE again = nullptr;
  // A second handle may not carry a device path already installed on another handle.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&again, &EFI_DEVICE_PATH_PROTOCOL_GUID, disk.data(), nullptr),
            EFI_ALREADY_STARTED);

  UINTN size = 0;
  // A size of 0 asks for the need: two handles.
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kWidgetGuid, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE handles[2];
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kWidgetGuid, nullptr, &size, handles), EFI_SUCCESS);
  // Handles come back in installation order.
  EXPECT_EQ(handles[0], hr);
  EXPECT_EQ(handles[1], hd);

  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(file.data());
  EFI_HANDLE device = nullptr;
  // disk is the longest installed prefix of file that carries Widget, so hd wins over hr. path is
  // moved past the matched nodes, onto the file-path node.
  ASSERT_EQ(bs->LocateDevicePath(&kWidgetGuid, &path, &device), EFI_SUCCESS);
  EXPECT_EQ(device, hd);
  EXPECT_EQ(path->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(path->SubType, MEDIA_FILEPATH_DP);
}

TEST_F(ProtocolTest, FreedHandleValueComesBackForTheNextNewHandle) {
  int w = 0, g = 0;
  EFI_HANDLE first = nullptr, second = nullptr;
  bs->InstallProtocolInterface(&first, &kWidgetGuid, EFI_NATIVE_INTERFACE, &w);
  bs->InstallProtocolInterface(&second, &kWidgetGuid, EFI_NATIVE_INTERFACE, &w);
  ASSERT_EQ(bs->UninstallProtocolInterface(first, &kWidgetGuid, &w), EFI_SUCCESS);
  // Someone else's new handle now has the value a stale holder still keeps.
  EFI_HANDLE next = nullptr;
  bs->InstallProtocolInterface(&next, &kGadgetGuid, EFI_NATIVE_INTERFACE, &g);
  // The freed handle value is handed out again for the next new handle.
  EXPECT_EQ(next, first);
  VOID* iface = nullptr;
  // A stale holder of first now sees the new handle's protocols, not its own widget.
  EXPECT_EQ(bs->HandleProtocol(first, &kWidgetGuid, &iface), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->HandleProtocol(first, &kGadgetGuid, &iface), EFI_SUCCESS);
  // Searches keep installation order, not handle values: the reused handle
  // got its widget last.
  bs->InstallProtocolInterface(&next, &kWidgetGuid, EFI_NATIVE_INTERFACE, &w);
  std::vector<EFI_HANDLE> widgets = platform.Protocols().HandlesWith(kWidgetGuid);
  // second got its widget before next did, so second comes first.
  EXPECT_EQ(widgets, (std::vector<EFI_HANDLE>{second, next}));
  // A handle that never got its protocol (failed install) is freed as well.
  EFI_HANDLE failed = nullptr;
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  // Installing the same GUID twice in one call fails; the handle made for it is freed, and *Handle
  // is set back to null.
  bs->InstallMultipleProtocolInterfaces(&failed, &kWidgetGuid, &w, &kWidgetGuid, &w, nullptr);
  EXPECT_EQ(failed, nullptr);
  EFI_HANDLE after = nullptr;
  bs->InstallProtocolInterface(&after, &kGadgetGuid, EFI_NATIVE_INTERFACE, &g);
  // after is the newest handle and comes last in AllHandles.
  EXPECT_FALSE(after == first || after == second);
  EXPECT_EQ(platform.Protocols().AllHandles().back(), after);
}

// ---- Unicode collation ------------------------------------------------------

TEST_F(Fixture, UnicodeCollationIsInstalledAndComparesMatchesAndConverts) {
  EFI_UNICODE_COLLATION_PROTOCOL* uc = nullptr;
  // Two collation protocols are installed: the one under this GUID names its language "en", and
  // the one under the older GUID names it "eng".
  ASSERT_EQ(bs->LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL2_GUID, nullptr, (VOID**)&uc), EFI_SUCCESS);
  EXPECT_STREQ(uc->SupportedLanguages, "en");
  EFI_UNICODE_COLLATION_PROTOCOL* original = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL_GUID, nullptr, (VOID**)&original), EFI_SUCCESS);
  EXPECT_STREQ(original->SupportedLanguages, "eng");

  struct Match {
    const CHAR16* string;
    const CHAR16* pattern;
    bool expected;
  } matches[] = {
      {u"Boot0001", u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", true},
      {u"Boot00G1", u"boot[0-9a-f][0-9a-f][0-9a-f][0-9a-f]", false},
      {u"BootOrder", u"Boot*", true},
      {u"Boot", u"Boot*", true},
      {u"Boot", u"Boot?", false},
      {u"abc", u"a*c", true},
      {u"abcd", u"a*c", false},
      {u"a", u"[abc]", true},
      {u"a", u"[bc", false},   // an unclosed set matches nothing
      {u"-", u"[a-]", false},  // nor does a range without its end
      {u"b", u"[a-c]", true},
      {u"Report.TXT", u"*.txt", true},
      {u"\u00e9", u"\u00c9", true},  // Latin-1 letters fold too
      {u"", u"*", true},
      {u"", u"?", false},
  };
  // MetaiMatch compares without case: * matches any run of characters, empty included, ? matches
  // exactly one, and [...] matches one character from its set or range.
  for (auto& m : matches) {
    EXPECT_EQ(uc->MetaiMatch(uc, m.string, m.pattern) != 0, m.expected)
        << host::Utf16ToUtf8(m.string) << " ~ " << host::Utf16ToUtf8(m.pattern);
  }
  EXPECT_EQ(uc->StriColl(uc, u"BootOrder", u"bootorder"), 0);
  // A prefix sorts before the longer string.
  EXPECT_LT(uc->StriColl(uc, u"Boot", u"boot0"), 0);
  // Case is folded, so "b" sorts after "a".
  EXPECT_GT(uc->StriColl(uc, u"b", u"A"), 0);

  CHAR16 text[] = u"MiXed \u00e9\u00c9 1";
  uc->StrUpr(uc, text);
  EXPECT_EQ(std::u16string(text), u"MIXED \u00c9\u00c9 1");
  uc->StrLwr(uc, text);
  EXPECT_EQ(std::u16string(text), u"mixed \u00e9\u00e9 1");

  CHAR16 fromFat[16];
  // Only the first 8 bytes are converted, so the extension is never reached.
  uc->FatToStr(uc, 8, "README  TXT", fromFat);
  EXPECT_EQ(std::u16string(fromFat), u"README  ");
  struct ToFat {
    const CHAR16* string;
    UINTN size;
    const char* expected;
    bool substituted;
  } toFat[] = {
      {u"readme.txt", 11, "READMETXT", false},  // a short name stores no dot
      {u"a+b", 3, "A_B", true},
      {u"long name", 4, "LONG", false},
      {u"\u00e9t\u00e9", 3, "\xc9T\xc9", false},  // the upper half of Latin-1 is the OEM code page's
      {u"a b.c", 8, "ABC", false},
      {u"x[y];\u2500", 8, "X_Y___", true},
  };
  // fat is prefilled with '#', and only the first strlen(expected) bytes are compared. substituted
  // reports that some character became '_', as '+', '[', ']', ';' and a character beyond Latin-1
  // do; spaces and dots are dropped without substitution.
  for (auto& t : toFat) {
    char fat[16];
    std::memset(fat, '#', sizeof fat);
    bool substituted = uc->StrToFat(uc, t.string, t.size, fat) != 0;
    EXPECT_EQ(std::string(fat, std::strlen(t.expected)), t.expected) << host::Utf16ToUtf8(t.string);
    EXPECT_EQ(substituted, t.substituted) << host::Utf16ToUtf8(t.string);
  }
}

// ---- pool -------------------------------------------------------------------

using PoolTest = Fixture;

TEST_F(PoolTest, LeakReportListsLiveBlocksSinceAMark) {
  auto& pool = platform.Pool();
  // The mark limits the report to blocks allocated after this point.
  uint64_t mark = pool.Mark();
  VOID *a, *b, *c;
  bs->AllocatePool(EfiBootServicesData, 10, &a);
  // b and c are allocated after the tag; c is still live, so it puts "[setup]" into the report.
  pool.SetTag("setup");
  bs->AllocatePool(EfiBootServicesData, 20, &b);
  bs->AllocatePool(EfiRuntimeServicesData, 30, &c);
  EXPECT_EQ(static_cast<uint8_t*>(a)[0], 0xA5);  // pool memory is not zeroed
  bs->FreePool(b);
  std::string report = pool.LeakReport(mark);
  EXPECT_NE(report.find("10 bytes"), std::string::npos) << report;
  EXPECT_NE(report.find("30 bytes RuntimeServicesData"), std::string::npos) << report;
  EXPECT_NE(report.find("[setup]"), std::string::npos) << report;
  // b was freed, so it is not listed.
  EXPECT_EQ(report.find("20 bytes"), std::string::npos) << report;
  bs->FreePool(a);
  bs->FreePool(c);
  EXPECT_EQ(pool.LeakReport(mark), "");

  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  // a is already freed. Freeing it again and freeing stack memory are each one violation.
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);  // double free
  int local;
  EXPECT_EQ(bs->FreePool(&local), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Violations().size(), 2u);
}

TEST_F(PoolTest, FailureInjectionFailsTheNthAllocationFromNow) {
  auto& pool = platform.Pool();
  // FailAllocation(2, 2) counts from the next allocation: the second fails and so does one more,
  // s[1] and s[2], while the fourth succeeds.
  pool.FailAllocation(2, 2);
  VOID* p[4] = {};
  EFI_STATUS s[4];
  for (int i = 0; i < 4; ++i) s[i] = bs->AllocatePool(EfiBootServicesData, 8, &p[i]);
  EXPECT_EQ(s[0], EFI_SUCCESS);
  EXPECT_EQ(s[1], EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(s[2], EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(s[3], EFI_SUCCESS);
  // Buffers the platform allocates for callers count too.
  pool.FailAllocation(1);
  UINTN n;
  EFI_HANDLE* handles;
  EXPECT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &n, &handles), EFI_OUT_OF_RESOURCES);
  // Only p[0] and p[3] were allocated.
  bs->FreePool(p[0]);
  bs->FreePool(p[3]);
}

TEST_F(PoolTest, PagesAreAlignedAndFreedWhole) {
  EFI_PHYSICAL_ADDRESS a = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &a), EFI_SUCCESS);
  // Page allocations start on an EFI_PAGE_SIZE boundary.
  EXPECT_EQ(a % EFI_PAGE_SIZE, 0u);
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  // Freeing only part of the 3 pages is refused.
  EXPECT_EQ(bs->FreePages(a, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePages(a, 3), EFI_SUCCESS);
  // The pages are gone, so a second free finds nothing.
  EXPECT_EQ(bs->FreePages(a, 3), EFI_NOT_FOUND);
}

TEST_F(Fixture, TablesCarryValidCrcs) {
  // The CRC is taken over HeaderSize bytes with the CRC32 field zeroed, so the stored value is
  // cleared for the computation and put back afterwards.
  for (EFI_TABLE_HEADER* h : {&platform.SystemTable()->Hdr, &bs->Hdr, &platform.RuntimeServices()->Hdr}) {
    UINT32 stored = h->CRC32, crc = 0;
    h->CRC32 = 0;
    bs->CalculateCrc32(h, h->HeaderSize, &crc);
    h->CRC32 = stored;
    EXPECT_EQ(crc, stored);
  }
}

}  // namespace
