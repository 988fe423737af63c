// A link to another page (IFR REF): Enter asks the setup loop for the target
// page through the go-to-sub-page message.
#include "dxe/controls/SimpleControls.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

SubmenuControl* AsSubmenu(Object* Obj) {
  return static_cast<SubmenuControl*>(Obj);
}

// The parent's initialisation runs first, and its error stops here. Help, value column and refresh
// countdown are set only after it succeeded.
EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = SubmenuControlClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  SubmenuControl* self = AsSubmenu(Obj);
  self->Help = self->Record.Help;
  self->ValueColumn = ControlValueColumn();
  self->RefreshCountdown = ControlRefreshInterval(self);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  SubmenuControl* self = AsSubmenu(Obj);
  bool greyed = false;
  if (EFI_ERROR(DrawableState(self, &greyed))) return EFI_UNSUPPORTED;
  PoolPtr<CHAR16> prompt(ControlPromptText(self));
  if (!prompt) return EFI_OUT_OF_RESOURCES;
  bool focused = self->Focus != 0 && !greyed;
  bool subPage = ControlOnSubPage(self);
  // Left moves back one column to make room for the marker cell. At Left 0 it stays 0 instead of
  // wrapping below zero.
  UINTN left = self->Left > 0 ? self->Left - 1 : 0;
  // On a top-level page the focused link is a highlight bar.
  if (focused && !subPage) FillRect(left, self->Top, self->Width + 1, 1, 0x0F);
  UINT8 foreground = greyed ? kGreyedForeground : SchemeColor(focused ? kSchemePairEFg : kSchemePairFFg);
  UINT8 background = SchemeColor(focused ? kSchemeFocusBg : kSchemeUnfocusBg);
  UINT8 attribute = UINT8(foreground | background);
  // On a sub-page, focus is shown by the marker character instead of the bar; otherwise the cell
  // holds a space.
  CHAR16 marker[2] = {focused && subPage ? kFocusMarker : u' ', 0};
  DrawString(left, self->Top, marker, attribute);
  // The prompt gets Width - 2 columns after the marker, e.g. Width 20 gives 18. A width of 2 or
  // less clips it to nothing.
  DrawClipped(left + 1, self->Top, prompt.get(), self->Width > 2 ? self->Width - 2 : 0, attribute, true);
  return greyed ? EFI_STATUS(kConditionGreyed) : EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  SubmenuControl* self = AsSubmenu(Obj);
  // A timer tick only counts the refresh countdown down, and it reports success only when the
  // countdown fires.
  if (IsTimerAction(Input)) return RefreshCountdownFires(self, &self->RefreshCountdown) ? EFI_SUCCESS : EFI_UNSUPPORTED;
  if (KeyActionOf(Input) != kActSelect || self->Focus == 0) return EFI_UNSUPPORTED;
  // The shared message is filled with the destination page before the callback state is reset and
  // the message is sent.
  GotoSubPageMessage.Index = self->Record.DestPageId;
  if (FormCallbacks.ResetCallbackState != nullptr) FormCallbacks.ResetCallbackState();
  EFI_STATUS status = self->Notify(&GotoSubPageMessage);
  // For an interactive link, the owner's callback may ask for the form to change. A second message
  // then requests the link's own page through the same shared message.
  if ((self->Record.Flags & kControlFlagInteractive) != 0 && FormCallbacks.QuestionCallback != nullptr) {
    BOOLEAN changeForm = FALSE;
    (void)FormCallbacks.QuestionCallback(self, &changeForm);  // the owner's answer only steers the page
    if (changeForm) {
      GotoSubPageMessage.Index = self->Record.PageId;
      status = self->Notify(&GotoSubPageMessage);
    } else if (FormCallbacks.AfterCallback != nullptr) {
      FormCallbacks.AfterCallback();
    }
  }
  // EFI_UNSUPPORTED from a notify is reported as success; other errors pass through.
  return EFI_ERROR(status) && status != EFI_UNSUPPORTED ? status : EFI_SUCCESS;
}

}  // namespace

void InstallSubmenuTextModeEntries() {
  SubmenuControlClass.Draw = Draw;
}

constinit ControlClass SubmenuControlClass = [] {
  ControlClass record = DerivedControlClass<&SubmenuControlClass>(&ControlClassRecord, sizeof(SubmenuControl), nullptr);
  record.Initialize = Initialize;
  record.HandleAction = HandleAction;
  record.SetFocus = SelectableSetFocus;
  return record;
}();
