// EFI_DRIVER_HEALTH_PROTOCOL (UEFI 2.x chapter 11.10): the health of a
// driver's controllers, its messages and forms, and the repair operation.
#pragma once

#include "../Base.h"
#include "../hii/Packages.h"

inline constexpr EFI_GUID EFI_DRIVER_HEALTH_PROTOCOL_GUID = {
    0x2a534210, 0x9280, 0x41d8, {0xae, 0x79, 0xca, 0xda, 0x01, 0xa2, 0xb1, 0x27}};

enum EFI_DRIVER_HEALTH_STATUS : UINT32 {
  EfiDriverHealthStatusHealthy,
  EfiDriverHealthStatusRepairRequired,
  EfiDriverHealthStatusConfigurationRequired,
  EfiDriverHealthStatusFailed,
  EfiDriverHealthStatusReconnectRequired,
  EfiDriverHealthStatusRebootRequired
};

// One message of a list that ends with an entry whose HiiHandle is null.
struct EFI_DRIVER_HEALTH_HII_MESSAGE {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;  // driver-defined
};
static_assert(offsetof(EFI_DRIVER_HEALTH_HII_MESSAGE, StringId) == sizeof(void*));
static_assert(offsetof(EFI_DRIVER_HEALTH_HII_MESSAGE, MessageCode) == 2 * sizeof(void*));

// Progress of a repair: Value out of Limit.
using EFI_DRIVER_HEALTH_REPAIR_NOTIFY = EFI_STATUS(EFIAPI*)(UINTN Value, UINTN Limit);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  // ControllerHandle null asks for the driver as a whole. MessageList and
  // FormHiiHandle are optional; the list is pool memory the caller frees.
  EFI_STATUS(EFIAPI* GetHealthStatus)
  (EFI_DRIVER_HEALTH_PROTOCOL* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
   EFI_DRIVER_HEALTH_STATUS* HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE** MessageList, EFI_HII_HANDLE* FormHiiHandle);
  EFI_STATUS(EFIAPI* Repair)
  (EFI_DRIVER_HEALTH_PROTOCOL* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
   EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);
};
static_assert(sizeof(EFI_DRIVER_HEALTH_PROTOCOL) == 2 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_DRIVER_HEALTH_PROTOCOL> = &EFI_DRIVER_HEALTH_PROTOCOL_GUID;
