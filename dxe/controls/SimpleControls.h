// The non-editing entries of a setup page: links to sub-pages (REF),
// selectable labels, two-column texts (TEXT) and action entries (ACTION).
#pragma once

#include "dxe/controls/ControlCommon.h"
#include "dxe/ui/ControlRegistry.h"

struct SubmenuControl : Control {
  UINT16 Help;
  UINT16 ValueColumn;
  UINT32 RefreshCountdown;
};

// Labels and action entries share their layout.
struct LabelControl : Control {
  UINT16 Help;
  UINT32 RefreshCountdown;  // action entries
};

struct TextControl : Control {
  UINT16 Help;
  UINT16 ValueColumn;
  UINT32 RefreshCountdown;
  CHAR16* First;   // owned
  CHAR16* Second;  // owned
};

// Replaces the text control's first and/or second text with a copy (null
// keeps it); Draw fills them from the statement.
[[nodiscard]] EFI_STATUS SetTexts(Control* Self, const CHAR16* First, const CHAR16* Second);

void InstallSubmenuTextModeEntries();

// The label's entries, shared by action entries.
EFI_STATUS EFIAPI LabelInitialize(Object* Obj, const VOID* Data);
EFI_STATUS EFIAPI LabelDraw(Object* Obj);
void InstallTextControlTextModeEntries();
