/*
 * Reads UEFI variables through the runtime GetVariable service into pool buffers. ReadVariable
 * first asks for the size with a null buffer, then reads into a new zeroed buffer one byte larger.
 * ReadVariableInto tries the caller's buffer first and replaces it only when it is too small.
 */
#include "dxe/core/Variable.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"

VOID* ReadVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size) {
  UINTN size = 0;
  EFI_STATUS status = Driver.RuntimeServices->GetVariable(Name, Guid, Attributes, &size, nullptr);
  // Cleared before every early return, so a null result always leaves *Size at 0.
  if (Size != nullptr) *Size = 0;
  // Any other status, success included, gives null rather than a buffer.
  if (status != EFI_BUFFER_TOO_SMALL) return nullptr;
  VOID* buffer = AllocZeroPool(size + 1);
  if (buffer == nullptr) return nullptr;
  status = Driver.RuntimeServices->GetVariable(Name, Guid, Attributes, &size, buffer);
  if (EFI_ERROR(status)) {
    FreeAndClear(&buffer);
    return nullptr;
  }
  if (Size != nullptr) *Size = size;
  return buffer;
}

[[nodiscard]] EFI_STATUS ReadVariableInto(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* Size,
                                          VOID** Buffer) {
  EFI_STATUS status = Driver.RuntimeServices->GetVariable(Name, Guid, Attributes, Size, *Buffer);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  // GetVariable has put the needed size in *Size; the old buffer is freed before one of that size
  // is allocated.
  FreeAndClear(Buffer);
  *Buffer = AllocZeroPool(*Size);
  // *Buffer is null here, so the caller has nothing left to free.
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  return Driver.RuntimeServices->GetVariable(Name, Guid, Attributes, Size, *Buffer);
}
