// Placement new. The host build takes it from <new>; the freestanding
// firmware build has no C++ library headers, so it is declared here with the
// same signatures (usable wherever <new> would be).
#pragma once

#include <stddef.h>

#if __STDC_HOSTED__
#include <new>
#else
inline void* operator new(size_t, void* where) noexcept {
  return where;
}
inline void* operator new[](size_t, void* where) noexcept {
  return where;
}
inline void operator delete(void*, void*) noexcept {}
inline void operator delete[](void*, void*) noexcept {}
#endif
