// Timer events, notifications to other drivers and progress reports.
#pragma once

#include "uefi/BootServices.h"

// Name GUID of the driver's firmware file; also the caller id of its
// status-code reports.
inline constexpr EFI_GUID kDriverFileGuid = {
    0x5c6f7bd2, 0x8a31, 0x4f0e, {0xb6, 0xb3, 0x1f, 0x2d, 0x0c, 0x9e, 0x4a, 0x71}};

// A timer event (with a notification when NotifyFunction is given) at Tpl,
// armed with SetTimer(TimerType, TriggerTime). When SetTimer fails the event
// is closed again and its status returned.
EFI_STATUS CreateTimer(EFI_EVENT* EventOut, EFI_EVENT_NOTIFY NotifyFunction, VOID* Context, EFI_TIMER_DELAY TimerType,
                       UINT64 TriggerTime, EFI_TPL Tpl);

// Closes *Event when it is set, then clears it.
void CloseTimer(EFI_EVENT* Event);

// Tells other drivers of an event: Guid is installed with a null interface
// on a new handle and uninstalled at once. Always EFI_SUCCESS.
EFI_STATUS SignalNotification(const EFI_GUID* Guid);

// ReportStatusCode through the platform's status-code service;
// EFI_NOT_FOUND when there is none.
EFI_STATUS ReportProgress(UINT32 Type, UINT32 Value);
