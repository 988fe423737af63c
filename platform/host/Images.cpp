/*
 * Keeps the images a test registers and plays the firmware's image services on them. LoadImage
 * resolves a request to a registered ImageSpec through Match (by buffer bytes, whole device path,
 * last firmware-file GUID or file name, or the bytes of a file read through a simple file system),
 * then creates an Image that owns copies of its paths and HII package list and installs the
 * matching protocols on a new handle. StartImage pushes the handle on running_, calls the entry
 * function and catches the ImageExit that Exit throws for that image; applications and failed
 * drivers are unloaded afterwards. Each load, start, exit and unload is appended to records_ for
 * tests to inspect.
 */
#include "platform/host/Images.h"

#include <cstring>

#include "platform/host/Events.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "platform/host/Protocols.h"
#include "platform/host/SetupError.h"
#include "tools/pecheck/PeParser.h"
#include "uefi/hii/Packages.h"
#include "uefi/protocol/HiiPackageList.h"
#include "uefi/protocol/SimpleFileSystem.h"

namespace host {
namespace {

// Thrown by Exit; caught only by the StartImage of the same image.
struct ImageExit {
  // Exit carries its status and exit data here so StartImage can return them as if the entry
  // function had returned.
  EFI_HANDLE image;
  EFI_STATUS status;
  UINTN dataSize;
  CHAR16* data;
};

// Makes file-name comparison ASCII-case-insensitive and treats forward and back slashes as the
// same separator.
char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - u'a' + u'A';
  if (c == u'/') return u'\\';
  return c;
}

// Trailing NULs are ignored on both sides, so "efi/boot/x.efi" and "EFI\BOOT\X.EFI" followed by a
// NUL compare equal; a leading backslash on only one side makes the lengths differ and they do not
// match.
bool SameFileName(std::u16string_view a, std::u16string_view b) {
  while (!a.empty() && a.back() == 0) a.remove_suffix(1);
  while (!b.empty() && b.back() == 0) b.remove_suffix(1);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace

ImageLoader::~ImageLoader() = default;

void ImageLoader::Register(ImageSpec desc) {
  // LoadImage takes the first image that matches, so a second image with the
  // same path, file GUID, file name or bytes could never run: the test is wrong.
  auto refuse = [&](const std::string& what) { throw SetupError("Images().Register(\"" + desc.name + "\"): " + what); };
  if (!desc.entry) refuse("no entry function");
  for (const auto& s : specs_) {
    if (!desc.name.empty() && s->name == desc.name) refuse("another image has this name");
    if (!desc.devicePath.empty() && s->devicePath == desc.devicePath)
      refuse("image \"" + s->name + "\" has the same device path");
    if (desc.fileGuid && s->fileGuid && *desc.fileGuid == *s->fileGuid)
      refuse("image \"" + s->name + "\" has the same file GUID");
    if (!desc.fileName.empty() && !s->fileName.empty() && SameFileName(desc.fileName, s->fileName))
      refuse("image \"" + s->name + "\" has the same file name");
    if (!desc.buffer.empty() && s->buffer == desc.buffer) refuse("image \"" + s->name + "\" has the same bytes");
  }
  // Specs are held by unique_ptr so their addresses stay fixed as specs_ grows; Match returns and
  // Image::desc stores raw pointers into them.
  specs_.push_back(std::make_unique<ImageSpec>(std::move(desc)));
}

EFI_HANDLE ImageLoader::CreateFirmwareImage() {
  auto img = std::make_unique<Image>();
  // Marked started and firmware so StartImage and UnloadImage refuse it and LoadedCount leaves it
  // out; it exists to serve as a parent for LoadImage.
  img->firmware = true;
  img->started = true;
  img->loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  img->loaded.SystemTable = platform_.SystemTable();
  img->loaded.ImageCodeType = EfiBootServicesCode;
  img->loaded.ImageDataType = EfiBootServicesData;
  EFI_HANDLE h = nullptr;
  platform_.Protocols().Install(&h, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &img->loaded);
  img->handle = h;
  images_[h] = std::move(img);
  return h;
}

EFI_LOADED_IMAGE_PROTOCOL* ImageLoader::LoadedImage(EFI_HANDLE handle) {
  auto it = images_.find(handle);
  return it == images_.end() ? nullptr : &it->second->loaded;
}

const ImageSpec* ImageLoader::Match(EFI_DEVICE_PATH_PROTOCOL* path, const void* source, UINTN size,
                                    EFI_STATUS* status) {
  *status = EFI_NOT_FOUND;
  // With a source buffer the device path is not consulted at all: only an exact byte match against
  // a registered buffer counts, and any other buffer fails with EFI_LOAD_ERROR.
  if (source) {
    for (auto& s : specs_)
      if (!s->buffer.empty() && s->buffer.size() == size && std::memcmp(s->buffer.data(), source, size) == 0)
        return s.get();
    *status = EFI_LOAD_ERROR;  // not an image the platform can run
    return nullptr;
  }
  size_t total = DevicePathSize(path);
  if (total == 0) {
    *status = EFI_INVALID_PARAMETER;
    return nullptr;
  }
  // An exact match of the whole device path, end node included, is tried before any node-by-node
  // search.
  for (auto& s : specs_)
    if (s->devicePath.size() == total && std::memcmp(s->devicePath.data(), path, total) == 0) return s.get();
  // Last FvFile / file-path node of the path.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
  const EFI_GUID* lastFvFile = nullptr;
  std::u16string lastFile;
  for (size_t off = 0; off + 4 <= total;) {
    auto* n = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p + off);
    UINT16 len = DevicePathNodeLength(n);
    // A firmware-file node is a 4-byte header plus a 16-byte GUID, hence the minimum length of 20;
    // only the last such node in the path is kept.
    if (n->Type == MEDIA_DEVICE_PATH && n->SubType == MEDIA_PIWG_FW_FILE_DP && len >= 20)
      lastFvFile = reinterpret_cast<const EFI_GUID*>(p + off + 4);
    if (n->Type == MEDIA_DEVICE_PATH && n->SubType == MEDIA_FILEPATH_DP && len > 4) {
      std::u16string part((len - 4) / 2, 0);
      std::memcpy(part.data(), p + off + 4, part.size() * 2);
      while (!part.empty() && part.back() == 0) part.pop_back();
      // Consecutive file-path nodes concatenate.
      if (!lastFile.empty() && lastFile.back() != u'\\' && !part.empty() && part[0] != u'\\') lastFile += u'\\';
      lastFile += part;
    }
    off += len;
  }
  // Specs are tried in registration order, and for each spec the GUID is tested before the file
  // name.
  for (auto& s : specs_) {
    if (lastFvFile && s->fileGuid) {
      EFI_GUID g;
      // Copied out because a GUID inside a packed device path need not be aligned for EFI_GUID.
      std::memcpy(&g, lastFvFile, sizeof g);
      if (g == *s->fileGuid) return s.get();
    }
    if (!lastFile.empty() && !s->fileName.empty() && SameFileName(lastFile, s->fileName)) return s.get();
  }
  // A file on a file system: the image whose bytes the file holds, as the
  // firmware's loader would read and load it.
  if (!lastFile.empty()) {
    std::vector<uint8_t> bytes;
    EFI_STATUS read = ReadFileAt(path, &bytes);
    if (read != EFI_SUCCESS) {
      *status = read == EFI_NOT_FOUND ? EFI_NOT_FOUND : EFI_LOAD_ERROR;
      return nullptr;
    }
    for (auto& s : specs_)
      if (!s->buffer.empty() && s->buffer == bytes) return s.get();
    *status = EFI_LOAD_ERROR;
  }
  return nullptr;
}

EFI_STATUS ImageLoader::ReadFileAt(EFI_DEVICE_PATH_PROTOCOL* path, std::vector<uint8_t>* bytes) {
  EFI_DEVICE_PATH_PROTOCOL* rest = path;
  EFI_HANDLE device = nullptr;
  auto& db = platform_.Protocols();
  // LocateDevicePath advances rest past the file-system device's part of the path, leaving the
  // nodes that name the file on it.
  if (db.LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &device) != EFI_SUCCESS) return EFI_NOT_FOUND;
  auto* sfs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(db.Get(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
  // The rest of the path is file-path nodes; they concatenate.
  std::u16string name;
  auto* p = reinterpret_cast<const uint8_t*>(rest);
  // At most 64 nodes are read; the loop stops at the end node or a node shorter than its own
  // header.
  for (int guard = 0; guard < 64; ++guard) {
    auto* n = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p);
    UINT16 len = DevicePathNodeLength(n);
    if (n->Type == END_DEVICE_PATH_TYPE || len < 4) break;
    // Anything other than file-path nodes after the device means the path does not name a file
    // here.
    if (n->Type != MEDIA_DEVICE_PATH || n->SubType != MEDIA_FILEPATH_DP) return EFI_NOT_FOUND;
    std::u16string part((len - 4) / 2, 0);
    std::memcpy(part.data(), p + 4, part.size() * 2);
    while (!part.empty() && part.back() == 0) part.pop_back();
    if (!name.empty() && name.back() != u'\\' && !part.empty() && part[0] != u'\\') name += u'\\';
    name += part;
    p += len;
  }
  EFI_FILE_PROTOCOL* root = nullptr;
  if (!sfs || sfs->OpenVolume(sfs, &root) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS s = root->Open(root, &file, name.c_str(), EFI_FILE_MODE_READ, 0);
  root->Close(root);
  // The volume root is closed before the file is read; only the opened file handle is needed.
  if (s != EFI_SUCCESS) return EFI_NOT_FOUND;
  for (;;) {
    uint8_t chunk[4096];
    UINTN size = sizeof chunk;
    s = file->Read(file, &size, chunk);
    if (s != EFI_SUCCESS || size == 0) break;
    bytes->insert(bytes->end(), chunk, chunk + size);
    // Reading stops at the first error or zero-byte read, or once more than 64 MiB has been
    // collected.
    if (bytes->size() > (64u << 20)) break;
  }
  file->Close(file);
  // After a normal end of file this is the EFI_SUCCESS of the last zero-byte read.
  return s;
}

std::vector<uint8_t> ImageLoader::HiiResourceOf(const ImageSpec& desc) {
  // An explicitly registered package list wins; otherwise the list is taken from the resource
  // section of a PE image, which must start with "MZ".
  if (!desc.hiiPackageList.empty()) return desc.hiiPackageList;
  if (desc.buffer.size() < 2 || desc.buffer[0] != 'M' || desc.buffer[1] != 'Z') return {};
  pe::Image image;
  std::string error;
  if (!pe::ParseImage(desc.buffer, image, error)) return {};
  std::optional<pe::Resource> resource = pe::FindHiiResource(image);
  if (!resource) return {};
  std::optional<uint32_t> at = image.RvaToFileOffset(resource->dataRva, resource->size);
  // Published only when it is one whole package list, as a loader checks.
  if (!at || resource->size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return {};
  EFI_HII_PACKAGE_LIST_HEADER header;
  std::memcpy(&header, desc.buffer.data() + *at, sizeof header);
  if (header.PackageLength < sizeof header || header.PackageLength > resource->size) return {};
  // Exactly PackageLength bytes are copied, which may be fewer than the resource's size.
  return std::vector<uint8_t>(desc.buffer.begin() + *at, desc.buffer.begin() + *at + header.PackageLength);
}

EFI_STATUS ImageLoader::LoadImage(BOOLEAN, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path, void* source,
                                  UINTN sourceSize, EFI_HANDLE* imageHandle) {
  if (imageHandle == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "LoadImage with a null ImageHandle");
  if (!IsImage(parent)) return platform_.Reject(EFI_INVALID_PARAMETER, "LoadImage with a parent that is no image");
  if (path == nullptr && source == nullptr)
    return platform_.Reject(EFI_INVALID_PARAMETER, "LoadImage with neither a device path nor a buffer");
  // The argument checks come first, so their rejections are reported before the TPL check.
  if (platform_.Events().CurrentTpl() > TPL_CALLBACK)
    return platform_.Reject(EFI_INVALID_PARAMETER, "LoadImage above TPL_CALLBACK");
  EFI_STATUS status;
  const ImageSpec* desc = Match(path, source, sourceSize, &status);
  if (!desc) {
    // A failed match is logged with an empty name and the status Match chose.
    records_.push_back({Record::kLoad, "", status, {}, {}});
    return status;
  }
  // An image that fails authentication is still loaded, as the standard
  // says: the caller gets its handle and must unload it.
  const bool rejected = desc->loadStatus == EFI_SECURITY_VIOLATION;
  if (EFI_ERROR(desc->loadStatus) && !rejected) {
    records_.push_back({Record::kLoad, desc->name, desc->loadStatus, {}, {}});
    return desc->loadStatus;
  }
  auto img = std::make_unique<Image>();
  img->desc = desc;
  img->rejected = rejected;
  EFI_LOADED_IMAGE_PROTOCOL& li = img->loaded;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.ParentHandle = parent;
  li.SystemTable = platform_.SystemTable();
  // Images without bytes get a null base and a size of zero.
  li.ImageBase = desc->buffer.empty() ? nullptr : const_cast<uint8_t*>(desc->buffer.data());
  li.ImageSize = desc->buffer.size();
  li.ImageCodeType = desc->driver ? EfiBootServicesCode : EfiLoaderCode;
  li.ImageDataType = desc->driver ? EfiBootServicesData : EfiLoaderData;
  if (path) {
    size_t total = DevicePathSize(path);
    auto* bytes = reinterpret_cast<const uint8_t*>(path);
    img->devicePath.assign(bytes, bytes + total);
    EFI_DEVICE_PATH_PROTOCOL* rest = path;
    EFI_HANDLE device = nullptr;
    // When a device in the database owns a prefix of the path, FilePath becomes the remainder
    // after that prefix; otherwise the whole path is used.
    if (platform_.Protocols().LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &rest, &device) == EFI_SUCCESS) {
      li.DeviceHandle = device;
      auto* r = reinterpret_cast<const uint8_t*>(rest);
      img->filePath.assign(r, bytes + total);
    } else {
      img->filePath = img->devicePath;
    }
    // FilePath and the installed protocols point into vectors owned by the heap Image, which stays
    // put when the unique_ptr moves into images_.
    li.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(img->filePath.data());
  }
  EFI_HANDLE h = nullptr;
  platform_.Protocols().Install(&h, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &li);
  if (!img->devicePath.empty())
    platform_.Protocols().Install(&h, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                  img->devicePath.data());
  std::vector<uint8_t> hii = HiiResourceOf(*desc);
  if (!hii.empty()) {
    // The byte count is rounded up to units of eight, so a 20-byte list takes 3 units.
    img->hiiPackageList.resize((hii.size() + 7) / 8);
    std::memcpy(img->hiiPackageList.data(), hii.data(), hii.size());
    platform_.Protocols().Install(&h, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                  img->hiiPackageList.data());
  }
  img->handle = h;
  records_.push_back({Record::kLoad, desc->name, desc->loadStatus, {}, img->filePath});
  images_[h] = std::move(img);
  *imageHandle = h;
  // The spec's load status is returned even after a handle was created, so a security violation
  // reaches the caller together with a handle it must unload.
  return desc->loadStatus;
}

EFI_HANDLE ImageLoader::Load(const std::string& name) {
  for (auto& s : specs_)
    if (s->name == name) {
      // A spec with no bytes gets its name as bytes so it can be loaded from a buffer when it has
      // no device path.
      if (s->buffer.empty()) s->buffer.assign(name.begin(), name.end());
      EFI_HANDLE h = nullptr;
      EFI_DEVICE_PATH_PROTOCOL* path =
          s->devicePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(s->devicePath.data());
      EFI_STATUS st = LoadImage(FALSE, platform_.FirmwareImageHandle(), path, path ? nullptr : s->buffer.data(),
                                s->buffer.size(), &h);
      // Any status other than EFI_SUCCESS yields a null handle here.
      return st == EFI_SUCCESS ? h : nullptr;
    }
  return nullptr;
}

size_t ImageLoader::LoadedCount() const {
  size_t count = 0;
  for (const auto& [handle, img] : images_) count += img->firmware ? 0 : 1;
  return count;
}

void ImageLoader::Unload(EFI_HANDLE handle) {
  auto it = images_.find(handle);
  if (it == images_.end()) return;
  Image& img = *it->second;
  auto& db = platform_.Protocols();
  // Protocols are removed in the reverse order of installation before the Image and the memory
  // they point at are destroyed.
  if (!img.devicePath.empty()) db.Uninstall(handle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, img.devicePath.data());
  if (!img.hiiPackageList.empty()) db.Uninstall(handle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, img.hiiPackageList.data());
  db.Uninstall(handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &img.loaded);
  records_.push_back({Record::kUnload, img.desc ? img.desc->name : "", EFI_SUCCESS, {}, {}});
  images_.erase(it);
}

EFI_STATUS ImageLoader::StartImage(EFI_HANDLE image, UINTN* exitDataSize, CHAR16** exitData) {
  auto it = images_.find(image);
  if (it == images_.end() || it->second->firmware)
    return platform_.Reject(EFI_INVALID_PARAMETER, "StartImage of a handle that is no loaded image");
  Image& img = *it->second;
  if (img.started) return platform_.Reject(EFI_INVALID_PARAMETER, "StartImage of an image already started");
  if (img.rejected) return EFI_SECURITY_VIOLATION;
  if (platform_.Events().CurrentTpl() > TPL_CALLBACK)
    return platform_.Reject(EFI_INVALID_PARAMETER, "StartImage above TPL_CALLBACK");
  img.started = true;
  const ImageSpec* desc = img.desc;
  // Load options are copied at start so the record keeps them after the image is unloaded.
  Record start{Record::kStart, desc->name, EFI_SUCCESS, {}, {}};
  if (img.loaded.LoadOptions && img.loaded.LoadOptionsSize) {
    auto* o = static_cast<const uint8_t*>(img.loaded.LoadOptions);
    start.loadOptions.assign(o, o + img.loaded.LoadOptionsSize);
  }
  records_.push_back(start);
  // An index is kept, not a reference, because the entry function can append records and
  // reallocate records_.
  size_t recordIndex = records_.size() - 1;
  if (exitDataSize) *exitDataSize = 0;
  if (exitData) *exitData = nullptr;
  running_.push_back(image);
  size_t depth = running_.size();
  EFI_STATUS status;
  try {
    status = desc->entry ? desc->entry(image, platform_.SystemTable()) : EFI_SUCCESS;
  } catch (const ImageExit& e) {
    // An Exit aimed at an outer image passes through: this frame is popped and the exception
    // travels on to that image's StartImage.
    if (e.image != image) {
      running_.resize(depth - 1);
      throw;
    }
    status = e.status;
    if (exitDataSize) *exitDataSize = e.dataSize;
    if (exitData) *exitData = e.data;
  } catch (...) {
    running_.resize(depth - 1);
    throw;
  }
  running_.resize(depth - 1);
  records_[recordIndex].status = status;
  // A driver that returns success stays loaded; applications and failed drivers are unloaded at
  // once.
  if (!desc->driver || EFI_ERROR(status)) Unload(image);
  return status;
}

EFI_STATUS ImageLoader::Exit(EFI_HANDLE image, EFI_STATUS status, UINTN exitDataSize, CHAR16* exitData) {
  auto it = images_.find(image);
  if (it == images_.end()) return platform_.Reject(EFI_INVALID_PARAMETER, "Exit of a handle that is no image");
  records_.push_back({Record::kExit, it->second->desc ? it->second->desc->name : "", status, {}, {}});
  // An image that was loaded but never started is simply unloaded and Exit returns normally.
  if (!it->second->started) {
    Unload(image);
    return EFI_SUCCESS;
  }
  // Only the innermost running image may exit, since the exception unwinds just the frames above
  // its StartImage.
  if (running_.empty() || running_.back() != image)
    return platform_.Reject(EFI_INVALID_PARAMETER, "Exit of an image that is not the one running");
  if (exitDataSize && (!exitData || !platform_.Pool().IsLivePool(exitData)))
    return platform_.Reject(EFI_INVALID_PARAMETER, "Exit with ExitData that is not pool memory");
  // Never returns on this path: control resumes in the StartImage that started this image.
  throw ImageExit{image, status, exitDataSize, exitData};
}

EFI_STATUS ImageLoader::UnloadImage(EFI_HANDLE image) {
  auto it = images_.find(image);
  if (it == images_.end() || it->second->firmware)
    return platform_.Reject(EFI_INVALID_PARAMETER, "UnloadImage of a handle that is no image");
  Image& img = *it->second;
  if (!img.started) {
    Unload(image);
    return EFI_SUCCESS;
  }
  // A started image can be unloaded only through the Unload function it set in its loaded-image
  // protocol; if that fails, the image stays loaded.
  if (!img.loaded.Unload) return EFI_UNSUPPORTED;
  EFI_STATUS s = img.loaded.Unload(image);
  if (EFI_ERROR(s)) return s;
  Unload(image);
  return EFI_SUCCESS;
}

}  // namespace host
