// Launching options on the host platform: ReadyToBoot, notifications,
// BootCurrent, load options, and the fallbacks for short-form, USB class and
// removable-media paths; legacy boots through the legacy BIOS model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/bootopts/LegacyDevOrder.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "platform/host/Devices.h"
#include "platform/host/Events.h"
#include "platform/host/Images.h"
#include "platform/host/LegacyBios.h"
#include "platform/host/PortIo.h"
#include "platform/host/Protocols.h"
#include "platform/host/Variables.h"
#include "dxe/core/BootFlowCode.h"
#include "tests/TempFolder.h"
#include "tests/unit/bootopts/BootOptsFixture.h"
#include "uefi/protocol/DiskIo.h"
#include "uefi/protocol/FirmwareVolume2.h"

namespace bootoptstest {
namespace {

// Short alias for the active attribute used by the PutBoot calls below.
constexpr UINT32 A = LOAD_OPTION_ACTIVE;
// Partition signature shared by the HD nodes on the disk and on the USB stick, and by the
// short-form path that must match them.
const EFI_GUID kSignature = {0x1b2c3d4e, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

// Assumes the path ends in a 4-byte end node and at least 4 bytes are present; it strips only that
// header.
Bytes WithoutEnd(Bytes path) {
  path.resize(path.size() - 4);
  return path;
}
// Drops the base's end node so that the tail's own end node terminates the joined path; the tail
// must therefore keep its end node.
Bytes Join(const Bytes& base, const Bytes& tailWithEnd) {
  Bytes out = WithoutEnd(base);
  out.insert(out.end(), tailWithEnd.begin(), tailWithEnd.end());
  return out;
}
// Only a view onto the vector's storage; the Bytes must outlive every use of the pointer.
const EFI_DEVICE_PATH_PROTOCOL* AsPath(const Bytes& bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

class Launching : public BootOptsTest {
 protected:
  // Launch state from earlier tests is cleared first, and the firmware's image handle stands in as
  // the driver's; the ReadyToBoot group event counts each signal into readyToBoot.
  Launching() {
    ResetLaunchState();
    Driver.ImageHandle = platform.FirmwareImageHandle();
    platform.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReadyToBoot, &readyToBoot,
                                           &EFI_EVENT_GROUP_READY_TO_BOOT, &readyEvent);
  }
  // The event's context points into this fixture, so it is closed before the fixture goes away.
  ~Launching() override { platform.BootServices()->CloseEvent(readyEvent); }

  static VOID EFIAPI CountReadyToBoot(EFI_EVENT, VOID* context) { ++*static_cast<int*>(context); }

  // An image that records what it saw when it ran.
  void RegisterImage(host::ImageSpec desc, EFI_STATUS result = EFI_SUCCESS) {
    // The entry point runs inside StartImage: it counts the start, captures the boot phase at that
    // moment and copies the load options from the image's loaded-image protocol.
    desc.entry = [this, result](EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
      ++started;
      phaseSeen = Driver.BootPhase;
      EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
      st->BootServices->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&loaded));
      const auto* options = static_cast<const UINT8*>(loaded->LoadOptions);
      optionsSeen.assign(options, options + loaded->LoadOptionsSize);
      return result;
    };
    platform.Images().Register(desc);
  }
  // Counts every history entry for the GUID, so one install followed by one uninstall counts as 2.
  size_t Signals(const EFI_GUID& guid) { return platform.Protocols().History(guid).size(); }
  // True if any recorded status code matches both type and value.
  bool Reported(UINT32 type, UINT32 value) {
    for (const auto& r : platform.Hardware().StatusCodes())
      if (r.type == type && r.value == value) return true;
    return false;
  }
  // The file path of the last image loaded (what is left after the device).
  Bytes LastLoadPath() {
    // Only successful kLoad records count, so failed attempts and fallbacks leave the last good
    // path; the result is empty if nothing loaded.
    Bytes last;
    for (const auto& r : platform.Images().Records())
      if (r.kind == host::ImageLoader::Record::kLoad && r.status == EFI_SUCCESS) last = r.filePath;
    return last;
  }

