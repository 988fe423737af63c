#include "dxe/core/DriverEntry.h"

#include "dxe/core/ConsoleWatch.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Status.h"
#include "dxe/core/SubsystemServices.h"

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

// Frees what the entry allocated when it fails after the allocations.
[[nodiscard]] EFI_STATUS FailEntry(EFI_STATUS status) {
  ReleaseSetupDataImage();
  FreeAndClear(&PostScreen.ProgressBar);
  ReleaseScreenBuffers();
  return ReleaseUiState(status);
}

[[nodiscard]] EFI_STATUS InstallProtocols() {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      bs->InstallMultipleProtocolInterfaces(&handle, &kPostScreenProtocolGuid, &PostScreenProtocol, nullptr);
  if (EFI_ERROR(status)) return status;
  Driver.PostScreenHandle = handle;
  RemoveForeignFormBrowser();
  IgnoreStatus(bs->InstallProtocolInterface(&Driver.PostScreenHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID,
                                            EFI_NATIVE_INTERFACE, &FormBrowser2),
               "the POST screen and boot flow work without it; other drivers then find no form browser");
  return EFI_SUCCESS;
}

void UninstallProtocols() {
  IgnoreStatus(Driver.BootServices->UninstallProtocolInterface(Driver.PostScreenHandle, &kPostScreenProtocolGuid,
                                                               &PostScreenProtocol),
               "the entry fails with the status that led here");
  RemoveForeignFormBrowser();
  Driver.PostScreenHandle = nullptr;
}

}  // namespace

void RemoveForeignFormBrowser() {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  UINTN size = 0;
  if (bs->LocateHandle(ByProtocol, &EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return;
  PoolPtr<EFI_HANDLE> handles(static_cast<EFI_HANDLE*>(AllocPool(size)));
  if (!handles) return;
  EFI_FORM_BROWSER2_PROTOCOL* browser = nullptr;
  if (!EFI_ERROR(bs->LocateHandle(ByProtocol, &EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &size, handles.get())) &&
      !EFI_ERROR(LocateProtocol(&browser)))
    IgnoreStatus(bs->UninstallProtocolInterface(handles[0], &EFI_FORM_BROWSER2_PROTOCOL_GUID, browser),
                 "a browser that cannot be removed stays; the driver's own is installed beside it");
}

[[nodiscard]] EFI_STATUS ReleaseUiState(EFI_STATUS Status) {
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
  if (EFI_ERROR(status)) return status;

  // Every screen routine checks for the images; without them nothing is
  // drawn into the text screen, and the entry goes on.
  IgnoreStatus(ScreenInit(), "screen routines do nothing without the images");

  status = LoadSetupDataImage();
  if (EFI_ERROR(status)) return FailEntry(status);

  // Without the record the progress-bar operations answer EFI_NOT_READY.
  PostScreen.ProgressBar = static_cast<ProgressBarRecord*>(AllocZeroPool(sizeof(ProgressBarRecord)));

  status = LoadValueCache();
  if (EFI_ERROR(status)) return FailEntry(status);

  RunHook(DriverInitHook);
  Driver.BootPhase = 0;

  status = InstallProtocols();
  if (EFI_ERROR(status)) return FailEntry(status);

  status = ArmConsoleWatches();
  if (EFI_ERROR(status)) {
    DisarmConsoleWatches();
    UninstallProtocols();
    return FailEntry(status);
  }
  return EFI_SUCCESS;
}
