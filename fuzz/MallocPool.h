// For fuzzers of driver code that only needs pool memory: boot services
// whose pool is malloc, so the sanitizers see every block, and a check that
// stops the run where a property fails.
#pragma once

#include <cstdlib>

#include "dxe/core/DriverState.h"

namespace fuzz {

inline EFI_STATUS EFIAPI MallocPool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

inline EFI_STATUS EFIAPI FreeMallocPool(VOID* Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Points the driver at boot services that allocate and free pool only.
inline void UseMallocPool() {
  static EFI_BOOT_SERVICES services = [] {
    EFI_BOOT_SERVICES bs{};
    bs.AllocatePool = MallocPool;
    bs.FreePool = FreeMallocPool;
    return bs;
  }();
  Driver.BootServices = &services;
}

inline void Require(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace fuzz
