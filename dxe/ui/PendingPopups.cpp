// Defaults for the parts of the text UI that are not in the driver yet: the
// boxes of the POST screen protocol (message, information, selection, edit,
// progress and keyed text boxes), the key-to-action table and the colour
// scheme. Each answers as the driver does without them: the boxes are
// EFI_UNSUPPORTED, the hook defaults give the neutral result (no action, no
// colours written). The popups and input layer replace this file.
#include "dxe/core/HookDefaults.h"
#include "dxe/core/PostScreenProtocol.h"

UINTN EFIAPI KeyToActionDefault(VOID*, UINT64) {
  return 0;
}
UINTN EFIAPI ColorSchemeDefault(VOID*, UINT64) {
  return 0;
}

[[nodiscard]] EFI_STATUS EFIAPI ShowMessageBox(const CHAR16*, const CHAR16*, UINT8, UINT8*) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI ShowTimedInfoBox(const CHAR16*, const CHAR16*, UINTN, EFI_EVENT*) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI ShowSelectionPopup(VOID*, UINT32, UINT32, VOID*, UINTN, UINTN*) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI ShowEditPopup(const CHAR16*, const CHAR16*, const CHAR16*, UINTN, UINTN, CHAR16*, UINTN,
                                              VOID*, UINTN, UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI ShowProgressBox(UINTN, const CHAR16*, const CHAR16*, const CHAR16*, UINTN, VOID**,
                                                VOID*) {
  return EFI_UNSUPPORTED;
}
[[nodiscard]] EFI_STATUS EFIAPI ShowKeyedTextBox(UINTN, VOID*, VOID*, UINTN, VOID*) {
  return EFI_UNSUPPORTED;
}
