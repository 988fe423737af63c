// A minimal EFI_BOOT_SERVICES for testing the HII protocols on their own:
// a pool that counts what is outstanding and refuses unknown frees, a
// handle/protocol table (InstallProtocolInterface, UninstallProtocolInterface,
// HandleProtocol, LocateProtocol, LocateDevicePath by exact path). Every other
// entry is null. One instance is active at a time (the entries are plain
// EFIAPI functions without a context argument).
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "uefi/Base.h"
#include "uefi/BootServices.h"

namespace hosthii::testing {

class MiniBootServices {
 public:
  MiniBootServices();
  ~MiniBootServices();
  MiniBootServices(const MiniBootServices&) = delete;
  MiniBootServices& operator=(const MiniBootServices&) = delete;

  EFI_BOOT_SERVICES* Table() { return &table_; }

  // A fresh handle with one protocol on it.
  EFI_HANDLE NewHandle(const EFI_GUID& protocol, void* iface);

  size_t OutstandingAllocations() const { return pool_.size(); }
  size_t BadFrees() const { return badFrees_; }
  // The next n allocations succeed, later ones fail (negative: never fail).
  void FailAllocationsAfter(int n) { allocationsLeft_ = n; }

 private:
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  static EFI_STATUS EFIAPI FreePool(VOID* buffer);
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                    EFI_INTERFACE_TYPE type, VOID* iface);
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* iface);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** iface);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** iface);
  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                            EFI_HANDLE* device);

  struct Entry {
    EFI_GUID guid;
    void* iface;
  };
  EFI_BOOT_SERVICES table_{};
  std::map<void*, size_t> pool_;
  size_t badFrees_ = 0;
  int allocationsLeft_ = -1;
  std::map<EFI_HANDLE, std::vector<Entry>> handles_;
  std::vector<char> handleTokens_;
  uintptr_t nextHandle_ = 0;
};

}  // namespace hosthii::testing
