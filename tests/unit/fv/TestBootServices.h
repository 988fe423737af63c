// A minimal EFI_BOOT_SERVICES for the firmware-volume tests: pool allocation
// with accounting and an optional failure, nothing else.
#pragma once

#include <cstdlib>
#include <set>

#include "uefi/BootServices.h"

class TestBootServices {
 public:
  TestBootServices() {
    table_ = {};
    table_.AllocatePool = &AllocatePool;
    table_.FreePool = &FreePool;
    // The static pool callbacks reach their instance only through current_, so the instance
    // constructed last serves every table built by this class, and destroying any instance clears
    // it.
    current_ = this;
  }
  ~TestBootServices() {
    // Blocks the code under test never freed are released here, so LiveAllocations can expose a
    // leak without the test itself leaking.
    for (void* p : live_) std::free(p);
    current_ = nullptr;
  }
  EFI_BOOT_SERVICES* Table() { return &table_; }
  size_t LiveAllocations() const { return live_.size(); }
  void FailAllocations(bool fail) { fail_ = fail; }
  void Free(void* p) { FreePool(p); }

 private:
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    if (!buffer || size == 0) return EFI_INVALID_PARAMETER;
    // With failure switched on, the call returns before allocating and leaves *buffer as it was.
    if (current_->fail_) return EFI_OUT_OF_RESOURCES;
    *buffer = std::malloc(size);
    current_->live_.insert(*buffer);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePool(VOID* buffer) {
    // A pointer not recorded in live_, such as one freed twice or never allocated here, gets
    // EFI_INVALID_PARAMETER and is never handed to free.
    if (!current_->live_.erase(buffer)) return EFI_INVALID_PARAMETER;
    std::free(buffer);
    return EFI_SUCCESS;
  }

  static inline TestBootServices* current_ = nullptr;
  EFI_BOOT_SERVICES table_;
  std::set<void*> live_;
  bool fail_ = false;
};
