#include "support/TomMathPort.h"

namespace {

EFI_BOOT_SERVICES* gTomMathBootServices = nullptr;

// Each block starts with a header that records the size the caller asked for;
// 16 bytes keep the caller's pointer as aligned as the pool's.
struct BlockHeader {
  UINT64 size;
  UINT64 reserved;
};
static_assert(sizeof(BlockHeader) == 16);

BlockHeader* HeaderOf(void* mem) {
  return static_cast<BlockHeader*>(mem) - 1;
}

void ZeroBytes(void* p, size_t n) {
  auto* b = static_cast<volatile UINT8*>(p);
  while (n--) *b++ = 0;
}

}  // namespace

void TomMathUseBootServices(EFI_BOOT_SERVICES* bootServices) {
  gTomMathBootServices = bootServices;
}

extern "C" {

void* TomMathMalloc(size_t size) {
  if (!gTomMathBootServices || size > ~size_t(0) - sizeof(BlockHeader)) return nullptr;
  void* block = nullptr;
  if (gTomMathBootServices->AllocatePool(EfiBootServicesData, size + sizeof(BlockHeader), &block) != EFI_SUCCESS ||
      !block)
    return nullptr;
  auto* header = static_cast<BlockHeader*>(block);
  header->size = size;
  header->reserved = 0;
  return header + 1;
}

void TomMathFree(void* mem, size_t) {
  if (!mem || !gTomMathBootServices) return;
  gTomMathBootServices->FreePool(HeaderOf(mem));
}

void* TomMathRealloc(void* mem, size_t, size_t newSize) {
  if (!mem) return TomMathMalloc(newSize);
  void* fresh = TomMathMalloc(newSize);
  if (!fresh) return nullptr;  // the old block stays valid, as realloc promises
  const UINT64 oldSize = HeaderOf(mem)->size;
  const size_t keep = oldSize < newSize ? size_t(oldSize) : newSize;
  const auto* from = static_cast<const UINT8*>(mem);
  auto* to = static_cast<UINT8*>(fresh);
  for (size_t i = 0; i < keep; ++i) to[i] = from[i];
  // The old digits may be key material: clear them before they go back.
  ZeroBytes(mem, size_t(oldSize));
  TomMathFree(mem, size_t(oldSize));
  return fresh;
}

void* TomMathCalloc(size_t count, size_t size) {
  if (size != 0 && count > ~size_t(0) / size) return nullptr;
  void* p = TomMathMalloc(count * size);
  if (p) ZeroBytes(p, count * size);
  return p;
}

}  // extern "C"

#if SB_TOMMATH_PLATFORM_RANDOM
// What bn_s_mp_rand_platform.c provides in a hosted build.
#include <tommath.h>

extern "C" mp_err s_mp_rand_platform(void* p, size_t n);

namespace {

bool CpuHasRdrand() {
  UINT32 eax = 1, ebx, ecx, edx;
  __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : :);
  (void)ebx;
  (void)edx;
  return (ecx & (1u << 30)) != 0;
}

__attribute__((target("rdrnd"))) bool Rdrand64(UINT64* value) {
  // Intel advises up to ten retries before treating the generator as failed.
  for (int i = 0; i < 10; ++i) {
    unsigned long long v;
    if (__builtin_ia32_rdrand64_step(&v)) {
      *value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" mp_err s_mp_rand_platform(void* p, size_t n) {
  if (!CpuHasRdrand()) return MP_ERR;
  auto* out = static_cast<UINT8*>(p);
  while (n > 0) {
    UINT64 v;
    if (!Rdrand64(&v)) return MP_ERR;
    for (int i = 0; i < 8 && n > 0; ++i, --n) *out++ = UINT8(v >> (8 * i));
  }
  return MP_OKAY;
}
#endif
