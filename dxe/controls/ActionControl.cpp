// Action entries (IFR ACTION): drawn like labels; Enter marks the question
// changed and runs its owner's callback, and a refreshing action under the
// periodic condition calls the owner every interval.
#include "dxe/controls/SimpleControls.h"

namespace {

LabelControl* AsLabel(Object* Obj) {
  return static_cast<LabelControl*>(Obj);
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

constinit ControlClass ActionControlClass = [] {
  ControlClass record = DerivedControlClass<&ActionControlClass>(&ControlClassRecord, sizeof(LabelControl), nullptr);
  record.Initialize = LabelInitialize;
  record.Draw = LabelDraw;
  record.HandleAction = ActionHandleAction;
  record.SetFocus = SelectableSetFocus;
  return record;
}();
