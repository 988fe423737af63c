#include "platform/host/hii/testing/MiniBootServices.h"

#include <cstdlib>
#include <cstring>

#include "uefi/DevicePath.h"

namespace hosthii::testing {
namespace {

// The static table entries have no context argument, so they reach the instance through this
// pointer; the last constructed instance wins.
MiniBootServices* gActive = nullptr;

// Walks the nodes using the little-endian 16-bit length in bytes 2..3 of each node and returns the
// total size, end node included. A node shorter than 4 bytes makes the result 0.
size_t PathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* b = reinterpret_cast<const UINT8*>(path);
  size_t pos = 0;
  while (true) {
    size_t len = size_t(b[pos + 2]) | size_t(b[pos + 3]) << 8;
    if (len < 4) return 0;
    bool end = b[pos] == END_DEVICE_PATH_TYPE && b[pos + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    pos += len;
    if (end) return pos;
  }
}

}  // namespace

MiniBootServices::MiniBootServices() {
  table_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  table_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  table_.AllocatePool = AllocatePool;
  table_.FreePool = FreePool;
  table_.InstallProtocolInterface = InstallProtocolInterface;
  table_.UninstallProtocolInterface = UninstallProtocolInterface;
  table_.HandleProtocol = HandleProtocol;
  table_.LocateProtocol = LocateProtocol;
  table_.LocateDevicePath = LocateDevicePath;
  gActive = this;
}

// Blocks never freed by the code under test are released here, so the test process itself does not
// keep them.
MiniBootServices::~MiniBootServices() {
  for (auto& [p, size] : pool_) std::free(p);
  if (gActive == this) gActive = nullptr;
}

EFI_HANDLE MiniBootServices::NewHandle(const EFI_GUID& protocol, void* iface) {
  EFI_HANDLE h = nullptr;
  InstallProtocolInterface(&h, &protocol, EFI_NATIVE_INTERFACE, iface);
  return h;
}

EFI_STATUS EFIAPI MiniBootServices::AllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  if (!buffer) return EFI_INVALID_PARAMETER;
  // allocationsLeft_ is -1 for "never fail", so only a count that has reached 0 refuses. After
  // FailAllocationsAfter(2), two calls take it 2 to 1 to 0 and the third returns
  // EFI_OUT_OF_RESOURCES.
  if (gActive->allocationsLeft_ == 0) return EFI_OUT_OF_RESOURCES;
  if (gActive->allocationsLeft_ > 0) --gActive->allocationsLeft_;
  // A zero-byte request still gets a distinct pointer, so it can be recorded in pool_ and freed
  // like any other block.
  void* p = std::malloc(size ? size : 1);
  if (!p) return EFI_OUT_OF_RESOURCES;
  std::memset(p, 0xAF, size);  // no caller may rely on zeroed pool
  gActive->pool_[p] = size;
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MiniBootServices::FreePool(VOID* buffer) {
  // Only pointers handed out by AllocatePool are freed; anything else is counted in badFrees_ and
  // left untouched.
  auto it = gActive->pool_.find(buffer);
  if (it == gActive->pool_.end()) {
    ++gActive->badFrees_;
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  gActive->pool_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MiniBootServices::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                             EFI_INTERFACE_TYPE, VOID* iface) {
  if (!handle || !protocol) return EFI_INVALID_PARAMETER;
  // A null handle asks for a new one. Values go 0x680010, 0x680020, and so on, and the bare map
  // access records the handle with no protocols yet.
  if (!*handle) {
    *handle = reinterpret_cast<EFI_HANDLE>(uintptr_t(0x680000) + (++gActive->nextHandle_) * 0x10);
    gActive->handles_[*handle];
  }
  auto it = gActive->handles_.find(*handle);
  // A non-null handle that this table never created is rejected.
  if (it == gActive->handles_.end()) return EFI_INVALID_PARAMETER;
  for (const Entry& e : it->second) {
    // A handle may carry each GUID at most once.
    if (e.guid == *protocol) return EFI_INVALID_PARAMETER;
  }
  it->second.push_back({*protocol, iface});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MiniBootServices::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                               VOID* iface) {
  auto it = gActive->handles_.find(handle);
  if (!protocol || it == gActive->handles_.end()) return EFI_INVALID_PARAMETER;
  for (auto e = it->second.begin(); e != it->second.end(); ++e) {
    // Both the GUID and the interface pointer must match, so removing with a different interface
    // gives EFI_NOT_FOUND.
    if (e->guid == *protocol && e->iface == iface) {
      it->second.erase(e);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MiniBootServices::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** iface) {
  if (!protocol || !iface) return EFI_INVALID_PARAMETER;
  auto it = gActive->handles_.find(handle);
  if (it == gActive->handles_.end()) return EFI_INVALID_PARAMETER;
  for (const Entry& e : it->second) {
    if (e.guid == *protocol) {
      *iface = e.iface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI MiniBootServices::LocateProtocol(const EFI_GUID* protocol, VOID*, VOID** iface) {
  if (!protocol || !iface) return EFI_INVALID_PARAMETER;
  // handles_ is ordered by handle value, and new handles get increasing values, so the earliest
  // created handle that carries the protocol is the one returned. The registration argument is
  // ignored.
  for (const auto& [h, entries] : gActive->handles_) {
    for (const Entry& e : entries) {
      if (e.guid == *protocol) {
        *iface = e.iface;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI MiniBootServices::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                                     EFI_HANDLE* device) {
  if (!protocol || !path || !*path || !device) return EFI_INVALID_PARAMETER;
  size_t want = PathSize(*path);
  for (const auto& [h, entries] : gActive->handles_) {
    const void* dp = nullptr;
    bool hasProtocol = false;
    for (const Entry& e : entries) {
      if (e.guid == EFI_DEVICE_PATH_PROTOCOL_GUID) dp = e.iface;
      if (e.guid == *protocol) hasProtocol = true;
    }
    if (!dp || !hasProtocol) continue;
    size_t have = PathSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(dp));
    // Only a byte-for-byte match of the whole path counts.
    if (have == want && std::memcmp(dp, *path, have) == 0) {
      *device = h;
      *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*path) + have - 4);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace hosthii::testing
