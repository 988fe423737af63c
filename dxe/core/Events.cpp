#include "dxe/core/Events.h"

#include "dxe/core/DriverState.h"

EFI_STATUS CreateTimer(EFI_EVENT* EventOut, EFI_EVENT_NOTIFY NotifyFunction, VOID* Context, EFI_TIMER_DELAY TimerType,
                       UINT64 TriggerTime, EFI_TPL Tpl) {
  UINT32 type = EVT_TIMER | (NotifyFunction != nullptr ? EVT_NOTIFY_SIGNAL : 0);
  EFI_STATUS status = Driver.BootServices->CreateEvent(type, Tpl, NotifyFunction, Context, EventOut);
  if (EFI_ERROR(status)) return status;
  status = Driver.BootServices->SetTimer(*EventOut, TimerType, TriggerTime);
  if (EFI_ERROR(status)) CloseTimer(EventOut);
  return status;
}

void CloseTimer(EFI_EVENT* Event) {
  if (Event == nullptr) return;
  if (*Event != nullptr) Driver.BootServices->CloseEvent(*Event);
  *Event = nullptr;
}

EFI_STATUS SignalNotification(const EFI_GUID* Guid) {
  EFI_HANDLE handle = nullptr;
  if (!EFI_ERROR(Driver.BootServices->InstallProtocolInterface(&handle, Guid, EFI_NATIVE_INTERFACE, nullptr)))
    Driver.BootServices->UninstallProtocolInterface(handle, Guid, nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS ReportProgress(UINT32 Type, UINT32 Value) {
  EFI_STATUS_CODE_PROTOCOL* statusCode = nullptr;
  EFI_STATUS status = Driver.BootServices->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr,
                                                          reinterpret_cast<VOID**>(&statusCode));
  if (EFI_ERROR(status) || statusCode == nullptr) return EFI_NOT_FOUND;
  return statusCode->ReportStatusCode(Type, Value, 0, &kDriverFileGuid, nullptr);
}
