#include "dxe/core/HookDefaults.h"

#include "dxe/core/PostScreenProtocol.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/TextModeEntries.h"

UINTN EFIAPI DriverInitDefault(VOID*, UINT64) {
  Screen.Post.BottomRow = 24;
  Screen.Post.RightEdge = 80;
  Screen.Post.CursorColumn = 0;
  Screen.Post.CursorRow = 0;
  InstallTextModeEntries();
  return 0;
}

UINTN EFIAPI PointerToActionDefault(VOID* PointerEvent, UINT64) {
  if (PointerEvent == nullptr) return 0;
  switch (static_cast<const PointerEventRecord*>(PointerEvent)->Kind) {
    case 1:
      return 13;
    case 2:
      return 20;
    case 4:
      return 9;
    case 6:
      return 21;
    case 9:
      return 22;
    default:
      return 0;
  }
}
