/*
 * Handles the general-help hot key by showing the driver's help text in a left-aligned box with
 * one OK button.
 */
#include "dxe/core/HiiText.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/HotKey.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/Popup.h"

EFI_STATUS EFIAPI GeneralHelpHotKey(Object*, Object*, VOID*) {
  const MessageBoxDescriptor help = {.Title = STR_HELP_TITLE, .Handle = kOwnHiiHandle, .Message = STR_GENERAL_HELP};
  UINT8 result = ShowMessageBox(&help, UINT8(kBoxOk | (AlignLeft << kBoxAlignShift)));
  // Any button result counts as success; only a failed box is reported.
  return result == kBoxResultFailed ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
