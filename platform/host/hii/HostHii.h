// The host platform's HII: database, string, font, image and
// configuration-routing protocols over real package bytes.
//
// It behaves as firmware does towards its callers: package lists are copied
// and validated when they arrive, handles that are not in the database are
// refused, buffers that are too small are reported with the size needed, and
// everything the UEFI interfaces say the callee allocates (returned strings,
// images, font information) comes from the boot-services pool for the caller
// to free with FreePool.
//
//   HostHii hii(bootServices);
//   hii.InstallOn(bootServices, &handle);   // the five protocols on one handle
//   hii.Database()->NewPackageList(hii.Database(), list, driverHandle, &hiiHandle);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uefi/Base.h"
#include "uefi/BootServices.h"
#include "uefi/RuntimeServices.h"
#include "uefi/hii/Packages.h"
#include "uefi/protocol/HiiConfigRouting.h"
#include "uefi/protocol/HiiDatabase.h"
#include "uefi/protocol/HiiFont.h"
#include "uefi/protocol/HiiImage.h"
#include "uefi/protocol/HiiString.h"

namespace hosthii {

class HiiState;

class HostHii {
 public:
  // bootServices supplies AllocatePool/FreePool for what the protocols hand
  // out, HandleProtocol to find EFI_HII_CONFIG_ACCESS_PROTOCOL and
  // EFI_DEVICE_PATH_PROTOCOL on driver handles, and (when present)
  // LocateDevicePath for configuration routing to handles without forms.
  explicit HostHii(EFI_BOOT_SERVICES* bootServices);
  ~HostHii();
  HostHii(const HostHii&) = delete;
  HostHii& operator=(const HostHii&) = delete;

  // The variable services configuration routing uses for storages that are
  // EFI variables (they are read and written by routing itself).
  void SetRuntimeServices(EFI_RUNTIME_SERVICES* runtimeServices);

  // Called when a caller breaks a rule real firmware relies on (a change of
  // the database from inside a package notification); returns the status the
  // call fails with. By default the call fails with the given status.
  void SetViolationHandler(std::function<EFI_STATUS(EFI_STATUS, const std::string&)> handler);

  EFI_HII_DATABASE_PROTOCOL* Database();
  EFI_HII_STRING_PROTOCOL* String();
  EFI_HII_FONT_PROTOCOL* Font();
  EFI_HII_CONFIG_ROUTING_PROTOCOL* ConfigRouting();
  EFI_HII_IMAGE_PROTOCOL* Image();

  // Installs the five protocols on *handle (a new handle when *handle is null).
  EFI_STATUS InstallOn(EFI_BOOT_SERVICES* bootServices, EFI_HANDLE* handle);
  // Removes what InstallOn installed.
  EFI_STATUS UninstallFrom(EFI_BOOT_SERVICES* bootServices, EFI_HANDLE handle);

  // Registers every package list of an image as ExportPackageLists writes it
  // (one or more EFI_HII_PACKAGE_LIST_HEADER + packages, back to back). A list
  // that carries a device path package gets a new driver handle with that
  // device path, as it had in the firmware it was exported from (which holds
  // the same list once per device); the others get driverHandle. Stops at the first list that is
  // malformed or refused and returns its status; lists registered before it
  // stay registered. handles (optional) receives the new HII handles.
  EFI_STATUS ImportPackageLists(const void* data, size_t size, EFI_HANDLE driverHandle,
                                std::vector<EFI_HII_HANDLE>* handles);
  // The same for a file; EFI_NOT_FOUND when it cannot be read.
  EFI_STATUS ImportPackageListsFile(const std::string& path, EFI_HANDLE driverHandle,
                                    std::vector<EFI_HII_HANDLE>* handles);

  // Number of package lists in the database.
  size_t PackageListCount() const;

 private:
  std::unique_ptr<HiiState> state_;
  // Handles made for imported lists, with the device paths they carry.
  std::vector<std::pair<EFI_HANDLE, std::unique_ptr<std::vector<UINT8>>>> importedDevices_;
};

}  // namespace hosthii
