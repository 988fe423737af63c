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

// Frees what the entry allocated and registered when it fails after the
// allocations: the image is unloaded, nothing of it may stay behind.
[[nodiscard]] EFI_STATUS FailEntry(EFI_STATUS status) {
  ReleaseSetupDataImage();
  FreeAndClear(&PostScreen.ProgressBar);
  ReleaseScreenState();
  UnregisterOwnPackageList();
  UninstallPostKeyService();
  return ReleaseUiState(status);
}

[[nodiscard]] EFI_STATUS InstallProtocols(RemovedFormBrowser* foreign) {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      bs->InstallMultipleProtocolInterfaces(&handle, &kPostScreenProtocolGuid, &PostScreenProtocol, nullptr);
  if (EFI_ERROR(status)) return status;
  Driver.PostScreenHandle = handle;
  RemoveForeignFormBrowser(foreign);
  IgnoreStatus(bs->InstallProtocolInterface(&Driver.PostScreenHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID,
                                            EFI_NATIVE_INTERFACE, &FormBrowser2),
               "the POST screen and boot flow work without it; other drivers then find no form browser");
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
  IgnoreStatus(bs->UninstallProtocolInterface(Driver.PostScreenHandle, &kPostScreenProtocolGuid, &PostScreenProtocol),
               "fails only when the protocol is not there");
  IgnoreStatus(bs->UninstallProtocolInterface(Driver.PostScreenHandle, &EFI_FORM_BROWSER2_PROTOCOL_GUID, &FormBrowser2),
               "fails only when the protocol is not there");
  Driver.PostScreenHandle = nullptr;
  if (foreign.Interface == nullptr) return;
  EFI_HANDLE handle = HandleExists(foreign.Handle) ? foreign.Handle : nullptr;
  IgnoreStatus(
      bs->InstallProtocolInterface(&handle, &EFI_FORM_BROWSER2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, foreign.Interface),
      "best effort: nothing else can be done");
}

}  // namespace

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
  // A browser that cannot be removed stays; the driver's own is installed
  // beside it.
  if (!EFI_ERROR(bs->UninstallProtocolInterface(handles[0], &EFI_FORM_BROWSER2_PROTOCOL_GUID, browser)) &&
      Removed != nullptr)
    *Removed = RemovedFormBrowser{.Handle = handles[0], .Interface = browser};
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
  // A copy of the driver runs already (the platform loaded the image once
  // more, say from a volume that its dispatcher picks up as well): the POST
  // screen, the form browser and the driver's registered texts are that
  // copy's. A second one would take the form browser over without its
  // texts, since the package list can be registered only once.
  VOID* running = nullptr;
  if (SystemTable != nullptr && SystemTable->BootServices != nullptr &&
      !EFI_ERROR(SystemTable->BootServices->LocateProtocol(&kPostScreenProtocolGuid, nullptr, &running)))
    return EFI_ALREADY_STARTED;
  CaptureServices(ImageHandle, SystemTable);
  RegisterOwnPackageList();

  EFI_STATUS status = LocateHiiProtocols();
  if (EFI_ERROR(status)) {
    UnregisterOwnPackageList();
    return status;
  }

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
