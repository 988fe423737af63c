#include "dxe/core/HookDefaults.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/TextModeEntries.h"

// The text UI's defaults: the POST message area ends at row 24 and column 80
// and its text starts again at the top left; the text mode's drawing and
// input entries are installed.
UINTN EFIAPI DriverInitDefault(VOID*, UINT64) {
  Screen.Post.BottomRow = 24;
  Screen.Post.RightEdge = 80;
  Screen.Post.CursorColumn = 0;
  Screen.Post.CursorRow = 0;
  InstallTextModeEntries();
  return 0;
}
