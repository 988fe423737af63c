#include "dxe/core/DriverEntry.h"

#include "dxe/core/ConsoleWatch.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PostScreenProtocol.h"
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
EFI_STATUS FailEntry(EFI_STATUS status) {
  ReleaseUiState(status);
  ReleaseSetupDataImage();
  FreeAndClear(&PostScreen.ProgressBar);
  ReleaseScreenBuffers();
  return status;
}

EFI_STATUS InstallProtocols() {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      bs->InstallMultipleProtocolInterfaces(&handle, &kPostScreenProtocolGuid, &PostScreenProtocol, nullptr);
  if (EFI_ERROR(status)) return status;
  Driver.PostScreenHandle = handle;
  RemoveForeignFormBrowser();
  bs->InstallProtocolInterface(&Driver.PostScreenHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                               &FormBrowser2);
  return EFI_SUCCESS;
}

void UninstallProtocols() {
  Driver.BootServices->UninstallProtocolInterface(Driver.PostScreenHandle, &kPostScreenProtocolGuid,
                                                  &PostScreenProtocol);
  RemoveForeignFormBrowser();
  Driver.PostScreenHandle = nullptr;
}

}  // namespace

void RemoveForeignFormBrowser() {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  UINTN size = 0;
  if (bs->LocateHandle(ByProtocol, &EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return;
  auto* handles = static_cast<EFI_HANDLE*>(AllocPool(size));
  if (handles == nullptr) return;
  VOID* browser = nullptr;
  if (!EFI_ERROR(bs->LocateHandle(ByProtocol, &EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &size, handles)) &&
      !EFI_ERROR(bs->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &browser)))
    bs->UninstallProtocolInterface(handles[0], &EFI_FORM_BROWSER2_PROTOCOL_GUID, browser);
  FreeAndClear(&handles);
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
  if (EFI_ERROR(status)) return status;

  ScreenInit();

  status = LoadSetupDataImage();
  if (EFI_ERROR(status)) return FailEntry(status);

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
