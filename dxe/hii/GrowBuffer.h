// A pool buffer that grows in steps. Records in it are addressed by offset
// from its base, which stays valid across growth while pointers do not.
#pragma once

#include "uefi/Base.h"

struct GrowBuffer {
  UINT8* Data;
  UINTN Used;
  UINTN Capacity;
};

// Makes room for Extra more bytes, growing by at least Step (and by at least
// half the capacity, so that filling a buffer costs time in proportion to
// its size). Bytes beyond Used are not cleared: every append writes the
// bytes it takes. EFI_OUT_OF_RESOURCES leaves the buffer as it was.
[[nodiscard]] EFI_STATUS GrowBy(GrowBuffer* Buffer, UINTN Extra, UINTN Step);
// Appends Count bytes.
[[nodiscard]] EFI_STATUS Append(GrowBuffer* Buffer, const VOID* Bytes, UINTN Count, UINTN Step);
void FreeGrowBuffer(GrowBuffer* Buffer);
