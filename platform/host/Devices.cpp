/*
 * Simulates the devices a test puts on the host platform: firmware volumes, host folders served as
 * file systems, in-memory disks, USB devices and a status-code sink. Most device types embed their
 * EFI protocol structure in a wrapper with a self pointer, so an EFIAPI callback turns its This
 * back into the device. Devices::Install checks the device path, installs it with the device's
 * protocols on a new handle and keeps ownership in devices_; Remove moves the object to removed_.
 * File handles opened through the file systems live in two process-wide lists, LiveFiles and
 * ClosedFiles, which the destructor empties.
 */
#include "platform/host/Devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/host/Events.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "platform/host/Protocols.h"
#include "platform/host/SetupError.h"
#include "support/fv/FirmwareVolume2Buffer.h"

namespace fs = std::filesystem;

namespace host {

// ---- device paths -------------------------------------------------------------

std::vector<uint8_t> Append(const std::vector<uint8_t>& path, const std::vector<uint8_t>& node) {
  // An empty path is first given an end node, so the node is always appended to a valid device
  // path.
  return AppendDevicePathNode(path.empty() ? EndDevicePath() : path, node.data(), node.size());
}

namespace {

// One node: type, subtype, then a little-endian 16-bit length that counts the 4-byte header, then
// the body; a 2-byte body gives length 6, stored as 06 00.
std::vector<uint8_t> Node(UINT8 type, UINT8 subType, const void* body, size_t size) {
  std::vector<uint8_t> n(4 + size);
  n[0] = type;
  n[1] = subType;
  n[2] = uint8_t(n.size());
  n[3] = uint8_t(n.size() >> 8);
  std::memcpy(n.data() + 4, body, size);
  return n;
}

}  // namespace

std::vector<uint8_t> PciRootPath() {
  // ACPI node of the PCI root bridge: _HID from EISA id PNP0A03, _UID 0.
  UINT32 body[2] = {EisaPnpId(0x0A03), 0};
  return Append(EndDevicePath(), Node(ACPI_DEVICE_PATH, ACPI_DP, body, sizeof body));
}
std::vector<uint8_t> PciNode(UINT8 device, UINT8 function) {
  // The PCI node body stores the function before the device.
  UINT8 body[2] = {function, device};
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, body, 2);
}
std::vector<uint8_t> SataNode(UINT16 port) {
  // Port multiplier 0xFFFF marks the port as directly attached; the LUN is 0.
  UINT16 body[3] = {port, 0xFFFF, 0};
  return Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP, body, sizeof body);
}
std::vector<uint8_t> UsbNode(UINT8 port, UINT8 interface) {
  UINT8 body[2] = {port, interface};
  return Node(MESSAGING_DEVICE_PATH, MSG_USB_DP, body, 2);
}
std::vector<uint8_t> HardDriveNode(UINT32 partition, UINT64 start, UINT64 size, const EFI_GUID& signature) {
  HARDDRIVE_DEVICE_PATH hd{};
  hd.PartitionNumber = partition;
  hd.PartitionStart = start;
  hd.PartitionSize = size;
  std::memcpy(hd.Signature, &signature, 16);
  hd.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  hd.SignatureType = SIGNATURE_TYPE_GUID;
  // HARDDRIVE_DEVICE_PATH begins with its own 4-byte header, so only the bytes after it are passed
  // and Node writes the header.
  return Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, reinterpret_cast<uint8_t*>(&hd) + 4, sizeof hd - 4);
}
std::vector<uint8_t> FvVolNode(const EFI_GUID& name) {
  // A firmware-volume or firmware-file node is the 4-byte header plus the 16-byte GUID: 20 bytes.
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, &name, sizeof name);
}
std::vector<uint8_t> FvFileNode(const EFI_GUID& name) {
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, &name, sizeof name);
}

// ---- devices ------------------------------------------------------------------

struct Devices::Device {
  // Virtual so that devices_ and removed_, which hold Device pointers, destroy the derived type,
  // and so Medium can dynamic_cast.
  virtual ~Device() = default;
  EFI_HANDLE handle = nullptr;
  // Install hands path.data() to the protocol database as the device-path interface, so the vector
  // must not change after installation.
  std::vector<uint8_t> path;
  // GUID/interface pairs to install; Install replaces it with the full list including the device
  // path, which Remove uninstalls.
  std::vector<std::pair<const EFI_GUID*, void*>> protocols;
};

