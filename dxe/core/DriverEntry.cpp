#include "dxe/core/DriverEntry.h"

#include "dxe/core/ConsoleWatch.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/PendingOperations.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/ui/ScreenBuffer.h"
#include "uefi/protocol/FirmwareVolume2.h"
#include "uefi/protocol/LoadedImage.h"

namespace {

void CaptureServices(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  if (Driver.SystemTable == nullptr) {
    Driver.ImageHandle = imageHandle;
    Driver.SystemTable = systemTable;
    Driver.BootServices = systemTable->BootServices;
    Driver.RuntimeServices = systemTable->RuntimeServices;
  }
  Driver.HobList = nullptr;
  for (UINTN i = 0; i < systemTable->NumberOfTableEntries; ++i) {
    if (systemTable->ConfigurationTable[i].VendorGuid == EFI_HOB_LIST_GUID) {
      Driver.HobList = systemTable->ConfigurationTable[i].VendorTable;
      break;
    }
  }
}

// The name GUID of the firmware file in the loaded image's file path: the
// GUID that follows the 4-byte header of the firmware-file node.
const EFI_GUID* OwnFileName(const EFI_LOADED_IMAGE_PROTOCOL* image) {
  auto* node = reinterpret_cast<const UINT8*>(image->FilePath);
  if (node == nullptr) return nullptr;
  for (UINTN guard = 0; guard < 64; ++guard) {
    UINTN length = UINTN(node[2]) | UINTN(node[3]) << 8;
    if (node[0] == END_DEVICE_PATH_TYPE || length < 4) return nullptr;
    if (node[0] == MEDIA_DEVICE_PATH && node[1] == MEDIA_PIWG_FW_FILE_DP && length >= 20)
      return reinterpret_cast<const EFI_GUID*>(node + 4);
    node += length;
  }
  return nullptr;
}

bool StartsWithSubtype(const VOID* section, UINTN size) {
  return section != nullptr && size >= sizeof(EFI_GUID) &&
         __builtin_memcmp(section, &kSetupDataSectionGuid, sizeof(EFI_GUID)) == 0;
}

void ReleaseSetupDataImage() {
  FreeAndClear(&Driver.SetupDataSection);
  Driver.SetupDataImage = nullptr;
  Driver.SetupData = SetupDataTables{};
}

// Frees what the entry allocated and registered when it fails after the
// allocations: the image is unloaded, nothing of it may stay behind.
EFI_STATUS FailEntry(EFI_STATUS status) {
  ReleaseUiState(status);
  ReleaseSetupDataImage();
  FreeAndClear(&PostScreen.ProgressBar);
  ReleaseScreenState();
  UnregisterOwnPackageList();
  return status;
}

[[nodiscard]] EFI_STATUS InstallProtocols(RemovedFormBrowser* foreign) {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      bs->InstallMultipleProtocolInterfaces(&handle, &kPostScreenProtocolGuid, &PostScreenProtocol, nullptr);
  if (EFI_ERROR(status)) return status;
  Driver.PostScreenHandle = handle;
  RemoveForeignFormBrowser(foreign);
  // Without it the POST screen still works; setup for other drivers does not.
  (void)bs->InstallProtocolInterface(&Driver.PostScreenHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                     &FormBrowser2);
  return EFI_SUCCESS;
}

bool HandleExists(EFI_HANDLE handle) {
  UINTN count = 0;
  PoolPtr<EFI_HANDLE> handles;
  if (EFI_ERROR(Driver.BootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, handles.out())))
    return false;
  for (UINTN i = 0; i < count; ++i)
    if (handles[i] == handle) return true;
  return false;
}

// Takes both protocols away again and gives back the form browser the
// driver replaced (on its old handle while that still exists), so that a
// failed driver leaves the platform as it found it.
void UninstallProtocols(const RemovedFormBrowser& foreign) {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  // Failures leave nothing to do: the protocol is not there.
  (void)bs->UninstallProtocolInterface(Driver.PostScreenHandle, &kPostScreenProtocolGuid, &PostScreenProtocol);
  (void)bs->UninstallProtocolInterface(Driver.PostScreenHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID, &FormBrowser2);
  Driver.PostScreenHandle = nullptr;
  if (foreign.Interface == nullptr) return;
  EFI_HANDLE handle = HandleExists(foreign.Handle) ? foreign.Handle : nullptr;
  (void)bs->InstallProtocolInterface(&handle, &EFI_FORM_BROWSER2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                     foreign.Interface);  // best effort: nothing else can be done
}

}  // namespace

