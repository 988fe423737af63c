// EFI_HII_DATABASE_PROTOCOL (UEFI 2.x chapter 34.8 "Database Protocol"): the
// registry of package lists, package notifications and keyboard layouts.
#pragma once

#include "uefi/Base.h"
#include "uefi/hii/Packages.h"

inline constexpr EFI_GUID EFI_HII_DATABASE_PROTOCOL_GUID = {
    0xef9fc172, 0xa1b2, 0x4693, {0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42}};

// Notification kinds; RegisterPackageNotify takes exactly one of them.
using EFI_HII_DATABASE_NOTIFY_TYPE = UINTN;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_NEW_PACK = 0x00000001;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_REMOVE_PACK = 0x00000002;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_EXPORT_PACK = 0x00000004;
inline constexpr EFI_HII_DATABASE_NOTIFY_TYPE EFI_HII_DATABASE_NOTIFY_ADD_PACK = 0x00000008;

// Called once per matching package. PackageGuid is set only for GUID
// packages. NEW_PACK and ADD_PACK are sent after the package is in the
// database, REMOVE_PACK before it leaves.
using EFI_HII_DATABASE_NOTIFY = EFI_STATUS(EFIAPI*)(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                                    const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

struct EFI_HII_DATABASE_PROTOCOL {
  // Copies PackageList into the database; Handle receives the new list's handle.
  EFI_STATUS(EFIAPI* NewPackageList)
  (const EFI_HII_DATABASE_PROTOCOL* This, const EFI_HII_PACKAGE_LIST_HEADER* PackageList, EFI_HANDLE DriverHandle,
   EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle);
  // Packages of the types present in PackageList replace those of the list.
  EFI_STATUS(EFIAPI* UpdatePackageList)
  (const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER* PackageList);
  // HandleBufferLength is in bytes; EFI_BUFFER_TOO_SMALL reports the size needed.
  EFI_STATUS(EFIAPI* ListPackageLists)
  (const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType, const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
   EFI_HII_HANDLE* Handle);
  // Handle null exports every package list, one after another.
  EFI_STATUS(EFIAPI* ExportPackageLists)
  (const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN* BufferSize,
   EFI_HII_PACKAGE_LIST_HEADER* Buffer);
  EFI_STATUS(EFIAPI* RegisterPackageNotify)
  (const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType, const EFI_GUID* PackageGuid,
   EFI_HII_DATABASE_NOTIFY PackageNotifyFn, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE* NotifyHandle);
  EFI_STATUS(EFIAPI* UnregisterPackageNotify)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HANDLE NotificationHandle);
  // KeyGuidBufferLength is in bytes.
  EFI_STATUS(EFIAPI* FindKeyboardLayouts)
  (const EFI_HII_DATABASE_PROTOCOL* This, UINT16* KeyGuidBufferLength, EFI_GUID* KeyGuidBuffer);
  // KeyGuid null returns the current layout.
  EFI_STATUS(EFIAPI* GetKeyboardLayout)
  (const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid, UINT16* KeyboardLayoutLength,
   EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout);
  EFI_STATUS(EFIAPI* SetKeyboardLayout)(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid);
  // The driver handle given to NewPackageList (null when none was given).
  EFI_STATUS(EFIAPI* GetPackageListHandle)
  (const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE PackageListHandle, EFI_HANDLE* DriverHandle);
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 11 * sizeof(void*));
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists) == 4 * sizeof(void*));
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle) == 10 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_HII_DATABASE_PROTOCOL> = &EFI_HII_DATABASE_PROTOCOL_GUID;
