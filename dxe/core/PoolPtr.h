// An owning pointer to one block of the driver's pool memory: the block is
// freed when the owner goes out of scope, is reset or is assigned another.
#pragma once

#include "dxe/core/Pool.h"

template <typename T>
class PoolPtr {
 public:
  PoolPtr() = default;
  explicit PoolPtr(T* Block) : block_(Block) {}
  PoolPtr(const PoolPtr&) = delete;
  PoolPtr& operator=(const PoolPtr&) = delete;
  PoolPtr(PoolPtr&& Other) : block_(Other.release()) {}
  PoolPtr& operator=(PoolPtr&& Other) {
    if (this != &Other) reset(Other.release());
    return *this;
  }
  ~PoolPtr() { reset(); }

  // Allocates Count zeroed elements; the result is empty on failure.
  static PoolPtr Zeroed(UINTN Count = 1) requires(!__is_same(T, VOID)) {
    return PoolPtr(static_cast<T*>(AllocZeroPool(Count * sizeof(T))));
  }

  T* get() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  template <typename U = T>
  requires(!__is_same(U, VOID)) U* operator->() const { return block_; }
  template <typename U = T>
  requires(!__is_same(U, VOID)) U& operator[](UINTN Index) const { return block_[Index]; }

  // Gives up ownership without freeing.
  T* release() {
    T* block = block_;
    block_ = nullptr;
    return block;
  }
  // Frees the block held (if any) and takes Block.
  void reset(T* Block = nullptr) {
    T* old = block_;
    block_ = Block;
    if (old != nullptr) FreeAndClear(&old);
  }
  // For out-parameters that return a new pool block: frees the block held
  // and hands out the slot, which the callee fills.
  T** out() {
    reset();
    return &block_;
  }
  // The same for interfaces that type their out-parameter as VOID**.
  VOID** outVoid() {
    reset();
    return reinterpret_cast<VOID**>(&block_);
  }

 private:
  T* block_ = nullptr;
};
