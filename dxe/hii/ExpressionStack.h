// The value stack of one expression evaluation, in pool memory: room for
// kExpressionStackStep values at first, growing by as many, never beyond
// kMaxExpressionStack (a hostile expression cannot exhaust the pool).
#pragma once

#include "dxe/hii/Expression.h"

class ExpressionStack {
 public:
  ExpressionStack() = default;
  ExpressionStack(const ExpressionStack&) = delete;
  ExpressionStack& operator=(const ExpressionStack&) = delete;
  ~ExpressionStack();

  // EFI_OUT_OF_RESOURCES when the pool is exhausted or the bound reached.
  [[nodiscard]] EFI_STATUS Push(const ExpressionValue& Value);
  // EFI_ACCESS_DENIED on an empty stack (*Value is then UNDEFINED).
  [[nodiscard]] EFI_STATUS Pop(ExpressionValue* Value);
  // The top value, or null when empty.
  const ExpressionValue* Top() const { return count_ == 0 ? nullptr : &items_[count_ - 1]; }
  UINTN Count() const { return count_; }

 private:
  ExpressionValue* items_ = nullptr;
  UINTN count_ = 0;
  UINTN capacity_ = 0;
};
