// The condition state of a control until the form engine's condition
// evaluation is part of the driver: a control the form engine marked usable
// is shown. The evaluator replaces this file.
#include "dxe/ui/Control.h"

UINT8 ControlConditionState(const Control*) {
  return kConditionShown;
}
