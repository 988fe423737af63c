/*
 * Starts boot options: it validates a device path, signals ready-to-boot and freezes drive
 * security, then hands the boot to a platform protocol, boots a BBS path through the legacy BIOS,
 * or loads and starts an EFI image. Loading first tries the path, then retries once after a driver
 * repair, then falls back to the removable-media loader on the file system the path leads to,
 * including USB devices matched by class or by vendor, product and serial number. A short path
 * that begins with a hard-drive node is expanded by matching partition data against each
 * logical-partition block device. Launcher carries state across calls: the cached legacy BIOS
 * protocol, the last started image and the screen-cleanup event with its notify registration.
 * BootOptionByNumber brackets a launch by setting and then deleting BootCurrent, and by setting
 * legacy priorities first.
 */
#include "dxe/bootopts/Launch.h"

#include "dxe/bootflow/PostScreen.h"
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/bootopts/OptionRecords.h"
#include "dxe/core/BootFlowCode.h"
#include "dxe/core/DevicePathWalk.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Status.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/PortIo.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/controls/DriveSecurity.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/health/DriverHealth.h"
#include "dxe/secureboot/SecureBoot.h"
#include "dxe/ui/PostArea.h"
#include "dxe/ui/ScreenBuffer.h"
#include "support/String16.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/DiskIo.h"
#include "uefi/protocol/FirmwareVolume2.h"
#include "uefi/protocol/LoadedImage.h"
#include "uefi/protocol/SimpleFileSystem.h"
#include "uefi/protocol/UsbIo.h"

namespace {

// A CMOS byte the platform's tools read after a boot attempt.
constexpr UINT8 kCmosIndexPort = 0x70;
// A write to the index port selects the CMOS register that the next data-port write lands in.
constexpr UINT8 kCmosDataPort = 0x71;
constexpr UINT8 kLaunchCmosRegister = 0x73;

// The ready-to-boot event exists only to signal its group, so its notify function does nothing.
VOID EFIAPI IgnoreSignal(EFI_EVENT, VOID*) {}

UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // Size including the end node, or 0 when the walker rejects the path within kMaxDevicePathSize;
  // every path check in this file tests for that 0.
  return DevicePathSize(Path, kMaxDevicePathSize);
}

// Bytes of Path before its end node, whatever that node's length: 0 for a
// path the walker refuses.
UINTN BytesBeforeEnd(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // The walk below only runs on a path the walker has already accepted, so it reaches an end node.
  if (PathSize(Path) == 0) return 0;
  UINTN bytes = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = Path; !IsEndOfPath(node); node = NextNode(node))
    bytes += DevicePathNodeLength(node);
  return bytes;
}

