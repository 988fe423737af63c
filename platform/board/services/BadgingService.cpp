/*
 * Serves the board's badge through the OEM badging protocol. InstallBadging stores the boot
 * services and installs a static protocol whose only function, GetImage, reads the badge on every
 * call by searching the firmware volumes for the badge file's raw section. Only instance 1 exists:
 * a BMP placed at the bottom right corner, a fixed margin in from both edges. InstallBadging must
 * run before GetImage is called, because ReadBadge reaches the boot services only through the
 * pointer it stores.
 */
#include "platform/board/services/BadgingService.h"

#include "uefi/pi/FirmwareFile.h"
#include "uefi/protocol/FirmwareVolume2.h"

namespace board {

namespace {

// Distance of the badge from the screen's right and bottom edges, pixels.
constexpr UINTN kBadgeMargin = 24;

EFI_BOOT_SERVICES* gBadgingBootServices;

// The badge file's raw section from the first volume that has it.
EFI_STATUS ReadBadge(UINT8** data, UINTN* size) {
  EFI_BOOT_SERVICES* bs = gBadgingBootServices;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &count, &handles)))
    return EFI_NOT_FOUND;
  EFI_STATUS status = EFI_NOT_FOUND;
  // The loop ends at the first volume whose ReadSection succeeds, so an earlier volume's copy wins
  // over any later one.
  for (UINTN i = 0; i < count && status != EFI_SUCCESS; ++i) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, reinterpret_cast<VOID**>(&fv))))
      continue;
    VOID* buffer = nullptr;
    UINT32 authentication = 0;
    if (!EFI_ERROR(fv->ReadSection(fv, &kBadgeFileGuid, EFI_SECTION_RAW, 0, &buffer, size, &authentication))) {
      *data = static_cast<UINT8*>(buffer);
      status = EFI_SUCCESS;
    }
  }
  bs->FreePool(handles);
  return status;
}

EFI_STATUS EFIAPI GetImage(EFI_OEM_BADGING_PROTOCOL*, UINT32* Instance, EFI_BADGING_FORMAT* Format, UINT8** ImageData,
                           UINTN* ImageSize, EFI_BADGING_DISPLAY_ATTRIBUTE* Attribute, UINTN* CoordinateX,
                           UINTN* CoordinateY) {
  if (Instance == nullptr || Format == nullptr || ImageData == nullptr || ImageSize == nullptr ||
      Attribute == nullptr || CoordinateX == nullptr || CoordinateY == nullptr)
    return EFI_INVALID_PARAMETER;
  // There is only one badge, so every other instance number, 0 included, reports that no image
  // exists.
  if (*Instance != 1) return EFI_NOT_FOUND;
  EFI_STATUS status = ReadBadge(ImageData, ImageSize);
  if (EFI_ERROR(status)) return status;
  *Format = EfiBadgingFormatBMP;
  *Attribute = EfiBadgingDisplayAttributeRightBottom;
  *CoordinateX = kBadgeMargin;
  *CoordinateY = kBadgeMargin;
  return EFI_SUCCESS;
}

EFI_OEM_BADGING_PROTOCOL gBadging = {GetImage};

}  // namespace

EFI_STATUS InstallBadging(EFI_SYSTEM_TABLE* st, EFI_HANDLE* handle) {
  gBadgingBootServices = st->BootServices;
  *handle = nullptr;
  return st->BootServices->InstallProtocolInterface(handle, &EFI_OEM_BADGING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                    &gBadging);
}

}  // namespace board