  // The host folders behind the file systems a test adds.
  testsupport::TempFolder folders{"bootopts"};
  // Incremented by CountReadyToBoot through the event context.
  int readyToBoot = 0;
  EFI_EVENT readyEvent = nullptr;
  int started = 0;
  // Driver.BootPhase as the started image saw it.
  UINT64 phaseSeen = 0;
  // A copy of the image's load options, kept after the image returns.
  Bytes optionsSeen;
};

TEST_F(Launching, BootOptionByNumberStartsTheImageWithItsOptionalData) {
  RegisterImage({.name = "demo", .fileName = u"\\EFI\\Demo.efi"});
  PutBoot(1, A, u"Demo", {'-', 'q', 0});
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // A phase other than the one seen during launch, so the test can show it is changed for the
  // start and restored afterwards.
  Driver.BootPhase = 4;

  EXPECT_EQ(BootOptionByNumber(1, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(optionsSeen, (Bytes{'-', 'q', 0}));
  EXPECT_EQ(phaseSeen, 7u);
  EXPECT_EQ(Driver.BootPhase, 4u) << "the flow stands where it was";
  EXPECT_EQ(readyToBoot, 1);
  EXPECT_EQ(Signals(kBeforeEfiImageStartNotifyGuid), 2u) << "installed and at once uninstalled";
  EXPECT_TRUE(Reported(EFI_PROGRESS_CODE, kLaunchProgressCode));
  // Ports 0x70 and 0x71 are the PC CMOS index and data ports; the test checks only the last index
  // written and the last data written.
  auto cmos = platform.Ports().WritesTo(0x70);
  ASSERT_FALSE(cmos.empty());
  EXPECT_EQ(cmos.back().value, 0x73u);
  EXPECT_EQ(platform.Ports().WritesTo(0x71).back().value, 0u);
  // BootCurrent is set for the launch and deleted afterwards (the host store
  // keeps it read-only to everyone, so the attempts are what is checked).
  std::vector<std::pair<UINT32, Bytes>> bootCurrent;
  // Collects every attempted write to BootCurrent, in order.
  for (const auto& w : platform.Variables().Writes())
    if (w.name == u"BootCurrent") bootCurrent.push_back({w.attributes, w.data});
  ASSERT_EQ(bootCurrent.size(), 2u);
  // Attributes 6 are boot-service plus runtime; data {1, 0} is option number 1 in little-endian
  // order.
  EXPECT_EQ(bootCurrent[0], (std::pair<UINT32, Bytes>{6, {1, 0}}));
  // Empty data on the second write is the deletion.
  EXPECT_TRUE(bootCurrent[1].second.empty());
  EXPECT_EQ(Launcher.ScreenCleanupEvent, nullptr) << "closed after StartImage";

  // No Boot0009 exists, so the lookup fails before anything is loaded.
  EXPECT_EQ(BootOptionByNumber(9, nullptr, 0), EFI_NOT_FOUND);
}

TEST_F(Launching, FailedStartIsReportedAndClearsTheScreen) {
  RegisterImage({.name = "broken", .fileName = u"\\EFI\\Broken.efi"}, EFI_LOAD_ERROR);
  PutBoot(2, A, u"Broken");
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  EXPECT_EQ(BootOptionByNumber(2, nullptr, 0), EFI_LOAD_ERROR);
  EXPECT_TRUE(Reported(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kStartFailedCode));
  // 0x0F is the UEFI text attribute white on black.
  EXPECT_EQ(platform.SystemTable()->ConOut->Mode->Attribute, 0x0F);
}

TEST_F(Launching, RejectedImageIsReported) {
  host::ImageSpec desc{.name = "unsigned", .fileName = u"\\EFI\\Unsigned.efi"};
  // LoadImage fails, so the image is never started and the load-failure code is reported.
  desc.loadStatus = EFI_SECURITY_VIOLATION;
  RegisterImage(desc);
  Bytes path = Path({FileNode(u"\\EFI\\Unsigned.efi")});
  EXPECT_EQ(LaunchOption(AsPath(path), nullptr, 0, TRUE), EFI_NOT_FOUND) << "no file system for a removable retry";
  EXPECT_TRUE(Reported(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kLoadFailedCode));
  EXPECT_EQ(started, 0);
}

TEST_F(Launching, ShortFormHardDrivePathExpandsToTheMatchingPartition) {
  // The disk is 8 sectors of 512 zero bytes; the partition is a second block device whose path is
  // the disk path plus the HD node and which is flagged as a logical partition.
  Bytes hd = HdNodeBytes(1, kSignature);
  Bytes diskPath = Path({PciNodeBytes(0x1F, 2), SataNodeBytes(0)});
  Bytes partitionPath = Join(diskPath, Path({hd}));
  host::BlockDeviceSpec disk;
  disk.bytes.assign(512 * 8, 0);
  disk.devicePath = diskPath;
  platform.Hardware().AddBlockDevice(disk);
  host::BlockDeviceSpec partition = disk;
  partition.devicePath = partitionPath;
  partition.logicalPartition = true;
  platform.Hardware().AddBlockDevice(partition);
  Bytes fileTail = Path({FileNode(u"\\EFI\\demo\\os.efi")});
  // The image exists only at the partition's full path, so loading succeeds only if the short form
  // is expanded to that partition.
  RegisterImage({.name = "os", .devicePath = Join(partitionPath, fileTail)});

  // The path starts at the HD node, with no controller nodes in front of it.
  Bytes shortForm = Path({hd, FileNode(u"\\EFI\\demo\\os.efi")});
  EXPECT_EQ(LaunchOption(AsPath(shortForm), nullptr, 0, TRUE), EFI_SUCCESS);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(LastLoadPath(), fileTail) << "the partition's handle took the rest";

  // Another signature: no partition, LoadImage of the short path fails and
  // no file system takes the removable fallback.
  Bytes unknown = Path({HdNodeBytes(1, EFI_GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}), FileNode(u"\\EFI\\x.efi")});
  // The GUID differs from kSignature, so no partition's HD node matches.
  EXPECT_EQ(LaunchOption(AsPath(unknown), nullptr, 0, TRUE), EFI_NOT_FOUND);
  EXPECT_TRUE(Reported(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kLoadFailedCode));
}

TEST_F(Launching, PathToAFileSystemFallsBackToTheRemovableLoader) {
  // The file system has no image at its root; the path below names the file system handle but no
  // file.
  host::FileSystemSpec fs;
  fs.folder = folders.Sub("fs1");
  EFI_HANDLE handle = platform.Hardware().AddFileSystem(fs);
  Bytes fsPath = platform.Hardware().DevicePathOf(handle);
  RegisterImage({.name = "removable", .fileName = RemovableLoaderPath});
  // The path ends at the device, so the launcher must add RemovableLoaderPath itself.
  EXPECT_EQ(LaunchOption(AsPath(fsPath), nullptr, 0, TRUE), EFI_SUCCESS);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(LastLoadPath(), Path({FileNode(RemovableLoaderPath)}));
}

// One USB device-path form; loaderLoadStatus lets a case make the stick's loader fail during
// LoadImage.
struct UsbCase {
  const char* name;
  Bytes node;
  EFI_STATUS expected;
  EFI_STATUS loaderLoadStatus = EFI_SUCCESS;
};

// USB class node: vendor (little-endian), product 0xFFFF, class, subclass 0xFF and protocol 0xFF;
// under UEFI 0xFFFF and 0xFF match any value.
Bytes UsbClass(UINT16 vendor, UINT8 cls) {
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP,
              {UINT8(vendor), UINT8(vendor >> 8), 0xFF, 0xFF, cls, 0xFF, 0xFF});
}
// USB WWID node: interface 0, the vendor, product 0x5678, then the serial number as UTF-16 with no
// terminator; an empty serial leaves only the 6 fixed bytes.
Bytes UsbWwid(UINT16 vendor, std::u16string_view serial) {
  Bytes data = {0, 0, UINT8(vendor), UINT8(vendor >> 8), 0x78, 0x56};
  for (char16_t c : serial) data.insert(data.end(), {UINT8(c), UINT8(c >> 8)});
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, data);
}

