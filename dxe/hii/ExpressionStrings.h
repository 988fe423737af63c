// Strings of expressions: a STRING value is a token of the form set's own
// package, so reading one asks the HII string protocol, and a string an
// expression computes is added to that package unless a recent one of the
// same text can be given again or an old one rewritten.
#pragma once

#include "uefi/Base.h"
#include "uefi/hii/Packages.h"
#include "uefi/protocol/UnicodeCollation.h"

// The text of Token in the form set Handle (current language, with the
// usual fallbacks); a pool copy the caller frees, or null when missing.
CHAR16* ExpressionString(UINT64 Handle, EFI_STRING_ID Token);

// A token of the package list Handle that reads Text (in every language of
// the list): one this driver added recently with that text, else a new one,
// else (when the driver already keeps its most strings) an older token of
// this list that no value of the current evaluation can hold, rewritten.
[[nodiscard]] EFI_STATUS NewExpressionString(UINT64 Handle, const CHAR16* Text, EFI_STRING_ID* Token);
// Starts a new top-level evaluation: tokens given out before it may be
// rewritten from now on.
void BeginExpressionStrings();

// The Unicode collation protocol, located once; null when there is none.
EFI_UNICODE_COLLATION_PROTOCOL* ExpressionCollation();
// Forgets the collation protocol and the strings added so far.
void ResetExpressionCollation();

// Length in characters of a NUL-terminated text.
UINTN TextLength(const CHAR16* Text);
