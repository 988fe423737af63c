// Files of the firmware volumes that the POST screen shows (logo, banner).
#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "uefi/pi/FirmwareFile.h"
#include "uefi/protocol/FirmwareVolume2.h"

// Asks every firmware-volume handle in turn for the file's raw section and stops at the first
// volume that has it. *Buffer comes in null, so ReadSection allocates it under the PI rules, and
// on success the caller owns it.
[[nodiscard]] EFI_STATUS ReadFirmwareFile(const EFI_GUID* FileGuid, VOID** Buffer, UINTN* Size) {
  if (FileGuid == nullptr || Buffer == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  *Size = 0;
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &count, &handles)))
    return EFI_NOT_FOUND;
  // Stays EFI_NOT_FOUND when no volume yields the file, including when no handle's protocol can be
  // opened.
  EFI_STATUS result = EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; ++i) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, reinterpret_cast<VOID**>(&fv))) ||
        fv == nullptr)
      continue;
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    EFI_STATUS status = fv->ReadSection(fv, FileGuid, EFI_SECTION_RAW, 0, &buffer, &size, &authentication);
    if (!EFI_ERROR(status)) {
      *Buffer = buffer;
      *Size = size;
      result = EFI_SUCCESS;
      break;
    }
    // This status ends the search at once and is returned, with *Buffer still null and *Size 0.
    if (status == EFI_BUFFER_TOO_SMALL) {
      result = status;
      break;
    }
  }
  // The handle array is freed on every path after a successful locate; the section buffer is not.
  FreeAndClear(&handles);
  return result;
}