class UsbClassLaunch : public Launching, public ::testing::WithParamInterface<UsbCase> {};

TEST_P(UsbClassLaunch, FindsTheStickThroughItsFileSystem) {
  // A stick as the firmware's drivers leave it: disk I/O on the USB device,
  // a file system on a child that opened it.
  EFI_HANDLE usb = platform.Hardware().AddUsbDevice({});
  // Static, so the installed interface stays valid after the test body returns.
  static EFI_DISK_IO_PROTOCOL diskIo{};
  platform.BootServices()->InstallProtocolInterface(&usb, &EFI_DISK_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &diskIo);
  host::FileSystemSpec fs;
  fs.folder = folders.Sub("fs2");
  // The file system's path is the USB device path followed by an HD node, as a partition child of
  // the stick.
  fs.devicePath = Join(platform.Hardware().DevicePathOf(usb), Path({HdNodeBytes(1, kSignature)}));
  EFI_HANDLE child = platform.Hardware().AddFileSystem(fs);
  VOID* opened = nullptr;
  // Opening BY_CHILD_CONTROLLER records the file system handle as a child of the USB handle, the
  // link the launcher follows from the matched USB device.
  ASSERT_EQ(
      platform.BootServices()->OpenProtocol(usb, &EFI_DISK_IO_PROTOCOL_GUID, &opened, platform.FirmwareImageHandle(),
                                            child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
      EFI_SUCCESS);
  const UsbCase& c = GetParam();
  RegisterImage({.name = "stick", .fileName = RemovableLoaderPath, .loadStatus = c.loaderLoadStatus});

  // The removable flag is FALSE here, so the stick must be reached through the USB match and not a
  // removable retry.
  EXPECT_EQ(LaunchOption(AsPath(Path({c.node})), nullptr, 0, FALSE), c.expected);
  EXPECT_EQ(started, c.expected == EFI_SUCCESS ? 1 : 0);
  // Holds in the failing cases as well, so any image loaded to probe the stick must also be
  // unloaded.
  EXPECT_EQ(platform.Images().LoadedCount(), 0u) << "no probe or started image stays loaded";
}

// From the cases, the default USB device answers to vendor 0x1234 and serial 0001; an empty serial
// matches nothing, and a stick whose loader fails with a security violation still gives
// EFI_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(Cases, UsbClassLaunch,
                         ::testing::Values(UsbCase{"AnyMassStorage", UsbClass(0xFFFF, 0x08), EFI_SUCCESS},
                                           UsbCase{"ThisVendorsMassStorage", UsbClass(0x1234, 0x08), EFI_SUCCESS},
                                           UsbCase{"OtherVendor", UsbClass(0x4321, 0x08), EFI_NOT_FOUND},
                                           UsbCase{"OtherClass", UsbClass(0xFFFF, 0x03), EFI_NOT_FOUND},
                                           UsbCase{"SerialNumber", UsbWwid(0x1234, u"0001"), EFI_SUCCESS},
                                           UsbCase{"OtherSerialNumber", UsbWwid(0x1234, u"0002"), EFI_NOT_FOUND},
                                           UsbCase{"NoSerialNumberGiven", UsbWwid(0x1234, u""), EFI_NOT_FOUND},
                                           UsbCase{"LoaderRejectedBySecureBoot", UsbClass(0xFFFF, 0x08), EFI_NOT_FOUND,
                                                   EFI_SECURITY_VIOLATION}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both file systems share one host folder, but the image is registered only under the second
// handle's path, so the search has to go past the first handle.
TEST_F(Launching, AnyFileSystemAndFirmwareApplication) {
  host::FileSystemSpec fs;
  fs.folder = folders.Sub("fs1");
  platform.Hardware().AddFileSystem(fs);
  EFI_HANDLE second = platform.Hardware().AddFileSystem(fs);
  Bytes tool = Join(platform.Hardware().DevicePathOf(second), Path({FileNode(u"\\EFI\\Tools\\Diag.efi")}));
  RegisterImage({.name = "diag", .devicePath = tool});
  EXPECT_EQ(LaunchFromAnyFileSystem(u"\\EFI\\Tools\\Diag.efi"), EFI_SUCCESS);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(LastLoadPath(), Path({FileNode(u"\\EFI\\Tools\\Diag.efi")}));

  const EFI_GUID app = {0xc57ad6b7, 0x0515, 0x40a8, {0x9d, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4e, 0x37}};
  // No firmware volume is installed yet, so the application cannot be found.
  EXPECT_EQ(LaunchFirmwareApplication(&app), EFI_NOT_FOUND);
  static int volume = 0;
  // Static, because the path's bytes are installed as the handle's device path and must outlive
  // the test body.
  static Bytes volumePath = Path({Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Bytes(16, 0x5A))});
  EFI_HANDLE fv = nullptr;
  platform.BootServices()->InstallMultipleProtocolInterfaces(
      &fv, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &volume, &EFI_DEVICE_PATH_PROTOCOL_GUID, volumePath.data(), nullptr);
  RegisterImage({.name = "builtin", .fileGuid = app});
  EXPECT_EQ(LaunchFirmwareApplication(&app), EFI_SUCCESS);
  EXPECT_EQ(started, 2);
  // A firmware-file node carries the application GUID in the 16 bytes after its 4-byte header.
  Bytes fileNode = Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, Bytes(16));
  std::memcpy(&fileNode[4], &app, 16);
  // The load path is only the file node; the volume handle supplies the device part.
  EXPECT_EQ(LastLoadPath(), Path({fileNode}));
}

