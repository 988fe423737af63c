/*
 * Reads the board's firmware-volume file from the ESP into pool and wraps it in a pool-allocated
 * FirmwareVolume2Buffer. It builds a MemMap/FvVol device path over the file's bytes and installs
 * FV2 and that path on a new handle. On each failure the allocations made so far are freed. On
 * success the bytes, wrapper and path stay allocated, and the handle, path, bytes and size go to
 * the caller's BoardVolume. FirmwareFilePath then extends that stored path with an FvFile node.
 */
#include "platform/board/app/BoardVolume.h"

#include "platform/board/BoardIds.h"
#include "platform/board/DevicePathTools.h"
#include "platform/board/EspFile.h"
#include "support/fv/FirmwareVolume2Buffer.h"

namespace board {

namespace {
// 64u << 20 is 64 MiB, the largest file ReadEspFile is asked to read.
constexpr UINTN kMaxVolumeSize = 64u << 20;
}

EFI_STATUS InstallBoardVolume(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, BoardVolume* volume) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  void* bytes = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadEspFile(st, image, kBoardVolumePath, kMaxVolumeSize, &bytes, &size);
  if (EFI_ERROR(status)) return status;

  FirmwareVolume2Buffer* fv = nullptr;
  status = bs->AllocatePool(EfiBootServicesData, sizeof(*fv), reinterpret_cast<void**>(&fv));
  if (EFI_ERROR(status)) {
    bs->FreePool(bytes);
    return status;
  }
  // Zeroed before Init because AllocatePool leaves pool contents undefined.
  bs->SetMem(fv, sizeof(*fv), 0);
  status = fv->Init(bs, bytes, size);
  if (EFI_ERROR(status)) {
    bs->FreePool(fv);
    bs->FreePool(bytes);
    return status;
  }

  // MemMap(BootServicesData, start, end) / FvVol(volume name) / End.
  MEMMAP_DEVICE_PATH memmap{};
  memmap.Header.Type = HARDWARE_DEVICE_PATH;
  memmap.Header.SubType = HW_MEMMAP_DP;
  SetDevicePathNodeLength(&memmap.Header, sizeof(memmap));
  memmap.MemoryType = EfiBootServicesData;
  memmap.StartingAddress = reinterpret_cast<UINTN>(bytes);
  // The end address is inclusive: a 4096-byte file at 0x1000 spans 0x1000 to 0x1FFF.
  memmap.EndingAddress = reinterpret_cast<UINTN>(bytes) + size - 1;
  MEDIA_FW_VOL_DEVICE_PATH fvNode{};
  fvNode.Header.Type = MEDIA_DEVICE_PATH;
  fvNode.Header.SubType = MEDIA_PIWG_FW_VOL_DP;
  SetDevicePathNodeLength(&fvNode.Header, sizeof(fvNode));
  const EFI_GUID* name = fv->reader.VolumeName();
  // When the reader yields no volume name, the board's own GUID names the volume instead.
  fvNode.FvName = name ? *name : kBoardVolumeGuid;
  EFI_DEVICE_PATH_PROTOCOL* first = SingleNodePath(bs, &memmap.Header);
  EFI_DEVICE_PATH_PROTOCOL* path = first ? AppendNode(bs, first, &fvNode.Header) : nullptr;
  // AppendNode builds a separate path, so the one-node path is freed whether or not appending
  // succeeded.
  if (first) bs->FreePool(first);
  if (!path) {
    bs->FreePool(fv);
    bs->FreePool(bytes);
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_HANDLE handle = nullptr;
  status = bs->InstallMultipleProtocolInterfaces(&handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv->protocol,
                                                 &EFI_DEVICE_PATH_PROTOCOL_GUID, path, nullptr);
  if (EFI_ERROR(status)) {
    bs->FreePool(path);
    bs->FreePool(fv);
    bs->FreePool(bytes);
    return status;
  }
  volume->handle = handle;
  volume->devicePath = path;
  volume->bytes = bytes;
  volume->size = size;
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL* FirmwareFilePath(EFI_SYSTEM_TABLE* st, const BoardVolume& volume, const EFI_GUID& name) {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node{};
  node.Header.Type = MEDIA_DEVICE_PATH;
  node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&node.Header, sizeof(node));
  node.FvFileName = name;
  return AppendNode(st->BootServices, volume.devicePath, &node.Header);
}

}  // namespace board
