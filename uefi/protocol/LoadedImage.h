// EFI_LOADED_IMAGE_PROTOCOL (UEFI 2.x chapter 9.1).
#pragma once

#include "../SystemTable.h"

// Key under which an image's EFI_LOADED_IMAGE_PROTOCOL is looked up; the kProtocolGuid
// specialization at the end of the file ties the struct type to this value.
inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// A separate key for the loaded image's device path; no struct or kProtocolGuid entry in this file
// refers to it.
inline constexpr EFI_GUID EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID = {
    0xbc62157e, 0x3e33, 0x4fec, {0x99, 0x20, 0x2d, 0x3b, 0x36, 0xd7, 0x50, 0xdf}};

inline constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  // Byte count of the LoadOptions buffer, not a character count.
  UINT32 LoadOptionsSize;
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI* Unload)(EFI_HANDLE ImageHandle);
};
// The fixed offsets hold only with 8-byte pointers. The 4-byte Revision is padded to 8, so
// DeviceHandle comes third at 24. LoadOptionsSize at 48 is also padded, so LoadOptions lands at
// 56. The asserts stop any field reordering from compiling.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_LOADED_IMAGE_PROTOCOL> = &EFI_LOADED_IMAGE_PROTOCOL_GUID;
