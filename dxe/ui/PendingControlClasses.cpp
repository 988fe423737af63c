// The setup controls' classes until the controls are part of the driver:
// each one refuses to be initialised, so the registry makes no control for
// its kind and frames count the record as left out. The controls replace
// this file.
#include "dxe/ui/ControlRegistry.h"

namespace {

template <auto* Self>
constexpr ControlClass MissingControlClass() {
  ControlClass record = DerivedControlClass<Self>(&ControlClassRecord, sizeof(Control), nullptr);
  record.Initialize = UnsupportedInitialize;
  return record;
}

}  // namespace

constinit ControlClass MenuBarControlClass = MissingControlClass<&MenuBarControlClass>();
constinit ControlClass SubmenuControlClass = MissingControlClass<&SubmenuControlClass>();
constinit ControlClass LabelControlClass = MissingControlClass<&LabelControlClass>();
constinit ControlClass TextControlClass = MissingControlClass<&TextControlClass>();
constinit ControlClass StringFieldClass = MissingControlClass<&StringFieldClass>();
constinit ControlClass DateControlClass = MissingControlClass<&DateControlClass>();
constinit ControlClass TimeControlClass = MissingControlClass<&TimeControlClass>();
constinit ControlClass PopupSelControlClass = MissingControlClass<&PopupSelControlClass>();
constinit ControlClass NumericControlClass = MissingControlClass<&NumericControlClass>();
constinit ControlClass BootOrderListClass = MissingControlClass<&BootOrderListClass>();
constinit ControlClass PasswordFieldClass = MissingControlClass<&PasswordFieldClass>();
constinit ControlClass ActionControlClass = MissingControlClass<&ActionControlClass>();
