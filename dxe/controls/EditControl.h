// The typing base of numeric, string and password controls: a prompt, a
// bracketed value area, a text buffer with a backup taken when editing
// starts (restored by Escape or when the focus moves away).
#pragma once

#include "dxe/controls/ControlCommon.h"
#include "dxe/ui/ControlRegistry.h"

struct EditControl : Control {
  CHAR16* Text;    // Capacity + 1 characters, owned
  CHAR16* Backup;  // the text before editing started, owned
  UINT16 ValueColumn;
  UINT16 Capacity;      // characters
  UINT16 VisibleWidth;  // Capacity, at most Width - ValueColumn - 2
  CHAR16 Mask;          // "*" for passwords, else 0
  UINT8 Editing;
};

// Allocates the text and backup buffers for Capacity characters (wiping and
// freeing any previous ones) and sets the value column and visible width.
[[nodiscard]] EFI_STATUS SetEditCapacity(EditControl* Self, UINT16 Capacity);
// Replaces the text (cut to the capacity).
void SetEditText(EditControl* Self, const CHAR16* Text);
UINTN EditTextLength(const EditControl* Self);

// Puts the text from before editing back, ends editing and redraws
// (Escape).
void CancelEdit(EditControl* Self);

// The edit base's entries for derived classes.
EFI_STATUS EFIAPI EditDraw(Object* Obj);
EFI_STATUS EFIAPI EditHandleAction(Object* Obj, Action* Input);
// Whether typed characters are accepted (numeric controls).
EFI_STATUS EditHandleKey(EditControl* Self, UINT8 Code, const Action* Input, bool AcceptCharacters);

extern constinit ControlClass EditControlClass;

void InstallEditTextModeEntries();
