// Memo: a block of wrapped text (subtitles, the fixed text areas of a page,
// the body of a message box). It never takes the focus.
#pragma once

#include "dxe/ui/Control.h"

struct MemoClassRecord : ControlClass {
  // 11: 0 centre, 1 left, 2 right; larger values are EFI_INVALID_PARAMETER.
  EFI_STATUS(EFIAPI* SetAlignment)(Control* Self, UINT8 Alignment);
};

struct Memo : Control {
  CHAR16* BlankLine;  // Width spaces
  UINT8 Alignment;    // default left
  UINT32 ScrollOffset;
  UINT32 LinesShown;
  UINT32 RefreshCountdown;
  // The text shown: set by SetMemoText, else the record's prompt string
  // (fetched when drawn). Owned.
  CHAR16* Text;
};

// The memo's class record.
extern constinit MemoClassRecord MemoClass;

// Replaces the memo's text with a copy of Text (null: back to the prompt).
[[nodiscard]] EFI_STATUS SetMemoText(Memo* Self, const CHAR16* Text);
// Rows Text needs at Width columns.
UINT16 MemoLineCount(Memo* Self, UINT16 Width);

// The memo's text-mode draw and action entries (see TextModeEntries.h).
void InstallMemoTextModeEntries();