// Base (without its end node) followed by the Tail path (with its end node),
// in a new buffer; null for a malformed Base.
EFI_DEVICE_PATH_PROTOCOL* JoinPaths(const EFI_DEVICE_PATH_PROTOCOL* Base, const VOID* Tail, UINTN TailSize) {
  if (PathSize(Base) == 0) return nullptr;
  // Example: a Base of two 12-byte nodes and a 4-byte end node gives baseSize 24, so the buffer is
  // 24 + TailSize bytes and Tail supplies the end node. The caller frees the result.
  UINTN baseSize = BytesBeforeEnd(Base);
  auto* joined = static_cast<UINT8*>(AllocPool(baseSize + TailSize));
  if (joined == nullptr) return nullptr;
  __builtin_memcpy(joined, Base, baseSize);
  __builtin_memcpy(joined + baseSize, Tail, TailSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(joined);
}

// Base followed by a file-path node for Name.
EFI_DEVICE_PATH_PROTOCOL* AppendFileNode(const EFI_DEVICE_PATH_PROTOCOL* Base, const CHAR16* Name) {
  // Characters plus the terminating null, in CHAR16 bytes: a 12-character name takes 26 bytes, so
  // the file node is 4 + 26 = 30 bytes.
  UINTN nameBytes = (StrLen16(Name, 0x7FF0) + 1) * sizeof(CHAR16);
  UINTN nodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + nameBytes;
  // The extra header-sized space holds the end node written after the file node.
  auto* tail = static_cast<UINT8*>(AllocZeroPool(nodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (tail == nullptr) return nullptr;
  auto* node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(tail);
  node->Type = MEDIA_DEVICE_PATH;
  node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(node, UINT16(nodeSize));
  __builtin_memcpy(tail + sizeof(EFI_DEVICE_PATH_PROTOCOL), Name, nameBytes);
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(tail + nodeSize);
  end->Type = END_DEVICE_PATH_TYPE;
  end->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(end, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  // JoinPaths copies the tail, so the temporary is freed here and only the joined buffer goes back
  // to the caller.
  EFI_DEVICE_PATH_PROTOCOL* joined = JoinPaths(Base, tail, nodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  FreeAndClear(&tail);
  return joined;
}

// Callers in this file never free the returned path; they free only the buffers they build from
// it.
EFI_DEVICE_PATH_PROTOCOL* HandlePath(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &path))) return nullptr;
  return path;
}

// Callers pass the size of the struct they are about to read from the node, so a shorter node is
// refused before any cast.
bool FirstNodeIs(const EFI_DEVICE_PATH_PROTOCOL* Path, UINT8 Type, UINT8 SubType, UINTN MinLength) {
  return Path != nullptr && Path->Type == Type && Path->SubType == SubType && DevicePathNodeLength(Path) >= MinLength;
}

// Every drive's security state is frozen before anything else runs.
void RunPreBootCallbacks() {
  // Passwords are released first. Then each handle carrying the drive security protocol is asked
  // to freeze its lock, and a drive without a FreezeLock entry is skipped.
  ReleaseDrivePasswords();
  UINTN count = 0;
  PoolPtr<EFI_HANDLE> handles;
  if (EFI_ERROR(Driver.BootServices->LocateHandleBuffer(ByProtocol, &kDriveSecurityProtocolGuid, nullptr, &count,
                                                        handles.out())))
    return;
  for (UINTN i = 0; i < count; ++i) {
    ScopedProtocol<DriveSecurityProtocol> drive(handles[i]);
    if (drive && drive->FreezeLock != nullptr)
      IgnoreStatus(drive->FreezeLock(drive.get()), "a drive that cannot be frozen is booted all the same");
  }
}

// The started image took the screen over: the logo is gone for good, the
// graphics mode is the logo's again and both screens are blank.
VOID EFIAPI ScreenCleanup(EFI_EVENT Event, VOID*) {
  MarkLogoNotDisplayed();
  RestoreLogoMode();
  ClearGraphicsScreen();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = Driver.SystemTable->ConOut;
  if (conOut != nullptr) (void)conOut->ClearScreen(conOut);  // nothing to do about a console that refuses
  // Closing the event from inside its own notify makes the cleanup run once. The field is cleared
  // only while it still names this event, so CloseScreenCleanup does not close it a second time.
  Driver.BootServices->CloseEvent(Event);
  if (Launcher.ScreenCleanupEvent == Event) Launcher.ScreenCleanupEvent = nullptr;
  if (conOut != nullptr) conOut->EnableCursor(conOut, TRUE);
}

void CloseScreenCleanup() {
  // The registration belongs to the event just closed, so it is forgotten with it.
  CloseTimer(&Launcher.ScreenCleanupEvent);
  Launcher.ScreenCleanupRegistration = nullptr;
}

// The image about to start may install the protocol that tells the
// firmware's screen to step aside; the cleanup then runs once.
void ArmScreenCleanup() {
  // Any earlier cleanup event is dropped first, so arming again never leaves an older event in
  // Launcher.
  CloseScreenCleanup();
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  if (EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ScreenCleanup, nullptr, &Launcher.ScreenCleanupEvent)))
    return;
  // When the notify cannot be registered, the event is closed so Launcher holds no event that
  // could never fire.
  if (EFI_ERROR(bs->RegisterProtocolNotify(&kScreenCleanupProtocolGuid, Launcher.ScreenCleanupEvent,
                                           &Launcher.ScreenCleanupRegistration)))
    CloseScreenCleanup();
}

