// LoadImage/StartImage/Exit/UnloadImage of images that tests register.
//
// An image is a C++ entry function plus the ways LoadImage can find it: a full
// device path, a firmware-file GUID (the last FvFile node of the path), a file
// name (the last file-path node, compared without case), or the exact bytes of
// a source buffer, or a file on a file system holding those bytes (a file
// that holds anything else fails with EFI_LOAD_ERROR). LoadImage installs EFI_LOADED_IMAGE_PROTOCOL (DeviceHandle
// and FilePath split off the path by LocateDevicePath) and the loaded-image
// device path on a new handle; the caller may then set LoadOptions, as on
// firmware. StartImage runs the entry and returns its status or the status
// passed to Exit. Exit unwinds the image's stack with a C++ exception that only
// StartImage catches, so Exit from nested images returns to the right
// StartImage. Applications, and drivers that fail, are unloaded when they
// return; drivers that succeed stay loaded. An image with an HII resource gets
// EFI_HII_PACKAGE_LIST_PROTOCOL on its handle (see ImageSpec::hiiPackageList).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/protocol/LoadedImage.h"

namespace host {

class HostPlatform;

using ImageEntry = std::function<EFI_STATUS(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable)>;

struct ImageSpec {
  std::string name;
  ImageEntry entry;
  std::vector<uint8_t> devicePath;   // whole path LoadImage matches (optional)
  std::optional<EFI_GUID> fileGuid;  // FvFile node GUID (optional)
  std::u16string fileName;           // last file-path node, e.g. u"\\EFI\\Tools\\Diag.efi" (optional)
  std::vector<uint8_t> buffer;       // source bytes LoadImage(SourceBuffer) matches (optional)
  bool driver = false;               // boot-service driver (stays resident) instead of application
  // The image's HII resource: the package list a PE image carries as its
  // resource of type "HII". LoadImage publishes it on the image handle as
  // EFI_HII_PACKAGE_LIST_PROTOCOL, as firmware's image loader does. When
  // empty, a buffer that is a PE image with such a resource supplies it.
  std::vector<uint8_t> hiiPackageList;
  // LoadImage fails with this. EFI_SECURITY_VIOLATION (failed authentication)
  // loads the image all the same and hands out its handle; StartImage then
  // refuses it.
  EFI_STATUS loadStatus = EFI_SUCCESS;
};

class ImageLoader {
 public:
  explicit ImageLoader(HostPlatform& platform) : platform_(platform) {}
  ~ImageLoader();

  // ---- boot services --------------------------------------------------------
  EFI_STATUS LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path, void* source,
                       UINTN sourceSize, EFI_HANDLE* imageHandle);
  EFI_STATUS StartImage(EFI_HANDLE image, UINTN* exitDataSize, CHAR16** exitData);
  EFI_STATUS Exit(EFI_HANDLE image, EFI_STATUS status, UINTN exitDataSize, CHAR16* exitData);
  EFI_STATUS UnloadImage(EFI_HANDLE image);

  // ---- test API -------------------------------------------------------------
  // SetupError when the description has no entry, or shares its name, device path,
  // file GUID, file name or bytes with an image registered before.
  void Register(ImageSpec desc);
  // Installs the handle of the firmware core image (parent of test loads).
  EFI_HANDLE CreateFirmwareImage();
  // Loads a registered image (by name, from a buffer of its own) as a child of
  // the firmware image. Returns null on failure.
  EFI_HANDLE Load(const std::string& name);
  bool IsImage(EFI_HANDLE handle) const { return images_.count(handle) != 0; }
  // Images loaded and not unloaded (the firmware's own not counted).
  size_t LoadedCount() const;
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage(EFI_HANDLE handle);
  // The image running now (innermost StartImage), or null.
  EFI_HANDLE Running() const { return running_.empty() ? nullptr : running_.back(); }

  struct Record {
    enum Kind { kLoad, kStart, kExit, kUnload } kind;
    std::string name;
    EFI_STATUS status;
    std::vector<uint8_t> loadOptions;  // kStart: the options the image saw
    std::vector<uint8_t> filePath;     // kLoad: the FilePath device path
  };
  const std::vector<Record>& Records() const { return records_; }

 private:
  struct Image {
    const ImageSpec* desc = nullptr;
    EFI_HANDLE handle = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL loaded{};
    std::vector<uint8_t> filePath;
    std::vector<uint8_t> devicePath;
    std::vector<uint64_t> hiiPackageList;  // 8-byte aligned copy of the HII resource
    bool started = false;
    bool firmware = false;
    bool rejected = false;  // loaded with EFI_SECURITY_VIOLATION
  };
  const ImageSpec* Match(EFI_DEVICE_PATH_PROTOCOL* path, const void* source, UINTN size, EFI_STATUS* status);
  // The package list LoadImage publishes for an image, or empty.
  static std::vector<uint8_t> HiiResourceOf(const ImageSpec& desc);
  void Unload(EFI_HANDLE handle);
  // Reads the file a device path names through the file system it is on.
  EFI_STATUS ReadFileAt(EFI_DEVICE_PATH_PROTOCOL* path, std::vector<uint8_t>* bytes);

  HostPlatform& platform_;
  std::vector<std::unique_ptr<ImageSpec>> specs_;
  std::map<EFI_HANDLE, std::unique_ptr<Image>> images_;
  std::vector<EFI_HANDLE> running_;
  std::vector<Record> records_;
};

}  // namespace host
