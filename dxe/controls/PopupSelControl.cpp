#include "dxe/controls/PopupSelControl.h"

#include "dxe/bootopts/OrderEntries.h"
#include "dxe/controls/ControlPopups.h"
#include "dxe/controls/ControlValue.h"
#include "dxe/core/HiiText.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

PopupSelControl* AsSelect(Object* Obj) {
  return static_cast<PopupSelControl*>(Obj);
}

UINT32 ValueWidth(const PopupSelControl* Self) {
  return Self->Record.Width < 8 ? Self->Record.Width : 8;
}

UINT64 ReadLittleEndian(const UINT8* Bytes, UINTN Width) {
  UINT64 value = 0;
  for (UINTN i = 0; i < Width && i < 8; ++i) value |= UINT64(Bytes[i]) << (8 * i);
  return value;
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = PopupSelControlClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  PopupSelControl* self = AsSelect(Obj);
  const auto* record = static_cast<const ControlRecord*>(Data);
  self->OptionHandle = record->Handle;
  self->PromptToken = record->Prompt;
  self->Interactive = (record->Flags & kControlFlagInteractive) != 0 ? 1 : 0;
  self->QuestionId = record->QuestionId;
  self->ValueColumn = ControlValueColumn();
  self->RefreshCountdown = ControlRefreshInterval(self);
  // Records of the tables carry their defaults after the header; a record
  // whose question is not in a form set of the tables has none to read.
  Span<const UINT8> package;
  IfrOp op;
  if (!ControlIfr(record, &package, &op)) return EFI_UNSUPPORTED;
  self->DefaultValue = ReadLittleEndian(reinterpret_cast<const UINT8*>(record) + ControlStdDefaultOffset(record->Width),
                                        ValueWidth(self));
  self->Options = static_cast<QuestionOption*>(AllocZeroPool(kMaxSelectOptions * sizeof(QuestionOption)));
  return self->Options != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  FreeAndClear(&AsSelect(Obj)->Options);
  return PopupSelControlClass.Parent->Destroy(Obj, Free);
}

EFI_STATUS CommitOption(PopupSelControl* Self, UINT16 Index) {
  Self->Selected = Index;
  Self->Value = Self->Options[Index].Value;
  return CommitValue(Self, ControlStorageOffset(Self), ValueWidth(Self), &Self->Value);
}

// A selector of one place of an order (BootOrder, DriverOrder, a legacy
// group) may not write its option there alone: the option would then stand
// twice in the order and the one it replaced would be lost. It exchanges
// places with the option instead, and the whole run is committed.
bool IsOrderPlace(const PopupSelControl* Self) {
  return IsOrderVariable(Self->Record.Variable) && ValueWidth(Self) == sizeof(UINT16);
}

// EFI_NOT_FOUND when the option's value has no other place in the order
// (nothing to exchange with): nothing is committed then.
EFI_STATUS CommitOrderPlace(PopupSelControl* Self, UINT16 Index) {
  UINT32 offset = ControlStorageOffset(Self);
  OrderRun run{};
  if (!CachedOrderRun(Self->Record.Variable, offset, &run)) return EFI_NOT_FOUND;
  PoolPtr<UINT8> order = PoolPtr<UINT8>::Zeroed(run.Count * sizeof(UINT16));
  if (!order) return EFI_OUT_OF_RESOURCES;
  UINT64 value = Self->Options[Index].Value;
  if (value > 0xFFFF || !ExchangeOrderEntry(Self->Record.Variable, run, offset, UINT16(value), order.get()))
    return EFI_NOT_FOUND;
  Self->Selected = Index;
  Self->Value = value;
  return CommitValue(Self, UINT32(run.Offset), UINT32(run.Count * sizeof(UINT16)), order.get());
}

CHAR16* OptionText(const PopupSelControl* Self, const QuestionOption& Option) {
  if (Option.OwnString) return GetHiiString(kOwnHiiHandle, Option.Prompt, nullptr);
  return ControlString(Self, Option.Prompt);
}

}  // namespace

