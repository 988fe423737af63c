// The value stack of one expression evaluation. The few values a condition
// needs stay in the object itself: a setup page evaluates the conditions of
// every control it creates, and a pool block per evaluation would cost more
// than the evaluation. Deeper stacks move to pool memory, growing by
// kExpressionStackStep values, never beyond kMaxExpressionStack (a hostile
// expression cannot exhaust the pool).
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
  static constexpr UINTN kInlineValues = 8;
  ExpressionValue inline_[kInlineValues];
  ExpressionValue* items_ = inline_;
  UINTN count_ = 0;
  UINTN capacity_ = kInlineValues;
};
