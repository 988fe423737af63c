/*
 * Finds the setup data image in this driver's own firmware file and parses it into SetupImage. It
 * opens the loaded image, then the firmware volume on its device, and takes the file name GUID
 * from its file path. Freeform GUID-subtype sections are read one instance at a time until one
 * starts with kSetupDataSectionGuid; the image follows that GUID. SetupImage owns the section
 * buffer until ReleaseSetupDataImage frees it and resets the state.
 */
#include "dxe/core/DevicePathWalk.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/SubsystemServices.h"
#include "dxe/hii/SetupDataImage.h"
#include "uefi/protocol/FirmwareVolume2.h"
#include "uefi/protocol/LoadedImage.h"

SetupDataState SetupImage;

namespace {

// The name GUID of the firmware file in the loaded image's file path: the
// GUID that follows the 4-byte header of the firmware-file node.
const EFI_GUID* OwnFileName(const EFI_LOADED_IMAGE_PROTOCOL* image) {
  const EFI_DEVICE_PATH_PROTOCOL* node = FindDevicePathNode(image->FilePath, kMaxDevicePathSize, MEDIA_DEVICE_PATH,
                                                            MEDIA_PIWG_FW_FILE_DP, 4 + sizeof(EFI_GUID));
  if (node == nullptr) return nullptr;
  return reinterpret_cast<const EFI_GUID*>(reinterpret_cast<const UINT8*>(node) + 4);
}

bool StartsWithSubtype(const VOID* section, UINTN size) {
  return section != nullptr && size >= sizeof(EFI_GUID) &&
         __builtin_memcmp(section, &kSetupDataSectionGuid, sizeof(EFI_GUID)) == 0;
}

}  // namespace

[[nodiscard]] EFI_STATUS LoadSetupDataImage() {
  ScopedProtocol<EFI_LOADED_IMAGE_PROTOCOL> image(Driver.ImageHandle);
  if (!image) return image.Status();
  ScopedProtocol<EFI_FIRMWARE_VOLUME2_PROTOCOL> volume(image->DeviceHandle);
  if (!volume) return volume.Status();
  const EFI_GUID* file = OwnFileName(image.get());
  if (file == nullptr) return EFI_NOT_FOUND;

  // The loop ends only by returning; once the instances run out, ReadSection's error is returned.
  for (UINTN instance = 0;; ++instance) {
    PoolPtr<VOID> section;
    UINTN size = 0;
    UINT32 authentication = 0;
    EFI_STATUS status = volume->ReadSection(volume.get(), file, EFI_SECTION_FREEFORM_SUBTYPE_GUID, instance,
                                            section.outVoid(), &size, &authentication);
    if (EFI_ERROR(status)) return status;
    // A section of another subtype is freed by its PoolPtr when this iteration ends.
    if (!StartsWithSubtype(section.get(), size)) continue;
    // Ownership moves to SetupImage, so tables parsed from the image keep pointing into live
    // memory.
    SetupImage.Section = section.release();
    SetupImage.Image = static_cast<UINT8*>(SetupImage.Section) + sizeof(EFI_GUID);
    status = ParseSetupDataImage(SetupImage.Image, size - sizeof(EFI_GUID), &SetupImage.Tables);
    // A failed parse frees the buffer and clears the state, leaving no half-filled tables.
    if (EFI_ERROR(status)) ReleaseSetupDataImage();
    return status;
  }
}

void ReleaseSetupDataImage() {
  FreeAndClear(&SetupImage.Section);
  SetupImage = SetupDataState{};
}
