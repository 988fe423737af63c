// Typed access to protocols: the interface type names its GUID
// (kProtocolGuid), so no call site repeats a GUID or casts.
#pragma once

#include "dxe/core/DriverState.h"

// The untyped forms behind the templates below: *Interface is cleared first.
// Out of line, so that each of the many call sites is a plain call rather
// than its own copy of the boot-services call.
[[nodiscard]] EFI_STATUS LocateProtocolByGuid(const EFI_GUID* Guid, VOID** Interface);
[[nodiscard]] EFI_STATUS HandleProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface);
// Opens with GET_PROTOCOL by the driver's image (EFI_INVALID_PARAMETER for a
// null handle), and closes such an opening again (nothing to do if that fails).
[[nodiscard]] EFI_STATUS OpenProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface);
void CloseProtocolByGuid(EFI_HANDLE Handle, const EFI_GUID* Guid);

// The first instance of Protocol in the handle database.
template <typename Protocol>
[[nodiscard]] EFI_STATUS LocateProtocol(Protocol** Interface) {
  static_assert(kProtocolGuid<Protocol> != nullptr, "protocol type without a GUID");
  return LocateProtocolByGuid(kProtocolGuid<Protocol>, reinterpret_cast<VOID**>(Interface));
}

// Protocol on Handle for as long as the handle carries it (interfaces the
// driver keeps, such as consoles and graphics outputs). Null on failure.
template <typename Protocol>
[[nodiscard]] EFI_STATUS HandleProtocol(EFI_HANDLE Handle, Protocol** Interface) {
  static_assert(kProtocolGuid<Protocol> != nullptr, "protocol type without a GUID");
  return HandleProtocolByGuid(Handle, kProtocolGuid<Protocol>, reinterpret_cast<VOID**>(Interface));
}

// Protocol on Handle, opened with GET_PROTOCOL by the driver's image and
// closed again when the scope ends. Empty (false) when the handle lacks it.
template <typename Protocol>
class ScopedProtocol {
 public:
  explicit ScopedProtocol(EFI_HANDLE Handle) : handle_(Handle) {
    static_assert(kProtocolGuid<Protocol> != nullptr, "protocol type without a GUID");
    VOID* interface = nullptr;
    status_ = OpenProtocolByGuid(Handle, kProtocolGuid<Protocol>, &interface);
    if (!EFI_ERROR(status_)) interface_ = static_cast<Protocol*>(interface);
  }
  ScopedProtocol(const ScopedProtocol&) = delete;
  ScopedProtocol& operator=(const ScopedProtocol&) = delete;
  ~ScopedProtocol() {
    if (interface_ != nullptr) CloseProtocolByGuid(handle_, kProtocolGuid<Protocol>);
  }

  [[nodiscard]] EFI_STATUS Status() const { return status_; }
  explicit operator bool() const { return interface_ != nullptr; }
  Protocol* get() const { return interface_; }
  Protocol* operator->() const { return interface_; }

 private:
  EFI_HANDLE handle_;
  Protocol* interface_ = nullptr;
  EFI_STATUS status_;
};
