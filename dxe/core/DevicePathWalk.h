// Bounded walking of device paths. Paths in load options and variables are
// outside data: every node must be at least a header long and lie inside the
// bytes the caller knows about, or the path is treated as malformed.
#pragma once

#include "support/ByteReader.h"
#include "uefi/DevicePath.h"

// Upper bound used for paths handed over by other firmware components, whose
// size is not known in advance (their end node stops the walk first).
inline constexpr UINTN kMaxDevicePathSize = 0x10000;

inline bool IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return (Node->Type & 0x7F) == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// The one walker of device paths: Path node by node, each node's length
// checked against what is left of MaxSize, Visit(node) called with a reader
// over the node's bytes (header included) for every node before the
// end-of-path node (end-of-instance nodes included), until Visit returns
// true. Returns the size of the path up to and including its end node; 0
// when Visit stopped the walk, a node is shorter than its header or runs
// past MaxSize, or no end node comes within MaxSize bytes.
template <typename Visitor>
UINTN WalkDevicePath(const VOID* Path, UINTN MaxSize, Visitor Visit) {
  const auto* bytes = static_cast<const UINT8*>(Path);
  if (bytes == nullptr) return 0;
  UINTN offset = 0;
  while (MaxSize - offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    UINTN length = DevicePathNodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > MaxSize - offset) return 0;
    if (IsEndOfPath(node)) return offset + length;
    if (Visit(ByteReader(bytes + offset, length))) return 0;
    offset += length;
  }
  return 0;
}

// Bytes of Path up to and including its end-of-path node (type 0x7F,
// subtype 0xFF), by the walk above; 0 for a malformed path.
UINTN DevicePathSize(const VOID* Path, UINTN MaxSize);

// The first node of the first instance of Path with Type and SubType and at
// least MinLength bytes, or null (also for a malformed path: the walk checks
// every node as DevicePathSize does).
const EFI_DEVICE_PATH_PROTOCOL* FindDevicePathNode(const VOID* Path, UINTN MaxSize, UINT8 Type, UINT8 SubType,
                                                   UINTN MinLength);

// The node after Node (no checks: use on paths DevicePathSize accepted).
inline const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) +
                                                           DevicePathNodeLength(Node));
}

// True when the first node of the Size bytes at Path is a BBS node (type 5
// with the high bit masked off, subtype 1) of at least a header's length.
bool IsBbsDevicePath(const VOID* Path, UINTN Size);
