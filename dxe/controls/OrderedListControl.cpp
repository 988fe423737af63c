#include "dxe/controls/OrderedListControl.h"

#include "dxe/bootopts/OrderEntries.h"
#include "dxe/controls/ControlPopups.h"
#include "dxe/controls/ControlValue.h"
#include "dxe/core/HiiText.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

OrderedListControl* AsList(Object* Obj) {
  return static_cast<OrderedListControl*>(Obj);
}

UINT32 ArrayWidth(const OrderedListControl* Self) {
  return UINT32(Self->Containers) * Self->ItemWidth;
}

// The width committed: the whole array, or for an order variable the items
// shown (the order's length is the boot option model's, not the question's).
UINT32 CommitWidth(const OrderedListControl* Self) {
  return Self->OrderVariable != 0 ? UINT32(Self->ItemCount) * Self->ItemWidth : ArrayWidth(Self);
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = OrderedListControlClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  OrderedListControl* self = AsList(Obj);
  UINTN width = OrderedListItemWidth(&self->Record);
  if (width == 0 || width > 8) return EFI_UNSUPPORTED;
  UINTN containers = self->Record.Width / width;
  // The order variables hold 16-bit entries whatever the question's options say.
  self->OrderVariable = IsOrderVariable(self->Record.Variable) ? 1 : 0;
  if (self->OrderVariable != 0) width = sizeof(UINT16);
  self->ItemWidth = UINT8(width);
  self->Containers = UINT16(containers < kMaxOrderedItems ? containers : kMaxOrderedItems);
  return ReadOrderedItems(self);
}

CHAR16* ItemText(OrderedListControl* Self, UINT64 Value) {
  for (UINT16 i = 0; i < Self->OptionCount; ++i) {
    const QuestionOption& option = Self->Options[i];
    if (option.Value != Value) continue;
    return option.OwnString ? OwnString(option.Prompt) : ControlString(Self, option.Prompt);
  }
  // The options of an order come and go with the machine's devices: those
  // the form does not name are named by the boot option model.
  OrderRun run{};
  if (Self->OrderVariable != 0 && CachedOrderRun(Self->Record.Variable, Self->RunOffset, &run))
    return OrderEntryText(Self->Record.Variable, run, UINT16(Value));
  return nullptr;
}

