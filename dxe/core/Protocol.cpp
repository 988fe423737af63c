/*
 * Out-of-line wrappers that pass a GUID and the driver's image to the boot-services protocol
 * calls.
 */
#include "dxe/core/Protocol.h"

// Because the slot is cleared first, a failed lookup leaves *Interface null.
[[gnu::noinline]] EFI_STATUS LocateProtocolByGuid(const EFI_GUID* Guid, VOID** Interface) {
  *Interface = nullptr;
  return Driver.BootServices->LocateProtocol(Guid, nullptr, Interface);
}

[[gnu::noinline]] EFI_STATUS HandleProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface) {
  *Interface = nullptr;
  return Driver.BootServices->HandleProtocol(Handle, Guid, Interface);
}

[[gnu::noinline]] EFI_STATUS OpenProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  // The driver's image, with no controller, is the agent. CloseProtocolByGuid passes the same pair
  // to undo this opening.
  return Driver.BootServices->OpenProtocol(Handle, Guid, Interface, Driver.ImageHandle, nullptr,
                                           EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

[[gnu::noinline]] void CloseProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID* Guid) {
  (void)Driver.BootServices->CloseProtocol(Handle, Guid, Driver.ImageHandle, nullptr);  // nothing to do if it fails
}
