/*
 * Builds the path size, the node search and the BBS test on the bounded walker. The search stops
 * the walk early and keeps its match, even though the walk then returns 0.
 */
#include "dxe/core/DevicePathWalk.h"

UINTN DevicePathSize(const VOID* Path, UINTN MaxSize) {
  // A visitor that never stops leaves the walk's result as either the full path size or 0.
  return WalkDevicePath(Path, MaxSize, [](const ByteReader&) { return false; });
}

const EFI_DEVICE_PATH_PROTOCOL* FindDevicePathNode(const VOID* Path, UINTN MaxSize, UINT8 Type, UINT8 SubType,
                                                   UINTN MinLength) {
  const EFI_DEVICE_PATH_PROTOCOL* found = nullptr;
  WalkDevicePath(Path, MaxSize, [&](const ByteReader& node) {
    const auto* header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(node.Rest().data());
    if (header->Type != Type || header->SubType != SubType || node.Size() < MinLength) return false;
    found = header;
    return true;
  });
  return found;
}

bool IsBbsDevicePath(const VOID* Path, UINTN Size) {
  const auto* node = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path);
  if (node == nullptr || Size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
  // Only the first node is checked, and its length must fit inside Size.
  UINTN length = DevicePathNodeLength(node);
  if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > Size) return false;
  return (node->Type & 0x7F) == BBS_DEVICE_PATH && node->SubType == BBS_BBS_DP;
}
