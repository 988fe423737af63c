// Device-path helpers for the board and the demo loader. Paths read from
// variables are outside data: every walk is bounded by the size the caller
// knows, and a node shorter than its header ends it as malformed.
#pragma once

#include "uefi/SystemTable.h"

namespace board {

// Size of a whole path including its end node, or 0 when the path runs past
// maxSize or holds a node shorter than 4 bytes.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN maxSize);

inline const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(node) +
                                                           DevicePathNodeLength(node));
}
inline bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == END_DEVICE_PATH_TYPE;
}

// A new pool path: `path` without its end node, then `node` (a single node),
// then an end node. Null when out of memory or `path` is malformed.
EFI_DEVICE_PATH_PROTOCOL* AppendNode(EFI_BOOT_SERVICES* bs, const EFI_DEVICE_PATH_PROTOCOL* path,
                                     const EFI_DEVICE_PATH_PROTOCOL* node);
// A new pool path: `path` followed by a MEDIA_FILEPATH_DP node for fileName.
EFI_DEVICE_PATH_PROTOCOL* AppendFileName(EFI_BOOT_SERVICES* bs, const EFI_DEVICE_PATH_PROTOCOL* path,
                                         const CHAR16* fileName);
// A single-node path (node + end) in pool.
EFI_DEVICE_PATH_PROTOCOL* SingleNodePath(EFI_BOOT_SERVICES* bs, const EFI_DEVICE_PATH_PROTOCOL* node);

// True when the nodes of `prefix` before its end equal the first nodes of
// `path`. Both sizes bound the walks; a malformed path is never a prefix.
bool IsPathPrefix(const EFI_DEVICE_PATH_PROTOCOL* prefix, UINTN prefixSize, const EFI_DEVICE_PATH_PROTOCOL* path,
                  UINTN pathSize);
// The first MEDIA_FILEPATH_DP node of a path, or null.
const FILEPATH_DEVICE_PATH* FindFileNode(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN pathSize);

}  // namespace board
