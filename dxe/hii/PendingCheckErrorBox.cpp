// Stands in for the UI framework's message box until it is part of the
// driver: the failed check is still told, as two lines on the console.
#include "dxe/core/DriverState.h"
#include "dxe/hii/ControlState.h"

void ShowCheckErrorBox(const CHAR16* Title, const CHAR16* Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
  if (out == nullptr) return;
  static const CHAR16 kNewLine[] = u"\r\n";
  // Nothing more to do when the console refuses the text.
  if (Title != nullptr) (void)out->OutputString(out, Title);
  (void)out->OutputString(out, kNewLine);
  if (Text != nullptr) (void)out->OutputString(out, Text);
  (void)out->OutputString(out, kNewLine);
}
