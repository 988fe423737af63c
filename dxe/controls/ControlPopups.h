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
