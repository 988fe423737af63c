#include "dxe/core/ConsoleWatch.h"

#include "dxe/bootopts/BootOptions.h"
#include "dxe/core/Events.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/PendingOperations.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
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
EFI_STATUS Watch(const EFI_GUID* protocol, EFI_EVENT_NOTIFY notify, VOID* context, EFI_EVENT* event,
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
  bs->SignalEvent(*event);
  return EFI_SUCCESS;
}

void ConsolesReady() {
  if ((Driver.ConsoleReadyMask & kPostScreenConsolesMask) != kPostScreenConsolesMask) return;
  if (!Driver.ConsoleControlTakenOver) DrawPostScreen();
  if (Driver.SystemTable->ConIn == nullptr) return;
  (void)LoadHotKeyOptions();  // no hot keys is no reason to stop POST
  if (UINT8(RunPostPasswordHook()) != 0) MarkLogoNotDisplayed();
  (void)StartPostKeyPoll();  // the handshake still polls the keys once
}

bool HasDevicePath(EFI_HANDLE handle) {
  VOID* path = nullptr;
  return !EFI_ERROR(Driver.BootServices->HandleProtocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)) &&
         path != nullptr;
}

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN limit) {
  UINTN size = 0;
  for (;;) {
    if (limit - size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
    auto* node = reinterpret_cast<const UINT8*>(path) + size;
    UINTN length = UINTN(node[2]) | UINTN(node[3]) << 8;
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > limit - size) return 0;
    size += length;
    if (node[0] == END_DEVICE_PATH_TYPE && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return size;
  }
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
  Driver.BootServices->HandleProtocol(handle, watch.Protocol, &interface);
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
  // Without the list the first graphics output LocateProtocol gives is taken.
  if (EFI_ERROR(Driver.BootServices->LocateHandleBuffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &count,
                                                        handles.out())))
    count = 0;

  EFI_HANDLE chosen = nullptr;
  if (wanted && handles) {
    for (UINTN i = 0; i < count && chosen == nullptr; ++i) {
      EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
      if (EFI_ERROR(Driver.BootServices->HandleProtocol(handles[i], &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                        reinterpret_cast<VOID**>(&path))) ||
          path == nullptr)
        continue;
      UINTN length = DevicePathSize(path, ~UINTN(0) >> 1);
      if (length != 0 && length == wantedLength && __builtin_memcmp(path, wanted.get(), length) == 0)
        chosen = handles[i];
    }
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  EFI_STATUS status;
  if (chosen != nullptr)
    status =
        Driver.BootServices->HandleProtocol(chosen, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, reinterpret_cast<VOID**>(&gop));
  else
    status = LocateProtocol(&gop);
  if (!EFI_ERROR(status) && gop != nullptr) {
    Driver.ActiveGop = gop;
    Driver.GopChosen = TRUE;
  } else {
    Driver.ActiveGop = nullptr;
  }
}

EFI_STATUS ArmConsoleWatches() {
  InitialiseWatches();
  for (ConsoleWatch& watch : Driver.ConsoleWatches)
    Watch(watch.Protocol, ConsoleWatchNotify, &watch, &watch.Event, &watch.Registration, &watch);
  Watch(&EFI_DRIVER_HEALTH_PROTOCOL_GUID, DriverHealthArrived, nullptr, &Driver.DriverHealthEvent,
        &Driver.DriverHealthRegistration);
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