[[nodiscard]] EFI_STATUS SignalReadyToBoot() {
  EFI_EVENT event = nullptr;
  EFI_STATUS status = Driver.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr,
                                                         &EFI_EVENT_GROUP_READY_TO_BOOT, &event);
  if (EFI_ERROR(status)) return status;
  Driver.BootServices->SignalEvent(event);
  Driver.BootServices->CloseEvent(event);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS RunPlatformBoot() {
  PlatformBootProtocol* platform = nullptr;
  // A missing protocol, a null instance and a missing Boot entry all give EFI_UNSUPPORTED.
  if (EFI_ERROR(LocateProtocol(&platform)) || platform == nullptr || platform->Boot == nullptr) return EFI_UNSUPPORTED;
  return platform->Boot();
}

[[nodiscard]] EFI_STATUS BootLegacy(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  LeaveGraphicsForText();
  // AfterLegacyBootHook runs further down even when no legacy BIOS is found or the boot fails, so
  // the two hooks always come in pairs.
  RunHook(BeforeLegacyBootHook);
  WithdrawBgrt();
  // The legacy BIOS protocol is located on first use and cached in Launcher.
  if (Launcher.LegacyBios == nullptr) Launcher.LegacyBios = LocateLegacyBios();
  EFI_STATUS status = EFI_UNSUPPORTED;
  if (Launcher.LegacyBios != nullptr) {
    // The BBS device path is handed over as it is; LegacyBoot receives no load options.
    status = Launcher.LegacyBios->LegacyBoot(
        Launcher.LegacyBios, reinterpret_cast<BBS_BBS_DEVICE_PATH*>(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath)),
        0, nullptr);
    if (EFI_ERROR(status)) ShowSecurityViolation(status);
  }
  RunHook(AfterLegacyBootHook);
  return status;
}

[[nodiscard]] EFI_STATUS LoadOnce(const EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HANDLE* Image) {
  // BootPolicy TRUE marks this as a boot-manager request, as the UEFI spec defines that flag.
  EFI_STATUS status = Driver.BootServices->LoadImage(TRUE, Driver.ImageHandle,
                                                     const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path), nullptr, 0, Image);
  if (!EFI_ERROR(status)) return status;
  // An image that failed authentication is loaded all the same; it must not
  // stay behind.
  if (status == EFI_SECURITY_VIOLATION && *Image != nullptr) Driver.BootServices->UnloadImage(*Image);
  *Image = nullptr;
  // Before the violation is shown, an access-denied load first takes the logo screen down.
  if (status == EFI_ACCESS_DENIED)
    IgnoreStatus(LeaveLogoScreen(), "EFI_UNSUPPORTED when the logo screen is not up: nothing to leave");
  ShowSecurityViolation(status);
  return status;
}

// The file system the path leads to: a USB device it describes by class or
// serial number, or the handle whose path is the whole of it.
EFI_HANDLE FileSystemFor(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // Length 4 only asks for a node header here; FindUsbFileSystem checks the full struct size
  // before it reads the node.
  if (FirstNodeIs(Path, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 4) ||
      FirstNodeIs(Path, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, 4))
    return FindUsbFileSystem(Path);
  EFI_DEVICE_PATH_PROTOCOL* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
  EFI_HANDLE handle = nullptr;
  // LocateDevicePath moves remaining past the part that matched. The handle is accepted only when
  // that part covers Path up to its end node, so a path that goes on to a file yields null.
  if (EFI_ERROR(Driver.BootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &remaining, &handle)))
    return nullptr;
  return remaining != nullptr && IsEndOfPath(remaining) ? handle : nullptr;
}

// Some media are only ready after a first read.
void TouchFirstBlock(EFI_HANDLE Handle) {
  ScopedProtocol<EFI_BLOCK_IO_PROTOCOL> blockIo(Handle);
  if (!blockIo || blockIo->Media == nullptr || blockIo->Media->BlockSize == 0) return;
  // The buffer is one block, zeroed, and freed when the scope ends.
  auto block = PoolPtr<UINT8>::Zeroed(blockIo->Media->BlockSize);
  if (!block) return;
  // Only the read matters; a failing one shows in the load that follows.
  (void)blockIo->ReadBlocks(blockIo.get(), blockIo->Media->MediaId, 0, blockIo->Media->BlockSize, block.get());
}

[[nodiscard]] EFI_STATUS LoadRemovableLoader(EFI_HANDLE FileSystem, EFI_HANDLE* Image) {
  EFI_DEVICE_PATH_PROTOCOL* fsPath = HandlePath(FileSystem);
  // The loader path is the file system handle's own path followed by a file node for
  // RemovableLoaderPath.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> loader(fsPath != nullptr ? AppendFileNode(fsPath, RemovableLoaderPath) : nullptr);
  if (!loader) return EFI_NOT_FOUND;
  return LoadOnce(loader.get(), Image);
}

