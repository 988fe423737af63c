// What the compiler expects from a C runtime in a freestanding PE image: the
// memory intrinsics it emits for struct copies and clears, the floating-point
// marker and the pure-virtual trap. Only linked into firmware images.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* dest, int value, size_t count) {
  auto* d = static_cast<volatile uint8_t*>(dest);  // volatile: keep clang from turning this into a memset call
  while (count--) *d++ = static_cast<uint8_t>(value);
  return dest;
}

void* memcpy(void* dest, const void* src, size_t count) {
  auto* d = static_cast<volatile uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(src);
  while (count--) *d++ = *s++;
  return dest;
}

void* memmove(void* dest, const void* src, size_t count) {
  auto* d = static_cast<volatile uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(src);
  if (d < s) {
    while (count--) *d++ = *s++;
  } else {
    d += count;
    s += count;
    while (count--) *--d = *--s;
  }
  return dest;
}

int memcmp(const void* a, const void* b, size_t count) {
  auto* x = static_cast<const uint8_t*>(a);
  auto* y = static_cast<const uint8_t*>(b);
  for (; count; --count, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

int _fltused = 0;

void _purecall() {
  for (;;) __builtin_trap();
}

}  // extern "C"
