// Events, TPL, timers, protocol database and pool of the host platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/Events.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "platform/host/Protocols.h"

namespace {

using host::HostPlatform;

struct Fixture : ::testing::Test {
  HostPlatform platform;
  EFI_BOOT_SERVICES* bs = platform.BootServices();
};

// A notification log shared by the notify functions below.
std::vector<std::string>* g_log;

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
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  for (auto h : handles) bs->SignalEvent(h);
  EXPECT_TRUE(log.empty());
  bs->RestoreTPL(TPL_NOTIFY);  // nothing at or below NOTIFY runs yet
  EXPECT_TRUE(log.empty());
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(log, (std::vector<std::string>{"n1", "n2"}));
  bs->RestoreTPL(old);
  EXPECT_EQ(log, (std::vector<std::string>{"n1", "n2", "cb1", "cb2"}));

  // Signalled from below its TPL, a notification runs at once, at its TPL.
  log.clear();
  bs->SignalEvent(handles[0]);
  EXPECT_EQ(log, (std::vector<std::string>{"cb1"}));
  for (auto h : handles) EXPECT_EQ(bs->CloseEvent(h), EFI_SUCCESS);
}

EFI_TPL g_seenTpl;
VOID EFIAPI RecordTpl(EFI_EVENT, VOID* context) {
  g_seenTpl = HostPlatform::Current().Events().CurrentTpl();
  ++*static_cast<int*>(context);
}

TEST_F(EventsTest, PeriodicTimerFiresOncePerPeriodAndStopsWhenCancelled) {
  int fired = 0;
  EFI_EVENT timer;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTpl, &fired, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, host::Ms(100)), EFI_SUCCESS);
  platform.AdvanceTime(host::Ms(1050));
  EXPECT_EQ(fired, 10);
  EXPECT_EQ(g_seenTpl, TPL_CALLBACK);
  ASSERT_EQ(bs->SetTimer(timer, TimerCancel, 0), EFI_SUCCESS);
  platform.AdvanceTime(host::Sec(1));
  EXPECT_EQ(fired, 10);

  // A relative timer fires once, when its time has come and not before.
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, host::Ms(30)), EFI_SUCCESS);
  platform.AdvanceTime(host::Ms(29));
  EXPECT_EQ(fired, 10);
  platform.AdvanceTime(host::Ms(500));
  EXPECT_EQ(fired, 11);
  bs->CloseEvent(timer);
}

TEST_F(EventsTest, TimerDuringRaisedTplRunsItsNotificationOnRestore) {
  int fired = 0;
  EFI_EVENT timer;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordTpl, &fired, &timer), EFI_SUCCESS);
  bs->SetTimer(timer, TimerPeriodic, host::Ms(10));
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
  EXPECT_EQ(bs->WaitForEvent(1, &timer, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(platform.Now(), host::Sec(5));
  // Nothing armed any more: waiting again can never end.
  try {
    bs->WaitForEvent(1, &timer, &index);
    FAIL() << "WaitForEvent returned";
  } catch (const host::PlatformStop& stop) {
    EXPECT_EQ(stop.kind, host::PlatformStop::kHang);
  }
  bs->CloseEvent(timer);
}

TEST_F(EventsTest, EventGroupSignalsEveryMember) {
  std::vector<std::string> log;
  g_log = &log;
  EFI_EVENT a, b, other;
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, "a", &EFI_EVENT_GROUP_READY_TO_BOOT, &a);
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, "b", &EFI_EVENT_GROUP_READY_TO_BOOT, &b);
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, (VOID*)"other", &other);
  bs->SignalEvent(b);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  log.clear();
  platform.Events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  for (auto e : {a, b, other}) bs->CloseEvent(e);
  EXPECT_EQ(platform.Events().OpenEventCount(), 0u);
}

TEST_F(EventsTest, RejectsWhatFirmwareRejects) {
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  EFI_EVENT e;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, nullptr, &e);
  UINTN index;
  struct Case {
    const char* what;
    EFI_STATUS expected;
    std::function<EFI_STATUS()> call;
  } cases[] = {
      {"close twice", EFI_INVALID_PARAMETER,
       [&] {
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
  for (auto& c : cases) {
    platform.ClearViolations();
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(platform.Violations().size(), 1u) << c.what;
  }
  // Raising downwards keeps the TPL and is a violation too.
  platform.ClearViolations();
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(platform.Events().CurrentTpl(), TPL_NOTIFY);
  bs->RestoreTPL(old);
  EXPECT_EQ(platform.Violations().size(), 1u);
}

TEST_F(EventsTest, ViolationStopsTheRunByDefault) {
  try {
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
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &found), EFI_NOT_FOUND);

  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  bs->InstallProtocolInterface(&h1, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgets[1]);
  bs->InstallProtocolInterface(&h2, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgets[2]);
  bs->InstallProtocolInterface(&h2, &kGadgetGuid, EFI_NATIVE_INTERFACE, &widgets[2]);  // other GUID: no notice
  EXPECT_EQ(notified, 2);
  size = sizeof(EFI_HANDLE);
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &found), EFI_SUCCESS);
  EXPECT_EQ(found, h1);
  VOID* iface = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&kWidgetGuid, registration, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &widgets[2]);
  EXPECT_EQ(bs->LocateProtocol(&kWidgetGuid, registration, &iface), EFI_NOT_FOUND);

  // Reinstalling is news too; closing the event ends the registration.
  bs->ReinstallProtocolInterface(h1, &kWidgetGuid, &widgets[1], &widgets[0]);
  EXPECT_EQ(notified, 3);
  bs->CloseEvent(event);
  EFI_HANDLE h3 = nullptr;
  bs->InstallProtocolInterface(&h3, &kWidgetGuid, EFI_NATIVE_INTERFACE, &widgets[0]);
  EXPECT_EQ(notified, 3);
}

