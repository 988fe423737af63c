// Control: the base of every setup control, popup window and memo. It adds
// entries 6..10 to the object's six and the fields every control shares: the
// copy of the ControlRecord it shows, its rectangle, its colours, its focus
// and the type of the frame that holds it.
#pragma once

#include "dxe/hii/FormRecords.h"
#include "dxe/ui/Object.h"

struct Control;

struct ControlClass : ObjectClass {
  // 6: takes (Focus true) or drops the input focus.
  EFI_STATUS(EFIAPI* SetFocus)(Control* Self, BOOLEAN Focus);
  // 7, 8: store the rectangle.
  EFI_STATUS(EFIAPI* SetPosition)(Control* Self, UINT16 Column, UINT16 Row);
  EFI_STATUS(EFIAPI* SetDimensions)(Control* Self, UINT16 Width, UINT16 Height);
  // 9: each value is stored only when it is not 0.
  EFI_STATUS(EFIAPI* SetAttributes)(Control* Self, UINT8 Foreground, UINT8 Background);
  // 10: rows the control needs (1 for single-line controls). Layout is a
  // frame layout record or null.
  EFI_STATUS(EFIAPI* GetHeight)(Control* Self, const VOID* Layout, UINT16* Rows);
};

struct Control : Object {
  ControlRecord Record;  // the 64-byte header of the record shown
  UINT16 Left;
  UINT16 Top;
  UINT16 Width;
  UINT16 Height;
  UINT8 Foreground;
  UINT8 Background;
  UINT8 Focus;       // non-zero while the control has the input focus
  UINT32 FrameType;  // type of the frame holding the control

  const ControlClass* Ops() const { return static_cast<const ControlClass*>(Class); }
  [[nodiscard]] EFI_STATUS SetFocus(BOOLEAN Take) { return Ops()->SetFocus(this, Take); }
  [[nodiscard]] EFI_STATUS SetPosition(UINT16 Column, UINT16 Row) { return Ops()->SetPosition(this, Column, Row); }
  [[nodiscard]] EFI_STATUS SetDimensions(UINT16 W, UINT16 H) { return Ops()->SetDimensions(this, W, H); }
  [[nodiscard]] EFI_STATUS SetAttributes(UINT8 Fg, UINT8 Bg) { return Ops()->SetAttributes(this, Fg, Bg); }
  [[nodiscard]] EFI_STATUS GetHeight(const VOID* Layout, UINT16* Rows) { return Ops()->GetHeight(this, Layout, Rows); }
  // The drawing attribute: foreground OR background.
  UINT8 Attribute() const { return UINT8(Foreground | Background); }

 protected:
  ~Control() = default;
};

extern constinit ControlClass ControlClassRecord;

// The parent record of a class derived from Control.
template <auto* Self>
const ControlClass* ParentControlClass() {
  return static_cast<const ControlClass*>(Self->Parent);
}

// Forwarding entries 6..10.
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardSetFocus(Control* Obj, BOOLEAN Focus) {
  return ParentControlClass<Self>()->SetFocus(Obj, Focus);
}
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardSetPosition(Control* Obj, UINT16 Column, UINT16 Row) {
  return ParentControlClass<Self>()->SetPosition(Obj, Column, Row);
}
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardSetDimensions(Control* Obj, UINT16 Width, UINT16 Height) {
  return ParentControlClass<Self>()->SetDimensions(Obj, Width, Height);
}
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardSetAttributes(Control* Obj, UINT8 Foreground, UINT8 Background) {
  return ParentControlClass<Self>()->SetAttributes(Obj, Foreground, Background);
}
template <auto* Self>
[[nodiscard]] EFI_STATUS EFIAPI ForwardGetHeight(Control* Obj, const VOID* Layout, UINT16* Rows) {
  return ParentControlClass<Self>()->GetHeight(Obj, Layout, Rows);
}

// A class record deriving from Control that forwards every entry to its
// parent; a class then sets the entries it implements.
template <auto* Self>
constexpr ControlClass DerivedControlClass(const ControlClass* Parent, UINTN Size, void (*Defaults)(Object*)) {
  ControlClass record{};
  record.Parent = Parent;
  record.ObjectSize = Size;
  record.SetDefaults = Defaults;
  record.Create = CreateEntry<Self>;
  record.Destroy = ForwardDestroy<Self>;
  record.Initialize = ForwardInitialize<Self>;
  record.Draw = ForwardDraw<Self>;
  record.HandleAction = ForwardHandleAction<Self>;
  record.SetCallback = ForwardSetCallback<Self>;
  record.SetFocus = ForwardSetFocus<Self>;
  record.SetPosition = ForwardSetPosition<Self>;
  record.SetDimensions = ForwardSetDimensions<Self>;
  record.SetAttributes = ForwardSetAttributes<Self>;
  record.GetHeight = ForwardGetHeight<Self>;
  return record;
}

// Control's own entries.
[[nodiscard]] EFI_STATUS EFIAPI ControlInitialize(Object* Obj, const VOID* Record);
[[nodiscard]] EFI_STATUS EFIAPI ControlSetPosition(Control* Obj, UINT16 Column, UINT16 Row);
[[nodiscard]] EFI_STATUS EFIAPI ControlSetDimensions(Control* Obj, UINT16 Width, UINT16 Height);
[[nodiscard]] EFI_STATUS EFIAPI ControlSetAttributes(Control* Obj, UINT8 Foreground, UINT8 Background);
[[nodiscard]] EFI_STATUS EFIAPI UnsupportedSetFocus(Control* Obj, BOOLEAN Focus);
// One row.
[[nodiscard]] EFI_STATUS EFIAPI SingleRowHeight(Control* Obj, const VOID* Layout, UINT16* Rows);
// Stores the focus flag whatever the control's state (popups).
[[nodiscard]] EFI_STATUS EFIAPI StoreFocus(Control* Obj, BOOLEAN Focus);

// The focus rule of the selectable controls (labels, submenus, actions,
// selections, ordered lists, numbers, strings): taking the focus fails with
// EFI_UNSUPPORTED unless the control's condition state is shown (0);
// dropping it always succeeds.
[[nodiscard]] EFI_STATUS EFIAPI SelectableSetFocus(Control* Obj, BOOLEAN Focus);

// Condition states of a control.
inline constexpr UINT8 kConditionShown = 0;
inline constexpr UINT8 kConditionHidden = 1;
inline constexpr UINT8 kConditionGreyed = 3;
// Greyed-out controls are drawn in dark grey.
inline constexpr UINT8 kGreyedForeground = 0x08;

// The condition state of the control's record now (the form engine's
// conditions of the record).
UINT8 ControlConditionState(const Control* Obj);
// Whether a control in this state takes a row: shown and greyed ones do.
inline bool ConditionVisible(UINT8 State) {
  return State == kConditionShown || State == kConditionGreyed;
}
