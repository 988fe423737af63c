/*
 * Supplies Control's own class entries and builds ControlClassRecord from them; records made by
 * DerivedControlClass reach these entries through their Parent chain. Initialize keeps a copy of
 * the record, and the geometry and colour setters only store values. Focus is refused by default,
 * taken unconditionally by StoreFocus, or taken by SelectableSetFocus only when the record's
 * condition state is shown.
 */
#include "dxe/ui/Control.h"

[[nodiscard]] EFI_STATUS EFIAPI ControlInitialize(Object* Obj, const VOID* Data) {
  const auto* record = static_cast<const ControlRecord*>(Data);
  // A record that points at no opcode, or that the form engine did not mark
  // usable, is not shown.
  if (record == nullptr || record->Ifr == 0 || (record->Flags & kControlFlagUsable) == 0) return EFI_UNSUPPORTED;
  // Copies the whole header, so later changes to the caller's record are not seen by the control.
  __builtin_memcpy(&static_cast<Control*>(Obj)->Record, record, sizeof(ControlRecord));
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI ControlSetPosition(Control* Obj, UINT16 Column, UINT16 Row) {
  Obj->Left = Column;
  Obj->Top = Row;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI ControlSetDimensions(Control* Obj, UINT16 Width, UINT16 Height) {
  Obj->Width = Width;
  Obj->Height = Height;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI ControlSetAttributes(Control* Obj, UINT8 Foreground, UINT8 Background) {
  // A zero argument keeps the current colour, so SetAttributes(0, Bg) changes only the background.
  if (Foreground != 0) Obj->Foreground = Foreground;
  if (Background != 0) Obj->Background = Background;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI UnsupportedSetFocus(Control*, BOOLEAN) {
  return EFI_UNSUPPORTED;
}

[[nodiscard]] EFI_STATUS EFIAPI SingleRowHeight(Control*, const VOID*, UINT16* Rows) {
  if (Rows == nullptr) return EFI_INVALID_PARAMETER;
  *Rows = 1;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI StoreFocus(Control* Obj, BOOLEAN Focus) {
  Obj->Focus = Focus ? 1 : 0;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS EFIAPI SelectableSetFocus(Control* Obj, BOOLEAN Focus) {
  if (!Focus) {
    Obj->Focus = 0;
    return EFI_SUCCESS;
  }
  // The state is asked anew on every call, so a control hidden or greyed since the page was built
  // refuses the focus.
  if (ControlConditionState(Obj) != kConditionShown) return EFI_UNSUPPORTED;
  Obj->Focus = 1;
  return EFI_SUCCESS;
}

constinit ControlClass ControlClassRecord = [] {
  ControlClass record{};
  record.Parent = &ObjectClassRecord;
  record.ObjectSize = sizeof(Control);
  record.Create = CreateEntry<&ControlClassRecord>;
  record.Destroy = ForwardDestroy<&ControlClassRecord>;
  record.Initialize = ControlInitialize;
  record.Draw = SucceedDraw;
  record.HandleAction = UnsupportedHandleAction;
  record.SetCallback = ForwardSetCallback<&ControlClassRecord>;
  record.SetFocus = UnsupportedSetFocus;
  record.SetPosition = ControlSetPosition;
  record.SetDimensions = ControlSetDimensions;
  record.SetAttributes = ControlSetAttributes;
  record.GetHeight = SingleRowHeight;
  return record;
}();
