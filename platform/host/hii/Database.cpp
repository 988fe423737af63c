// EFI_HII_DATABASE_PROTOCOL of the host platform, and the package-list
// bookkeeping the other HII protocols share.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/host/hii/ConfigString.h"
#include "platform/host/hii/HiiState.h"
#include "platform/host/hii/HostHii.h"
#include "uefi/DevicePath.h"

namespace hosthii {
namespace {

// Little-endian reads at any alignment, used on raw package bytes instead of casting them to
// header structs.
UINT16 Read16(const UINT8* p) {
  return UINT16(p[0] | p[1] << 8);
}
UINT32 Read32(const UINT8* p) {
  return UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16 | UINT32(p[3]) << 24;
}

// Device paths read from driver handles are bounded so that a corrupt one
// cannot make the walk run away.
constexpr size_t kMaxDevicePath = 64 * 1024;

// Keyboard layouts of every keyboard package, as (list, offset in package).
struct LayoutRef {
  // data points into a package's byte vector, so a LayoutRef stays valid only while that package
  // is neither changed nor removed.
  const UINT8* data;
  UINT16 length;
};

// Relies on the counts and lengths that ValidatePackage checked when the package came in; layouts
// come out in list order, then package order, then their order inside the package.
std::vector<LayoutRef> KeyboardLayouts(const HiiState& s) {
  std::vector<LayoutRef> out;
  for (const auto& list : s.lists) {
    for (const Package& p : list->packages) {
      if (p.Type() != EFI_HII_PACKAGE_KEYBOARD_LAYOUT) continue;
      // The layout count sits at offset 4, right after the 4-byte package header; each layout
      // starts with its own 16-bit length.
      UINT16 count = Read16(p.bytes.data() + 4);
      size_t pos = sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR);
      for (UINT16 i = 0; i < count; ++i) {
        UINT16 len = Read16(p.bytes.data() + pos);
        out.push_back({p.bytes.data() + pos, len});
        pos += len;
      }
    }
  }
  return out;
}

// --- EFIAPI entry points
EFI_STATUS EFIAPI DbNewPackageList(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_HII_PACKAGE_LIST_HEADER* list,
                                   EFI_HANDLE driver, EFI_HII_HANDLE* handle) {
  // When From yields null the call fails with EFI_INVALID_PARAMETER; every entry point below
  // forwards to HiiState the same way.
  HiiState* s = HiiState::From(This);
  return s ? s->NewPackageList(list, driver, handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbRemovePackageList(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE handle) {
  HiiState* s = HiiState::From(This);
  return s ? s->RemovePackageList(handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbUpdatePackageList(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE handle,
                                      const EFI_HII_PACKAGE_LIST_HEADER* list) {
  HiiState* s = HiiState::From(This);
  return s ? s->UpdatePackageList(handle, list) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbListPackageLists(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 type, const EFI_GUID* guid,
                                     UINTN* length, EFI_HII_HANDLE* handles) {
  HiiState* s = HiiState::From(This);
  return s ? s->ListPackageLists(type, guid, length, handles) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbExportPackageLists(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE handle, UINTN* size,
                                       EFI_HII_PACKAGE_LIST_HEADER* buffer) {
  HiiState* s = HiiState::From(This);
  return s ? s->ExportPackageLists(handle, size, buffer) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbRegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 type, const EFI_GUID* guid,
                                          EFI_HII_DATABASE_NOTIFY fn, EFI_HII_DATABASE_NOTIFY_TYPE kinds,
                                          EFI_HANDLE* notifyHandle) {
  HiiState* s = HiiState::From(This);
  return s ? s->RegisterPackageNotify(type, guid, fn, kinds, notifyHandle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbUnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HANDLE notifyHandle) {
  HiiState* s = HiiState::From(This);
  return s ? s->UnregisterPackageNotify(notifyHandle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbFindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL* This, UINT16* length, EFI_GUID* guids) {
  HiiState* s = HiiState::From(This);
  return s ? s->FindKeyboardLayouts(length, guids) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbGetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* guid, UINT16* length,
                                      EFI_HII_KEYBOARD_LAYOUT* layout) {
  HiiState* s = HiiState::From(This);
  return s ? s->GetKeyboardLayout(guid, length, layout) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbSetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* guid) {
  HiiState* s = HiiState::From(This);
  return s ? s->SetKeyboardLayout(guid) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbGetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE handle,
                                         EFI_HANDLE* driver) {
  HiiState* s = HiiState::From(This);
  return s ? s->GetPackageListHandle(handle, driver) : EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_HII_DATABASE_PROTOCOL MakeDatabaseProtocol() {
  // Positional initialization, so the order here must match the member order of
  // EFI_HII_DATABASE_PROTOCOL.
  return EFI_HII_DATABASE_PROTOCOL{DbNewPackageList,          DbRemovePackageList,   DbUpdatePackageList,
                                   DbListPackageLists,        DbExportPackageLists,  DbRegisterPackageNotify,
                                   DbUnregisterPackageNotify, DbFindKeyboardLayouts, DbGetKeyboardLayout,
                                   DbSetKeyboardLayout,       DbGetPackageListHandle};
}

// ---------------------------------------------------------------------------
// Package validation

EFI_STATUS ValidatePackage(Package& package) {
  // Each type is checked against its own header before the package is stored, and a string package
  // also gets its decoded table attached so lookups need no reparse; ParsePackageList guarantees
  // len covers at least the 4-byte package header.
  const UINT8* b = package.bytes.data();
  size_t len = package.bytes.size();
  switch (package.Type()) {
    case EFI_HII_PACKAGE_TYPE_GUID:
      return len >= sizeof(EFI_HII_GUID_PACKAGE_HDR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    case EFI_HII_PACKAGE_FORMS:
      // IFR is the form browser's to parse (and to distrust); the database
      // only keeps it.
      return EFI_SUCCESS;
    case EFI_HII_PACKAGE_STRINGS: {
      auto table = std::make_shared<StringTable>();
      EFI_STATUS st = DecodeStringPackage(b, len, *table);
      if (EFI_ERROR(st)) return st;
      package.strings = std::move(table);
      return EFI_SUCCESS;
    }
    case EFI_HII_PACKAGE_FONTS: {
      if (len < sizeof(EFI_HII_FONT_PACKAGE_HDR)) return EFI_INVALID_PARAMETER;
      UINT32 hdrSize = Read32(b + offsetof(EFI_HII_FONT_PACKAGE_HDR, HdrSize));
      UINT32 glyphs = Read32(b + offsetof(EFI_HII_FONT_PACKAGE_HDR, GlyphBlockOffset));
      // HdrSize must reach at least two bytes past the fixed header and stay inside the package,
      // and the glyph blocks must start at or after it and before the end, so hdrSize 40 in a
      // 100-byte package allows a glyph offset from 40 to 99.
      if (hdrSize < sizeof(EFI_HII_FONT_PACKAGE_HDR) + 2 || hdrSize > len) return EFI_INVALID_PARAMETER;
      if (glyphs < hdrSize || glyphs >= len) return EFI_INVALID_PARAMETER;
      return EFI_SUCCESS;
    }
    case EFI_HII_PACKAGE_SIMPLE_FONTS: {
      if (len < sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR)) return EFI_INVALID_PARAMETER;
      // Offsets 4 and 6 hold the narrow and wide glyph counts; they are widened to size_t before
      // the products are taken.
      size_t narrow = Read16(b + 4), wide = Read16(b + 6);
      size_t need =
          sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + narrow * sizeof(EFI_NARROW_GLYPH) + wide * sizeof(EFI_WIDE_GLYPH);
      return need <= len ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    case EFI_HII_PACKAGE_DEVICE_PATH: {
      // The path after the 4-byte header must fill the package exactly, so bytes after the end
      // node fail just as a truncated path does.
      size_t path = DevicePathSize(b + 4, len - 4);
      return path != 0 && path == len - 4 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT: {
      if (len < sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR)) return EFI_INVALID_PARAMETER;
      UINT16 count = Read16(b + 4);
      size_t pos = sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR);
      for (UINT16 i = 0; i < count; ++i) {
        // len - pos cannot wrap because pos never passes len: each step adds a length already
        // checked against len - pos.
        if (len - pos < 2) return EFI_INVALID_PARAMETER;
        UINT16 layoutLen = Read16(b + pos);
        // Each layout must hold at least its fixed struct and fit in what remains; bytes after the
        // last counted layout are not checked.
        if (layoutLen < sizeof(EFI_HII_KEYBOARD_LAYOUT) || layoutLen > len - pos) return EFI_INVALID_PARAMETER;
        pos += layoutLen;
      }
      return EFI_SUCCESS;
    }
    case EFI_HII_PACKAGE_IMAGES:
      return ValidateImagePackage(package.bytes);
    case EFI_HII_PACKAGE_ANIMATIONS: {
      // Eight bytes are needed so the 32-bit value at offset 4 can be read; that value must not
      // exceed the package length.
      if (len < 8) return EFI_INVALID_PARAMETER;
      return Read32(b + 4) <= len ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    default:
      // Platform-defined types are opaque; anything else is reserved.
      return package.Type() >= EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS ParsePackageList(const UINT8* data, size_t size, std::vector<Package>& out) {
  out.clear();
  if (size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_INVALID_PARAMETER;
  size_t pos = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  bool devicePath = false;
  while (true) {
    // Each step needs a full package header; running out of bytes before an END package fails the
    // list.
    if (size - pos < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_INVALID_PARAMETER;  // no END package
    EFI_HII_PACKAGE_HEADER hdr;
    std::memcpy(&hdr, data + pos, sizeof hdr);
    UINT32 len = hdr.Length();
    // A length below the header size would not advance the walk, and one past the buffer would
    // read outside it.
    if (len < sizeof hdr || len > size - pos) return EFI_INVALID_PARAMETER;
    if (hdr.Type == EFI_HII_PACKAGE_END) {
      // Anything after the END package would be lost on export.
      return len == sizeof hdr && pos + len == size ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    if (hdr.Type == EFI_HII_PACKAGE_DEVICE_PATH) {
      // A second device path package fails the whole list.
      if (devicePath) return EFI_INVALID_PARAMETER;  // a list belongs to one device
      devicePath = true;
    }
    Package p;
    // Each package is copied out of the caller's buffer, so the stored list does not depend on it.
    p.bytes.assign(data + pos, data + pos + len);
    EFI_STATUS st = ValidatePackage(p);
    // The first invalid package fails the whole list; out then still holds the packages before it.
    if (EFI_ERROR(st)) return st;
    out.push_back(std::move(p));
    pos += len;
  }
}

// ---------------------------------------------------------------------------
// PackageList

size_t PackageList::ExportSize() const {
  // Counts the list header, every package, and the END package that ExportTo appends, since END is
  // not kept in packages.
  size_t n = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
  for (const Package& p : packages) n += p.bytes.size();
  return n;
}

void PackageList::ExportTo(UINT8* out) const {
  // The header length is the full exported size, so an exported list read back by ParsePackageList
  // ends exactly at its END package.
  EFI_HII_PACKAGE_LIST_HEADER hdr{guid, UINT32(ExportSize())};
  std::memcpy(out, &hdr, sizeof hdr);
  size_t pos = sizeof hdr;
  for (const Package& p : packages) {
    std::memcpy(out + pos, p.bytes.data(), p.bytes.size());
    pos += p.bytes.size();
  }
  EFI_HII_PACKAGE_HEADER end{};
  end.SetLength(sizeof end);
  end.Type = EFI_HII_PACKAGE_END;
  std::memcpy(out + pos, &end, sizeof end);
}

std::vector<UINT8> PackageList::DevicePathPackage() const {
  for (const Package& p : packages) {
    // The result leaves out the 4-byte package header, and empty means the list has no device path
    // package.
    if (p.Type() == EFI_HII_PACKAGE_DEVICE_PATH) return std::vector<UINT8>(p.bytes.begin() + 4, p.bytes.end());
  }
  return {};
}

// ---------------------------------------------------------------------------
// HiiState basics

HiiState::HiiState(EFI_BOOT_SERVICES* bootServices) : bs(bootServices) {
  // Each protocol table is stored together with this pointer; the entry points reach the state
  // back through HiiState::From.
  database = {MakeDatabaseProtocol(), this};
  string = {MakeStringProtocol(), this};
  font = {MakeFontProtocol(), this};
  routing = {MakeConfigRoutingProtocol(), this};
  image = {MakeImageProtocol(), this};
}

void* HiiState::Allocate(size_t size) {
  void* p = nullptr;
  // An AllocatePool failure becomes null, which the callers check.
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size, &p))) return nullptr;
  return p;
}

void HiiState::Free(void* p) {
  // Null is ignored, so a result that was never allocated can be passed here.
  if (p) bs->FreePool(p);
}

EFI_STRING HiiState::PoolString(std::u16string_view s) {
  // One extra CHAR16 holds the terminating NUL; the buffer comes from boot-services pool and is
  // released through Free.
  auto* out = static_cast<EFI_STRING>(Allocate((s.size() + 1) * sizeof(CHAR16)));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size() * sizeof(CHAR16));
  out[s.size()] = 0;
  return out;
}

std::shared_ptr<PackageList> HiiState::Find(EFI_HII_HANDLE handle) const {
  // A null handle never matches; the shared pointer keeps a found list alive for the caller even
  // if it is removed meanwhile.
  if (!handle) return nullptr;
  for (const auto& l : lists) {
    if (l->handle == handle) return l;
  }
  return nullptr;
}

void HiiState::Notify(EFI_HII_DATABASE_NOTIFY_TYPE kind, const PackageList& list, const Package& package) {
  // The callee may register, unregister or change packages: work on copies
  // and skip records that went away meanwhile.
  std::vector<NotifyRecord> snapshot = notifies;
  std::vector<UINT8> bytes = package.bytes;
  EFI_HII_HANDLE handle = list.handle;
  for (const NotifyRecord& r : snapshot) {
    // A record matches on its kind bit and package type; a GUID package must also match the
    // registered GUID, read from just after the package header.
    if (!(r.kinds & kind) || r.packageType != package.Type()) continue;
    const EFI_GUID* guid = nullptr;
    if (package.Type() == EFI_HII_PACKAGE_TYPE_GUID) {
      guid = reinterpret_cast<const EFI_GUID*>(bytes.data() + sizeof(EFI_HII_PACKAGE_HEADER));
      if (!(r.guid == *guid)) continue;
    }
    // Checked against the live notifies, not the snapshot, so a record that an earlier callback in
    // this loop unregistered is not called.
    bool live =
        std::any_of(notifies.begin(), notifies.end(), [&](const NotifyRecord& n) { return n.handle == r.handle; });
    if (!live) continue;
    // Firmware calls package notifications at TPL_NOTIFY.
    EFI_TPL old = TPL_NOTIFY;
    bool raise = false;
    // Raising to TPL_HIGH_LEVEL and restoring at once reads the current level without changing it;
    // the level is raised only when below TPL_NOTIFY, since RaiseTPL may not lower it.
    if (bs->RaiseTPL && bs->RestoreTPL) {
      EFI_TPL current = bs->RaiseTPL(TPL_HIGH_LEVEL);
      bs->RestoreTPL(current);
      raise = current < TPL_NOTIFY;
      if (raise) old = bs->RaiseTPL(TPL_NOTIFY);
    }
    // While notifying is nonzero, NewPackageList, RemovePackageList and UpdatePackageList refuse
    // to run; the counter allows nested notifications.
    ++notifying;
    // The callee gets pointers into the local copy, so the bytes it reads stay valid whatever it
    // does to the list.
    r.function(package.Type(), guid, reinterpret_cast<const EFI_HII_PACKAGE_HEADER*>(bytes.data()), handle, kind);
    --notifying;
    if (raise) bs->RestoreTPL(old);
  }
}

namespace {

// The order in which a removed list's packages leave, type by type (what
// the reference firmware does; packages of other types go last).
constexpr UINT8 kRemovalOrder[] = {
    EFI_HII_PACKAGE_TYPE_GUID,    EFI_HII_PACKAGE_FORMS,       EFI_HII_PACKAGE_KEYBOARD_LAYOUT,
    EFI_HII_PACKAGE_STRINGS,      EFI_HII_PACKAGE_FONTS,       EFI_HII_PACKAGE_IMAGES,
    EFI_HII_PACKAGE_SIMPLE_FONTS, EFI_HII_PACKAGE_DEVICE_PATH, EFI_HII_PACKAGE_ANIMATIONS};

// Types not in kRemovalOrder share the rank one past its end, so they leave last, in list order.
int RemovalRank(UINT8 type) {
  for (size_t i = 0; i < std::size(kRemovalOrder); ++i) {
    if (kRemovalOrder[i] == type) return int(i);
  }
  return int(std::size(kRemovalOrder));
}

}  // namespace

EFI_STATUS HiiState::RefuseChangeInsideNotification(const char* what) {
  std::string message = std::string(what) + " from inside an HII package notification";
  // A violation handler, when set, chooses the status returned; without one the result is
  // EFI_ACCESS_DENIED.
  return violation ? violation(EFI_ACCESS_DENIED, message) : EFI_ACCESS_DENIED;
}

void HiiState::RemovePackages(PackageList& list, const std::function<bool(const Package&)>& leaves) {
  // One at a time, each announced while it is still in the list.
  for (size_t i = 0; i < list.packages.size();) {
    if (!leaves(list.packages[i])) {
      ++i;
      continue;
    }
    Package p = list.packages[i];
    Notify(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, list, p);
    // The callee may have changed the list: find the package again.
    auto it =
        std::find_if(list.packages.begin(), list.packages.end(), [&](const Package& q) { return q.bytes == p.bytes; });
    if (it != list.packages.end()) {
      // i restarts at the erased slot so the package shifted into it is tested next; if the
      // package has vanished, i stays and the same slot is tested again.
      i = size_t(it - list.packages.begin());
      list.packages.erase(it);
    }
  }
}

std::vector<UINT8> HiiState::DevicePathOf(const PackageList& list) const {
  std::vector<UINT8> path = list.DevicePathPackage();
  // A device path package in the list wins; otherwise the driver handle's device path protocol is
  // read, when boot services offer HandleProtocol.
  if (!path.empty() || !list.driverHandle || !bs->HandleProtocol) return path;
  void* dp = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(list.driverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &dp)) || !dp) return path;
  // Walk node by node without reading past the end node.
  const auto* bytes = static_cast<const UINT8*>(dp);
  size_t pos = 0;
  // The walk gives up at kMaxDevicePath bytes or on a node length below 4, and then returns the
  // empty path.
  while (pos + 4 <= kMaxDevicePath) {
    size_t len = size_t(bytes[pos + 2]) | size_t(bytes[pos + 3]) << 8;
    if (len < 4) return path;
    bool end = bytes[pos] == END_DEVICE_PATH_TYPE && bytes[pos + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    pos += len;
    // The copy includes the end-entire node, the same convention DevicePathSize uses.
    if (end) return std::vector<UINT8>(bytes, bytes + pos);
  }
  return path;
}

// ---------------------------------------------------------------------------
// Database protocol

EFI_STATUS HiiState::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* header, EFI_HANDLE driverHandle,
                                    EFI_HII_HANDLE* handle) {
  if (!header || !handle) return EFI_INVALID_PARAMETER;
  if (notifying) return RefuseChangeInsideNotification("NewPackageList");
  EFI_HII_PACKAGE_LIST_HEADER hdr;
  // The header is copied before PackageLength is read, since the caller's list may sit at any
  // alignment.
  std::memcpy(&hdr, header, sizeof hdr);
  auto list = std::make_shared<PackageList>();
  // ParsePackageList checks the whole list against the header's PackageLength before anything is
  // registered.
  EFI_STATUS st = ParsePackageList(reinterpret_cast<const UINT8*>(header), hdr.PackageLength, list->packages);
  if (EFI_ERROR(st)) return st;
  // The same list from the same driver is registered once.
  for (const auto& l : lists) {
    // The check runs after parsing, so a malformed list reports its own error first; the same GUID
    // under the same driver fails even with different content.
    if (l->guid == hdr.PackageListGuid && l->driverHandle == driverHandle) return EFI_INVALID_PARAMETER;
  }
  list->guid = hdr.PackageListGuid;
  list->driverHandle = driverHandle;
  // A list without a device path package takes the device path of its
  // driver handle, so that exports and configuration routing name the device.
  if (driverHandle && list->DevicePathPackage().empty()) {
    std::vector<UINT8> path = DevicePathOf(*list);
    // The synthetic package, counting its 4-byte header, must fit EFI_HII_PACKAGE_MAX_LENGTH;
    // otherwise the list is registered without one.
    if (!path.empty() && path.size() + 4 <= EFI_HII_PACKAGE_MAX_LENGTH) {
      Package p;
      p.bytes.resize(4);
      EFI_HII_PACKAGE_HEADER ph{};
      ph.SetLength(UINT32(path.size() + 4));
      ph.Type = EFI_HII_PACKAGE_DEVICE_PATH;
      std::memcpy(p.bytes.data(), &ph, sizeof ph);
      p.bytes.insert(p.bytes.end(), path.begin(), path.end());
      // The synthetic device path package goes after all of the caller's packages.
      list->packages.push_back(std::move(p));
    }
  }
  ++nextHandle;
  // nextHandle is shared with notify handles, so each registration gets a new counter value; the
  // handle is that value times 0x10 over a fixed base, never null.
  list->handle = reinterpret_cast<EFI_HII_HANDLE>(uintptr_t(0x48490000) + nextHandle * 0x10);
  *handle = list->handle;
  // Packages arrive one by one, each announced before the next is added (a
  // form package's notification sees no later package of its list yet).
  std::vector<Package> packages = std::move(list->packages);
  list->packages.clear();
  // The list is published while empty, so Find and the callbacks see it during the announcements,
  // with each package present just before its own notification.
  lists.push_back(list);
  for (Package& p : packages) {
    list->packages.push_back(p);
    Notify(EFI_HII_DATABASE_NOTIFY_NEW_PACK, *list, p);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::RemovePackageList(EFI_HII_HANDLE handle) {
  if (notifying) return RefuseChangeInsideNotification("RemovePackageList");
  std::shared_ptr<PackageList> list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  // Runs one RemovePackages pass per rank, the last pass taking unlisted types; a list with GUID
  // and strings packages loses all its GUID packages before any strings package.
  for (size_t rank = 0; rank <= std::size(kRemovalOrder); ++rank) {
    RemovePackages(*list, [&](const Package& p) { return RemovalRank(p.Type()) == int(rank); });
  }
  // The list leaves lists only after every package was announced; a shared_ptr held elsewhere
  // keeps the object alive.
  lists.erase(std::remove(lists.begin(), lists.end(), list), lists.end());
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER* header) {
  if (!header) return EFI_INVALID_PARAMETER;
  if (notifying) return RefuseChangeInsideNotification("UpdatePackageList");
  std::shared_ptr<PackageList> list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  EFI_HII_PACKAGE_LIST_HEADER hdr;
  std::memcpy(&hdr, header, sizeof hdr);
  std::vector<Package> incoming;
  // The whole update is parsed first, so a malformed update fails with the list unchanged.
  EFI_STATUS st = ParsePackageList(reinterpret_cast<const UINT8*>(header), hdr.PackageLength, incoming);
  if (EFI_ERROR(st)) return st;
  // Packages of every type present in the update (GUID packages: of the same
  // GUID) leave the list first, type by type in the update's order; then the
  // new ones are added in their order.
  std::vector<const Package*> kinds;
  for (const Package& n : incoming) {
    bool seen = std::any_of(kinds.begin(), kinds.end(), [&](const Package* k) {
      return k->Type() == n.Type() &&
             (n.Type() != EFI_HII_PACKAGE_TYPE_GUID || *k->GuidOfGuidPackage() == *n.GuidOfGuidPackage());
    });
    // kinds keeps the first package of each distinct type, or GUID for GUID packages, in update
    // order; the pointers stay valid because incoming is not changed afterwards.
    if (!seen) kinds.push_back(&n);
  }
  for (const Package* kind : kinds) {
    RemovePackages(*list, [&](const Package& old) {
      return old.Type() == kind->Type() &&
             (old.Type() != EFI_HII_PACKAGE_TYPE_GUID || *old.GuidOfGuidPackage() == *kind->GuidOfGuidPackage());
    });
  }
  // New packages are announced with ADD_PACK, not NEW_PACK, and go after the packages that stayed.
  for (const Package& p : incoming) {
    list->packages.push_back(p);
    Notify(EFI_HII_DATABASE_NOTIFY_ADD_PACK, *list, p);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::ListPackageLists(UINT8 type, const EFI_GUID* guid, UINTN* length, EFI_HII_HANDLE* handles) {
  // A zero *length with null handles is allowed as a size query.
  if (!length || (!handles && *length != 0)) return EFI_INVALID_PARAMETER;
  // A GUID is required exactly when GUID packages are asked for, and rejected otherwise.
  if ((type == EFI_HII_PACKAGE_TYPE_GUID) != (guid != nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> found;
  for (const auto& l : lists) {
    // TYPE_ALL matches every list, even one without packages; otherwise one package of the type,
    // and GUID, is enough, and the loop stops at the first.
    bool match = type == EFI_HII_PACKAGE_TYPE_ALL;
    for (const Package& p : l->packages) {
      if (match) break;
      if (p.Type() != type) continue;
      match = type != EFI_HII_PACKAGE_TYPE_GUID || *p.GuidOfGuidPackage() == *guid;
    }
    if (match) found.push_back(l->handle);
  }
  if (found.empty()) return EFI_NOT_FOUND;
  UINTN need = found.size() * sizeof(EFI_HII_HANDLE);
  // A short buffer gets back the bytes needed: two matching lists need 2 * sizeof(EFI_HII_HANDLE).
  if (*length < need) {
    *length = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(handles, found.data(), need);
  *length = need;
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::ExportPackageLists(EFI_HII_HANDLE handle, UINTN* size, EFI_HII_PACKAGE_LIST_HEADER* buffer) {
  if (!size || (!buffer && *size != 0)) return EFI_INVALID_PARAMETER;
  std::vector<std::shared_ptr<PackageList>> chosen;
  // A null handle exports every list back to back, in registration order.
  if (handle) {
    auto l = Find(handle);
    if (!l) return EFI_NOT_FOUND;
    chosen.push_back(l);
  } else {
    chosen = lists;
  }
  UINTN need = 0;
  for (const auto& l : chosen) need += l->ExportSize();
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* out = reinterpret_cast<UINT8*>(buffer);
  for (const auto& l : chosen) {
    l->ExportTo(out);
    out += l->ExportSize();
  }
  *size = need;
  // Export notifications follow the filled buffer and run over a copy of each list's packages, so
  // a callee's changes do not disturb the loop.
  for (const auto& l : chosen) {
    std::vector<Package> packages = l->packages;
    for (const Package& p : packages) Notify(EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, *l, p);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::RegisterPackageNotify(UINT8 type, const EFI_GUID* guid, EFI_HII_DATABASE_NOTIFY fn,
                                           EFI_HII_DATABASE_NOTIFY_TYPE kinds, EFI_HANDLE* notifyHandle) {
  if (!fn || !notifyHandle) return EFI_INVALID_PARAMETER;
  if ((type == EFI_HII_PACKAGE_TYPE_GUID) != (guid != nullptr)) return EFI_INVALID_PARAMETER;
  constexpr EFI_HII_DATABASE_NOTIFY_TYPE kAll = EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
                                                EFI_HII_DATABASE_NOTIFY_EXPORT_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK;
  // kinds must be nonzero and use only the four defined notify bits.
  if (kinds == 0 || (kinds & ~kAll) != 0) return EFI_INVALID_PARAMETER;
  ++nextHandle;
  NotifyRecord r{};
  // Notify handles come from the same counter as list handles, over a different base.
  r.handle = reinterpret_cast<EFI_HANDLE>(uintptr_t(0x4e4f0000) + nextHandle * 0x10);
  r.packageType = type;
  r.hasGuid = guid != nullptr;
  if (guid) r.guid = *guid;
  r.function = fn;
  r.kinds = kinds;
  notifies.push_back(r);
  *notifyHandle = r.handle;
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::UnregisterPackageNotify(EFI_HANDLE notifyHandle) {
  auto it =
      std::find_if(notifies.begin(), notifies.end(), [&](const NotifyRecord& r) { return r.handle == notifyHandle; });
  // A null or unknown handle gives EFI_NOT_FOUND; unlike the list changes, this call is allowed
  // inside a notification.
  if (!notifyHandle || it == notifies.end()) return EFI_NOT_FOUND;
  notifies.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::FindKeyboardLayouts(UINT16* length, EFI_GUID* guids) {
  if (!length || (!guids && *length != 0)) return EFI_INVALID_PARAMETER;
  std::vector<LayoutRef> layouts = KeyboardLayouts(*this);
  if (layouts.empty()) return EFI_NOT_FOUND;
  size_t need = layouts.size() * sizeof(EFI_GUID);
  // The UINT16 length caps the answer at the whole GUIDs that fit in 0xFFFF bytes: 4095 GUIDs of
  // 16 bytes.
  if (need > 0xFFFF) need = 0xFFFF / sizeof(EFI_GUID) * sizeof(EFI_GUID);
  if (*length < need) {
    *length = UINT16(need);
    return EFI_BUFFER_TOO_SMALL;
  }
  // Each layout's GUID sits 2 bytes into it, right after its length.
  for (size_t i = 0; i < need / sizeof(EFI_GUID); ++i) std::memcpy(&guids[i], layouts[i].data + 2, sizeof(EFI_GUID));
  *length = UINT16(need);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::GetKeyboardLayout(const EFI_GUID* guid, UINT16* length, EFI_HII_KEYBOARD_LAYOUT* layout) {
  if (!length || (!layout && *length != 0)) return EFI_INVALID_PARAMETER;
  EFI_GUID want;
  if (guid) {
    want = *guid;
  } else {
    // A null guid asks for the current layout, which exists only after a successful
    // SetKeyboardLayout.
    if (!haveCurrentLayout) return EFI_NOT_FOUND;
    want = currentLayout;
  }
  for (const LayoutRef& r : KeyboardLayouts(*this)) {
    if (std::memcmp(r.data + 2, &want, sizeof want) != 0) continue;
    // The first layout with the GUID wins, searched across all lists in order.
    if (*length < r.length) {
      *length = r.length;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(layout, r.data, r.length);
    *length = r.length;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiState::SetKeyboardLayout(const EFI_GUID* guid) {
  if (!guid) return EFI_INVALID_PARAMETER;
  for (const LayoutRef& r : KeyboardLayouts(*this)) {
    // Only a GUID present in some keyboard package can become current; only the GUID is kept, so
    // GetKeyboardLayout searches the packages again.
    if (std::memcmp(r.data + 2, guid, sizeof *guid) == 0) {
      currentLayout = *guid;
      haveCurrentLayout = true;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiState::GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE* driverHandle) {
  if (!driverHandle) return EFI_INVALID_PARAMETER;
  auto l = Find(handle);
  // An unknown HII handle gives EFI_INVALID_PARAMETER here rather than EFI_NOT_FOUND.
  if (!l) return EFI_INVALID_PARAMETER;
  *driverHandle = l->driverHandle;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// HostHii

HostHii::HostHii(EFI_BOOT_SERVICES* bootServices) : state_(std::make_unique<HiiState>(bootServices)) {}
HostHii::~HostHii() {
  // Uninstalls the device paths that ImportPackageLists installed; each path buffer lives in
  // importedDevices_, and the destructor body runs before that member is destroyed.
  for (auto& [handle, path] : importedDevices_) {
    if (state_->bs->UninstallProtocolInterface)
      (void)state_->bs->UninstallProtocolInterface(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, path->data());
  }
}

void HostHii::SetRuntimeServices(EFI_RUNTIME_SERVICES* runtimeServices) {
  state_->rt = runtimeServices;
}

void HostHii::SetViolationHandler(std::function<EFI_STATUS(EFI_STATUS, const std::string&)> handler) {
  state_->violation = std::move(handler);
}

EFI_HII_DATABASE_PROTOCOL* HostHii::Database() {
  return &state_->database.protocol;
}
EFI_HII_STRING_PROTOCOL* HostHii::String() {
  return &state_->string.protocol;
}
EFI_HII_FONT_PROTOCOL* HostHii::Font() {
  return &state_->font.protocol;
}
EFI_HII_CONFIG_ROUTING_PROTOCOL* HostHii::ConfigRouting() {
  return &state_->routing.protocol;
}
EFI_HII_IMAGE_PROTOCOL* HostHii::Image() {
  return &state_->image.protocol;
}

EFI_STATUS HostHii::InstallOn(EFI_BOOT_SERVICES* bootServices, EFI_HANDLE* handle) {
  if (!bootServices || !handle) return EFI_INVALID_PARAMETER;
  struct Entry {
    const EFI_GUID* guid;
    void* iface;
  };
  const Entry entries[] = {{&EFI_HII_DATABASE_PROTOCOL_GUID, Database()},
                           {&EFI_HII_STRING_PROTOCOL_GUID, String()},
                           {&EFI_HII_FONT_PROTOCOL_GUID, Font()},
                           {&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, ConfigRouting()},
                           {&EFI_HII_IMAGE_PROTOCOL_GUID, Image()}};
  for (size_t i = 0; i < std::size(entries); ++i) {
    EFI_STATUS st =
        bootServices->InstallProtocolInterface(handle, entries[i].guid, EFI_NATIVE_INTERFACE, entries[i].iface);
    if (EFI_ERROR(st)) {
      while (i-- > 0) bootServices->UninstallProtocolInterface(*handle, entries[i].guid, entries[i].iface);
      return st;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostHii::UninstallFrom(EFI_BOOT_SERVICES* bootServices, EFI_HANDLE handle) {
  if (!bootServices) return EFI_INVALID_PARAMETER;
  EFI_STATUS result = EFI_SUCCESS;
  const std::pair<const EFI_GUID*, void*> entries[] = {{&EFI_HII_DATABASE_PROTOCOL_GUID, Database()},
                                                       {&EFI_HII_STRING_PROTOCOL_GUID, String()},
                                                       {&EFI_HII_FONT_PROTOCOL_GUID, Font()},
                                                       {&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, ConfigRouting()},
                                                       {&EFI_HII_IMAGE_PROTOCOL_GUID, Image()}};
  // Every protocol is tried even after a failure, and the last error seen is returned.
  for (const auto& [guid, iface] : entries) {
    EFI_STATUS st = bootServices->UninstallProtocolInterface(handle, guid, iface);
    if (EFI_ERROR(st)) result = st;
  }
  return result;
}

EFI_STATUS HostHii::ImportPackageLists(const void* data, size_t size, EFI_HANDLE driverHandle,
                                       std::vector<EFI_HII_HANDLE>* handles) {
  if (!data && size != 0) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const UINT8*>(data);
  size_t pos = 0;
  // Empty input is rejected; data is a run of package lists laid end to end, each walked by its
  // own PackageLength.
  if (size == 0) return EFI_INVALID_PARAMETER;
  while (pos < size) {
    if (size - pos < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_INVALID_PARAMETER;
    EFI_HII_PACKAGE_LIST_HEADER hdr;
    std::memcpy(&hdr, bytes + pos, sizeof hdr);
    if (hdr.PackageLength < sizeof hdr || hdr.PackageLength > size - pos) return EFI_INVALID_PARAMETER;
    // An aligned private copy: the list inside the file may sit at any offset.
    std::vector<UINT8> copy(bytes + pos, bytes + pos + hdr.PackageLength);
    EFI_HANDLE owner = driverHandle;
    std::vector<Package> packages;
    // This parse only looks for a device path package; if it fails, the list goes on with
    // driverHandle and NewPackageList reports the error.
    if (!EFI_ERROR(ParsePackageList(copy.data(), copy.size(), packages))) {
      // An exported list that names its device came from a driver handle with
      // that device path (firmware holds the same list once per device): it
      // gets such a handle again.
      PackageList probe;
      probe.packages = std::move(packages);
      std::vector<UINT8> path = probe.DevicePathPackage();
      if (!path.empty() && state_->bs->InstallProtocolInterface) {
        // owner is reset so InstallProtocolInterface creates a fresh handle carrying the path;
        // stored keeps the bytes alive until the destructor uninstalls them.
        owner = nullptr;
        auto stored = std::make_unique<std::vector<UINT8>>(std::move(path));
        EFI_STATUS st = state_->bs->InstallProtocolInterface(&owner, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, stored->data());
        if (EFI_ERROR(st)) return st;
        importedDevices_.push_back({owner, std::move(stored)});
      }
    }
    EFI_HII_HANDLE h = nullptr;
    EFI_STATUS st =
        state_->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(copy.data()), owner, &h);
    // An error stops the import; lists added before it stay registered, and their handles remain
    // in handles.
    if (EFI_ERROR(st)) return st;
    if (handles) handles->push_back(h);
    pos += hdr.PackageLength;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostHii::ImportPackageListsFile(const std::string& path, EFI_HANDLE driverHandle,
                                           std::vector<EFI_HII_HANDLE>* handles) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives EFI_NOT_FOUND; an empty file fails in ImportPackageLists
  // with EFI_INVALID_PARAMETER.
  if (!in) return EFI_NOT_FOUND;
  std::vector<UINT8> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ImportPackageLists(data.data(), data.size(), driverHandle, handles);
}

size_t HostHii::PackageListCount() const {
  // Counts registered package lists, including those whose packages were all removed by updates.
  return state_->lists.size();
}

}  // namespace hosthii
