// Devices the host platform offers on handles of their own: firmware volumes,
// file systems over host folders, block devices over image files, USB I/O
// devices, and the status-code service. Each Add* installs the device's
// protocols with a device path and returns the handle; Remove() takes a
// device away again (as on unplug). A device that cannot be built as asked
// (a missing or unreadable folder or image file, an empty medium, a path that
// another device already has) throws SetupError naming the call and the cause.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/SetupError.h"
#include "uefi/protocol/BlockIo.h"
#include "uefi/protocol/DiskIo.h"
#include "uefi/protocol/SimpleFileSystem.h"
#include "uefi/protocol/StatusCode.h"
#include "uefi/protocol/UsbIo.h"

namespace host {

class HostPlatform;

struct FileSystemSpec {
  std::string folder;               // host folder that is the volume's root
  std::vector<uint8_t> devicePath;  // default: PciRoot/Pci(1f,2)/Sata(n)/HD(1,GPT)
  bool readOnly = false;
  std::u16string label = u"HOSTFS";
};

struct BlockDeviceSpec {
  std::vector<uint8_t> bytes;       // the medium (a multiple of blockSize), or
  std::string imageFile;            // an image file read at Add (writes stay in memory)
  std::vector<uint8_t> devicePath;  // default: PciRoot/Pci(1f,2)/Sata(n)
  UINT32 blockSize = 512;
  bool removable = false;
  bool present = true;
  bool readOnly = false;
  bool logicalPartition = false;
  UINT32 mediaId = 1;
};

struct UsbDeviceSpec {
  EFI_USB_DEVICE_DESCRIPTOR device{18, 1, 0x0200, 0, 0, 0, 64, 0x1234, 0x5678, 0x0100, 1, 2, 3, 1};
  EFI_USB_CONFIG_DESCRIPTOR config{9, 2, 32, 1, 1, 0, 0x80, 50};
  EFI_USB_INTERFACE_DESCRIPTOR interface { 9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 0 };  // mass storage, SCSI, bulk-only
  std::vector<EFI_USB_ENDPOINT_DESCRIPTOR> endpoints = {{7, 5, 0x81, 2, 512, 0}, {7, 5, 0x02, 2, 512, 0}};
  std::vector<UINT16> languages = {0x0409};
  std::map<UINT8, std::u16string> strings = {{1, u"Host Vendor"}, {2, u"Host Flash Disk"}, {3, u"0001"}};
  std::vector<uint8_t> devicePath;  // default: PciRoot/Pci(14,0)/USB(port,0)
  // Control requests (beyond the descriptor calls) go here; default: success.
  std::function<EFI_STATUS(const EFI_USB_DEVICE_REQUEST&, EFI_USB_DATA_DIRECTION, void*, UINTN, UINT32*)> onControl;
};

struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
  std::optional<EFI_GUID> callerId;
  std::vector<uint8_t> data;  // the whole EFI_STATUS_CODE_DATA record, header included
  uint64_t time;
};

class Devices {
 public:
  explicit Devices(HostPlatform& platform);
  ~Devices();

  // A firmware volume (PI FFS2/FFS3 image) served through
  // EFI_FIRMWARE_VOLUME2_PROTOCOL on a handle whose device path is
  // FvVol(name); the name comes from the volume's extended header, else
  // `fallbackName`. SetupError when the volume does not open.
  EFI_HANDLE AddFirmwareVolume(std::vector<uint8_t> volume, const EFI_GUID& fallbackName = {});
  EFI_HANDLE AddFileSystem(const FileSystemSpec& desc);
  EFI_HANDLE AddBlockDevice(const BlockDeviceSpec& desc);
  EFI_HANDLE AddUsbDevice(const UsbDeviceSpec& desc);
  // Uninstalls every protocol the device put on its handle.
  EFI_STATUS Remove(EFI_HANDLE device);

  // The medium of a block device (writes included).
  const std::vector<uint8_t>* Medium(EFI_HANDLE device) const;
  std::vector<uint8_t> DevicePathOf(EFI_HANDLE device) const;
  // File handles opened through a file system and not closed yet.
  size_t OpenFileCount() const;
  // USB control transfers seen.
  const std::vector<EFI_USB_DEVICE_REQUEST>& UsbRequests() const { return usbRequests_; }

  // Status codes reported through the status-code protocol.
  const std::vector<StatusCodeReport>& StatusCodes() const { return statusCodes_; }
  void ClearStatusCodes() { statusCodes_.clear(); }
  EFI_HANDLE StatusCodeHandle() const { return statusCodeHandle_; }

  // Called by the EFIAPI entries.
  void ReportStatusCode(const StatusCodeReport& report) { statusCodes_.push_back(report); }

  struct Device;  // one device and its protocols

 private:
  EFI_HANDLE Install(const char* call, std::unique_ptr<Device> device);

  HostPlatform& platform_;
  std::map<EFI_HANDLE, std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<Device>> removed_;  // kept: callers may still hold interfaces
  std::vector<StatusCodeReport> statusCodes_;
  std::vector<EFI_USB_DEVICE_REQUEST> usbRequests_;
  EFI_STATUS_CODE_PROTOCOL statusCode_{};
  EFI_HANDLE statusCodeHandle_ = nullptr;
  int nextSata_ = 0;
  int nextUsbPort_ = 1;
};

// Device-path builders for tests and the devices above.
std::vector<uint8_t> PciRootPath();
std::vector<uint8_t> PciNode(UINT8 device, UINT8 function);
std::vector<uint8_t> SataNode(UINT16 port);
std::vector<uint8_t> UsbNode(UINT8 port, UINT8 interface);
std::vector<uint8_t> HardDriveNode(UINT32 partition, UINT64 start, UINT64 size, const EFI_GUID& signature);
std::vector<uint8_t> FvVolNode(const EFI_GUID& name);
std::vector<uint8_t> FvFileNode(const EFI_GUID& name);
std::vector<uint8_t> Append(const std::vector<uint8_t>& path, const std::vector<uint8_t>& node);

}  // namespace host