EFI_STATUS LoadSetupDataImage() {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
  EFI_STATUS status =
      bs->HandleProtocol(Driver.ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&image));
  if (EFI_ERROR(status)) return status;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = nullptr;
  status =
      bs->HandleProtocol(image->DeviceHandle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, reinterpret_cast<VOID**>(&volume));
  if (EFI_ERROR(status)) return status;
  const EFI_GUID* file = OwnFileName(image);
  if (file == nullptr) return EFI_NOT_FOUND;

  for (UINTN instance = 0;; ++instance) {
    VOID* section = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    status = volume->ReadSection(volume, file, EFI_SECTION_FREEFORM_SUBTYPE_GUID, instance, &section, &size,
                                 &authentication);
    if (EFI_ERROR(status)) return status;
    if (!StartsWithSubtype(section, size)) {
      FreeAndClear(&section);
      continue;
    }
    Driver.SetupDataSection = section;
    Driver.SetupDataImage = static_cast<UINT8*>(section) + sizeof(EFI_GUID);
    status = ParseSetupDataImage(Driver.SetupDataImage, size - sizeof(EFI_GUID), &Driver.SetupData);
    if (EFI_ERROR(status)) ReleaseSetupDataImage();
    return status;
  }
}

void RemoveForeignFormBrowser(RemovedFormBrowser* Removed) {
  if (Removed != nullptr) *Removed = RemovedFormBrowser{.Handle = nullptr, .Interface = nullptr};
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  UINTN size = 0;
  if (bs->LocateHandle(ByProtocol, &EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return;
  PoolPtr<EFI_HANDLE> handles(static_cast<EFI_HANDLE*>(AllocPool(size)));
  if (!handles) return;
  EFI_FORM_BROWSER2_PROTOCOL* browser = nullptr;
  if (EFI_ERROR(bs->LocateHandle(ByProtocol, &EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &size, handles.get())) ||
      EFI_ERROR(LocateProtocol(&browser)))
    return;
  if (!EFI_ERROR(bs->UninstallProtocolInterface(handles[0], &EFI_FORM_BROWSER2_PROTOCOL_GUID, browser)) &&
      Removed != nullptr)
    *Removed = RemovedFormBrowser{.Handle = handles[0], .Interface = browser};
}

EFI_STATUS ReleaseUiState(EFI_STATUS Status) {
  ReleaseValueCache();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable != nullptr ? Driver.SystemTable->ConOut : nullptr;
  if (out != nullptr) {
    out->Reset(out, FALSE);
    out->ClearScreen(out);
    out->EnableCursor(out, TRUE);
  }
  return Status;
}

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureServices(ImageHandle, SystemTable);
  RegisterOwnPackageList();

  EFI_STATUS status = LocateHiiProtocols();
  if (EFI_ERROR(status)) {
    UnregisterOwnPackageList();
    return status;
  }

  // Without the images the screen stays blank; the driver still serves.
  (void)ScreenInit();

  status = LoadSetupDataImage();
  if (EFI_ERROR(status)) return FailEntry(status);

  PostScreen.ProgressBar = static_cast<ProgressBarRecord*>(AllocZeroPool(sizeof(ProgressBarRecord)));

  status = LoadValueCache();
  if (EFI_ERROR(status)) return FailEntry(status);

  RunHook(DriverInitHook);
  Driver.BootPhase = 0;

  RemovedFormBrowser foreign = {};
  status = InstallProtocols(&foreign);
  if (EFI_ERROR(status)) return FailEntry(status);

  status = ArmConsoleWatches();
  if (EFI_ERROR(status)) {
    DisarmConsoleWatches();
    UninstallProtocols(foreign);
    return FailEntry(status);
  }
  return EFI_SUCCESS;
}
