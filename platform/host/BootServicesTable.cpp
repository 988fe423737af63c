// The EFI_BOOT_SERVICES table of the host platform: EFIAPI entries that bounce
// into the live platform's components.
#include <cstring>

#include "platform/host/Events.h"
#include "platform/host/Images.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "platform/host/Protocols.h"
#include "support/Crc32.h"

namespace host {
namespace {

// Every entry reaches the platform through HostPlatform::Current(), so each call goes to whichever
// platform is current at the time of the call.
HostPlatform& P() {
  return HostPlatform::Current();
}

// Services return through here: with preemption on, a timer that comes due
// as the service returns interrupts the caller (EventSystem::SetPreemption).
template <class T>
T Return(T value) {
  // The service has already run, since its result is the argument; only then may preemption run a
  // timer that came due, and the caller still gets that result.
  P().Events().Preempt();
  return value;
}

EFI_TPL EFIAPI RaiseTPL(EFI_TPL t) {
  return Return(P().Events().RaiseTpl(t));
}
VOID EFIAPI RestoreTPL(EFI_TPL t) {
  // RestoreTPL returns nothing, so it preempts directly after the TPL is lowered.
  P().Events().RestoreTpl(t);
  P().Events().Preempt();
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memType, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
  // The caller's return address travels with the request; AllocatePool does the same.
  return Return(P().Pool().AllocatePages(type, memType, pages, memory, __builtin_return_address(0)));
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return Return(P().Pool().FreePages(memory, pages));
}
EFI_STATUS EFIAPI GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* dsize, UINT32* dver) {
  return Return(P().Pool().GetMemoryMap(size, map, key, dsize, dver));
}
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  return Return(P().Pool().AllocatePool(type, size, buffer, __builtin_return_address(0)));
}
EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  return Return(P().Pool().FreePool(buffer));
}

EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, VOID* ctx, EFI_EVENT* event) {
  // CreateEvent is CreateEventEx without an event group.
  return Return(P().Events().CreateEvent(type, tpl, fn, ctx, nullptr, event));
}
EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const VOID* ctx, const EFI_GUID* group,
                                EFI_EVENT* event) {
  return Return(P().Events().CreateEvent(type, tpl, fn, ctx, group, event));
}
EFI_STATUS EFIAPI SetTimer(EFI_EVENT e, EFI_TIMER_DELAY type, UINT64 t) {
  return Return(P().Events().SetTimer(e, type, t));
}
EFI_STATUS EFIAPI WaitForEvent(UINTN n, EFI_EVENT* events, UINTN* index) {
  return Return(P().Events().WaitForEvent(n, events, index));
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT e) {
  return Return(P().Events().SignalEvent(e));
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT e) {
  return Return(P().Events().CloseEvent(e));
}
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT e) {
  return Return(P().Events().CheckEvent(e));
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* h, const EFI_GUID* g, EFI_INTERFACE_TYPE t, VOID* i) {
  return Return(P().Protocols().Install(h, g, t, i));
}
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE h, const EFI_GUID* g, VOID* o, VOID* n) {
  return Return(P().Protocols().Reinstall(h, g, o, n));
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE h, const EFI_GUID* g, VOID* i) {
  return Return(P().Protocols().Uninstall(h, g, i));
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE h, const EFI_GUID* g, VOID** i) {
  return Return(P().Protocols().HandleProtocol(h, g, i));
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* g, EFI_EVENT e, VOID** r) {
  return Return(P().Protocols().RegisterProtocolNotify(g, e, r));
}
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE t, const EFI_GUID* g, VOID* k, UINTN* size, EFI_HANDLE* buf) {
  return Return(P().Protocols().LocateHandle(t, g, k, size, buf));
}
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* g, EFI_DEVICE_PATH_PROTOCOL** dp, EFI_HANDLE* dev) {
  return Return(P().Protocols().LocateDevicePath(g, dp, dev));
}
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* g, VOID* table) {
  return Return(P().InstallConfigurationTable(g, table));
}