EFI_STATUS RefreshSelection(PopupSelControl* Self) {
  UINTN count = 0;
  EFI_STATUS status = QuestionOptions(&Self->Record, Self->Options, kMaxSelectOptions, &count);
  if (status == EFI_BUFFER_TOO_SMALL) {
    count = kMaxSelectOptions;
  } else if (EFI_ERROR(status)) {
    return status;
  }
  Self->OptionCount = UINT16(count);
  Self->Selected = 0;
  if (count == 0) return EFI_SUCCESS;
  UINT8 bytes[8] = {};
  (void)ReadCachedValue(Self->Record.Variable, ControlStorageOffset(Self), ValueWidth(Self), bytes);  // zeros if absent
  UINT64 value = ReadLittleEndian(bytes, ValueWidth(Self));
  for (UINT16 i = 0; i < count; ++i) {
    if (Self->Options[i].Value == value) {
      Self->Selected = i;
      Self->Value = value;
      return EFI_SUCCESS;
    }
  }
  if (Self->Record.Variable == kBootOrderVariable || Self->Record.Variable == kDriverOrderVariable) return EFI_SUCCESS;
  // A stored value that no option offers is replaced at once: by the
  // question's default when an option has it, else by the smallest option.
  UINT16 pick = 0;
  bool found = false;
  for (UINT16 i = 0; i < count; ++i) {
    if (Self->Options[i].Value == Self->DefaultValue) {
      pick = i;
      found = true;
      break;
    }
  }
  if (!found) {
    for (UINT16 i = 1; i < count; ++i) {
      if (Self->Options[i].Value < Self->Options[pick].Value) pick = i;
    }
  }
  return CommitOption(Self, pick);
}

