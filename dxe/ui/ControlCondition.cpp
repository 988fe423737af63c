// The condition state of a control: its record's conditions, evaluated by
// the form engine each time the control asks (values change while a page is
// shown).
#include "dxe/hii/ControlState.h"
#include "dxe/ui/Control.h"

static_assert(kConditionShown == kControlActive && kConditionHidden == kControlSuppressed &&
              kConditionGreyed == kControlGreyed);

UINT8 ControlConditionState(const Control* Obj) {
  return ControlState(&Obj->Record);
}
