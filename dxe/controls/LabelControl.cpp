// Selectable labels and action entries (IFR ACTION): one line of prompt; Enter
// reports the label to its owner, or runs the action question's callback.
#include "dxe/controls/SimpleControls.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

LabelControl* AsLabel(Object* Obj) {
  return static_cast<LabelControl*>(Obj);
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = ControlClassRecord.Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  LabelControl* self = AsLabel(Obj);
  self->Help = self->Record.Help;
  self->RefreshCountdown = ControlRefreshInterval(self);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  LabelControl* self = AsLabel(Obj);
  bool greyed = false;
  if (EFI_ERROR(DrawableState(self, &greyed))) return EFI_UNSUPPORTED;
  PoolPtr<CHAR16> prompt(ControlPromptText(self));
  bool focused = self->Focus != 0 && !greyed;
  UINT8 foreground = greyed ? kGreyedForeground : SchemeColor(focused ? kSchemeFocusFg : kSchemeUnfocusFg);
  UINT8 attribute = UINT8(foreground | SchemeColor(focused ? kSchemeFocusBg : kSchemeUnfocusBg));
  FillRect(self->Left, self->Top, self->Width, 1, attribute);
  // A missing string leaves a blank entry rather than no entry.
  DrawClipped(self->Left, self->Top, prompt ? prompt.get() : u" ", self->Width, attribute, false);
  MarkDirty(self->Top, self->Top);
  return greyed ? EFI_STATUS(kConditionGreyed) : EFI_SUCCESS;
}

EFI_STATUS EFIAPI LabelHandleAction(Object* Obj, Action* Input) {
  LabelControl* self = AsLabel(Obj);
  if (KeyActionOf(Input) != kActSelect) return EFI_UNSUPPORTED;
  (void)self->Notify(self->Cookie);  // a label's owner decides what Enter means
  return EFI_SUCCESS;
}

// The periodic form of an action: refreshing every tick under a condition
// that compares a question against 11.
bool IsPeriodicAction(const LabelControl* Self) {
  if (ControlRefreshInterval(Self) != 1 || Self->Record.Condition == 0) return false;
  const auto* condition = reinterpret_cast<const UINT8*>(static_cast<UINTN>(Self->Record.Condition));
  // The condition opcode's scope starts with EQ_ID_VAL (0x12) against 11.
  const UINT8* first = condition + (condition[1] & 0x7F);
  return first[0] == 0x12 && (first[1] & 0x7F) >= 6 && first[4] == 11 && first[5] == 0;
}

EFI_STATUS EFIAPI ActionHandleAction(Object* Obj, Action* Input) {
  LabelControl* self = AsLabel(Obj);
  if (IsTimerAction(Input)) {
    if (!RefreshCountdownFires(self, &self->RefreshCountdown)) return EFI_UNSUPPORTED;
    if ((self->Record.Flags & kControlFlagInteractive) != 0 && IsPeriodicAction(self) &&
        FormCallbacks.PeriodicCallback != nullptr) {
      (void)FormCallbacks.PeriodicCallback(self);  // the owner reports through the page it changes
    }
    return EFI_SUCCESS;
  }
  if (KeyActionOf(Input) != kActSelect) return EFI_UNSUPPORTED;
  if (FormCallbacks.MarkQuestionChanged != nullptr) FormCallbacks.MarkQuestionChanged(self);
  BOOLEAN changeForm = FALSE;
  EFI_STATUS status = RunInteractiveCallback(self, &changeForm);
  if (!EFI_ERROR(status) && FormCallbacks.AfterCallback != nullptr &&
      (self->Record.Flags & kControlFlagInteractive) != 0) {
    FormCallbacks.AfterCallback();
  }
  return EFI_SUCCESS;
}

}  // namespace

void InstallLabelTextModeEntries() {
  LabelControlClass.Draw = Draw;
  LabelControlClass.HandleAction = LabelHandleAction;
  ActionControlClass.Draw = Draw;
  ActionControlClass.HandleAction = ActionHandleAction;
}

constinit ControlClass LabelControlClass = [] {
  ControlClass record = DerivedControlClass<&LabelControlClass>(&ControlClassRecord, sizeof(LabelControl), nullptr);
  record.Initialize = Initialize;
  record.SetFocus = SelectableSetFocus;
  return record;
}();

constinit ControlClass ActionControlClass = [] {
  ControlClass record = DerivedControlClass<&ActionControlClass>(&ControlClassRecord, sizeof(LabelControl), nullptr);
  record.Initialize = Initialize;
  record.SetFocus = SelectableSetFocus;
  return record;
}();