EFI_STATUS LoadOptions(OrderedListControl* Self) {
  UINTN count = 0;
  EFI_STATUS status = QuestionOptions(&Self->Record, Self->Options, kMaxSelectOptions, &count);
  if (status == EFI_BUFFER_TOO_SMALL)
    count = kMaxSelectOptions;
  else if (EFI_ERROR(status))
    return status;
  Self->OptionCount = UINT16(count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetHeight(Control* Obj, const VOID*, UINT16* Rows) {
  if (Rows == nullptr) return EFI_INVALID_PARAMETER;
  OrderedListControl* self = static_cast<OrderedListControl*>(Obj);
  *Rows = self->ItemCount != 0 ? self->ItemCount : 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  OrderedListControl* self = AsList(Obj);
  bool greyed = false;
  if (EFI_ERROR(DrawableState(self, &greyed))) return EFI_UNSUPPORTED;
  EFI_STATUS status = LoadOptions(self);
  if (EFI_ERROR(status)) return status;
  bool focused = self->Focus != 0 && !greyed;
  UINT8 promptFg = greyed ? kGreyedForeground : SchemeColor(focused ? kSchemePairEFg : kSchemePairFFg);
  UINT8 promptAttr = UINT8(promptFg | SchemeColor(kSchemeNormalBg));
  UINT8 valueAttr = UINT8((greyed ? kGreyedForeground : SchemeColor(kSchemeUnfocusFg)) | SchemeColor(kSchemeNormalBg));
  UINT8 currentAttr = UINT8(SchemeColor(kSchemeFocusFg) | SchemeColor(kSchemeFocusBg));
  UINT16 rows = self->ItemCount != 0 ? self->ItemCount : 1;
  FillRect(self->Left, self->Top, self->Width, rows, promptAttr);
  PoolPtr<CHAR16> prompt(ControlPromptText(self));
  if (prompt) DrawClipped(self->Left, self->Top, prompt.get(), self->ValueColumn - 1, promptAttr, false);
  UINTN column = self->Left + self->ValueColumn;
  UINTN room = self->Width > self->ValueColumn + 2 ? self->Width - self->ValueColumn - 2 : 0;
  for (UINT16 i = 0; i < self->ItemCount; ++i) {
    bool current = focused && i == self->Current;
    PoolPtr<CHAR16> text(ItemText(self, self->Items[i]));
    CHAR16 marker[2] = {current ? kFocusMarker : u' ', 0};
    DrawString(column, self->Top + i, marker, current ? currentAttr : valueAttr);
    DrawClipped(column + 1, self->Top + i, text ? text.get() : u"?", room, current ? currentAttr : valueAttr, true);
  }
  return greyed ? EFI_STATUS(kConditionGreyed) : EFI_SUCCESS;
}

EFI_STATUS Commit(OrderedListControl* Self) {
  __builtin_memset(Self->Packed, 0, sizeof Self->Packed);
  for (UINT16 i = 0; i < Self->ItemCount; ++i) {
    for (UINTN b = 0; b < Self->ItemWidth; ++b) {
      Self->Packed[i * Self->ItemWidth + b] = UINT8(Self->Items[i] >> (8 * b));
    }
  }
  EFI_STATUS status = CommitValue(Self, Self->RunOffset, CommitWidth(Self), Self->Packed);
  if (EFI_ERROR(status)) return status;
  BOOLEAN changeForm = FALSE;
  (void)RunInteractiveCallback(Self, &changeForm);  // the owner's answer cannot undo the stored order
  return EFI_SUCCESS;
}

// Moves item At one place up or down and commits the new order; nothing
// happens on the first item (up) or the last (down).
EFI_STATUS MoveItem(OrderedListControl* Self, UINT16 At, bool Up, bool* Moved) {
  *Moved = false;
  if (At >= Self->ItemCount || (Up ? At == 0 : At + 1 >= Self->ItemCount)) return EFI_SUCCESS;
  UINT16 other = Up ? UINT16(At - 1) : UINT16(At + 1);
  UINT64 moved = Self->Items[At];
  Self->Items[At] = Self->Items[other];
  Self->Items[other] = moved;
  Self->Current = other;
  *Moved = true;
  return Commit(Self);
}

BOOLEAN MoveFromPopup(VOID* Context, UINT32 At, BOOLEAN Up) {
  auto* self = static_cast<OrderedListControl*>(Context);
  bool moved = false;
  EFI_STATUS status = At < self->ItemCount ? MoveItem(self, UINT16(At), Up != FALSE, &moved) : EFI_SUCCESS;
  return moved && !EFI_ERROR(status) ? TRUE : FALSE;
}

// The list popup over the items in their order, on the current one: "+" and
// "-" move the highlighted item while it is open; the item chosen becomes
// the current one.
EFI_STATUS Choose(OrderedListControl* Self) {
  if (Self->ItemCount == 0) return EFI_SUCCESS;
  EFI_STATUS status = LoadOptions(Self);
  if (EFI_ERROR(status)) return status;
  PoolPtr<CHAR16*> texts = PoolPtr<CHAR16*>::Zeroed(Self->ItemCount);
  if (!texts) return EFI_OUT_OF_RESOURCES;
  UINT16 count = Self->ItemCount;
  for (UINT16 i = 0; i < count && !EFI_ERROR(status); ++i) {
    texts[i] = ItemText(Self, Self->Items[i]);
    if (texts[i] == nullptr) status = EFI_OUT_OF_RESOURCES;
  }
  UINT32 chosen = Self->Current;
  if (!EFI_ERROR(status)) {
    PoolPtr<CHAR16> title(ControlPromptText(Self));
    UINT32 start = Self->Current < count ? Self->Current : 0;
    status = ReorderInList(title.get(), texts.get(), count, start, MoveFromPopup, Self, &chosen);
  }
  for (UINT16 i = 0; i < count; ++i) FreeAndClear(&texts[i]);
  if (status == EFI_ABORTED)
    status = EFI_SUCCESS;  // moves made in the popup stay
  else if (!EFI_ERROR(status) && chosen < Self->ItemCount)
    Self->Current = UINT16(chosen);
  (void)Self->Draw();
  return status;
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  OrderedListControl* self = AsList(Obj);
  if (IsTimerAction(Input)) {
    if (!RefreshCountdownFires(self, &self->RefreshCountdown)) return EFI_UNSUPPORTED;
    return ReadOrderedItems(self);
  }
  if ((self->Record.Flags & kControlFlagReadOnly) != 0 || self->Focus == 0) return EFI_UNSUPPORTED;
  switch (KeyActionOf(Input)) {
    case kActSelect:
      return Choose(self);
    case kActPlus:
    case kActMinus: {
      bool moved = false;
      EFI_STATUS status = MoveItem(self, self->Current, KeyActionOf(Input) == kActPlus, &moved);
      if (moved) (void)self->Draw();
      return status;
    }
    default:
      return EFI_UNSUPPORTED;
  }
}

}  // namespace

EFI_STATUS ReadOrderedItems(OrderedListControl* Self) {
  __builtin_memset(Self->Packed, 0, sizeof Self->Packed);
  Self->RunOffset = ControlStorageOffset(Self);
  UINT16 count = Self->Containers;
  if (Self->OrderVariable != 0) {
    // The entries from the question's place to the end of its order (or
    // legacy group) as long as it is now, at most the question's containers;
    // nothing to show when the order has no entry there.
    OrderRun run{};
    UINTN left = 0;
    if (CachedOrderRun(Self->Record.Variable, Self->RunOffset, &run))
      left = (run.Offset + run.Count * sizeof(UINT16) - Self->RunOffset) / sizeof(UINT16);
    if (left < count) count = UINT16(left);
  }
  EFI_STATUS status =
      ReadCachedValue(Self->Record.Variable, Self->RunOffset, UINT32(count) * Self->ItemWidth, Self->Packed);
  if (status == EFI_INVALID_PARAMETER) return status;
  Self->ItemCount = 0;
  for (UINT16 i = 0; i < count; ++i) {
    UINT64 value = 0;
    for (UINTN b = 0; b < Self->ItemWidth; ++b) value |= UINT64(Self->Packed[i * Self->ItemWidth + b]) << (8 * b);
    if (value == 0 && Self->OrderVariable == 0) break;  // a 0 ends the list
    Self->Items[Self->ItemCount++] = value;
  }
  if (Self->Current >= Self->ItemCount) Self->Current = 0;
  return EFI_SUCCESS;
}

constinit ControlClass OrderedListControlClass = [] {
  ControlClass record =
      DerivedControlClass<&OrderedListControlClass>(&PopupSelControlClass, sizeof(OrderedListControl), nullptr);
  record.Initialize = Initialize;
  record.GetHeight = GetHeight;
  record.Draw = Draw;
  record.HandleAction = HandleAction;
  return record;
}();
