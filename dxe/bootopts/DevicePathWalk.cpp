/*
 * Measures raw device paths node by node within a byte limit, and tests whether a path starts with
 * a BBS node.
 */
#include "dxe/bootopts/DevicePathWalk.h"

// Returns the bytes up to and including the end node. It returns 0 for a null path, for a node
// shorter than its header or running past MaxSize, and when there is no end node within MaxSize.
UINTN DevicePathSize(const VOID* Path, UINTN MaxSize) {
  const auto* bytes = static_cast<const UINT8*>(Path);
  if (bytes == nullptr) return 0;
  UINTN offset = 0;
  // Each length added to offset was first checked against MaxSize - offset, so this subtraction
  // cannot wrap.
  while (MaxSize - offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    UINTN length = DevicePathNodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > MaxSize - offset) return 0;
    offset += length;
    if (IsEndOfPath(node)) return offset;
  }
  return 0;
}

bool IsBbsDevicePath(const VOID* Path, UINTN Size) {
  const auto* node = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path);
  if (node == nullptr || Size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
  UINTN length = DevicePathNodeLength(node);
  if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > Size) return false;
  // The type's high bit is masked off before the comparison.
  return (node->Type & 0x7F) == BBS_DEVICE_PATH && node->SubType == BBS_BBS_DP;
}