[[nodiscard]] EFI_STATUS LoadForLaunch(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN ReportErrors, EFI_HANDLE* Image) {
  EFI_STATUS status = LoadOnce(Path, Image);
  // There is one retry, and only when RepairDriversOf reports success.
  if (EFI_ERROR(status) && !EFI_ERROR(RepairDriversOf(Path))) status = LoadOnce(Path, Image);
  if (EFI_ERROR(status)) {
    // Last resort: the removable-media loader on the file system that Path resolves to, or on a
    // USB device that Path describes. When no such file system exists, the result is
    // EFI_NOT_FOUND.
    EFI_HANDLE fileSystem = FileSystemFor(Path);
    if (fileSystem != nullptr) {
      TouchFirstBlock(fileSystem);
      status = LoadRemovableLoader(fileSystem, Image);
    } else {
      status = EFI_NOT_FOUND;
    }
  }
  // A single error code is reported for the whole load, whichever step failed last.
  if (EFI_ERROR(status) && ReportErrors)
    IgnoreStatus(ReportProgress(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kLoadFailedCode), "status codes are informational");
  return status;
}

[[nodiscard]] EFI_STATUS StartLoadedImage(EFI_HANDLE Image, const VOID* OptionalData, UINTN OptionalDataSize,
                                          BOOLEAN ReportErrors) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = Driver.SystemTable->ConOut;
  if (conOut != nullptr) (void)conOut->Reset(conOut, FALSE);  // the image gets the console as it is
  {
    // The scope closes the loaded-image protocol before StartImage. The image gets OptionalData by
    // pointer as its load options, with the size cut to UINT32.
    ScopedProtocol<EFI_LOADED_IMAGE_PROTOCOL> loaded(Image);
    if (loaded) {
      loaded->LoadOptions = const_cast<VOID*>(OptionalData);
      loaded->LoadOptionsSize = UINT32(OptionalDataSize);
    }
  }
  // The image is recorded before it starts, so it is known while it runs.
  Launcher.LastStartedImage = Image;
  RunHook(BeforeEfiBootHook);
  SignalNotification(&kBeforeEfiImageStartNotifyGuid);
  // Armed just before StartImage, so the cleanup runs only if the started image installs the
  // protocol.
  ArmScreenCleanup();
  IoWrite8(kCmosIndexPort, kLaunchCmosRegister);
  // A 0 is written to the launch CMOS register just before control passes to the image.
  IoWrite8(kCmosDataPort, 0);

  EFI_STATUS status = Driver.BootServices->StartImage(Image, nullptr, nullptr);

  // Disarmed as soon as the image returns, so a later install of the protocol does not blank the
  // firmware's screens.
  CloseScreenCleanup();
  RunHook(AfterEfiBootHook);
  ClearGraphicsScreen();
  if (EFI_ERROR(status)) {
    if (ReportErrors)
      IgnoreStatus(ReportProgress(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kStartFailedCode),
                   "status codes are informational");
    // After a failed start the text screen is rebuilt: Screen.Buffer is zeroed, and the console is
    // reset, given attribute 0x0F and cleared before the POST area cursor is homed.
    if (Screen.Buffer != nullptr) __builtin_memset(Screen.Buffer, 0, sizeof(ScreenBuffer));
    if (conOut != nullptr) {
      conOut->Reset(conOut, FALSE);
      conOut->SetAttribute(conOut, 0x0F);
      conOut->ClearScreen(conOut);
    }
    PostAreaHome();
  } else {
    // A successful start means the image has run, so the logo counts as gone.
    MarkLogoNotDisplayed();
  }
  return status;
}

