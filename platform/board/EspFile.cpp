/*
 * Reads a whole file from the volume an image was loaded from: LoadedImage gives the device, its
 * Simple File System gives the root, and the file's information record gives its size and kind. On
 * success the caller owns the pool buffer; on any failure *data stays null and *size 0, and a file
 * that was opened is still closed.
 */
#include "platform/board/EspFile.h"

#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleFileSystem.h"

namespace board {

EFI_STATUS ReadEspFile(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, const CHAR16* path, UINTN maxSize, void** data,
                       UINTN* size) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  *data = nullptr;
  *size = 0;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  EFI_STATUS status = bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded));
  if (EFI_ERROR(status)) return status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs = nullptr;
  status =
      bs->HandleProtocol(loaded->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<void**>(&fs));
  if (EFI_ERROR(status)) return status;
  EFI_FILE_PROTOCOL* root = nullptr;
  status = fs->OpenVolume(fs, &root);
  if (EFI_ERROR(status)) return status;
  EFI_FILE_PROTOCOL* file = nullptr;
  status = root->Open(root, &file, path, EFI_FILE_MODE_READ, 0);
  // The root is closed whether Open succeeded or not; the opened file is used on its own
  // afterwards.
  root->Close(root);
  if (EFI_ERROR(status)) return status;

  // The size from the file's information record.
  UINT8 infoBuffer[SIZE_OF_EFI_FILE_INFO + 512];
  UINTN infoSize = sizeof(infoBuffer);
  status = file->GetInfo(file, &EFI_FILE_INFO_ID, &infoSize, infoBuffer);
  UINT64 fileSize = 0;
  if (!EFI_ERROR(status)) {
    EFI_FILE_INFO info;
    // The byte buffer need not be aligned for EFI_FILE_INFO, so only its fixed part is copied out;
    // the file name is not needed.
    bs->CopyMem(&info, infoBuffer, SIZE_OF_EFI_FILE_INFO);
    fileSize = info.FileSize;
    if (info.Attribute & EFI_FILE_DIRECTORY) status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(status) && fileSize > maxSize) status = EFI_BAD_BUFFER_SIZE;
  void* buffer = nullptr;
  // An empty file still gets a 1-byte buffer, so success returns non-null data with *size 0.
  if (!EFI_ERROR(status)) status = bs->AllocatePool(EfiBootServicesData, fileSize ? UINTN(fileSize) : 1, &buffer);
  if (!EFI_ERROR(status)) {
    UINTN got = UINTN(fileSize);
    status = file->Read(file, &got, buffer);
    if (!EFI_ERROR(status) && got != fileSize) status = EFI_END_OF_FILE;
    if (EFI_ERROR(status)) {
      bs->FreePool(buffer);
    } else {
      *data = buffer;
      *size = got;
    }
  }
  file->Close(file);
  return status;
}

}  // namespace board
