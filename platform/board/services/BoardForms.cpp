#include "platform/board/services/BoardForms.h"

#include "uefi/DevicePath.h"
#include "uefi/protocol/HiiDatabase.h"

namespace board {
namespace {

struct FormsDevicePath {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
} __attribute__((packed));

// The handle's device path: a vendor node named by the form set GUID. It
// lives as long as the handle, so it is not on the stack.
constinit FormsDevicePath gFormsPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, kBoardFormSetGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

}  // namespace

EFI_STATUS PublishBoardForms(EFI_SYSTEM_TABLE* st, PublishedForms* published) {
  *published = PublishedForms{};
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_HII_DATABASE_PROTOCOL* database = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&database));
  if (EFI_ERROR(status)) return status;

  EFI_HANDLE handle = nullptr;
  status = bs->InstallProtocolInterface(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gFormsPath);
  if (EFI_ERROR(status)) return status;
  EFI_HII_HANDLE hii = nullptr;
  status = database->NewPackageList(
      database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(kBoardFormsPackageList), handle, &hii);
  if (EFI_ERROR(status)) {
    (void)bs->UninstallProtocolInterface(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &gFormsPath);  // back to before
    return status;
  }
  published->driverHandle = handle;
  published->hiiHandle = hii;

  // What a browser will find: the package lists that carry forms.
  UINTN size = 0;
  if (database->ListPackageLists(database, EFI_HII_PACKAGE_FORMS, nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL)
    published->formPackageLists = size / sizeof(EFI_HII_HANDLE);
  return EFI_SUCCESS;
}

}  // namespace board
