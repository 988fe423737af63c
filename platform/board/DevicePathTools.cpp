/*
 * Builds and checks UEFI device paths, with every walk bounded by a byte size through
 * DevicePathSize. The other functions call it first to reject a malformed or overlong path.
 * AppendNode copies a path without its end node into a new pool buffer, then adds the node and a
 * fresh end node. SingleNodePath and AppendFileName are built on it; AppendFileName makes a
 * temporary file-path node and frees it after the copy. The returned buffers come from
 * AllocatePool and belong to the caller.
 */
#include "platform/board/DevicePathTools.h"

#include "platform/board/BoardText.h"

namespace board {

// Adds node lengths until an end-entire node and includes that node: a 20-byte file node plus the
// end gives 24, while maxSize 22 gives 0. A node shorter than 4 bytes is rejected, so each step
// moves forward. An end-instance node is stepped over like any other node.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN maxSize) {
  if (!path) return 0;
  UINTN offset = 0;
  const auto* base = reinterpret_cast<const UINT8*>(path);
  for (;;) {
    if (maxSize - offset < sizeof(EFI_DEVICE_PATH_PROTOCOL) || offset > maxSize) return 0;
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(base + offset);
    UINT16 length = DevicePathNodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > maxSize - offset) return 0;
    offset += length;
    if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return offset;
  }
}

static void SetEnd(UINT8* at) {
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(at);
  end->Type = END_DEVICE_PATH_TYPE;
  end->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(end, sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

// Bound used by AppendNode, whose caller gives no size for the path.
static constexpr UINTN kMaxPath = 0x10000;

EFI_DEVICE_PATH_PROTOCOL* AppendNode(EFI_BOOT_SERVICES* bs, const EFI_DEVICE_PATH_PROTOCOL* path,
                                     const EFI_DEVICE_PATH_PROTOCOL* node) {
  // head is the byte count of path before its end node; a null path gives 0.
  UINTN head = 0;
  if (path) {
    UINTN size = DevicePathSize(path, kMaxPath);
    if (size == 0) return nullptr;
    head = size - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  }
  UINTN nodeLength = DevicePathNodeLength(node);
  UINT8* buffer = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, head + nodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL),
                                 reinterpret_cast<void**>(&buffer))))
    return nullptr;
  bs->CopyMem(buffer, path, head);
  bs->CopyMem(buffer + head, node, nodeLength);
  SetEnd(buffer + head + nodeLength);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(buffer);
}

EFI_DEVICE_PATH_PROTOCOL* SingleNodePath(EFI_BOOT_SERVICES* bs, const EFI_DEVICE_PATH_PROTOCOL* node) {
  return AppendNode(bs, nullptr, node);
}

EFI_DEVICE_PATH_PROTOCOL* AppendFileName(EFI_BOOT_SERVICES* bs, const EFI_DEVICE_PATH_PROTOCOL* path,
                                         const CHAR16* fileName) {
  // chars includes the terminator: "a.efi" gives 6 chars, so the node is 4 + 12 = 16 bytes. A node
  // longer than 0xFFFF cannot fit the 16-bit length field.
  UINTN chars = StrLen(fileName) + 1;
  UINTN length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + chars * sizeof(CHAR16);
  if (length > 0xffff) return nullptr;
  UINT8* node = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, length, reinterpret_cast<void**>(&node)))) return nullptr;
  auto* header = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node);
  header->Type = MEDIA_DEVICE_PATH;
  header->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(header, UINT16(length));
  bs->CopyMem(node + sizeof(EFI_DEVICE_PATH_PROTOCOL), fileName, chars * sizeof(CHAR16));
  EFI_DEVICE_PATH_PROTOCOL* result = AppendNode(bs, path, header);
  bs->FreePool(node);
  return result;
}

bool IsPathPrefix(const EFI_DEVICE_PATH_PROTOCOL* prefix, UINTN prefixSize, const EFI_DEVICE_PATH_PROTOCOL* path,
                  UINTN pathSize) {
  UINTN a = DevicePathSize(prefix, prefixSize);
  UINTN b = DevicePathSize(path, pathSize);
  if (a == 0 || b == 0) return false;
  // body is the prefix without its end node. With one 20-byte node, a is 24 and body is 20, and
  // the path must hold at least 20 bytes before its own end.
  UINTN body = a - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  if (body > b - sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
  const auto* x = reinterpret_cast<const UINT8*>(prefix);
  const auto* y = reinterpret_cast<const UINT8*>(path);
  // Every node starts with its length, so equal bytes end on a node
  // boundary of `path` too.
  for (UINTN i = 0; i < body; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

const FILEPATH_DEVICE_PATH* FindFileNode(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN pathSize) {
  // After this check, the NextNode walk below stays inside pathSize. It stops at the first end
  // node of any subtype. The length check requires at least one CHAR16 after the header.
  UINTN size = DevicePathSize(path, pathSize);
  if (size == 0) return nullptr;
  for (const auto* node = path; !IsEndNode(node); node = NextNode(node)) {
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP &&
        DevicePathNodeLength(node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(CHAR16))
      return reinterpret_cast<const FILEPATH_DEVICE_PATH*>(node);
  }
  return nullptr;
}

}  // namespace board
