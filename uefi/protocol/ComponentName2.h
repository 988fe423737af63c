// EFI_COMPONENT_NAME2_PROTOCOL (UEFI 2.x chapter 11.5): user-readable names of
// a driver and of the controllers it manages. The older EFI_COMPONENT_NAME_PROTOCOL
// has the same table but takes ISO 639-2 language codes instead of RFC 4646.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_COMPONENT_NAME2_PROTOCOL_GUID = {
    0x6a7a5cff, 0xe8d9, 0x4f70, {0xba, 0xda, 0x75, 0xab, 0x30, 0x25, 0xce, 0x14}};
inline constexpr EFI_GUID EFI_COMPONENT_NAME_PROTOCOL_GUID = {
    0x107a772c, 0xd5e1, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

struct EFI_COMPONENT_NAME2_PROTOCOL {
  // The returned names belong to the driver: the caller must not free them.
  EFI_STATUS(EFIAPI* GetDriverName)
  (EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** DriverName);
  EFI_STATUS(EFIAPI* GetControllerName)
  (EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const CHAR8* Language,
   CHAR16** ControllerName);
  const CHAR8* SupportedLanguages;  // e.g. "en;fr" (v2) or "engfra" (v1)
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 3 * sizeof(void*));
using EFI_COMPONENT_NAME_PROTOCOL = EFI_COMPONENT_NAME2_PROTOCOL;

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_COMPONENT_NAME2_PROTOCOL> = &EFI_COMPONENT_NAME2_PROTOCOL_GUID;