bool UsbClassMatches(const USB_CLASS_DEVICE_PATH& Node, const EFI_USB_DEVICE_DESCRIPTOR& Device,
                     EFI_USB_IO_PROTOCOL* UsbIo) {
  // 0xFFFF in the node's vendor or product id matches any device. Example: vendor 0xFFFF with
  // product 0x1234 matches every device whose product id is 0x1234.
  if ((Node.VendorId != 0xFFFF && Node.VendorId != Device.IdVendor) ||
      (Node.ProductId != 0xFFFF && Node.ProductId != Device.IdProduct))
    return false;
  UINT8 cls = Device.DeviceClass;
  UINT8 subClass = Device.DeviceSubClass;
  UINT8 protocol = Device.DeviceProtocol;
  // Class 0: each interface names its own class (mass-storage sticks do).
  EFI_USB_INTERFACE_DESCRIPTOR interface {};
  // If the interface descriptor cannot be read, the class-0 device values stay in place and match
  // only nodes that give 0 or 0xFF.
  if (cls == 0 && !EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &interface))) {
    cls = interface.InterfaceClass;
    subClass = interface.InterfaceSubClass;
    protocol = interface.InterfaceProtocol;
  }
  // 0xFF in class, subclass or protocol acts as a wildcard for that field alone.
  return (Node.DeviceClass == 0xFF || Node.DeviceClass == cls) &&
         (Node.DeviceSubClass == 0xFF || Node.DeviceSubClass == subClass) &&
         (Node.DeviceProtocol == 0xFF || Node.DeviceProtocol == protocol);
}

bool UsbWwidMatches(const UINT8* Node, UINTN Length, const EFI_USB_DEVICE_DESCRIPTOR& Device,
                    EFI_USB_IO_PROTOCOL* UsbIo) {
  // Vendor and product ids are read little-endian from node bytes 6–9; the serial number follows
  // from byte 10 as 16-bit characters.
  UINT16 vendor = UINT16(Node[6] | (Node[7] << 8));
  UINT16 product = UINT16(Node[8] | (Node[9] << 8));
  if (vendor != Device.IdVendor || product != Device.IdProduct) return false;
  // The serial length comes from the node length: a 26-byte node less the 10-byte struct leaves
  // (26 - 10) / 2 = 8 characters.
  UINTN serialChars = (Length - sizeof(USB_WWID_DEVICE_PATH)) / sizeof(CHAR16);
  CHAR16* serial = nullptr;
  UINT16* languages = nullptr;
  UINT16 languageBytes = 0;
  // The serial string is requested only when the device names one, and then in its first supported
  // language.
  if (Device.StrSerialNumber != 0 && !EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &languages, &languageBytes)) &&
      languages != nullptr && languageBytes >= sizeof(UINT16))
    UsbIo->UsbGetStringDescriptor(UsbIo, languages[0], Device.StrSerialNumber, &serial);
  bool match;
  if (serial == nullptr) {
    // A device that yields no serial matches only a node that carries no serial characters.
    match = serialChars == 0;
  } else {
    UINTN length = StrLen16(serial, 0x100);
    match = length == serialChars;
    // The lengths must match first; the loop then stops at the first differing character.
    for (UINTN i = 0; match && i < length; ++i) match = serial[i] == CHAR16(Node[10 + 2 * i] | (Node[11 + 2 * i] << 8));
    FreeAndClear(&serial);
  }
  return match;
}

// A controller that opened the device's disk I/O and carries a file system
// holding the removable-media loader.
EFI_HANDLE LoaderFileSystemOn(EFI_HANDLE UsbHandle) {
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  // Lists the agents that opened the device's disk I/O. Each entry's controller is tested for a
  // file system.
  if (EFI_ERROR(bs->OpenProtocolInformation(UsbHandle, &EFI_DISK_IO_PROTOCOL_GUID, &entries, &count))) return nullptr;
  EFI_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    EFI_HANDLE controller = entries[i].ControllerHandle;
    VOID* fileSystem = nullptr;
    if (controller == nullptr ||
        EFI_ERROR(bs->HandleProtocol(controller, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fileSystem)))
      continue;
    EFI_DEVICE_PATH_PROTOCOL* path = HandlePath(controller);
    EFI_DEVICE_PATH_PROTOCOL* loader = path != nullptr ? AppendFileNode(path, RemovableLoaderPath) : nullptr;
    EFI_HANDLE probe = nullptr;
    // A trial load tells whether the removable-media loader exists on this file system; the loop
    // stops at the first controller where it loads.
    EFI_STATUS status =
        loader != nullptr ? bs->LoadImage(TRUE, Driver.ImageHandle, loader, nullptr, 0, &probe) : EFI_NOT_FOUND;
    if (!EFI_ERROR(status)) found = controller;
    // The probe only asks whether the loader is there. An image that failed
    // authentication is loaded all the same and must go too; it does not
    // count as found.
    if (probe != nullptr && (!EFI_ERROR(status) || status == EFI_SECURITY_VIOLATION))
      (void)bs->UnloadImage(probe);  // nothing more to do when unloading fails
    FreeAndClear(&loader);
  }
  // The entries array is freed whether or not a controller was found.
  FreeAndClear(&entries);
  return found;
}

}  // namespace

