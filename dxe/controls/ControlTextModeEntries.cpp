#include "dxe/ui/TextModeEntries.h"

#include "dxe/controls/DateTimeControl.h"
#include "dxe/controls/EditControl.h"
#include "dxe/controls/MenuBarControl.h"
#include "dxe/controls/NumericControl.h"
#include "dxe/controls/PopupSelControl.h"
#include "dxe/controls/SimpleControls.h"

void InstallControlTextModeEntries() {
  InstallMenuBarTextModeEntries();
  InstallDateTimeTextModeEntries();
  InstallSubmenuTextModeEntries();
  InstallLabelTextModeEntries();
  InstallTextControlTextModeEntries();
  InstallEditTextModeEntries();
  InstallNumericTextModeEntries();
  InstallPopupSelTextModeEntries();
}