namespace {

HostPlatform& P() {
  return HostPlatform::Current();
}

// ---- firmware volume ----

struct FvDevice : Devices::Device {
  // The volume bytes FirmwareVolume2Buffer reads, kept in the device so they live as long as the
  // installed protocol.
  std::vector<uint8_t> volume;
  FirmwareVolume2Buffer fv{};
};

// ---- file system ----

struct FsDevice;

struct FileHandle {
  EFI_FILE_PROTOCOL api;  // first: `This` is the handle
  FsDevice* fs;
  // Host path of the file or folder this handle stands for.
  fs::path host;
  std::vector<std::u16string> efiPath;  // components from the root
  // Taken from the host file type when the handle is made.
  bool dir = false;
  bool writable = false;
  // Open descriptor for files; stays -1 for folders and after close.
  int fd = -1;
  // Byte offset of the next read or write; folders do not use it.
  uint64_t position = 0;
  std::vector<fs::path> entries;  // directory listing, sorted
  // Index in entries of the entry FileRead returns next.
  size_t next = 0;
};

// Process-wide, shared by every Devices object and file system, so OpenFileCount counts handles of
// all volumes.
std::set<FileHandle*>& LiveFiles() {
  static std::set<FileHandle*> files;
  return files;
}

// Closed handles stay allocated (with their function table) until the
// platform goes, so that a call through a stale handle reaches the platform
// and is reported instead of jumping through freed memory.
std::vector<FileHandle*>& ClosedFiles() {
  static std::vector<FileHandle*> files;
  return files;
}

struct FsDevice : Devices::Device {
  struct Wrapper {
    // api comes first, so the EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* a caller holds is also the Wrapper*
    // that OpenVolume follows to self.
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL api;
    FsDevice* self;
  } protocol{};
  fs::path root;
  bool readOnly = false;
  // Label that GetInfo reports; SetInfo changes only this copy, nothing on the host.
  std::u16string label;
};

char16_t Upper(char16_t c) {
  // Folds only ASCII a-z; every other character compares exactly.
  return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}
// Case-blind equality of whole names: 'Boot' matches 'BOOT', while 'Bootx' and 'BOOT' differ by
// length.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

void ToEfiTime(std::time_t t, EFI_TIME* out) {
  std::tm tm{};
  // Host time in UTC; TimeZone 0x07FF is EFI_UNSPECIFIED_TIMEZONE.
  gmtime_r(&t, &tm);
  *out = {};
  out->Year = UINT16(tm.tm_year + 1900);
  out->Month = UINT8(tm.tm_mon + 1);
  out->Day = UINT8(tm.tm_mday);
  out->Hour = UINT8(tm.tm_hour);
  out->Minute = UINT8(tm.tm_min);
  out->Second = UINT8(tm.tm_sec);
  out->TimeZone = 0x07ff;
}

std::vector<fs::path> List(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An unreadable folder sets ec and yields no entries, so List returns empty instead of throwing.
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  // Sorted by path, so listings come in the same order on every run.
  std::sort(out.begin(), out.end());
  return out;
}

// Builds the EFI_FILE_INFO of a host file into `out`.
std::vector<uint8_t> FileInfoOf(const fs::path& host, const std::u16string& name, bool readOnlyVolume) {
  // A failed stat leaves st zeroed, which reads as an empty read-only file.
  struct stat st {};
  ::stat(host.c_str(), &st);
  // Header plus the UTF-16 name and its terminator: 'A.TXT' adds 12 bytes.
  std::vector<uint8_t> out(SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * 2, 0);
  auto* info = reinterpret_cast<EFI_FILE_INFO*>(out.data());
  info->Size = out.size();
  bool dir = S_ISDIR(st.st_mode);
  info->FileSize = dir ? 0 : UINT64(st.st_size);
  // Rounded up to whole 512-byte sectors: 1000 bytes give 1024, 0 gives 0.
  info->PhysicalSize = (info->FileSize + 511) / 512 * 512;
  // The modification time serves as the creation time as well.
  ToEfiTime(st.st_mtime, &info->CreateTime);
  ToEfiTime(st.st_atime, &info->LastAccessTime);
  ToEfiTime(st.st_mtime, &info->ModificationTime);
  info->Attribute = dir ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  // Read-only when the owner lacks write permission or the whole volume is read-only.
  if (!(st.st_mode & S_IWUSR) || readOnlyVolume) info->Attribute |= EFI_FILE_READ_ONLY;
  std::memcpy(out.data() + SIZE_OF_EFI_FILE_INFO, name.c_str(), (name.size() + 1) * 2);
  return out;
}

FileHandle* NewHandle(FsDevice* fs, fs::path host, std::vector<std::u16string> efiPath, bool writable);

// The pointer is used only after it is found in LiveFiles; a closed or unknown handle is reported
// and gives null, which callers turn into EFI_INVALID_PARAMETER.
FileHandle* Live(EFI_FILE_PROTOCOL* p) {
  auto* f = reinterpret_cast<FileHandle*>(p);
  if (!LiveFiles().count(f)) {
    P().Reject(EFI_INVALID_PARAMETER, "file protocol call on a closed or unknown file handle");
    return nullptr;
  }
  return f;
}

// Moves the handle from the live set to the closed list; the object itself is not freed here.
void CloseHandle(FileHandle* f) {
  if (f->fd >= 0) ::close(f->fd);
  f->fd = -1;
  LiveFiles().erase(f);
  ClosedFiles().push_back(f);
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** out, const CHAR16* name, UINT64 mode,
                           UINT64 attributes) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  if (!out || !name) return P().Reject(EFI_INVALID_PARAMETER, "File Open with a null NewHandle or FileName");
  // Only read, read/write and read/write/create are accepted; create without write is refused.
  if (mode != EFI_FILE_MODE_READ && mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
      mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))
    return P().Reject(EFI_INVALID_PARAMETER, "File Open with an invalid open mode");
  // Unknown attribute bits are refused without a platform report.
  if (attributes & ~EFI_FILE_VALID_ATTR) return EFI_INVALID_PARAMETER;
  bool write = mode & EFI_FILE_MODE_WRITE;
  if (write && f->fs->readOnly) return EFI_WRITE_PROTECTED;
  std::u16string text(name);
  // A leading backslash starts from the volume root; otherwise the walk starts from this handle's
  // components.
  std::vector<std::u16string> parts = text.size() && text[0] == u'\\' ? std::vector<std::u16string>{} : f->efiPath;
  if (!f->dir && !(text.size() && text[0] == u'\\')) {
    // Relative names resolve against the file's own folder.
    if (!parts.empty()) parts.pop_back();
  }
  size_t start = 0;
  // The <= bound lets the last component be handled when no backslash follows it. From folder
  // \EFI\BOOT, '..\X.EFI' turns [EFI, BOOT] into [EFI] and then [EFI, X.EFI].
  while (start <= text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string part = text.substr(start, end - start);
    // '..' above the root fails; '.' and the empty parts of doubled or trailing backslashes are
    // skipped.
    if (part == u"..") {
      if (parts.empty()) return EFI_NOT_FOUND;
      parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  // Resolve each component without regard to case, as FAT does.
  fs::path host = f->fs->root;
  for (size_t i = 0; i < parts.size(); ++i) {
    fs::path match;
    // The scan does not stop at a match, so if two host names differ only in case the later one in
    // sorted order is used.
    for (auto& e : List(host))
      if (SameName(Utf8ToUtf16(e.filename().string()), parts[i])) match = e;
    if (match.empty()) {
      // Only the last component may be created, and only in create mode; a missing folder on the
      // way is EFI_NOT_FOUND.
      if (i + 1 != parts.size() || !(mode & EFI_FILE_MODE_CREATE)) return EFI_NOT_FOUND;
      match = host / Utf16ToUtf8(parts[i]);
      std::error_code ec;
      if (attributes & EFI_FILE_DIRECTORY) {
        if (!fs::create_directory(match, ec)) return EFI_DEVICE_ERROR;
      } else {
        std::ofstream create(match, std::ios::binary);
        if (!create) return EFI_DEVICE_ERROR;
      }
      // A READ_ONLY attribute on creation becomes host mode 0444.
      if (attributes & EFI_FILE_READ_ONLY) ::chmod(match.c_str(), 0444);
    } else if (i + 1 < parts.size() && !fs::is_directory(match)) {
      return EFI_NOT_FOUND;
    } else {
      // The stored spelling replaces the caller's, so efiPath and later GetInfo names match the
      // host entry.
      parts[i] = Utf8ToUtf16(match.filename().string());  // the name as stored
    }
    host = match;
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return EFI_NOT_FOUND;
  // An existing file the host marks read-only cannot be opened for writing; folders and create
  // mode skip this check.
  if (write && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR) && !(mode & EFI_FILE_MODE_CREATE))
    return EFI_ACCESS_DENIED;
  // The handle is writable exactly when the open mode asked for write.
  FileHandle* h = NewHandle(f->fs, host, parts, write);
  if (!h) return EFI_DEVICE_ERROR;
  *out = &h->api;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL* This) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  CloseHandle(f);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL* This) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  // Deleting needs a writable volume and handle and is refused for the root; the handle is closed
  // whatever the outcome, so a failure shows only as the warning status.
  bool ok = !f->fs->readOnly && f->writable && !f->efiPath.empty();
  fs::path host = f->host;
  CloseHandle(f);
  std::error_code ec;
  // fs::remove also fails on a non-empty folder, which gives the warning.
  if (!ok || !fs::remove(host, ec)) return EFI_WARN_DELETE_FAILURE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL* This, UINTN* size, VOID* buffer) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  if (!size || (*size && !buffer)) return P().Reject(EFI_INVALID_PARAMETER, "File Read with a null buffer");
  if (f->dir) {
    // The folder is listed again on every read and next indexes the current contents, so entries
    // added or removed between reads shift what comes next.
    f->entries = List(f->host);  // the folder as it is now
    if (f->next >= f->entries.size()) {
      *size = 0;
      return EFI_SUCCESS;
    }
    const fs::path& e = f->entries[f->next];
    auto info = FileInfoOf(e, Utf8ToUtf16(e.filename().string()), f->fs->readOnly);
    // Too small a buffer reports the needed size and leaves next unchanged, so a retry returns the
    // same entry.
    if (*size < info.size()) {
      *size = info.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, info.data(), info.size());
    *size = info.size();
    ++f->next;
    return EFI_SUCCESS;
  }
  struct stat st {};
  ::fstat(f->fd, &st);
  // A position past the end, reachable through SetPosition, is an error; exactly at the end pread
  // returns 0 and the read succeeds with size 0.
  if (f->position > UINT64(st.st_size)) return EFI_DEVICE_ERROR;
  // pread reads at the handle's own offset rather than the descriptor's, so position alone tracks
  // where the handle is.
  ssize_t n = ::pread(f->fd, buffer, *size, off_t(f->position));
  if (n < 0) return EFI_DEVICE_ERROR;
  *size = UINTN(n);
  f->position += UINT64(n);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL* This, UINTN* size, VOID* buffer) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  if (!size || (*size && !buffer)) return P().Reject(EFI_INVALID_PARAMETER, "File Write with a null buffer");
  if (f->dir) return EFI_UNSUPPORTED;
  if (f->fs->readOnly) return EFI_WRITE_PROTECTED;
  if (!f->writable) return EFI_ACCESS_DENIED;
  // Writing past the end grows the file; the gap reads back as zeros.
  ssize_t n = ::pwrite(f->fd, buffer, *size, off_t(f->position));
  if (n < 0) return EFI_DEVICE_ERROR;
  *size = UINTN(n);
  f->position += UINT64(n);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* position) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  if (!position) return EFI_INVALID_PARAMETER;
  if (f->dir) return EFI_UNSUPPORTED;
  *position = f->position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 position) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  if (f->dir) {
    // Folders can only be rewound: position 0 relists the folder and restarts the listing.
    if (position != 0) return EFI_UNSUPPORTED;
    f->entries = List(f->host);
    f->next = 0;
    return EFI_SUCCESS;
  }
  // All ones means end of file: the current host size is used.
  if (position == ~UINT64(0)) {
    struct stat st {};
    ::fstat(f->fd, &st);
    position = UINT64(st.st_size);
  }
  // Any other value is stored as given, even past the end.
  f->position = position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* type, UINTN* size, VOID* buffer) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  if (!type || !size) return P().Reject(EFI_INVALID_PARAMETER, "File GetInfo with a null argument");
  std::vector<uint8_t> info;
  if (*type == EFI_FILE_INFO_ID) {
    // The root has no components and reports an empty name.
    info = FileInfoOf(f->host, f->efiPath.empty() ? u"" : f->efiPath.back(), f->fs->readOnly);
  } else if (*type == EFI_FILE_SYSTEM_INFO_ID) {
    // EFI_FILE_SYSTEM_INFO followed by the label and its terminator.
    info.assign(SIZE_OF_EFI_FILE_SYSTEM_INFO + (f->fs->label.size() + 1) * 2, 0);
    auto* fsi = reinterpret_cast<EFI_FILE_SYSTEM_INFO*>(info.data());
    fsi->Size = info.size();
    fsi->ReadOnly = f->fs->readOnly;
    std::error_code ec;
    auto space = fs::space(f->fs->root, ec);
    // When the host cannot report space, both sizes are 0.
    fsi->VolumeSize = ec ? 0 : space.capacity;
    fsi->FreeSpace = ec ? 0 : space.available;
    fsi->BlockSize = 512;
    std::memcpy(info.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, f->fs->label.c_str(), (f->fs->label.size() + 1) * 2);
  } else if (*type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID) {
    info.assign((f->fs->label.size() + 1) * 2, 0);
    std::memcpy(info.data(), f->fs->label.c_str(), info.size());
  } else {
    return EFI_UNSUPPORTED;
  }
  // The size test comes before the buffer test, so a call with *size 0 and a null buffer learns
  // the needed size.
  if (*size < info.size()) {
    *size = info.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, info.data(), info.size());
  *size = info.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* type, UINTN size, VOID* buffer) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  if (!type || !buffer) return P().Reject(EFI_INVALID_PARAMETER, "File SetInfo with a null argument");
  if (f->fs->readOnly) return EFI_WRITE_PROTECTED;
  // Either of these info types changes only the label.
  if (*type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID || *type == EFI_FILE_SYSTEM_INFO_ID) {
    const CHAR16* label =
        *type == EFI_FILE_SYSTEM_INFO_ID
            ? reinterpret_cast<const CHAR16*>(static_cast<uint8_t*>(buffer) + SIZE_OF_EFI_FILE_SYSTEM_INFO)
            : static_cast<const CHAR16*>(buffer);
    // Characters that fit after the header: a buffer of SIZE_OF_EFI_FILE_SYSTEM_INFO + 8 bytes
    // allows 4, so 'ABC' with its terminator fits, while 'ABCD' without one is
    // EFI_BAD_BUFFER_SIZE.
    size_t max = (size - (*type == EFI_FILE_SYSTEM_INFO_ID ? SIZE_OF_EFI_FILE_SYSTEM_INFO : 0)) / 2;
    size_t n = 0;
    while (n < max && label[n]) ++n;
    if (n == max) return EFI_BAD_BUFFER_SIZE;
    f->fs->label.assign(label, n);
    return EFI_SUCCESS;
  }
  if (*type != EFI_FILE_INFO_ID) return EFI_UNSUPPORTED;
  // The buffer must hold the header and at least the name's terminator.
  if (size < SIZE_OF_EFI_FILE_INFO + 2) return EFI_BAD_BUFFER_SIZE;
  auto* info = static_cast<EFI_FILE_INFO*>(buffer);
  // info->Size must stay within the buffer and leave room for a terminator.
  if (info->Size > size || info->Size < SIZE_OF_EFI_FILE_INFO + 2) return EFI_BAD_BUFFER_SIZE;
  size_t maxName = (info->Size - SIZE_OF_EFI_FILE_INFO) / 2;
  size_t nameLen = 0;
  while (nameLen < maxName && info->FileName[nameLen]) ++nameLen;
  // The name must end inside info->Size.
  if (nameLen == maxName) return EFI_BAD_BUFFER_SIZE;
  if (info->Attribute & ~EFI_FILE_VALID_ATTR) return EFI_INVALID_PARAMETER;
  // SetInfo cannot turn a file into a folder or a folder into a file.
  if (bool(info->Attribute & EFI_FILE_DIRECTORY) != f->dir) return EFI_ACCESS_DENIED;
  // st is taken before any rename and supplies the mode that the final chmod edits: READ_ONLY
  // clears every write bit, otherwise the owner write bit is set. The times in info are not used.
  struct stat st {};
  ::stat(f->host.c_str(), &st);
  // A size change truncates or extends through the handle's descriptor and needs a writable
  // handle.
  if (!f->dir && info->FileSize != UINT64(st.st_size)) {
    if (!f->writable) return EFI_ACCESS_DENIED;
    if (::ftruncate(f->fd, off_t(info->FileSize)) != 0) return EFI_DEVICE_ERROR;
  }
  std::u16string newName(info->FileName, nameLen);
  // No rename for the root, an empty name or the same name; a rename stays within the current
  // folder.
  if (!f->efiPath.empty() && !newName.empty() && newName != f->efiPath.back()) {
    if (newName.find(u'\\') != std::u16string::npos) return EFI_UNSUPPORTED;
    fs::path target = f->host.parent_path() / Utf16ToUtf8(newName);
    std::error_code ec;
    // An existing target is allowed only when it is this file under another case, so changing just
    // the case of a name works.
    if (fs::exists(target, ec) && !SameName(newName, f->efiPath.back())) return EFI_ACCESS_DENIED;
    fs::rename(f->host, target, ec);
    if (ec) return EFI_DEVICE_ERROR;
    f->host = target;
    f->efiPath.back() = newName;
  }
  ::chmod(f->host.c_str(), (info->Attribute & EFI_FILE_READ_ONLY) ? (st.st_mode & ~0222) : (st.st_mode | S_IWUSR));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL* This) {
  FileHandle* f = Live(This);
  if (!f) return EFI_INVALID_PARAMETER;
  // Nothing is buffered, so flushing only checks that writes are allowed.
  if (f->fs->readOnly) return EFI_WRITE_PROTECTED;
  if (!f->writable) return EFI_ACCESS_DENIED;
  return EFI_SUCCESS;
}

