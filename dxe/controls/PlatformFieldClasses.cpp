// The classes the control registry names for strings, passwords and ordered
// lists. A platform that brings its own string and password fields or its
// boot-order list derives them here; until then each is the plain control,
// forwarding every entry to it.
#include "dxe/controls/OrderedListControl.h"
#include "dxe/controls/TextFieldControls.h"

constinit ControlClass StringFieldClass =
    DerivedControlClass<&StringFieldClass>(&StringControlClass, sizeof(StringControl), nullptr);
constinit ControlClass PasswordFieldClass =
    DerivedControlClass<&PasswordFieldClass>(&PasswordControlClass, sizeof(PasswordControl), nullptr);
constinit ControlClass BootOrderListClass =
    DerivedControlClass<&BootOrderListClass>(&OrderedListControlClass, sizeof(OrderedListControl), nullptr);
