// Connects LibTomMath to the firmware. The firmware build of the library is
// compiled with MP_MALLOC, MP_REALLOC, MP_CALLOC and MP_FREE naming the
// functions below, which allocate EfiBootServicesData pool; the driver calls
// TomMathUseBootServices once before any mp_* call. The host build uses the
// system library and its C allocator, but the port's functions exist there
// too (and are tested against a fake boot-services table).
//
// Random numbers (used only by mp_rand and prime generation, never by the
// signature check): the firmware build reads the CPU's RDRAND when CPUID
// reports it and otherwise fails the request with MP_ERR rather than return
// predictable bytes. A platform with a better source can install it with
// mp_rand_source().
#pragma once

#include <stddef.h>

#include "uefi/BootServices.h"

// Sets (or, with null, clears) the boot services that back the allocator.
// Without them every allocation fails, which LibTomMath reports as MP_MEM.
void TomMathUseBootServices(EFI_BOOT_SERVICES* bootServices);

extern "C" {
void* TomMathMalloc(size_t size);
// LibTomMath passes the old size; the port keeps its own record of each
// block's size and copies min(recorded, newSize) bytes.
void* TomMathRealloc(void* mem, size_t oldSize, size_t newSize);
void* TomMathCalloc(size_t count, size_t size);
void TomMathFree(void* mem, size_t size);
}
