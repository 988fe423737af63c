// Selectable labels: one line of prompt; Enter reports the label to its
// owner.
#include "dxe/controls/SimpleControls.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

LabelControl* AsLabel(Object* Obj) {
  return static_cast<LabelControl*>(Obj);
}

}  // namespace

EFI_STATUS EFIAPI LabelInitialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = ControlClassRecord.Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  LabelControl* self = AsLabel(Obj);
  self->Help = self->Record.Help;
  self->RefreshCountdown = ControlRefreshInterval(self);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LabelDraw(Object* Obj) {
  LabelControl* self = AsLabel(Obj);
  bool greyed = false;
  if (EFI_ERROR(DrawableState(self, &greyed))) return EFI_UNSUPPORTED;
  PoolPtr<CHAR16> prompt(ControlPromptText(self));
  bool focused = self->Focus != 0 && !greyed;
  UINT8 foreground = greyed ? kGreyedForeground : SchemeColor(focused ? kSchemeFocusFg : kSchemeUnfocusFg);
  UINT8 attribute = UINT8(foreground | SchemeColor(focused ? kSchemeFocusBg : kSchemeUnfocusBg));
  FillRect(self->Left, self->Top, self->Width, 1, attribute);
  // A sub-page box draws everything in one colour pair, so the focus shows
  // as the marker before the entry, as on the box's links.
  if (ControlOnSubPage(self) && self->Left > 0) {
    CHAR16 marker[2] = {focused ? kFocusMarker : u' ', 0};
    DrawString(self->Left - 1, self->Top, marker, attribute);
  }
  // A missing string leaves a blank entry rather than no entry.
  DrawClipped(self->Left, self->Top, prompt ? prompt.get() : u" ", self->Width, attribute, false);
  return greyed ? EFI_STATUS(kConditionGreyed) : EFI_SUCCESS;
}

namespace {

EFI_STATUS EFIAPI LabelHandleAction(Object* Obj, Action* Input) {
  LabelControl* self = AsLabel(Obj);
  if (KeyActionOf(Input) != kActSelect) return EFI_UNSUPPORTED;
  (void)self->Notify(self->Cookie);  // a label's owner decides what Enter means
  return EFI_SUCCESS;
}

}  // namespace

constinit ControlClass LabelControlClass = [] {
  ControlClass record = DerivedControlClass<&LabelControlClass>(&ControlClassRecord, sizeof(LabelControl), nullptr);
  record.Initialize = LabelInitialize;
  record.Draw = LabelDraw;
  record.HandleAction = LabelHandleAction;
  record.SetFocus = SelectableSetFocus;
  return record;
}();