namespace {

EFI_STATUS EFIAPI Draw(Object* Obj) {
  PopupSelControl* self = AsSelect(Obj);
  bool greyed = false;
  if (EFI_ERROR(DrawableState(self, &greyed))) return EFI_UNSUPPORTED;
  EFI_STATUS status = RefreshSelection(self);
  if (EFI_ERROR(status)) return status;
  bool focused = self->Focus != 0 && !greyed;
  UINT8 promptFg = greyed ? kGreyedForeground : SchemeColor(focused ? kSchemePairEFg : kSchemePairFFg);
  UINT8 promptAttr = UINT8(promptFg | SchemeColor(kSchemeNormalBg));
  UINT8 valueAttr = greyed    ? UINT8(kGreyedForeground | SchemeColor(kSchemeNormalBg))
                    : focused ? UINT8(SchemeColor(kSchemeFocusFg) | SchemeColor(kSchemeFocusBg))
                              : UINT8(SchemeColor(kSchemeUnfocusFg) | SchemeColor(kSchemeNormalBg));
  UINT16 valueColumn = self->ValueColumn;
  FillRect(self->Left, self->Top, valueColumn, 1, promptAttr);
  PoolPtr<CHAR16> prompt(ControlPromptText(self));
  if (prompt) DrawClipped(self->Left, self->Top, prompt.get(), valueColumn - 1, promptAttr, false);
  if (self->Width > valueColumn) {
    UINTN start = self->Left + valueColumn;
    FillRect(start, self->Top, self->Width - valueColumn, 1, valueAttr);
    CHAR16 marker[2] = {focused ? kFocusMarker : u' ', 0};
    DrawString(start, self->Top, marker, valueAttr);
    if (self->OptionCount != 0 && self->Width > valueColumn + 3) {
      PoolPtr<CHAR16> text(OptionText(self, self->Options[self->Selected]));
      if (text) DrawClipped(start + 1, self->Top, text.get(), self->Width - valueColumn - 3, valueAttr, true);
    }
  }
  return greyed ? EFI_STATUS(kConditionGreyed) : EFI_SUCCESS;
}

EFI_STATUS AfterChange(PopupSelControl* Self) {
  if (FormCallbacks.ResetCallbackState != nullptr) FormCallbacks.ResetCallbackState();
  if (Self->Interactive != 0 && FormCallbacks.QuestionCallback != nullptr) {
    BOOLEAN changeForm = FALSE;
    (void)FormCallbacks.QuestionCallback(Self, &changeForm);  // the value is already stored
    // The refresh may rebuild the page and this control with it: nothing of
    // the control is touched after it.
    if (FormCallbacks.AfterCallback != nullptr) FormCallbacks.AfterCallback();
    return EFI_SUCCESS;
  }
  (void)Self->Draw();  // a hidden control has nothing to show
  return EFI_SUCCESS;
}

EFI_STATUS ChooseInPopup(PopupSelControl* Self) {
  if (Self->OptionCount == 0) return EFI_SUCCESS;
  PoolPtr<CHAR16*> texts = PoolPtr<CHAR16*>::Zeroed(Self->OptionCount);
  if (!texts) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = EFI_SUCCESS;
  for (UINT16 i = 0; i < Self->OptionCount && !EFI_ERROR(status); ++i) {
    texts[i] = OptionText(Self, Self->Options[i]);
    if (texts[i] == nullptr) status = EFI_OUT_OF_RESOURCES;
  }
  UINT32 chosen = Self->Selected;
  if (!EFI_ERROR(status)) {
    PoolPtr<CHAR16> title(ControlPromptText(Self));
    status = ChooseFromList(title.get(), texts.get(), Self->OptionCount, Self->Selected, &chosen);
  }
  for (UINT16 i = 0; i < Self->OptionCount; ++i) FreeAndClear(&texts[i]);
  if (status == EFI_ABORTED) return EFI_SUCCESS;  // Escape keeps the value
  if (EFI_ERROR(status) || chosen >= Self->OptionCount) return status;
  if (chosen == Self->Selected) return EFI_SUCCESS;
  status = IsOrderPlace(Self) ? CommitOrderPlace(Self, UINT16(chosen)) : CommitOption(Self, UINT16(chosen));
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;  // not in the order: the place keeps its option
  if (EFI_ERROR(status)) return status;
  return AfterChange(Self);
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  PopupSelControl* self = AsSelect(Obj);
  if ((self->Record.Flags & kControlFlagReadOnly) != 0 || IsTimerAction(Input) || self->Focus == 0) {
    return EFI_UNSUPPORTED;
  }
  UINT8 code = KeyActionOf(Input);
  if (code == kActSelect) return ChooseInPopup(self);
  bool previous = code == kActLeft || code == kActMinus;
  bool next = code == kActRight || code == kActPlus;
  if (!previous && !next) return EFI_UNSUPPORTED;
  if (self->OptionCount == 0) return EFI_SUCCESS;
  UINT16 count = self->OptionCount;
  auto step = [&](UINT16 at) { return previous ? UINT16((at + count - 1) % count) : UINT16((at + 1) % count); };
  EFI_STATUS status;
  if (IsOrderPlace(self)) {
    // In an order the step passes over options that are not in it; with
    // none, the place keeps its option.
    status = EFI_NOT_FOUND;
    for (UINT16 index = step(self->Selected); status == EFI_NOT_FOUND && index != self->Selected; index = step(index))
      status = CommitOrderPlace(self, index);
    if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  } else {
    status = CommitOption(self, step(self->Selected));
  }
  if (EFI_ERROR(status)) return status;
  return AfterChange(self);
}

}  // namespace

void InstallPopupSelTextModeEntries() {
  PopupSelControlClass.Draw = Draw;
  PopupSelControlClass.HandleAction = HandleAction;
}

constinit ControlClass PopupSelControlClass = [] {
  ControlClass record =
      DerivedControlClass<&PopupSelControlClass>(&ControlClassRecord, sizeof(PopupSelControl), nullptr);
  record.Initialize = Initialize;
  record.Destroy = Destroy;
  record.SetFocus = SelectableSetFocus;
  return record;
}();
