// A view of `count` objects of type T at `data`: no ownership, no allocation.
// Element access goes through bounds-checked helpers; operator[] traps on an
// index out of range instead of reading past the end.
#pragma once

#include <stddef.h>
#include <stdint.h>

template <typename T>
class Span {
 public:
  constexpr Span() = default;
  constexpr Span(T* data, size_t count) : data_(data), count_(data ? count : 0) {}
  template <size_t N>
  constexpr Span(T (&array)[N]) : data_(array), count_(N) {}
  // Span<T> converts to Span<const T>.
  template <typename U>
  constexpr Span(const Span<U>& other) : data_(other.data()), count_(other.size()) {}

  constexpr T* data() const { return data_; }
  constexpr size_t size() const { return count_; }
  constexpr size_t size_bytes() const { return count_ * sizeof(T); }
  constexpr bool empty() const { return count_ == 0; }
  constexpr T* begin() const { return data_; }
  constexpr T* end() const { return data_ + count_; }

  // Pointer to element i, or null when i is out of range.
  constexpr T* At(size_t i) const { return i < count_ ? data_ + i : nullptr; }
  // Copies element i to *out; false when i is out of range.
  template <typename U>
  constexpr bool Get(size_t i, U* out) const {
    if (i >= count_ || !out) return false;
    *out = data_[i];
    return true;
  }
  constexpr T& operator[](size_t i) const {
    if (i >= count_) __builtin_trap();
    return data_[i];
  }

  // Sub-views. Out-of-range requests give an empty span; the bool forms
  // report them.
  constexpr Span Subspan(size_t offset, size_t count) const {
    if (offset > count_ || count > count_ - offset) return Span();
    return Span(data_ + offset, count);
  }
  constexpr Span Subspan(size_t offset) const {
    if (offset > count_) return Span();
    return Span(data_ + offset, count_ - offset);
  }
  constexpr bool TrySubspan(size_t offset, size_t count, Span* out) const {
    if (offset > count_ || count > count_ - offset || !out) return false;
    *out = Span(data_ + offset, count);
    return true;
  }
  constexpr Span First(size_t count) const { return Subspan(0, count); }
  constexpr Span Last(size_t count) const { return count <= count_ ? Span(data_ + count_ - count, count) : Span(); }

 private:
  T* data_ = nullptr;
  size_t count_ = 0;
};

template <typename T>
Span<const uint8_t> AsBytes(Span<T> s) {
  return Span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size_bytes());
}
