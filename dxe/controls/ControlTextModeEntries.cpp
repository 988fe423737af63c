#include "dxe/ui/TextModeEntries.h"

#include "dxe/controls/DateTimeControl.h"
#include "dxe/controls/EditControl.h"
#include "dxe/controls/MenuBarControl.h"
#include "dxe/controls/NumericControl.h"
#include "dxe/controls/OrderedListControl.h"
#include "dxe/controls/PopupSelControl.h"
#include "dxe/controls/SimpleControls.h"
#include "dxe/controls/TextFieldControls.h"

void InstallControlTextModeEntries() {
  InstallMenuBarTextModeEntries();
  InstallDateTimeTextModeEntries();
  InstallSubmenuTextModeEntries();
  InstallLabelTextModeEntries();
  InstallTextControlTextModeEntries();
  InstallEditTextModeEntries();
  InstallNumericTextModeEntries();
  InstallPopupSelTextModeEntries();
  InstallTextFieldTextModeEntries();
  InstallOrderedListTextModeEntries();
}
