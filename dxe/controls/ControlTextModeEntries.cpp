#include "dxe/ui/TextModeEntries.h"

#include "dxe/controls/DateTimeControl.h"
#include "dxe/controls/EditControl.h"
#include "dxe/controls/MenuBarControl.h"
#include "dxe/controls/NumericControl.h"
#include "dxe/controls/PopupSelControl.h"
#include "dxe/controls/SimpleControls.h"

// Draw and action of dates, times and selections, draw of the edit base,
// links, texts and the menu bar, and the numbers' action. The other entries
// belong to their classes from the start.
void InstallControlTextModeEntries() {
  InstallMenuBarTextModeEntries();
  InstallDateTimeTextModeEntries();
  InstallSubmenuTextModeEntries();
  InstallTextControlTextModeEntries();
  InstallEditTextModeEntries();
  InstallNumericTextModeEntries();
  InstallPopupSelTextModeEntries();
}