EFI_STATUS EFIAPI LoadImage(BOOLEAN policy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* dp, VOID* src, UINTN size,
                            EFI_HANDLE* image) {
  return Return(P().Images().LoadImage(policy, parent, dp, src, size, image));
}
EFI_STATUS EFIAPI StartImage(EFI_HANDLE image, UINTN* size, CHAR16** data) {
  return Return(P().Images().StartImage(image, size, data));
}
EFI_STATUS EFIAPI Exit(EFI_HANDLE image, EFI_STATUS status, UINTN size, CHAR16* data) {
  return Return(P().Images().Exit(image, status, size, data));
}
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE image) {
  return Return(P().Images().UnloadImage(image));
}
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN) {
  // Nothing on the host survives boot services; the driver never calls this.
  return Return(P().Reject(EFI_UNSUPPORTED, "ExitBootServices is not available on the host platform"));
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* count) {
  // Null is refused here, before the platform is reached.
  if (!count) return EFI_INVALID_PARAMETER;
  return Return(P().NextMonotonicCount(count));
}
EFI_STATUS EFIAPI Stall(UINTN us) {
  return Return(P().Events().Stall(us));
}
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN size, CHAR16* data) {
  // Only the timeout reaches the platform; the watchdog code and data are dropped.
  return Return(P().SetWatchdog(timeout));
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE c, EFI_HANDLE* d, EFI_DEVICE_PATH_PROTOCOL* r, BOOLEAN rec) {
  return Return(P().Protocols().ConnectController(c, d, r, rec));
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE c, EFI_HANDLE d, EFI_HANDLE child) {
  return Return(P().Protocols().DisconnectController(c, d, child));
}
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE h, const EFI_GUID* g, VOID** i, EFI_HANDLE a, EFI_HANDLE c, UINT32 attr) {
  return Return(P().Protocols().OpenProtocol(h, g, i, a, c, attr));
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE h, const EFI_GUID* g, EFI_HANDLE a, EFI_HANDLE c) {
  return Return(P().Protocols().CloseProtocol(h, g, a, c));
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE h, const EFI_GUID* g, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** e,
                                          UINTN* n) {
  return Return(P().Protocols().OpenProtocolInformation(h, g, e, n));
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE h, EFI_GUID*** b, UINTN* n) {
  return Return(P().Protocols().ProtocolsPerHandle(h, b, n));
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE t, const EFI_GUID* g, VOID* k, UINTN* n, EFI_HANDLE** b) {
  return Return(P().Protocols().LocateHandleBuffer(t, g, k, n, b));
}
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* g, VOID* r, VOID** i) {
  return Return(P().Protocols().LocateProtocol(g, r, i));
}

// The varargs lists are GUID/interface pairs ending with a null GUID, read
// with the Microsoft x64 va_list because the table is EFIAPI.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  std::vector<std::pair<const EFI_GUID*, void*>> pairs;
  __builtin_ms_va_list ap;
  __builtin_ms_va_start(ap, handle);
  // At most 64 GUID/interface pairs are read; the pairs read by then are passed on.
  for (int i = 0; i < 64; ++i) {
    auto* g = __builtin_va_arg(ap, const EFI_GUID*);
    // A null GUID ends the list, so an interface is read only after a non-null GUID.
    if (!g) break;
    void* iface = __builtin_va_arg(ap, void*);
    pairs.push_back({g, iface});
  }
  __builtin_ms_va_end(ap);
  return Return(P().Protocols().InstallMultiple(handle, pairs));
}
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  std::vector<std::pair<const EFI_GUID*, void*>> pairs;
  __builtin_ms_va_list ap;
  __builtin_ms_va_start(ap, handle);
  // Same reading as InstallMultipleProtocolInterfaces: pairs up to a null GUID, at most 64.
  for (int i = 0; i < 64; ++i) {
    auto* g = __builtin_va_arg(ap, const EFI_GUID*);
    if (!g) break;
    void* iface = __builtin_va_arg(ap, void*);
    pairs.push_back({g, iface});
  }
  __builtin_ms_va_end(ap);
  return Return(P().Protocols().UninstallMultiple(handle, pairs));
}