// The revision-2 calls complete at once and signal the token's event.
void Complete(EFI_FILE_IO_TOKEN* token, EFI_STATUS status) {
  token->Status = status;
  if (token->Event) P().Events().Signal(token->Event);
}
EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** out, const CHAR16* name, UINT64 mode,
                             UINT64 attributes, EFI_FILE_IO_TOKEN* token) {
  if (!token) return EFI_INVALID_PARAMETER;
  // The operation finishes at once; the token holds its status, and the Ex call itself returns
  // EFI_SUCCESS.
  Complete(token, FileOpen(This, out, name, mode, attributes));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileReadEx(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* token) {
  if (!token) return EFI_INVALID_PARAMETER;
  // BufferSize lives in the token, so FileRead updates the count there.
  Complete(token, FileRead(This, &token->BufferSize, token->Buffer));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileWriteEx(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* token) {
  if (!token) return EFI_INVALID_PARAMETER;
  Complete(token, FileWrite(This, &token->BufferSize, token->Buffer));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileFlushEx(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* token) {
  if (!token) return EFI_INVALID_PARAMETER;
  Complete(token, FileFlush(This));
  return EFI_SUCCESS;
}

FileHandle* NewHandle(FsDevice* fsd, fs::path host, std::vector<std::u16string> efiPath, bool writable) {
  auto* h = new FileHandle{};
  // Revision 2 table, so callers may use the Ex entries.
  h->api = {EFI_FILE_PROTOCOL_REVISION2,
            FileOpen,
            FileClose,
            FileDelete,
            FileRead,
            FileWrite,
            FileGetPosition,
            FileSetPosition,
            FileGetInfo,
            FileSetInfo,
            FileFlush,
            FileOpenEx,
            FileReadEx,
            FileWriteEx,
            FileFlushEx};
  h->fs = fsd;
  h->host = std::move(host);
  h->efiPath = std::move(efiPath);
  // Folder or file is decided from the host at open time.
  h->dir = fs::is_directory(h->host);
  h->writable = writable;
  if (h->dir) {
    h->entries = List(h->host);
  } else {
    // Files open read/write only for writable handles; a failed open frees the handle and gives
    // null.
    h->fd = ::open(h->host.c_str(), writable ? O_RDWR : O_RDONLY);
    if (h->fd < 0) {
      delete h;
      return nullptr;
    }
  }
  // Only fully built handles enter the live set.
  LiveFiles().insert(h);
  return h;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** root) {
  if (!root) return P().Reject(EFI_INVALID_PARAMETER, "OpenVolume with a null Root");
  // This is the api member at the start of the Wrapper, so the cast reaches self.
  auto* fsd = reinterpret_cast<FsDevice::Wrapper*>(This)->self;
  // The root handle has an empty efiPath and is writable unless the volume is read-only.
  FileHandle* h = NewHandle(fsd, fsd->root, {}, !fsd->readOnly);
  if (!h) return EFI_DEVICE_ERROR;
  *root = &h->api;
  return EFI_SUCCESS;
}

// ---- block device ----

struct BlockDevice : Devices::Device {
  struct BlockWrapper {
    EFI_BLOCK_IO_PROTOCOL api;
    BlockDevice* self;
  } block{};
  struct DiskWrapper {
    EFI_DISK_IO_PROTOCOL api;
    BlockDevice* self;
  } disk{};
  // Block I/O's Media pointer and the transfer checks both read this one copy.
  EFI_BLOCK_IO_MEDIA media{};
  // The whole medium in memory; every read and write goes straight to these bytes.
  std::vector<uint8_t> bytes;
};

BlockDevice& BlockOf(EFI_BLOCK_IO_PROTOCOL* p) {
  return *reinterpret_cast<BlockDevice::BlockWrapper*>(p)->self;
}
BlockDevice& BlockOf(EFI_DISK_IO_PROTOCOL* p) {
  return *reinterpret_cast<BlockDevice::DiskWrapper*>(p)->self;
}

// Missing media is reported before a changed media id.
EFI_STATUS CheckMedia(BlockDevice& d, UINT32 mediaId) {
  if (!d.media.MediaPresent) return EFI_NO_MEDIA;
  if (mediaId != d.media.MediaId) return EFI_MEDIA_CHANGED;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL*, BOOLEAN) {
  return EFI_SUCCESS;
}
EFI_STATUS BlockTransfer(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba, UINTN size, VOID* buffer,
                         bool write) {
  BlockDevice& d = BlockOf(This);
  if (EFI_STATUS s = CheckMedia(d, mediaId)) return s;
  if (write && d.media.ReadOnly) return EFI_WRITE_PROTECTED;
  if (!buffer) return P().Reject(EFI_INVALID_PARAMETER, "Block I/O with a null buffer");
  // Size must be whole blocks; 0 passes and copies nothing.
  if (size % d.media.BlockSize) return EFI_BAD_BUFFER_SIZE;
  UINT64 blocks = d.bytes.size() / d.media.BlockSize;
  // Checked without overflow: lba is compared first so blocks - lba cannot wrap, and size is
  // divided instead of lba multiplied. With 8 blocks of 512, lba 6 with 1024 bytes passes (2 <=
  // 2), with 1536 bytes fails (3 > 2).
  if (lba > blocks || size / d.media.BlockSize > blocks - lba) return EFI_INVALID_PARAMETER;
  uint8_t* medium = d.bytes.data() + lba * d.media.BlockSize;
  if (write)
    std::memcpy(medium, buffer, size);
  else
    std::memcpy(buffer, medium, size);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 id, EFI_LBA lba, UINTN size, VOID* buffer) {
  return BlockTransfer(This, id, lba, size, buffer, false);
}
EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 id, EFI_LBA lba, UINTN size, VOID* buffer) {
  return BlockTransfer(This, id, lba, size, buffer, true);
}
EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL*) {
  return EFI_SUCCESS;
}

EFI_STATUS DiskTransfer(EFI_DISK_IO_PROTOCOL* This, UINT32 mediaId, UINT64 offset, UINTN size, VOID* buffer,
                        bool write) {
  BlockDevice& d = BlockOf(This);
  if (EFI_STATUS s = CheckMedia(d, mediaId)) return s;
  if (write && d.media.ReadOnly) return EFI_WRITE_PROTECTED;
  // Byte-addressed; a zero-length transfer may pass a null buffer.
  if (size && !buffer) return P().Reject(EFI_INVALID_PARAMETER, "Disk I/O with a null buffer");
  // Same overflow-free range test as BlockTransfer, in bytes: offset first, then the room left
  // after it.
  if (offset > d.bytes.size() || size > d.bytes.size() - offset) return EFI_INVALID_PARAMETER;
  if (write)
    std::memcpy(d.bytes.data() + offset, buffer, size);
  else if (size)
    std::memcpy(buffer, d.bytes.data() + offset, size);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DiskRead(EFI_DISK_IO_PROTOCOL* This, UINT32 id, UINT64 off, UINTN size, VOID* buffer) {
  return DiskTransfer(This, id, off, size, buffer, false);
}
EFI_STATUS EFIAPI DiskWrite(EFI_DISK_IO_PROTOCOL* This, UINT32 id, UINT64 off, UINTN size, VOID* buffer) {
  return DiskTransfer(This, id, off, size, buffer, true);
}

// ---- USB ----

struct UsbDevice : Devices::Device {
  struct Wrapper {
    EFI_USB_IO_PROTOCOL api;
    UsbDevice* self;
  } usb{};
  // A copy of the spec, so its strings, languages and endpoints belong to the device.
  UsbDeviceSpec desc;
  Devices* owner;
  // Points at the owning Devices' usbRequests_, shared by all its USB devices.
  std::vector<EFI_USB_DEVICE_REQUEST>* requests;
};

UsbDevice& UsbOf(EFI_USB_IO_PROTOCOL* p) {
  return *reinterpret_cast<UsbDevice::Wrapper*>(p)->self;
}

EFI_STATUS EFIAPI UsbControl(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_REQUEST* request,
                             EFI_USB_DATA_DIRECTION direction, UINT32, VOID* data, UINTN length, UINT32* status) {
  UsbDevice& d = UsbOf(This);
  if (!request || !status || direction > EfiUsbNoData)
    return P().Reject(EFI_INVALID_PARAMETER, "UsbControlTransfer with a null request or status");
  // The request is logged before the callback runs, so failing requests are logged too, in call
  // order.
  d.requests->push_back(*request);
  *status = 0;
  // Without a callback every control transfer succeeds with status 0; a callback may set status,
  // and its result is returned.
  return d.desc.onControl ? d.desc.onControl(*request, direction, data, length, status) : EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbBulk(EFI_USB_IO_PROTOCOL*, UINT8, VOID*, UINTN*, UINTN, UINT32* status) {
  if (status) *status = 0;
  return EFI_DEVICE_ERROR;  // no transfers on simulated devices
}
EFI_STATUS EFIAPI UsbAsyncInterrupt(EFI_USB_IO_PROTOCOL*, UINT8, BOOLEAN, UINTN, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                    VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbSyncInterrupt(EFI_USB_IO_PROTOCOL*, UINT8, VOID*, UINTN*, UINTN, UINT32* status) {
  if (status) *status = 0;
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI UsbIsoch(EFI_USB_IO_PROTOCOL*, UINT8, VOID*, UINTN, UINT32*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbAsyncIsoch(EFI_USB_IO_PROTOCOL*, UINT8, VOID*, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UsbDeviceDescriptor(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_DESCRIPTOR* out) {
  if (!out) return EFI_INVALID_PARAMETER;
  *out = UsbOf(This).desc.device;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbConfigDescriptor(EFI_USB_IO_PROTOCOL* This, EFI_USB_CONFIG_DESCRIPTOR* out) {
  if (!out) return EFI_INVALID_PARAMETER;
  *out = UsbOf(This).desc.config;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbInterfaceDescriptor(EFI_USB_IO_PROTOCOL* This, EFI_USB_INTERFACE_DESCRIPTOR* out) {
  if (!out) return EFI_INVALID_PARAMETER;
  *out = UsbOf(This).desc.interface;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbEndpointDescriptor(EFI_USB_IO_PROTOCOL* This, UINT8 index, EFI_USB_ENDPOINT_DESCRIPTOR* out) {
  UsbDevice& d = UsbOf(This);
  // Indexes above 15 are invalid; valid indexes past the device's list are EFI_NOT_FOUND.
  if (!out || index > 15) return EFI_INVALID_PARAMETER;
  if (index >= d.desc.endpoints.size()) return EFI_NOT_FOUND;
  *out = d.desc.endpoints[index];
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbString(EFI_USB_IO_PROTOCOL* This, UINT16 lang, UINT8 id, CHAR16** out) {
  UsbDevice& d = UsbOf(This);
  if (!out) return EFI_INVALID_PARAMETER;
  auto langs = d.desc.languages;
  if (std::find(langs.begin(), langs.end(), lang) == langs.end()) return EFI_NOT_FOUND;
  auto it = d.desc.strings.find(id);
  // String id 0 is never served as a string.
  if (id == 0 || it == d.desc.strings.end()) return EFI_NOT_FOUND;
  size_t bytes = (it->second.size() + 1) * 2;
  // Allocated through the pool for the caller and copied with its terminator: 'Disk' takes 10
  // bytes.
  auto* s = static_cast<CHAR16*>(P().Pool().AllocateForCaller(bytes, "UsbGetStringDescriptor"));
  if (!s) return EFI_OUT_OF_RESOURCES;
  std::memcpy(s, it->second.c_str(), bytes);
  *out = s;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbLanguages(EFI_USB_IO_PROTOCOL* This, UINT16** table, UINT16* size) {
  UsbDevice& d = UsbOf(This);
  if (!table || !size) return EFI_INVALID_PARAMETER;
  *table = d.desc.languages.data();
  *size = UINT16(d.desc.languages.size() * 2);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UsbPortReset(EFI_USB_IO_PROTOCOL*) {
  return EFI_SUCCESS;
}

// ---- status code ----

EFI_STATUS EFIAPI StatusCodeEntry(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                  const EFI_GUID* caller, const EFI_STATUS_CODE_DATA* data) {
  // The report is stamped with the platform's clock; callerId stays empty when CallerId is null.
  StatusCodeReport r{type, value, instance, std::nullopt, {}, P().Now()};
  if (caller) r.callerId = *caller;
  if (data) {
    // The record is copied whole, header plus data: HeaderSize 20 and Size 8 copy 28 bytes. A
    // header shorter than the structure, or more than 0x10000 bytes in all, is refused.
    size_t total = size_t(data->HeaderSize) + data->Size;
    if (data->HeaderSize < sizeof(EFI_STATUS_CODE_DATA) || total > 0x10000)
      return P().Reject(EFI_INVALID_PARAMETER, "ReportStatusCode with a malformed data record");
    r.data.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + total);
  }
  // Every accepted report goes to the platform's sink.
  P().StatusCodeSink(r);
  return EFI_SUCCESS;
}

}  // namespace

// ---- Devices --------------------------------------------------------------------

Devices::Devices(HostPlatform& platform) : platform_(platform) {
  // The status-code protocol goes on its own new handle when the Devices object is built.
  statusCode_.ReportStatusCode = StatusCodeEntry;
  platform_.Protocols().Install(&statusCodeHandle_, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                &statusCode_);
}

Devices::~Devices() {
  // Iterates a copy, because CloseHandle erases from LiveFiles.
  for (auto* f : std::vector<FileHandle*>(LiveFiles().begin(), LiveFiles().end())) CloseHandle(f);
  // Closed handles, including those just closed, are freed only here.
  for (auto* f : ClosedFiles()) delete f;
  ClosedFiles().clear();
}

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  // Two lowercase digits per byte: {0x7f, 0x04} gives '7f04'.
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Whole nodes of at least 4 bytes, the last one the end node, nothing after it.
bool WellFormed(const std::vector<uint8_t>& path) {
  size_t at = 0;
  // Each step reads a node's little-endian length at bytes 2 and 3; a length under 4 or past the
  // end makes the path malformed.
  while (path.size() - at >= 4) {
    size_t length = path[at + 2] | size_t(path[at + 3]) << 8;
    if (length < 4 || length > path.size() - at) return false;
    // The end-entire node must end the buffer exactly; an end-instance node is walked past like
    // any other. A 20-byte firmware-volume node and the 4-byte end node go 0, 20, 24 == size: well
    // formed.
    if (path[at] == END_DEVICE_PATH_TYPE && path[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return at + length == path.size();
    at += length;
  }
  // Reached when fewer than 4 bytes remain without an end-entire node.
  return false;
}

}  // namespace

EFI_HANDLE Devices::Install(const char* call, std::unique_ptr<Device> device) {
  // Two devices with one path would make LocateDevicePath pick either; real
  // firmware never builds such a tree, so a test that does is wrong.
  if (!WellFormed(device->path))
    throw SetupError(std::string(call) + ": the device path " + Hex(device->path) + " is malformed");
  for (auto& [handle, other] : devices_)
    if (other->path == device->path)
      throw SetupError(std::string(call) + ": the device path " + Hex(device->path) +
                       " is already used by another device");
  EFI_HANDLE h = nullptr;
  // The device path goes first, from the device's own bytes, followed by the device's protocols.
  std::vector<std::pair<const EFI_GUID*, void*>> pairs = {{&EFI_DEVICE_PATH_PROTOCOL_GUID, device->path.data()}};
  pairs.insert(pairs.end(), device->protocols.begin(), device->protocols.end());
  EFI_STATUS installed = platform_.Protocols().InstallMultiple(&h, pairs);
  if (installed != EFI_SUCCESS)
    throw SetupError(std::string(call) + ": installing the device's protocols failed with status " +
                     std::to_string(installed & ~kEfiErrorBit));
  device->handle = h;
  // Keeping the full list, device path included, lets Remove uninstall everything Install put on
  // the handle.
  device->protocols = pairs;
  // The map takes ownership, keyed by the new handle.
  devices_[h] = std::move(device);
  return h;
}

EFI_HANDLE Devices::AddFirmwareVolume(std::vector<uint8_t> volume, const EFI_GUID& fallbackName) {
  auto d = std::make_unique<FvDevice>();
  d->volume = std::move(volume);
  // Opened over the bytes now stored in the device, since the argument has been moved from.
  EFI_STATUS opened = d->fv.Init(platform_.BootServices(), d->volume.data(), d->volume.size());
  if (opened != EFI_SUCCESS)
    throw SetupError("AddFirmwareVolume: the " + std::to_string(d->volume.size()) +
                     "-byte image is not a firmware volume (status " + std::to_string(opened & ~kEfiErrorBit) + ")");
  // The volume's own name when it has one, else the caller's fallback.
  const EFI_GUID* name = d->fv.reader.VolumeName();
  d->path = Append(EndDevicePath(), FvVolNode(name ? *name : fallbackName));
  d->protocols = {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &d->fv.protocol}};
  return Install("AddFirmwareVolume", std::move(d));
}

EFI_HANDLE Devices::AddFileSystem(const FileSystemSpec& desc) {
  if (desc.folder.empty()) throw SetupError("AddFileSystem: no folder given");
  std::error_code ec;
  if (!fs::exists(desc.folder, ec)) throw SetupError("AddFileSystem: the folder '" + desc.folder + "' does not exist");
  if (!fs::is_directory(desc.folder, ec)) throw SetupError("AddFileSystem: '" + desc.folder + "' is not a folder");
  // A folder needs execute permission to be searched, so X_OK is always checked, and W_OK only for
  // writable volumes.
  if (::access(desc.folder.c_str(), desc.readOnly ? (R_OK | X_OK) : (R_OK | W_OK | X_OK)) != 0)
    throw SetupError("AddFileSystem: the folder '" + desc.folder + "' is not " +
                     (desc.readOnly ? "readable" : "readable and writable") + ": " + std::strerror(errno));
  auto d = std::make_unique<FsDevice>();
  d->protocol.api.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  d->protocol.api.OpenVolume = OpenVolume;
  d->protocol.self = d.get();
  d->root = fs::absolute(desc.folder);
  d->readOnly = desc.readOnly;
  d->label = desc.label;
  // nextSata_ is shared with block devices; a file system takes a port even when it is given its
  // own path.
  int port = nextSata_++;
  // The partition GUID differs per port in its first and last fields, so each default path is
  // distinct.
  EFI_GUID signature = {0x5d1a0f00u + UINT32(port), 0x1234, 0x4abc, {0x80, 0, 0, 0, 0, 0, 0, UINT8(port)}};
  d->path = !desc.devicePath.empty() ? desc.devicePath
                                     : Append(Append(Append(PciRootPath(), PciNode(0x1f, 2)), SataNode(UINT16(port))),
                                              HardDriveNode(1, 2048, 0x100000, signature));
  d->protocols = {{&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &d->protocol.api}};
  return Install("AddFileSystem", std::move(d));
}

EFI_HANDLE Devices::AddBlockDevice(const BlockDeviceSpec& desc) {
  auto d = std::make_unique<BlockDevice>();
  d->bytes = desc.bytes;
  if (!desc.imageFile.empty()) {
    // Either bytes or an image file, not both.
    if (!desc.bytes.empty()) throw SetupError("AddBlockDevice: both bytes and an image file given");
    std::ifstream in(desc.imageFile, std::ios::binary);
    if (!in)
      throw SetupError("AddBlockDevice: cannot read the image file '" + desc.imageFile + "': " + std::strerror(errno));
    d->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw SetupError("AddBlockDevice: reading the image file '" + desc.imageFile + "' failed");
  }
  if (d->bytes.empty())
    throw SetupError(desc.imageFile.empty() ? std::string("AddBlockDevice: the medium is empty")
                                            : "AddBlockDevice: the image file '" + desc.imageFile + "' is empty");
  // The block size must be non-zero and divide the medium exactly.
  if (desc.blockSize == 0 || d->bytes.size() % desc.blockSize)
    throw SetupError("AddBlockDevice: the medium's " + std::to_string(d->bytes.size()) +
                     " bytes are not a whole number of " + std::to_string(desc.blockSize) + "-byte blocks");
  // In order: id, removable, present, logical partition, read-only, no write caching, block size,
  // IoAlign 0, last LBA, lowest aligned LBA 0, one logical block per physical block, granularity
  // 0. A 1 MiB medium of 512-byte blocks has last LBA 2047.
  d->media = {desc.mediaId,
              desc.removable,
              desc.present,
              desc.logicalPartition,
              desc.readOnly,
              FALSE,
              desc.blockSize,
              0,
              d->bytes.size() / desc.blockSize - 1,
              0,
              1,
              0};
  d->block.self = d.get();
  // Media points at d->media, so changes made to it later are what callers see.
  d->block.api = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &d->media, BlockReset, BlockRead, BlockWrite, BlockFlush};
  d->disk.self = d.get();
  d->disk.api = {EFI_DISK_IO_PROTOCOL_REVISION, DiskRead, DiskWrite};
  d->path = !desc.devicePath.empty() ? desc.devicePath
                                     : Append(Append(PciRootPath(), PciNode(0x1f, 2)), SataNode(UINT16(nextSata_++)));
  d->protocols = {{&EFI_BLOCK_IO_PROTOCOL_GUID, &d->block.api}, {&EFI_DISK_IO_PROTOCOL_GUID, &d->disk.api}};
  return Install("AddBlockDevice", std::move(d));
}

EFI_HANDLE Devices::AddUsbDevice(const UsbDeviceSpec& desc) {
  auto d = std::make_unique<UsbDevice>();
  d->desc = desc;
  d->owner = this;
  d->requests = &usbRequests_;
  d->usb.self = d.get();
  d->usb.api = {UsbControl,
                UsbBulk,
                UsbAsyncInterrupt,
                UsbSyncInterrupt,
                UsbIsoch,
                UsbAsyncIsoch,
                UsbDeviceDescriptor,
                UsbConfigDescriptor,
                UsbInterfaceDescriptor,
                UsbEndpointDescriptor,
                UsbString,
                UsbLanguages,
                UsbPortReset};
  // Default path: PCI root, PCI device 0x14 function 0, then the next USB port with interface 0;
  // the port counter advances only on this branch.
  d->path = !desc.devicePath.empty()
                ? desc.devicePath
                : Append(Append(PciRootPath(), PciNode(0x14, 0)), UsbNode(UINT8(nextUsbPort_++), 0));
  d->protocols = {{&EFI_USB_IO_PROTOCOL_GUID, &d->usb.api}};
  return Install("AddUsbDevice", std::move(d));
}

EFI_STATUS Devices::Remove(EFI_HANDLE device) {
  auto it = devices_.find(device);
  if (it == devices_.end()) return EFI_NOT_FOUND;
  // Uninstalls each pair Install recorded, device path included; the first failure returns at
  // once, leaving the device in devices_ with the earlier pairs already gone.
  for (auto& [g, iface] : it->second->protocols) {
    EFI_STATUS s = platform_.Protocols().Uninstall(device, g, iface);
    if (EFI_ERROR(s)) return s;
  }
  // The object moves to removed_ rather than being destroyed, so its protocol structures and path
  // bytes stay in memory.
  removed_.push_back(std::move(it->second));
  devices_.erase(it);
  return EFI_SUCCESS;
}

const std::vector<uint8_t>* Devices::Medium(EFI_HANDLE device) const {
  auto it = devices_.find(device);
  if (it == devices_.end()) return nullptr;
  // Only block devices have a medium; the pointer is to the live bytes, so it shows writes made
  // through Block I/O or Disk I/O.
  auto* b = dynamic_cast<BlockDevice*>(it->second.get());
  return b ? &b->bytes : nullptr;
}

std::vector<uint8_t> Devices::DevicePathOf(EFI_HANDLE device) const {
  auto it = devices_.find(device);
  // A copy of the path; empty for a handle this object did not install.
  return it == devices_.end() ? std::vector<uint8_t>{} : it->second->path;
}

size_t Devices::OpenFileCount() const {
  // Counts every open handle in the process, across all volumes and Devices objects.
  return LiveFiles().size();
}

}  // namespace host