TEST_F(ProtocolTest, InstallMultipleIsAllOrNothingAndUninstallRemovesEmptyHandles) {
  int a = 0, b = 0;
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kWidgetGuid, &a, &kGadgetGuid, &b, nullptr), EFI_SUCCESS);
  VOID* iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kGadgetGuid, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &b);

  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  EFI_HANDLE h2 = nullptr;
  bs->InstallProtocolInterface(&h2, &kGadgetGuid, EFI_NATIVE_INTERFACE, &b);
  // Widget would go on, Gadget is there already: neither stays.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h2, &kWidgetGuid, &a, &kGadgetGuid, &b, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->HandleProtocol(h2, &kWidgetGuid, &iface), EFI_UNSUPPORTED);
  EXPECT_EQ(platform.Violations().size(), 1u);

  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kWidgetGuid, &a, &kGadgetGuid, &b, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(platform.Protocols().IsHandle(h));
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
  for (auto& c : cases)
    EXPECT_EQ(bs->OpenProtocol(device, &kWidgetGuid, &iface, c.agent, device, c.attributes), c.expected)
        << c.attributes;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* info;
  UINTN count;
  ASSERT_EQ(bs->OpenProtocolInformation(device, &kWidgetGuid, &info, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 3u);
  bs->FreePool(info);
  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kWidgetGuid, &w), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs->CloseProtocol(device, &kWidgetGuid, agentA, device), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseProtocol(device, &kWidgetGuid, agentA, device), EFI_NOT_FOUND);
  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kWidgetGuid, &w), EFI_SUCCESS);
}

TEST_F(ProtocolTest, LocateHandleSizesAndLocateDevicePathFindsTheLongestPrefix) {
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
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&again, &EFI_DEVICE_PATH_PROTOCOL_GUID, disk.data(), nullptr),
            EFI_ALREADY_STARTED);

  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kWidgetGuid, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE handles[2];
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kWidgetGuid, nullptr, &size, handles), EFI_SUCCESS);
  EXPECT_EQ(handles[0], hr);
  EXPECT_EQ(handles[1], hd);

  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(file.data());
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs->LocateDevicePath(&kWidgetGuid, &path, &device), EFI_SUCCESS);
  EXPECT_EQ(device, hd);
  EXPECT_EQ(path->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(path->SubType, MEDIA_FILEPATH_DP);
}

// ---- pool -------------------------------------------------------------------

using PoolTest = Fixture;

TEST_F(PoolTest, LeakReportListsLiveBlocksSinceAMark) {
  auto& pool = platform.Pool();
  uint64_t mark = pool.Mark();
  VOID *a, *b, *c;
  bs->AllocatePool(EfiBootServicesData, 10, &a);
  pool.SetTag("setup");
  bs->AllocatePool(EfiBootServicesData, 20, &b);
  bs->AllocatePool(EfiRuntimeServicesData, 30, &c);
  EXPECT_EQ(static_cast<uint8_t*>(a)[0], 0xA5);  // pool memory is not zeroed
  bs->FreePool(b);
  std::string report = pool.LeakReport(mark);
  EXPECT_NE(report.find("10 bytes"), std::string::npos) << report;
  EXPECT_NE(report.find("30 bytes RuntimeServicesData"), std::string::npos) << report;
  EXPECT_NE(report.find("[setup]"), std::string::npos) << report;
  EXPECT_EQ(report.find("20 bytes"), std::string::npos) << report;
  bs->FreePool(a);
  bs->FreePool(c);
  EXPECT_EQ(pool.LeakReport(mark), "");

  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);  // double free
  int local;
  EXPECT_EQ(bs->FreePool(&local), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Violations().size(), 2u);
}

TEST_F(PoolTest, FailureInjectionFailsTheNthAllocationFromNow) {
  auto& pool = platform.Pool();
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
  bs->FreePool(p[0]);
  bs->FreePool(p[3]);
}

TEST_F(PoolTest, PagesAreAlignedAndFreedWhole) {
  EFI_PHYSICAL_ADDRESS a = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &a), EFI_SUCCESS);
  EXPECT_EQ(a % EFI_PAGE_SIZE, 0u);
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  EXPECT_EQ(bs->FreePages(a, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePages(a, 3), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(a, 3), EFI_NOT_FOUND);
}

TEST_F(Fixture, TablesCarryValidCrcs) {
  for (EFI_TABLE_HEADER* h : {&platform.SystemTable()->Hdr, &bs->Hdr, &platform.RuntimeServices()->Hdr}) {
    UINT32 stored = h->CRC32, crc = 0;
    h->CRC32 = 0;
    bs->CalculateCrc32(h, h->HeaderSize, &crc);
    h->CRC32 = stored;
    EXPECT_EQ(crc, stored);
  }
}

}  // namespace
