#include "dxe/core/ConsoleWatch.h"

#include "dxe/core/DevicePathWalk.h"
#include "dxe/core/Events.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Status.h"
#include "dxe/core/SubsystemServices.h"
#include "dxe/core/Variable.h"
#include "uefi/protocol/SimpleTextIn.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

void InitialiseWatches() {
  const EFI_GUID* protocols[kConsoleWatchCount] = {
      &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &EFI_CONSOLE_CONTROL_PROTOCOL_GUID, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID,
      &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &kPlatformConsoleProtocolGuid};
  for (UINTN i = 0; i < kConsoleWatchCount; ++i) {
    ConsoleWatch& watch = Driver.ConsoleWatches[i];
    watch = ConsoleWatch{};
    watch.Bit = UINT64(1) << i;
    watch.Protocol = protocols[i];
    watch.NeedsDevicePath = i == 0;
  }
  Driver.ConsoleWatches[1].Publish = &Driver.ConsoleControl;
}

void TakeEarlierHandles(ConsoleWatch& watch);

// One notification event at TPL_CALLBACK, registered for Protocol and
// signalled once so that protocols installed earlier are seen (for a console
// watch they are taken first).
[[nodiscard]] EFI_STATUS Watch(const EFI_GUID* protocol, EFI_EVENT_NOTIFY notify, VOID* context, EFI_EVENT* event,
                               VOID** registration, ConsoleWatch* console = nullptr) {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  EFI_STATUS status = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, context, event);
  if (EFI_ERROR(status)) {
    *event = nullptr;
    return status;
  }
  status = bs->RegisterProtocolNotify(protocol, *event, registration);
  if (EFI_ERROR(status)) return status;
  if (console != nullptr) TakeEarlierHandles(*console);
  IgnoreStatus(bs->SignalEvent(*event), "fails only for a null event, which CreateEvent did not return");
  return EFI_SUCCESS;
}

void ConsolesReady() {
  if ((Driver.ConsoleReadyMask & kPostScreenConsolesMask) != kPostScreenConsolesMask) return;
  // A notification has no caller to tell: a POST screen, hot-key list or key
  // poll that cannot be set up now is tried again by the handshake.
  if (!Driver.ConsoleControlTakenOver) IgnoreStatus(DrawPostScreen(), "the handshake draws it again");
  if (Driver.SystemTable->ConIn == nullptr) return;
  IgnoreStatus(LoadHotKeyOptions(), "the handshake loads them again");
  if (UINT8(RunPostPasswordHook()) != 0) MarkLogoNotDisplayed();
  IgnoreStatus(StartPostKeyPoll(), "the handshake's wait loop polls the keys itself");
}

bool HasDevicePath(EFI_HANDLE handle) {
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  return !EFI_ERROR(HandleProtocol(handle, &path)) && path != nullptr;
}

// The system table changes, so its checksum is computed again.
void SetConsoleInHandle(EFI_HANDLE handle) {
  EFI_SYSTEM_TABLE* table = Driver.SystemTable;
  table->ConsoleInHandle = handle;
  UINT32 crc = 0;
  table->Hdr.CRC32 = 0;
  if (!EFI_ERROR(Driver.BootServices->CalculateCrc32(table, table->Hdr.HeaderSize, &crc))) table->Hdr.CRC32 = crc;
}

// One handle that carries the watched protocol.
void TakeHandle(ConsoleWatch& watch, EFI_HANDLE handle) {
  if (watch.NeedsDevicePath && !HasDevicePath(handle)) return;
  watch.Handle = handle;
  VOID* interface = nullptr;
  // A handle that lost the protocol again is recorded without an interface.
  if (EFI_ERROR(Driver.BootServices->HandleProtocol(handle, watch.Protocol, &interface))) interface = nullptr;
  watch.Interface = interface;
  if (watch.Publish != nullptr) *watch.Publish = interface;

  if ((Driver.ConsoleReadyMask & watch.Bit) != 0) return;
  if (watch.Bit == kTextInputReadyBit) {
    if (Driver.SystemTable->ConIn == nullptr) return;
    SetConsoleInHandle(handle);
  }
  Driver.ConsoleReadyMask |= UINT32(watch.Bit);
  ConsolesReady();
}