void RunPreBootCallbacksNow() {
  RunPreBootCallbacks();
}

LaunchState Launcher;

void ResetLaunchState() {
  Launcher = LaunchState{};
}

EFI_DEVICE_PATH_PROTOCOL* ExpandShortHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // Only paths whose first node is a full hard-drive node count as short form; any other path
  // gives null, and the caller then keeps its own path.
  if (!FirstNodeIs(Path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH))) return nullptr;
  UINTN pathSize = PathSize(Path);
  UINTN firstLength = DevicePathNodeLength(Path);
  if (pathSize <= firstLength) return nullptr;
  const auto* wanted = reinterpret_cast<const HARDDRIVE_DEVICE_PATH*>(Path);

  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &count, &handles)))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* expanded = nullptr;
  for (UINTN i = 0; i < count && expanded == nullptr; ++i) {
    EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
    // Only block devices that report a logical partition are considered.
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&blockIo))) ||
        blockIo == nullptr || blockIo->Media == nullptr || !blockIo->Media->LogicalPartition)
      continue;
    const EFI_DEVICE_PATH_PROTOCOL* node = HandlePath(handles[i]);
    if (node == nullptr || PathSize(node) == 0) continue;
    const EFI_DEVICE_PATH_PROTOCOL* last = nullptr;
    // Keeps the last node before the end node; a path of only an end node leaves it null and is
    // skipped.
    for (; !IsEndOfPath(node); node = NextNode(node)) last = node;
    if (last == nullptr || last->Type != MEDIA_DEVICE_PATH || last->SubType != MEDIA_HARDDRIVE_DP ||
        DevicePathNodeLength(last) < sizeof(HARDDRIVE_DEVICE_PATH))
      continue;
    HARDDRIVE_DEVICE_PATH partition;
    // The node is copied into a local struct before its fields are compared.
    __builtin_memcpy(&partition, last, sizeof partition);
    // A partition matches on partition number, signature type and every signature byte; its start
    // and size are not compared.
    if (partition.PartitionNumber != wanted->PartitionNumber || partition.SignatureType != wanted->SignatureType ||
        __builtin_memcmp(partition.Signature, wanted->Signature, sizeof partition.Signature) != 0)
      continue;
    // The matching handle's path without its end node, followed by everything after the short
    // path's first node, end node included. Example: a hard-drive node followed by a file node
    // becomes the partition's full path followed by that same file node.
    expanded =
        JoinPaths(HandlePath(handles[i]), reinterpret_cast<const UINT8*>(Path) + firstLength, pathSize - firstLength);
  }
  // The first match wins. The caller owns the expanded path, and the handle buffer is freed here.
  FreeAndClear(&handles);
  return expanded;
}

EFI_HANDLE FindUsbFileSystem(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // Here the full struct size is required, because classNode and the WWID bytes are read from the
  // node.
  bool byClass = FirstNodeIs(Path, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH));
  bool byWwid = FirstNodeIs(Path, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH));
  if (!byClass && !byWwid) return nullptr;
  USB_CLASS_DEVICE_PATH classNode{};
  if (byClass) __builtin_memcpy(&classNode, Path, sizeof classNode);

  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_USB_IO_PROTOCOL_GUID, nullptr, &count, &handles)))
    return nullptr;
  EFI_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    EFI_USB_IO_PROTOCOL* usbIo = nullptr;
    EFI_USB_DEVICE_DESCRIPTOR device{};
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_USB_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&usbIo))) ||
        usbIo == nullptr || EFI_ERROR(usbIo->UsbGetDeviceDescriptor(usbIo, &device)))
      continue;
    // A WWID node is passed as raw bytes, with its length taken from the node header.
    bool match = byClass
                     ? UsbClassMatches(classNode, device, usbIo)
                     : UsbWwidMatches(reinterpret_cast<const UINT8*>(Path), DevicePathNodeLength(Path), device, usbIo);
    // A matching device with no loader file system leaves found null, and the search moves on to
    // the next USB handle.
    if (match) found = LoaderFileSystemOn(handles[i]);
  }
  FreeAndClear(&handles);
  return found;
}

