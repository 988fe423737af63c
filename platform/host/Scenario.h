// Whole-driver scenarios on the host platform: build a platform, add devices
// and variables, load the driver by its real entry point, run code that waits
// for keys in a session, press keys, let time pass, read the screen, and
// inspect variables, status codes, port writes and protocol notifications.
//
//   host::Scenario s;                                    // fresh platform
//   s.Platform().Variables().Put(u"Timeout", EFI_GLOBAL_VARIABLE, attrs, {3, 0});
//   ASSERT_EQ(s.LoadDriver(DriverEntry), EFI_SUCCESS);   // LoadImage + StartImage
//   auto* post = s.Locate<PostScreenProtocol>(kPostScreenGuid);
//   s.Run([&] { return post->RunPostHandshake(post); }, host::Sec(1));
//   s.Press(SCAN_F10);                                   // the driver runs until it waits again
//   EXPECT_TRUE(s.ScreenContains("Main"));
//   s.Reboot();                                          // NV variables, CMOS and devices carry over
//
// Only one Scenario (one platform) may be alive at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/Devices.h"
#include "platform/host/Images.h"
#include "platform/host/Platform.h"
#include "platform/host/PortIo.h"
#include "platform/host/Protocols.h"
#include "platform/host/Session.h"

namespace host {

struct DriverOptions {
  std::string name = "setup-browser";
  // The driver's firmware file. With a volume, the driver is loaded from it by
  // its FvVol/FvFile device path, so that its LoadedImage.DeviceHandle is the
  // volume (where the driver finds its own sections); without one, it is
  // loaded from a buffer.
  EFI_GUID fileGuid = {0x8a91b1e1, 0x56c7, 0x4adc, {0xab, 0xeb, 0x1c, 0x2c, 0xa1, 0x72, 0x9e, 0xf0}};
  std::vector<uint8_t> volume;
  std::u16string loadOptions;
  // The driver image's HII resource (its string package list), published on
  // its image handle by the loader.
  std::vector<uint8_t> hiiPackageList;
};

class Scenario {
 public:
  // The default options of a scenario platform: a platform's defaults with
  // timer preemption on (EventSystem::kPreemptionStep), so that timer
  // notifications interrupt the driver while it is busy, not only while it
  // waits. Pass other options to count exact virtual time.
  static PlatformOptions Defaults();

  explicit Scenario(PlatformOptions options = Defaults());
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  HostPlatform& Platform() { return *platform_; }
  EFI_SYSTEM_TABLE* SystemTable() { return platform_->SystemTable(); }
  EFI_BOOT_SERVICES* BootServices() { return platform_->BootServices(); }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return platform_->RuntimeServices(); }

  // ---- building (remembered, so that Reboot() rebuilds the same machine) ----
  EFI_HANDLE AddFirmwareVolume(std::vector<uint8_t> volume, const EFI_GUID& fallbackName = {});
  EFI_HANDLE AddFileSystem(const FileSystemSpec& desc);
  EFI_HANDLE AddBlockDevice(const BlockDeviceSpec& desc);
  EFI_HANDLE AddUsbDevice(const UsbDeviceSpec& desc);
  void RegisterImage(const ImageSpec& desc);
  // Loads variables from a text file (format in Variables.h).
  bool LoadVariables(const std::string& path, std::string* error = nullptr);

  // ---- the driver ---------------------------------------------------------------
  // Loads the driver with LoadImage and starts it (its entry runs on the
  // caller's thread). Returns StartImage's status.
  EFI_STATUS LoadDriver(EFI_IMAGE_ENTRY_POINT entry, const DriverOptions& options = {});
  EFI_HANDLE DriverImage() const { return driverImage_; }

  // ---- running code that waits for input ---------------------------------------
  // Starts `body` in a session and runs it until it waits (with up to
  // `budget` of virtual time) or finishes. One session at a time.
  void Run(std::function<EFI_STATUS()> body, uint64_t budget = 0);
  // Keys are pressed "now" and the session (if any) runs until it waits again.
  void Press(UINT16 scan, CHAR16 ch = 0, UINT32 shift = 0);
  void PressChar(CHAR16 ch) { Press(SCAN_NULL, ch); }
  void Type(std::u16string_view text);
  // Lets virtual time pass (the session runs meanwhile).
  void Advance(uint64_t duration);
  bool Running() const { return session_ && session_->Waiting(); }
  bool Finished() const { return session_ && session_->Finished(); }
  EFI_STATUS Result() const { return session_ ? session_->Result() : EFI_NOT_STARTED; }
  // The reset that ended the session, if it ended that way.
  std::optional<EFI_RESET_TYPE> ResetType() const;

  // ---- reading ------------------------------------------------------------------
  std::string Screen() const;
  std::string Row(int row) const;
  uint8_t AttributeAt(int column, int row) const;
  bool ScreenContains(std::string_view text) const;
  template <class T>
  T* Locate(const EFI_GUID& guid) {
    void* iface = nullptr;
    return platform_->Protocols().LocateProtocol(&guid, nullptr, &iface) == EFI_SUCCESS ? static_cast<T*>(iface)
                                                                                        : nullptr;
  }
  std::optional<std::vector<uint8_t>> Variable(std::u16string_view name, const EFI_GUID& guid) const;
  const std::vector<StatusCodeReport>& StatusCodes() const;
  std::vector<PortIo::Access> PortWrites(uint16_t port) const;
  // Installs/uninstalls of a protocol GUID (notification GUIDs show up here).
  std::vector<ProtocolDatabase::Change> ProtocolHistory(const EFI_GUID& guid) const;
  // Pool blocks allocated after `mark` and still live ("" when none).
  std::string LeakReport(uint64_t mark = 0) const;
  uint64_t MemoryMark() const;

  // ---- power cycle ----------------------------------------------------------------
  // Ends any session, then builds a fresh platform with the same options, the
  // non-volatile variables and CMOS of the old one, and the devices and images
  // added through this Scenario. The driver is not loaded again.
  void Reboot();

 private:
  void Build();

  PlatformOptions options_;
  std::unique_ptr<HostPlatform> platform_;
  std::unique_ptr<Session> session_;
  std::vector<std::function<void()>> recipes_;
  EFI_HANDLE driverImage_ = nullptr;
  std::vector<uint8_t> driverBuffer_;
  std::u16string loadOptions_;
};

}  // namespace host