// An end node may be longer than its 4-byte header; the file node must
// follow the volume's last real node, not land inside the end node.
TEST_F(Launching, FirmwareApplicationOnAVolumeWhoseEndNodeIsLong) {
  const EFI_GUID app = {0xc57ad6b7, 0x0515, 0x40a8, {0x9d, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4e, 0x37}};
  // Static, because both the interface and the path stay installed on the handle after the test
  // body ends.
  static int volume = 0;
  Bytes volumeNode = Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, Bytes(16, 0x5A));
  static Bytes volumePath;
  volumePath = volumeNode;
  // The end node's length field is 8: 4 header bytes and 4 padding bytes.
  volumePath.insert(volumePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 8, 0, 0, 0, 0, 0});
  EFI_HANDLE fv = nullptr;
  platform.BootServices()->InstallMultipleProtocolInterfaces(
      &fv, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &volume, &EFI_DEVICE_PATH_PROTOCOL_GUID, volumePath.data(), nullptr);
  Bytes fileNode = Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, Bytes(16));
  std::memcpy(&fileNode[4], &app, 16);
  RegisterImage({.name = "builtin", .devicePath = Path({volumeNode, fileNode})});
  EXPECT_EQ(LaunchFirmwareApplication(&app), EFI_SUCCESS);
  EXPECT_EQ(started, 1);
}

