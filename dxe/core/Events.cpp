/*
 * Thin helpers over boot services that other parts of the driver call. They arm timers and close
 * them again, signal other drivers by briefly installing a GUID, and report progress codes under
 * the driver's own file GUID.
 */
#include "dxe/core/Events.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Status.h"

[[nodiscard]] EFI_STATUS CreateTimer(EFI_EVENT* EventOut, EFI_EVENT_NOTIFY NotifyFunction, VOID* Context,
                                     EFI_TIMER_DELAY TimerType, UINT64 TriggerTime, EFI_TPL Tpl) {
  // Notification is asked for only when a function is given; without one the event can only be
  // waited on or checked.
  UINT32 type = EVT_TIMER | (NotifyFunction != nullptr ? EVT_NOTIFY_SIGNAL : 0);
  EFI_STATUS status = Driver.BootServices->CreateEvent(type, Tpl, NotifyFunction, Context, EventOut);
  if (EFI_ERROR(status)) return status;
  status = Driver.BootServices->SetTimer(*EventOut, TimerType, TriggerTime);
  // CloseTimer also nulls *EventOut, so a failed arm leaves the caller with no event rather than a
  // closed one.
  if (EFI_ERROR(status)) CloseTimer(EventOut);
  return status;
}

void CloseTimer(EFI_EVENT* Event) {
  if (Event == nullptr) return;
  if (*Event != nullptr)
    IgnoreStatus(Driver.BootServices->CloseEvent(*Event), "fails only for an event that is already gone");
  *Event = nullptr;
}

void SignalNotification(const EFI_GUID* Guid) {
  EFI_HANDLE handle = nullptr;
  // The notification reaches those who listen as the protocol is
  // installed; a notification that cannot be sent is not the caller's
  // failure.
  if (!EFI_ERROR(Driver.BootServices->InstallProtocolInterface(&handle, Guid, EFI_NATIVE_INTERFACE, nullptr)))
    IgnoreStatus(Driver.BootServices->UninstallProtocolInterface(handle, Guid, nullptr),
                 "a listener that keeps the protocol open keeps the empty handle; nothing else depends on it");
}

[[nodiscard]] EFI_STATUS ReportProgress(UINT32 Type, UINT32 Value) {
  EFI_STATUS_CODE_PROTOCOL* statusCode = nullptr;
  // A located service that comes back null is treated like a missing one.
  if (EFI_ERROR(LocateProtocol(&statusCode)) || statusCode == nullptr) return EFI_NOT_FOUND;
  // Reports carry kDriverFileGuid as the caller id and no extended data.
  return statusCode->ReportStatusCode(Type, Value, 0, &kDriverFileGuid, nullptr);
}
