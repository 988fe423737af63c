// How controls reach the setup value cache: one read and one commit, so the
// cache's interface can change behind them.
#pragma once

#include "dxe/ui/Control.h"

// Width bytes at Offset of variable Index's current value into Out (zeroed
// first; bytes past the end of the store read as 0).
[[nodiscard]] EFI_STATUS ReadCachedValue(UINT32 Index, UINT32 Offset, UINT32 Width, VOID* Out);

// Writes Width bytes of Value at Offset of variable Index's current value
// (growing the entry), for questions that store without a callback message
// (dates and times).
[[nodiscard]] EFI_STATUS WriteCachedValue(UINT32 Index, UINT32 Offset, UINT32 Width, const VOID* Value);

// The storage offset of the control's question (0 for a name/value store).
UINT32 ControlStorageOffset(const Control* Self);

// Fills the control's set-value (type 2) or set-string (type 7) message with
// variable, offset, width and Value and calls the control's callback.
EFI_STATUS CommitValue(Control* Self, UINT32 Offset, UINT32 Width, VOID* Value);
