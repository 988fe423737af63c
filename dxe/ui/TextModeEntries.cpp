/*
 * Installs the memo's text-mode entries first, then the setup controls' entries.
 */
#include "dxe/ui/TextModeEntries.h"

#include "dxe/ui/Memo.h"

void InstallTextModeEntries() {
  InstallMemoTextModeEntries();
  InstallControlTextModeEntries();
}
