// Launching a boot option: ReadyToBoot, the pre-boot callbacks, the hooks and
// notifications around the hand-over, and either a legacy boot through the
// legacy BIOS or LoadImage/StartImage with fallbacks for short-form hard-drive
// paths, USB class and WWID paths and removable media.
#pragma once

#include "dxe/bootopts/BootOptions.h"
#include "uefi/protocol/LegacyBios.h"

// The removable-media loader of this architecture.
inline constexpr CHAR16 RemovableLoaderPath[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

// Protocols the launcher uses by GUID.
inline constexpr EFI_GUID kDriveSecurityProtocolGuid = {
    0xf4f63529, 0x281e, 0x4040, {0xa3, 0x13, 0xc1, 0xd6, 0x76, 0x63, 0x84, 0xbe}};
inline constexpr EFI_GUID kPlatformBootProtocolGuid = {
    0x3496a19a, 0x2e99, 0x41ba, {0x83, 0x3e, 0x0f, 0xde, 0x2e, 0xbf, 0x2a, 0x55}};
inline constexpr EFI_GUID kScreenCleanupProtocolGuid = {
    0x47c7b223, 0xc42a, 0x11d2, {0x8e, 0x57, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Status codes of a launch.
inline constexpr UINT32 kLaunchProgressCode = 0x03051001;
inline constexpr UINT32 kLoadFailedCode = 0x03051002;
inline constexpr UINT32 kStartFailedCode = 0x03051003;

// The drive-security protocol: only FreezeLock (position 4) is called here.
struct DriveSecurityProtocol {
  VOID* Operations0To3[4];
  EFI_STATUS(EFIAPI* FreezeLock)(DriveSecurityProtocol* This);
};
template <>
inline constexpr const EFI_GUID* kProtocolGuid<DriveSecurityProtocol> = &kDriveSecurityProtocolGuid;

// The platform protocol that takes over a boot in the single-option flow.
struct PlatformBootProtocol {
  EFI_STATUS(EFIAPI* Boot)();
};
template <>
inline constexpr const EFI_GUID* kProtocolGuid<PlatformBootProtocol> = &kPlatformBootProtocolGuid;

struct LaunchState {
  EFI_LEGACY_BIOS_PROTOCOL* LegacyBios;
  EFI_HANDLE LastStartedImage;
  EFI_EVENT ScreenCleanupEvent;
  VOID* ScreenCleanupRegistration;
};
extern LaunchState Launcher;

void ResetLaunchState();

// The callbacks a launch runs before the image (every drive's security state
// frozen), for drivers that hand the machine over themselves.
void RunPreBootCallbacksNow();

// Boots option Number: BootCurrent is set for the launch and deleted after
// it; legacy priorities are prepared from the option (or from RestOfOrder).
// EFI_NOT_FOUND when there is no such option.
[[nodiscard]] EFI_STATUS BootOptionByNumber(UINT16 Number, const UINT16* RestOfOrder, UINTN RestCount);

[[nodiscard]] EFI_STATUS LaunchOption(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const VOID* OptionalData,
                                      UINTN OptionalDataSize, BOOLEAN ReportErrors);

// Path on every file system in handle order, until one starts.
[[nodiscard]] EFI_STATUS LaunchFromAnyFileSystem(const CHAR16* Path);
// The firmware file FileGuid from every firmware volume, until one starts.
[[nodiscard]] EFI_STATUS LaunchFirmwareApplication(const EFI_GUID* FileGuid);

// Resets the BBS priorities and numbers the devices of the option's group
// (or of every active BBS option of RestOfOrder).
void PrepareLegacyPriorities(const BootOptionRecord* Record, const UINT16* RestOfOrder, UINTN RestCount);

// A short-form path (a hard-drive node first) completed with the path of the
// partition whose signature it names: a new path the caller frees, or null.
EFI_DEVICE_PATH_PROTOCOL* ExpandShortHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL* Path);

// For a USB class or WWID path: the handle of a file system on a matching
// device that holds the removable-media loader, or null.
EFI_HANDLE FindUsbFileSystem(const EFI_DEVICE_PATH_PROTOCOL* Path);
