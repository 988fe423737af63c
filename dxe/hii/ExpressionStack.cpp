/*
 * Keeps values in the eight inline slots until a push finds them full, then copies them to a pool
 * block and grows that block by kExpressionStackStep values whenever a push finds it full,
 * refusing once capacity reaches kMaxExpressionStack; the destructor frees only a pool block.
 */
#include "dxe/hii/ExpressionStack.h"

#include "dxe/core/Pool.h"

ExpressionStack::~ExpressionStack() {
  if (items_ != inline_) FreeAndClear(&items_);
}

EFI_STATUS ExpressionStack::Push(const ExpressionValue& Value) {
  if (count_ == capacity_) {
    if (capacity_ >= kMaxExpressionStack) return EFI_OUT_OF_RESOURCES;
    // Capacity runs 8, 100, 200 and on up to 1000; a push that finds 1000 values already there
    // fails.
    UINTN grown = items_ == inline_ ? kExpressionStackStep : capacity_ + kExpressionStackStep;
    ExpressionValue* items;
    if (items_ == inline_) {
      items = static_cast<ExpressionValue*>(AllocPool(grown * sizeof(ExpressionValue)));
      if (items != nullptr) __builtin_memcpy(items, inline_, count_ * sizeof(ExpressionValue));
    } else {
      items = static_cast<ExpressionValue*>(
          ReallocPool(items_, capacity_ * sizeof(ExpressionValue), grown * sizeof(ExpressionValue)));
    }
    if (items == nullptr) return EFI_OUT_OF_RESOURCES;
    items_ = items;
    capacity_ = grown;
  }
  items_[count_++] = Value;
  return EFI_SUCCESS;
}

EFI_STATUS ExpressionStack::Pop(ExpressionValue* Value) {
  if (count_ == 0) {
    *Value = MakeUndefined();
    return EFI_ACCESS_DENIED;
  }
  *Value = items_[--count_];
  return EFI_SUCCESS;
}