// A distinct status, so the test can show the platform's result is what the launch returns.
EFI_STATUS EFIAPI PlatformBoots() {
  return EFI_ABORTED;
}

TEST_F(Launching, SingleOptionFlowHandsTheBootToThePlatform) {
  RegisterImage({.name = "demo", .fileName = u"\\EFI\\Demo.efi"});
  Bytes path = Path({FileNode(u"\\EFI\\Demo.efi")});
  Flow.BootFlowValue = kFlowSingleOption;
  // In the single-option flow with no platform boot protocol installed, the launch is refused.
  EXPECT_EQ(LaunchOption(AsPath(path), nullptr, 0, TRUE), EFI_UNSUPPORTED);
  static PlatformBootProtocol platformBoot{PlatformBoots};
  EFI_HANDLE handle = nullptr;
  platform.BootServices()->InstallProtocolInterface(&handle, &kPlatformBootProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &platformBoot);
  EXPECT_EQ(LaunchOption(AsPath(path), nullptr, 0, TRUE), EFI_ABORTED);
  EXPECT_EQ(started, 0) << "nothing is booted here";
  // ReadyToBoot is signalled for both attempts, including the refused one.
  EXPECT_EQ(readyToBoot, 2);
  // The cleanup timer is not closed on this path, since StartImage never runs, so the test closes
  // it itself.
  CloseTimer(&Launcher.ScreenCleanupEvent);
}