[[nodiscard]] EFI_STATUS LaunchOption(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const VOID* OptionalData,
                                      UINTN OptionalDataSize, BOOLEAN ReportErrors) {
  // A null or malformed path is refused before any state changes.
  if (DevicePath == nullptr || PathSize(DevicePath) == 0) return EFI_INVALID_PARAMETER;
  const UINT64 previousPhase = Driver.BootPhase;
  // BootPhase is set for the launch and put back to its previous value on every return below.
  Driver.BootPhase = 7;
  EFI_STATUS status = SignalReadyToBoot();
  if (EFI_ERROR(status)) {
    Driver.BootPhase = previousPhase;
    return status;
  }
  IgnoreStatus(ReportProgress(EFI_PROGRESS_CODE, kLaunchProgressCode), "status codes are informational");
  // Drive security is frozen before every kind of boot, whichever branch follows.
  RunPreBootCallbacks();

  const bool legacy = IsBbsDevicePath(DevicePath, PathSize(DevicePath));
  // In the single-option flow, the same hooks and notification as a direct launch run first, and
  // then the platform protocol performs the boot.
  if (Flow.BootFlowValue == kFlowSingleOption) {
    // The platform takes this boot over; nothing is started here.
    if (legacy) {
      RunHook(BeforeLegacyBootHook);
      WithdrawBgrt();
    } else {
      RunHook(BeforeEfiBootHook);
      CloseScreenCleanup();
      SignalNotification(&kBeforeEfiImageStartNotifyGuid);
      ArmScreenCleanup();
    }
    status = RunPlatformBoot();
    Driver.BootPhase = previousPhase;
    return status;
  }

  // The text screen size is set before the legacy boot or the EFI start.
  Screen.ScreenColumns = 100;
  Screen.ScreenRows = 31;
  if (legacy) {
    status = BootLegacy(DevicePath);
    Driver.BootPhase = previousPhase;
    return status;
  }

  // Called at a raised TPL (from a notification), the image still has to run
  // at TPL_APPLICATION.
  EFI_TPL previousTpl = Driver.BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  Driver.BootServices->RestoreTPL(TPL_APPLICATION);

  // The short path is expanded when it can be; otherwise the original path is used. The expanded
  // copy is freed once loading is done.
  EFI_DEVICE_PATH_PROTOCOL* expanded = ExpandShortHardDrivePath(DevicePath);
  const EFI_DEVICE_PATH_PROTOCOL* path = expanded != nullptr ? expanded : DevicePath;
  EFI_HANDLE image = nullptr;
  status = LoadForLaunch(path, ReportErrors, &image);
  FreeAndClear(&expanded);
  if (!EFI_ERROR(status)) status = StartLoadedImage(image, OptionalData, OptionalDataSize, ReportErrors);

  Driver.BootPhase = previousPhase;
  // The TPL is raised back only when the caller's level was above TPL_APPLICATION.
  if (previousTpl > TPL_APPLICATION) Driver.BootServices->RaiseTPL(previousTpl);
  return status;
}

namespace {

// On every handle that carries Protocol, in handle order, launches the path
// MakePath builds from the handle's own path (a new pool buffer), until one
// starts. EFI_NOT_FOUND when no handle has a path to launch.
template <typename PathMaker>
[[nodiscard]] EFI_STATUS LaunchOnEachHandle(const EFI_GUID* Protocol, PathMaker MakePath) {
  UINTN count = 0;
  PoolPtr<EFI_HANDLE> handles;
  if (EFI_ERROR(Driver.BootServices->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &count, handles.out())))
    return EFI_NOT_FOUND;
  EFI_STATUS status = EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; ++i) {
    EFI_DEVICE_PATH_PROTOCOL* base = HandlePath(handles[i]);
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> full(base != nullptr ? MakePath(base) : nullptr);
    if (!full) continue;
    // ReportErrors is FALSE, so handles that fail do not each report an error code.
    status = LaunchOption(full.get(), nullptr, 0, FALSE);
    // The first successful start ends the loop. Otherwise the status of the last attempt is
    // returned, or EFI_NOT_FOUND when no handle gave a path.
    if (!EFI_ERROR(status)) break;
  }
  return status;
}

}  // namespace

