// Timer events, notifications to other drivers and progress reports.
#pragma once

#include "uefi/BootServices.h"

// Name GUID of the driver's firmware file; also the caller id of its
// status-code reports.
inline constexpr EFI_GUID kDriverFileGuid = {
    0x5c6f7bd2, 0x8a31, 0x4f0e, {0xb6, 0xb3, 0x1f, 0x2d, 0x0c, 0x9e, 0x4a, 0x71}};

// Notifications to other drivers (SignalNotification).
inline constexpr EFI_GUID kSetupEnteredNotifyGuid = {
    0x71202eee, 0x5f53, 0x40d9, {0xab, 0x3d, 0x9e, 0x0c, 0x26, 0xd9, 0x66, 0x57}};
inline constexpr EFI_GUID kFirstBootAttemptNotifyGuid = {
    0xc48d651c, 0x9d0e, 0x4ce7, {0xad, 0x39, 0xed, 0xd1, 0xab, 0x83, 0x6b, 0x30}};
inline constexpr EFI_GUID kBootOrderChangedNotifyGuid = {
    0x1b6bc809, 0xc986, 0x4937, {0x93, 0x4f, 0x1e, 0xa5, 0x86, 0x22, 0xfe, 0x50}};
inline constexpr EFI_GUID kConfigSavedNotifyGuid = {
    0xd84beff0, 0x159a, 0x4b60, {0x9a, 0xbb, 0xac, 0x5c, 0x47, 0x4b, 0xd3, 0xb1}};
inline constexpr EFI_GUID kBeforeEfiImageStartNotifyGuid = {
    0x3677770f, 0xefb2, 0x43b2, {0xb8, 0xae, 0xb3, 0x02, 0xe9, 0x60, 0x48, 0x82}};

// A timer event (with a notification when NotifyFunction is given) at Tpl,
// armed with SetTimer(TimerType, TriggerTime). When SetTimer fails the event
// is closed again and its status returned.
[[nodiscard]] EFI_STATUS CreateTimer(EFI_EVENT* EventOut, EFI_EVENT_NOTIFY NotifyFunction, VOID* Context,
                                     EFI_TIMER_DELAY TimerType, UINT64 TriggerTime, EFI_TPL Tpl);

// Closes *Event when it is set, then clears it.
void CloseTimer(EFI_EVENT* Event);

// Tells other drivers of an event: Guid is installed with a null interface
// on a new handle and uninstalled at once. It cannot fail for the caller,
// so it returns nothing.
void SignalNotification(const EFI_GUID* Guid);

// ReportStatusCode through the platform's status-code service;
// EFI_NOT_FOUND when there is none.
[[nodiscard]] EFI_STATUS ReportProgress(UINT32 Type, UINT32 Value);