EFI_STATUS EFIAPI CalculateCrc32(const VOID* data, UINTN size, UINT32* crc) {
  // A zero size is refused like a null pointer, so no CRC of an empty buffer is ever computed.
  if (!data || !crc || size == 0) return EFI_INVALID_PARAMETER;
  *crc = Crc32(data, size);
  return EFI_SUCCESS;
}
VOID EFIAPI CopyMem(VOID* d, const VOID* s, UINTN n) {
  // memmove rather than memcpy, so overlapping source and destination copy correctly.
  std::memmove(d, s, n);
}
VOID EFIAPI SetMem(VOID* b, UINTN n, UINT8 v) {
  // The table's argument order is buffer, size, value; memset takes buffer, value, size.
  std::memset(b, v, n);
}

}  // namespace

// Fills every slot of the table with the bouncing entries above; the table holds no state beyond
// its header.
void InitBootServicesTable(EFI_BOOT_SERVICES* bs) {
  bs->Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  // Revision 2.70: major in the upper 16 bits, minor in the lower, giving 0x00020046.
  bs->Hdr.Revision = (2u << 16) | 70u;
  // HeaderSize covers the whole table, not just the header.
  bs->Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  bs->RaiseTPL = RaiseTPL;
  bs->RestoreTPL = RestoreTPL;
  bs->AllocatePages = AllocatePages;
  bs->FreePages = FreePages;
  bs->GetMemoryMap = GetMemoryMap;
  bs->AllocatePool = AllocatePool;
  bs->FreePool = FreePool;
  bs->CreateEvent = CreateEvent;
  bs->SetTimer = SetTimer;
  bs->WaitForEvent = WaitForEvent;
  bs->SignalEvent = SignalEvent;
  bs->CloseEvent = CloseEvent;
  bs->CheckEvent = CheckEvent;
  bs->InstallProtocolInterface = InstallProtocolInterface;
  bs->ReinstallProtocolInterface = ReinstallProtocolInterface;
  bs->UninstallProtocolInterface = UninstallProtocolInterface;
  bs->HandleProtocol = HandleProtocol;
  bs->RegisterProtocolNotify = RegisterProtocolNotify;
  bs->LocateHandle = LocateHandle;
  bs->LocateDevicePath = LocateDevicePath;
  bs->InstallConfigurationTable = InstallConfigurationTable;
  bs->LoadImage = LoadImage;
  bs->StartImage = StartImage;
  bs->Exit = Exit;
  bs->UnloadImage = UnloadImage;
  bs->ExitBootServices = ExitBootServices;
  bs->GetNextMonotonicCount = GetNextMonotonicCount;
  bs->Stall = Stall;
  bs->SetWatchdogTimer = SetWatchdogTimer;
  bs->ConnectController = ConnectController;
  bs->DisconnectController = DisconnectController;
  bs->OpenProtocol = OpenProtocol;
  bs->CloseProtocol = CloseProtocol;
  bs->OpenProtocolInformation = OpenProtocolInformation;
  bs->ProtocolsPerHandle = ProtocolsPerHandle;
  bs->LocateHandleBuffer = LocateHandleBuffer;
  bs->LocateProtocol = LocateProtocol;
  bs->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  bs->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  bs->CalculateCrc32 = CalculateCrc32;
  bs->CopyMem = CopyMem;
  bs->SetMem = SetMem;
  // CreateEventEx sits at the end of the table, after the CRC and memory helpers.
  bs->CreateEventEx = CreateEventEx;
}

}  // namespace host
