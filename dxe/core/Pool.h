// Pool memory of the driver. Every allocation of the driver goes through
// these routines (boot-services pool, EfiBootServicesData).
#pragma once

#include "uefi/Base.h"

// Null on failure.
VOID* AllocPool(UINTN Size);
VOID* AllocZeroPool(UINTN Size);

// Frees *Pointer when it is set, then clears it. Kept out of line: every
// owner of a block (each PoolPtr going out of scope) frees through it, and a
// copy of the boot-services call at each of those places costs the image
// about 400 bytes.
[[gnu::noinline]] void FreeAndClear(VOID* PointerToPointer);

// A new zeroed block of NewSize bytes holding the first min(OldSize, NewSize)
// bytes of Old; Old is freed. Null on failure, and Old is then kept.
VOID* ReallocPool(VOID* Old, UINTN OldSize, UINTN NewSize);

// Typed form: FreeAndClear(&pointer) for any pointer type.
template <typename T>
void FreeAndClear(T** Pointer) {
  FreeAndClear(static_cast<VOID*>(Pointer));
}