// Whether a fresh registration hands out the handles installed before it
// differs between firmware implementations; the handles present at arming
// are therefore taken explicitly. Taking a handle twice changes nothing.
void TakeEarlierHandles(ConsoleWatch& watch) {
  UINTN count = 0;
  PoolPtr<EFI_HANDLE> handles;
  if (EFI_ERROR(Driver.BootServices->LocateHandleBuffer(ByProtocol, watch.Protocol, nullptr, &count, handles.out())))
    return;
  for (UINTN i = 0; i < count && Driver.BootPhase <= kLastConsoleWatchPhase; ++i) TakeHandle(watch, handles[i]);
}

}  // namespace

VOID EFIAPI ConsoleWatchNotify(EFI_EVENT, VOID* Context) {
  auto* watch = static_cast<ConsoleWatch*>(Context);
  for (;;) {
    if (Driver.BootPhase > kLastConsoleWatchPhase) return;
    EFI_HANDLE handle = nullptr;
    UINTN size = sizeof(handle);
    if (EFI_ERROR(Driver.BootServices->LocateHandle(ByRegisterNotify, nullptr, watch->Registration, &size, &handle)))
      return;
    TakeHandle(*watch, handle);
  }
}

VOID EFIAPI ChooseActiveGop(EFI_EVENT, VOID*) {
  if (Driver.GopChosen && Driver.ActiveGop != nullptr) return;
  Driver.ActiveGop = nullptr;

  UINTN wantedSize = 0;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> wanted(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(
      ReadVariable(u"KvGopOutputDp", &EFI_GLOBAL_VARIABLE, nullptr, &wantedSize)));
  UINTN wantedLength = wanted ? DevicePathSize(wanted.get(), wantedSize) : 0;
  UINTN count = 0;
  PoolPtr<EFI_HANDLE> handles;
  // Without any graphics output the list stays empty and LocateProtocol
  // below fails as well.
  if (EFI_ERROR(Driver.BootServices->LocateHandleBuffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &count,
                                                        handles.out())))
    count = 0;

  EFI_HANDLE chosen = nullptr;
  if (wanted) {
    for (UINTN i = 0; i < count && chosen == nullptr; ++i) {
      EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
      if (EFI_ERROR(HandleProtocol(handles[i], &path)) || path == nullptr) continue;
      UINTN length = DevicePathSize(path, kMaxDevicePathSize);
      if (length != 0 && length == wantedLength && __builtin_memcmp(path, wanted.get(), length) == 0)
        chosen = handles[i];
    }
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  EFI_STATUS status = chosen != nullptr ? HandleProtocol(chosen, &gop) : LocateProtocol(&gop);
  if (!EFI_ERROR(status) && gop != nullptr) {
    Driver.ActiveGop = gop;
    Driver.GopChosen = TRUE;
  } else {
    Driver.ActiveGop = nullptr;
  }
}

[[nodiscard]] EFI_STATUS ArmConsoleWatches() {
  InitialiseWatches();
  // A console or driver-health watch that cannot be armed leaves that
  // protocol unseen; the driver still runs (the handshake draws the POST
  // screen itself).
  for (ConsoleWatch& watch : Driver.ConsoleWatches)
    IgnoreStatus(Watch(watch.Protocol, ConsoleWatchNotify, &watch, &watch.Event, &watch.Registration, &watch),
                 "the handshake draws the POST screen without the watch");
  IgnoreStatus(Watch(&EFI_DRIVER_HEALTH_PROTOCOL_GUID, DriverHealthArrived, nullptr, &Driver.DriverHealthEvent,
                     &Driver.DriverHealthRegistration),
               "without the watch arriving driver-health protocols are not scanned; the driver runs");
  return Watch(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, ChooseActiveGop, nullptr, &Driver.GopEvent, &Driver.GopRegistration);
}

void DisarmConsoleWatches() {
  for (ConsoleWatch& watch : Driver.ConsoleWatches) CloseTimer(&watch.Event);
  CloseTimer(&Driver.DriverHealthEvent);
  CloseTimer(&Driver.GopEvent);
  StopPostKeyPoll();
  WithdrawBgrt();
  ReleaseBootOptions();
  if (Driver.ConsoleControlTakenOver) {
    auto* control = static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(Driver.ConsoleControl);
    // Best effort: the text console is what the firmware goes on with.
    if (control != nullptr && control->SetMode != nullptr) (void)control->SetMode(control, EfiConsoleControlScreenText);
  }
}
