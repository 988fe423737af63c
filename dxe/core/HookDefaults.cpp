/*
 * Turns a pointer event into an action code by a fixed switch on its kind. A null event and any
 * kind not listed give 0.
 */
#include "dxe/core/HookDefaults.h"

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
