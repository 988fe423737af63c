/*
 * Loads the driver file named by a GUID from the board volume and starts it. It first calls
 * LoadImage on the file's FvFile device path. When that fails or fromBuffer is set, it reads the
 * file's PE32 section through the volume's FV2 and passes that buffer to LoadImage with the same
 * path. ImageLeadsToFile then logs whether the loaded image's DeviceHandle and FilePath point back
 * at the volume and file. StartImage's status goes to *startStatus, while the return value reports
 * only whether loading worked.
 */
#include "platform/board/app/DriverLoader.h"

#include "platform/board/BoardText.h"
#include "platform/board/DebugLog.h"
#include "platform/board/DevicePathTools.h"
#include "uefi/protocol/FirmwareVolume2.h"
#include "uefi/protocol/LoadedImage.h"

namespace board {
namespace {

// Does the loaded image lead back to its file: DeviceHandle the volume's
// handle, FilePath a FvFile(name) node followed by the end?
bool ImageLeadsToFile(EFI_SYSTEM_TABLE* st, EFI_HANDLE driver, const BoardVolume& volume, const EFI_GUID& name) {
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  if (EFI_ERROR(
          st->BootServices->HandleProtocol(driver, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded))))
    return false;
  bool deviceOk = loaded->DeviceHandle == volume.handle;
  bool fileOk = false;
  const EFI_DEVICE_PATH_PROTOCOL* path = loaded->FilePath;
  // The FilePath must be exactly one FvFile node plus the 4-byte end node; a longer path, such as
  // one with the volume's prefix before the node, fails this size test.
  if (path && DevicePathSize(path, 0x10000) == sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + 4 &&
      path->Type == MEDIA_DEVICE_PATH && path->SubType == MEDIA_PIWG_FW_FILE_DP) {
    fileOk = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(path)->FvFileName == name;
  }
  Log("board: driver image DeviceHandle %a the board volume, FilePath %a FvFile(%g)\n", deviceOk ? "is" : "is NOT",
      fileOk ? "is" : "is NOT", &name);
  return deviceOk && fileOk;
}

}  // namespace

EFI_STATUS LoadDriverFromVolume(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, const BoardVolume& volume, const EFI_GUID& name,
                                bool fromBuffer, EFI_STATUS* startStatus) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  *startStatus = EFI_NOT_STARTED;
  EFI_DEVICE_PATH_PROTOCOL* filePath = FirmwareFilePath(st, volume, name);
  if (!filePath) return EFI_OUT_OF_RESOURCES;

  EFI_HANDLE driver = nullptr;
  // With fromBuffer the status starts as EFI_NOT_STARTED, which EFI_ERROR counts as a failure, so
  // the buffer branch runs.
  EFI_STATUS status = fromBuffer ? EFI_NOT_STARTED : bs->LoadImage(FALSE, image, filePath, nullptr, 0, &driver);
  if (!EFI_ERROR(status)) {
    Log("board: driver loaded by firmware-file device path FvFile(%g)\n", &name);
  } else {
    Log("board: driver not loaded by firmware-file path (%r): loading its PE32 section from a buffer\n", status);
    const EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
    status = bs->HandleProtocol(volume.handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                reinterpret_cast<void**>(const_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL**>(&fv)));
    void* pe = nullptr;
    UINTN peSize = 0;
    UINT32 authentication = 0;
    if (!EFI_ERROR(status)) status = fv->ReadSection(fv, &name, EFI_SECTION_PE32, 0, &pe, &peSize, &authentication);
    if (!EFI_ERROR(status)) {
      status = bs->LoadImage(FALSE, image, filePath, pe, peSize, &driver);
      // LoadImage has already taken the image from the section buffer, so the buffer is freed
      // right away whether or not loading succeeded.
      bs->FreePool(pe);
    }
    if (EFI_ERROR(status)) {
      PrintAndLog(st, "board: the driver cannot be loaded: %r\n", status);
      // The device path is freed on this failure exit as well as on the success path below.
      bs->FreePool(filePath);
      return status;
    }
    Log("board: driver loaded from its PE32 section with path FvFile(%g)\n", &name);
  }
  bs->FreePool(filePath);
  ImageLeadsToFile(st, driver, volume, name);
  *startStatus = bs->StartImage(driver, nullptr, nullptr);
  // A driver that failed to start leaves the screen to the board.
  if (EFI_ERROR(*startStatus))
    PrintAndLog(st, "board: driver started: %r\n", *startStatus);
  else
    Log("board: driver started: %r\n", *startStatus);
  // A start failure does not change this result; callers must check *startStatus for it.
  return EFI_SUCCESS;
}

}  // namespace board
