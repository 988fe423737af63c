/*
 * Wraps the boot-services pool calls so that failures come back as null and freeing always clears
 * the owner's slot.
 */
#include "dxe/core/Pool.h"

#include "dxe/core/DriverState.h"

VOID* AllocPool(UINTN Size) {
  VOID* buffer = nullptr;
  if (EFI_ERROR(Driver.BootServices->AllocatePool(EfiBootServicesData, Size, &buffer))) return nullptr;
  return buffer;
}

VOID* AllocZeroPool(UINTN Size) {
  VOID* buffer = AllocPool(Size);
  if (buffer != nullptr) __builtin_memset(buffer, 0, Size);
  return buffer;
}

[[gnu::noinline]] void FreeAndClear(VOID* PointerToPointer) {
  auto** pointer = static_cast<VOID**>(PointerToPointer);
  if (pointer == nullptr) return;
  if (*pointer != nullptr) Driver.BootServices->FreePool(*pointer);
  *pointer = nullptr;
}

// The new block is zeroed first. Growing from 8 to 16 bytes copies 8 and leaves 8 zero, and
// shrinking from 16 to 8 copies 8. Old stays intact when the allocation fails.
VOID* ReallocPool(VOID* Old, UINTN OldSize, UINTN NewSize) {
  VOID* buffer = AllocZeroPool(NewSize);
  if (buffer == nullptr) return nullptr;
  if (Old != nullptr) {
    __builtin_memcpy(buffer, Old, OldSize < NewSize ? OldSize : NewSize);
    Driver.BootServices->FreePool(Old);
  }
  return buffer;
}
