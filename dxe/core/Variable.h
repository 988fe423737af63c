// Reading UEFI variables into pool buffers.
#pragma once

#include "uefi/Base.h"

// The variable's contents in a new buffer of *Size + 1 zeroed bytes, or null
// when it is missing, empty or cannot be read. *Attributes (when given) is
// passed in and receives the variable's attributes. The caller frees.
VOID* ReadVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size);

// Reads into the caller's *Buffer of *Size bytes; when that is too small the
// buffer is freed and replaced by one of the size the variable needs
// (EFI_OUT_OF_RESOURCES when that allocation fails).
[[nodiscard]] EFI_STATUS ReadVariableInto(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size,
                                          VOID** Buffer);
