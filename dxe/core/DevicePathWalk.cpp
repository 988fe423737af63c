#include "dxe/core/DevicePathWalk.h"

namespace {

// Walks the first instance of Path node by node, each checked against what
// is left of MaxSize, until Visit returns true (the walk then ends with that
// node) or the end node passed. Returns the node Visit stopped at, or null;
// *End receives the size up to and including the end node (0 when the path
// is malformed or Visit stopped the walk).
template <typename Visitor>
const EFI_DEVICE_PATH_PROTOCOL* WalkDevicePath(const VOID* Path, UINTN MaxSize, UINTN* End, Visitor Visit) {
  *End = 0;
  const auto* bytes = static_cast<const UINT8*>(Path);
  if (bytes == nullptr) return nullptr;
  UINTN offset = 0;
  while (MaxSize - offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    UINTN length = DevicePathNodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > MaxSize - offset) return nullptr;
    if (IsEndOfPath(node)) {
      *End = offset + length;
      return nullptr;
    }
    if (Visit(node, length)) return node;
    offset += length;
  }
  return nullptr;
}

}  // namespace

UINTN DevicePathSize(const VOID* Path, UINTN MaxSize) {
  UINTN end = 0;
  WalkDevicePath(Path, MaxSize, &end, [](const EFI_DEVICE_PATH_PROTOCOL*, UINTN) { return false; });
  return end;
}

const EFI_DEVICE_PATH_PROTOCOL* FindDevicePathNode(const VOID* Path, UINTN MaxSize, UINT8 Type, UINT8 SubType,
                                                   UINTN MinLength) {
  UINTN end = 0;
  return WalkDevicePath(Path, MaxSize, &end, [=](const EFI_DEVICE_PATH_PROTOCOL* node, UINTN length) {
    return node->Type == Type && node->SubType == SubType && length >= MinLength;
  });
}

bool IsBbsDevicePath(const VOID* Path, UINTN Size) {
  const auto* node = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path);
  if (node == nullptr || Size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
  UINTN length = DevicePathNodeLength(node);
  if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > Size) return false;
  return (node->Type & 0x7F) == BBS_DEVICE_PATH && node->SubType == BBS_BBS_DP;
}
