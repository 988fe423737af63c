// The popups controls open, behind one narrow function each so that a
// platform (or a host test) can stand in for them.
#pragma once

#include "uefi/Base.h"

// Lets the user choose one of Count texts in a list popup titled Title,
// starting on Current: EFI_SUCCESS with *Chosen, EFI_ABORTED on Escape,
// another error when no popup could be shown.
using ChooseFromListFunction = EFI_STATUS (*)(const CHAR16* Title, const CHAR16* const* Texts, UINT32 Count,
                                              UINT32 Current, UINT32* Chosen);
extern ChooseFromListFunction ChooseFromList;

// Moves entry At of the caller's list one place up (Up) or down; TRUE when
// it moved.
using ListMoveFunction = BOOLEAN (*)(VOID* Context, UINT32 At, BOOLEAN Up);

// As ChooseFromList, for a list whose order the user edits: while the popup
// is open "+" and "-" move the highlighted entry through Move, and the
// highlight follows the entry.
using ReorderInListFunction = EFI_STATUS (*)(const CHAR16* Title, const CHAR16* const* Texts, UINT32 Count,
                                             UINT32 Current, ListMoveFunction Move, VOID* Context, UINT32* Chosen);
extern ReorderInListFunction ReorderInList;

// Lets the user type a text of at most MaxLength characters in an edit
// popup titled Prompt, starting from Initial (null = empty); Secret masks
// it. EFI_SUCCESS with *Text a new pool string (a secret one must be wiped
// before it is freed), EFI_ABORTED on Escape, another error when no popup
// could be shown.
using ReadTextFunction = EFI_STATUS (*)(const CHAR16* Prompt, UINT16 MaxLength, BOOLEAN Secret, const CHAR16* Initial,
                                        CHAR16** Text);
extern ReadTextFunction ReadTextInPopup;

// A message box with an OK button.
using ShowNoticeFunction = void (*)(const CHAR16* Message);
extern ShowNoticeFunction ShowNotice;

// Zeroes the string Text up to its end (secrets) and frees it.
void WipeAndFreeText(CHAR16** Text);