class LegacyLaunch : public Launching {
 protected:
  // The model is built on the platform and reset in the destructor body, before the base fixture
  // is torn down.
  LegacyLaunch() { bios = std::make_unique<host::LegacyBiosModel>(platform); }
  ~LegacyLaunch() override { bios.reset(); }
  // A legacy option whose whole path is one BBS node of the given device type.
  void PutBbs(UINT16 number, UINT16 type, UINT32 attributes = A) {
    platform.Variables().Put(OptionName(u"Boot", number), EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                             LoadOption(attributes, u"Legacy", Path({BbsNode(type, "legacy")})));
  }
  std::unique_ptr<host::LegacyBiosModel> bios;
};

// A LegacyDevOrder group: a 4-byte type, a 2-byte length that counts itself plus 2 per entry, then
// the entries. Three entries give length 8 and 12 bytes in all.
Bytes GroupBytes(UINT32 type, std::initializer_list<UINT16> entries) {
  Bytes g(6);
  std::memcpy(&g[0], &type, 4);
  UINT16 length = UINT16(2 + 2 * entries.size());
  std::memcpy(&g[4], &length, 2);
  for (UINT16 e : entries) g.insert(g.end(), {UINT8(e), UINT8(e >> 8)});
  return g;
}

TEST_F(LegacyLaunch, BootsThroughTheLegacyBiosWithTheGroupsPriorities) {
  // Entries 0 to 2 are hard drives and entry 3 a CD-ROM; entry 0's priority 9 must be overwritten
  // by the launch.
  for (int i = 0; i < 4; ++i) bios->AddDevice({i < 3 ? BBS_TYPE_HARDDRIVE : BBS_TYPE_CDROM, "Dev"});
  bios->Entry(0).BootPriority = 9;
  PutBbs(1, BBS_TYPE_HARDDRIVE);
  PutBbs(2, BBS_TYPE_CDROM);
  PutOrder(u"BootOrder", {1, 2});
  // Entry 2 first, entry 1 disabled by the 0xFF00 high byte, then entry 0.
  Bytes order = GroupBytes(BBS_TYPE_HARDDRIVE, {2, 0xFF00 | 1, 0});
  Bytes cd = GroupBytes(BBS_TYPE_CDROM, {3});
  order.insert(order.end(), cd.begin(), cd.end());
  platform.Variables().Put(u"LegacyDevOrder", kLegacyDevOrderGuid, kBootVariableAttributes, order);
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);

  // The model records one legacy boot, and the launch reports EFI_DEVICE_ERROR once it returns.
  EXPECT_EQ(BootOptionByNumber(1, nullptr, 0), EFI_DEVICE_ERROR);
  ASSERT_EQ(bios->Boots().size(), 1u);
  EXPECT_EQ(bios->Boots()[0].devicePath, Path({BbsNode(BBS_TYPE_HARDDRIVE, "legacy")}));
  const auto& p = bios->Boots()[0].priorities;
  // Within the group, entry 2 gets 0 and entry 0 gets 1, with the disabled entry 1 skipped.
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], BBS_UNPRIORITIZED_ENTRY) << "disabled in the group";
  EXPECT_EQ(p[3], BBS_UNPRIORITIZED_ENTRY) << "not this option's group";
  EXPECT_EQ(started, 0);

  // With the rest of the order, every active legacy option is numbered.
  const UINT16 rest[] = {2, 1};
  // Option 2's CD-ROM group is numbered first (entry 3 gets 0), then option 1's group continues
  // from 1: entry 2 gets 1 and entry 0 gets 2.
  PrepareLegacyPriorities(FindBootOption(2), rest, 2);
  EXPECT_EQ(UINT16(bios->Entry(3).BootPriority), 0);
  EXPECT_EQ(UINT16(bios->Entry(2).BootPriority), 1);
  EXPECT_EQ(UINT16(bios->Entry(0).BootPriority), 2);
}

}  // namespace
}  // namespace bootoptstest
