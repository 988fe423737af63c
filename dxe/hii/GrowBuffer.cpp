/*
 * Pool-backed byte buffers that grow by allocating a larger block and copying the bytes in use;
 * callers address contents by offset.
 */
#include "dxe/hii/GrowBuffer.h"

#include "dxe/core/Pool.h"

namespace {

UINTN AlignUp(UINTN value, UINTN alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

EFI_STATUS GrowBy(GrowBuffer* buffer, UINTN extra, UINTN step) {
  // Used never exceeds Capacity, so the subtraction cannot wrap.
  if (extra <= buffer->Capacity - buffer->Used) return EFI_SUCCESS;
  // Grows by the larger of step and half the capacity. Capacity 4096 with step 128 grows by 2048
  // to 6144; if 10000 bytes were needed, the capacity becomes AlignUp(10000, 128) = 10112.
  UINTN grow = step > buffer->Capacity / 2 ? step : buffer->Capacity / 2;
  UINTN need = buffer->Used + extra;
  UINTN capacity = buffer->Capacity + grow;
  if (capacity < need) capacity = AlignUp(need, step);
  // Only the bytes in use are carried over; every append writes (or
  // clears) the bytes it takes.
  auto* data = static_cast<UINT8*>(AllocPool(capacity));
  // On failure the old Data, Used and Capacity are left untouched.
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;
  if (buffer->Data != nullptr) {
    __builtin_memcpy(data, buffer->Data, buffer->Used);
    FreeAndClear(&buffer->Data);
  }
  buffer->Data = data;
  buffer->Capacity = capacity;
  return EFI_SUCCESS;
}

void FreeGrowBuffer(GrowBuffer* buffer) {
  FreeAndClear(&buffer->Data);
  *buffer = GrowBuffer{};
}

EFI_STATUS Append(GrowBuffer* buffer, const VOID* bytes, UINTN count, UINTN step) {
  EFI_STATUS status = GrowBy(buffer, count, step);
  if (EFI_ERROR(status)) return status;
  __builtin_memcpy(buffer->Data + buffer->Used, bytes, count);
  buffer->Used += count;
  return EFI_SUCCESS;
}