[[nodiscard]] EFI_STATUS LaunchFromAnyFileSystem(const CHAR16* Path) {
  // Each file system handle's path is extended with a file node for Path, so a file system on
  // which the file starts ends the search.
  return LaunchOnEachHandle(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                            [&](const EFI_DEVICE_PATH_PROTOCOL* base) { return AppendFileNode(base, Path); });
}

[[nodiscard]] EFI_STATUS LaunchFirmwareApplication(const EFI_GUID* FileGuid) {
  if (FileGuid == nullptr) return EFI_NOT_FOUND;
  // A stack buffer holds a firmware-file node carrying FileGuid, followed by an end node. It is
  // joined onto each firmware-volume handle's path.
  UINT8 tail[sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL)] = {};
  auto* node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(tail);
  node->Type = MEDIA_DEVICE_PATH;
  node->SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(node, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
  __builtin_memcpy(tail + sizeof(EFI_DEVICE_PATH_PROTOCOL), FileGuid, sizeof(EFI_GUID));
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(tail + sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
  end->Type = END_DEVICE_PATH_TYPE;
  end->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(end, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return LaunchOnEachHandle(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                            [&](const EFI_DEVICE_PATH_PROTOCOL* base) { return JoinPaths(base, tail, sizeof tail); });
}

void PrepareLegacyPriorities(const BootOptionRecord* Record, const UINT16* RestOfOrder, UINTN RestCount) {
  if (Launcher.LegacyBios == nullptr) Launcher.LegacyBios = LocateLegacyBios();
  EFI_LEGACY_BIOS_PROTOCOL* bios = Launcher.LegacyBios;
  if (bios == nullptr) return;
  UINT16 hddCount = 0;
  HDD_INFO* hddInfo = nullptr;
  UINT16 bbsCount = 0;
  BBS_TABLE* table = nullptr;
  if (EFI_ERROR(bios->GetBbsInfo(bios, &hddCount, &hddInfo, &bbsCount, &table)) || table == nullptr) return;
  // All BBS priorities are reset before any are assigned.
  ResetBbsPriorities(table, bbsCount);
  UINT16 next = 0;
  // With no remaining order, only Record itself gets priorities, and only if it is a BBS option.
  if (RestOfOrder == nullptr || RestCount == 0) {
    if (Record != nullptr && IsBbsOption(*Record)) AssignGroupPriorities(table, bbsCount, &next, *Record);
    return;
  }
  // With a remaining order, only its active BBS options get priorities, in order, and each group
  // continues the shared next counter; Record itself is not assigned here.
  for (UINTN i = 0; i < RestCount; ++i) {
    const BootOptionRecord* record = FindBootOption(RestOfOrder[i]);
    if (record != nullptr && IsActive(*record) && IsBbsOption(*record))
      AssignGroupPriorities(table, bbsCount, &next, *record);
  }
}

[[nodiscard]] EFI_STATUS BootOptionByNumber(UINT16 Number, const UINT16* RestOfOrder, UINTN RestCount) {
  const BootOptionRecord* record = FindBootOption(Number);
  if (record == nullptr) return EFI_NOT_FOUND;
  constexpr UINT32 kBootCurrentAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // BootCurrent holds Number while the launch runs, with boot-service and runtime access and no
  // non-volatile attribute.
  Driver.RuntimeServices->SetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE, kBootCurrentAttributes, sizeof Number,
                                      &Number);
  // Legacy priorities are skipped in the single-option flow, where the platform protocol performs
  // the boot.
  if (Flow.BootFlowValue != kFlowSingleOption) PrepareLegacyPriorities(record, RestOfOrder, RestCount);
  EFI_STATUS status = LaunchOption(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(record->FilePath),
                                   record->OptionalData, UINTN(record->OptionalDataSize), TRUE);
  // A size of 0 deletes BootCurrent once the launch returns, whatever its status.
  Driver.RuntimeServices->SetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE, kBootCurrentAttributes, 0, nullptr);
  return status;
}
