/*
 * Keeps an in-memory UEFI handle and protocol database for host builds. A handle is an encoded
 * integer, base plus id times 16, that maps to a HandleRecord in handles_. Each record holds
 * ProtocolEntries with an interned GUID pointer, the interface, its open records and an install
 * sequence number. Registrations keep a queue of pending handles: Notify appends to it and signals
 * the event, and ByRegisterNotify searches consume the queue one handle at a time. Invalid caller
 * input is reported through platform_.Reject, whose status is returned. history_ records install,
 * uninstall and reinstall changes for tests to query.
 */
#include "platform/host/Protocols.h"

#include <algorithm>
#include <cstring>

#include "platform/host/Events.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"

namespace host {
namespace {

// Handles are opaque non-canonical values (faulting if dereferenced). Like
// the pool blocks firmware makes its handles of, the value of a handle whose
// last protocol went away is given to the next new handle, so that code
// holding on to a stale handle meets someone else's.
constexpr uintptr_t kHandleBase = 0xAD00'0000'0000'0000ull;
// Registration keys use the same base-plus-id-times-16 encoding on a separate base, so
// FindRegistration rejects handles and arbitrary pointers.
constexpr uintptr_t kRegistrationBase = 0xAE00'0000'0000'0000ull;

// The combined BY_DRIVER and EXCLUSIVE value is the only multi-bit attribute set that
// ValidAttributes accepts.
constexpr UINT32 kByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Exactly one single attribute, or that one combination, passes; GET_PROTOCOL combined with
// TEST_PROTOCOL, for example, is rejected.
bool ValidAttributes(UINT32 a) {
  return a == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL || a == EFI_OPEN_PROTOCOL_GET_PROTOCOL ||
         a == EFI_OPEN_PROTOCOL_TEST_PROTOCOL || a == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER ||
         a == EFI_OPEN_PROTOCOL_BY_DRIVER || a == EFI_OPEN_PROTOCOL_EXCLUSIVE || a == kByDriverExclusive;
}

}  // namespace

// Walks the nodes by their length fields and returns the byte count including the end-entire node.
// A 6-byte node followed by the end node gives 10. It returns 0 for null, for any node shorter
// than its 4-byte header, or when no end node appears within 4096 nodes.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (!path) return 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
  size_t total = 0;
  for (int guard = 0; guard < 4096; ++guard) {
    auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p + total);
    UINT16 len = DevicePathNodeLength(node);
    // A length below 4 could not advance the walk past a header.
    if (len < 4) return 0;
    total += len;
    // End-instance nodes have another subtype, so they are counted and the walk continues.
    if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return total;
  }
  return 0;
}

std::vector<uint8_t> EndDevicePath() {
  return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

std::vector<uint8_t> AppendDevicePathNode(const std::vector<uint8_t>& path, const void* node, size_t size) {
  std::vector<uint8_t> out;
  // Treats the last 4 bytes as the end node; a path shorter than 4 bytes contributes nothing.
  size_t body = path.size() >= 4 ? path.size() - 4 : 0;  // drop the end node
  out.assign(path.begin(), path.begin() + body);
  auto* n = static_cast<const uint8_t*>(node);
  out.insert(out.end(), n, n + size);
  auto end = EndDevicePath();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

std::vector<uint8_t> FilePathNode(std::u16string_view path) {
  // The size is the 4-byte header plus the UTF-16 characters plus a null: "ab" gives 4 + 3*2 = 10
  // bytes.
  size_t len = 4 + (path.size() + 1) * 2;
  std::vector<uint8_t> node(len, 0);
  node[0] = MEDIA_DEVICE_PATH;
  node[1] = MEDIA_FILEPATH_DP;
  // The node length is stored little-endian in bytes 2 and 3.
  node[2] = uint8_t(len);
  node[3] = uint8_t(len >> 8);
  // The null terminator needs no copy because the vector was zero-filled.
  std::memcpy(node.data() + 4, path.data(), path.size() * 2);
  return node;
}

ProtocolDatabase::HandleRecord* ProtocolDatabase::Find(EFI_HANDLE handle) const {
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  // Values below the base, or off a 16-byte step, are not handles: base+0x30 maps to id 3, but
  // base+0x31 gives nullptr. Ids already freed also give nullptr.
  if (v < kHandleBase || (v - kHandleBase) % 16 != 0) return nullptr;
  auto it = handles_.find((v - kHandleBase) / 16);
  return it == handles_.end() ? nullptr : it->second.get();
}

EFI_HANDLE ProtocolDatabase::HandleOf(const HandleRecord& h) const {
  return reinterpret_cast<EFI_HANDLE>(kHandleBase + h.id * 16);
}

ProtocolDatabase::ProtocolEntry* ProtocolDatabase::FindEntry(HandleRecord& h, const EFI_GUID& guid) {
  for (auto& e : h.protocols)
    if (*e.guid == guid) return &e;
  return nullptr;
}

// Returns the stored copy equal to guid, adding one if none exists. Entries and ProtocolsPerHandle
// hand out this copy, never the caller's argument.
const EFI_GUID* ProtocolDatabase::Intern(const EFI_GUID& guid) {
  for (auto& g : guids_)
    if (g == guid) return &g;
  guids_.push_back(guid);
  return &guids_.back();
}

ProtocolDatabase::Registration* ProtocolDatabase::FindRegistration(void* key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v < kRegistrationBase || (v - kRegistrationBase) % 16 != 0) return nullptr;
  auto it = registrations_.find((v - kRegistrationBase) / 16);
  return it == registrations_.end() ? nullptr : &it->second;
}

// Every registration for the GUID queues the handle. Events are signaled only after all queues are
// updated, so notify code that runs finds its handle already queued.
void ProtocolDatabase::Notify(const EFI_GUID& guid, EFI_HANDLE handle) {
  std::vector<EFI_EVENT> toSignal;
  for (auto& [id, r] : registrations_)
    if (*r.guid == guid) {
      r.pending.push_back(handle);
      toSignal.push_back(r.event);
    }
  for (auto e : toSignal) platform_.Events().Signal(e);
}

// A null *handle creates a handle. Its id is the most recently freed one if any, otherwise the
// next new id. A non-null handle must exist and must not already carry guid. sequence_ advances on
// both creation and install, so HandlesWith and AllHandles can order by it.
EFI_STATUS ProtocolDatabase::InstallOne(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface, bool notify) {
  HandleRecord* h = nullptr;
  if (*handle != nullptr) {
    h = Find(*handle);
    if (!h) return platform_.Reject(EFI_INVALID_PARAMETER, "InstallProtocolInterface on an unknown handle");
    if (FindEntry(*h, guid))
      return platform_.Reject(EFI_INVALID_PARAMETER,
                              "InstallProtocolInterface of " + GuidToString(guid) + " twice on one handle");
  } else {
    auto rec = std::make_unique<HandleRecord>();
    if (!freeHandles_.empty()) {
      rec->id = freeHandles_.back();
      freeHandles_.pop_back();
    } else {
      rec->id = nextHandle_++;
    }
    rec->created = ++sequence_;
    h = rec.get();
    handles_[h->id] = std::move(rec);
    *handle = HandleOf(*h);
  }
  h->protocols.push_back({Intern(guid), iface, {}, ++sequence_});
  history_.push_back({guid, {Change::kInstall, *handle, iface}});
  if (notify) Notify(guid, *handle);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                     void* iface) {
  if (handle == nullptr || protocol == nullptr)
    return platform_.Reject(EFI_INVALID_PARAMETER, "InstallProtocolInterface with a null Handle or Protocol");
  if (type != EFI_NATIVE_INTERFACE)
    return platform_.Reject(EFI_INVALID_PARAMETER, "InstallProtocolInterface with a non-native interface type");
  // Raising to TPL_NOTIFY from a higher level would lower the TPL, so such callers are refused
  // before the raise.
  if (platform_.Events().CurrentTpl() > TPL_NOTIFY)
    return platform_.Reject(EFI_INVALID_PARAMETER, "InstallProtocolInterface above TPL_NOTIFY");
  // The install and its notification signals run at TPL_NOTIFY, and the caller's level is restored
  // afterward.
  EFI_TPL old = platform_.Events().RaiseTpl(TPL_NOTIFY);
  EFI_STATUS s = InstallOne(handle, *protocol, iface, true);
  platform_.Events().RestoreTpl(old);
  return s;
}

// Only a handle with no protocols left is removed. It is purged from every pending queue so a
// later handle reusing its value is not reported to an old registration. Its id then goes to
// freeHandles_.
void ProtocolDatabase::DropHandleIfEmpty(EFI_HANDLE handle) {
  HandleRecord* h = Find(handle);
  if (!h || !h->protocols.empty()) return;
  for (auto& [id, r] : registrations_)
    r.pending.erase(std::remove(r.pending.begin(), r.pending.end(), handle), r.pending.end());
  freeHandles_.push_back(h->id);
  handles_.erase(h->id);
}

EFI_STATUS ProtocolDatabase::UninstallOne(EFI_HANDLE handle, const EFI_GUID& guid, void* iface) {
  HandleRecord* h = Find(handle);
  if (!h) return platform_.Reject(EFI_INVALID_PARAMETER, "UninstallProtocolInterface on an unknown handle");
  ProtocolEntry* e = FindEntry(*h, guid);
  // The interface pointer must match as well as the GUID; a mismatch returns EFI_NOT_FOUND without
  // calling Reject.
  if (!e || e->iface != iface) return EFI_NOT_FOUND;
  // A protocol a driver manages cannot go away under it (the firmware would
  // have to stop that driver first; the host has no driver-binding model).
  for (auto& o : e->opens)
    if (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_ACCESS_DENIED;
  // Converts the entry pointer to its vector index for the erase.
  size_t index = e - h->protocols.data();
  h->protocols.erase(h->protocols.begin() + index);
  history_.push_back({guid, {Change::kUninstall, handle, iface}});
  // Pending notifications of a protocol that went away are stale.
  for (auto& [id, r] : registrations_)
    if (*r.guid == guid) {
      bool stillHas = FindEntry(*h, guid) != nullptr;
      if (!stillHas) r.pending.erase(std::remove(r.pending.begin(), r.pending.end(), handle), r.pending.end());
    }
  // May free the handle value for reuse by the next new handle.
  DropHandleIfEmpty(handle);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* iface) {
  if (protocol == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "UninstallProtocolInterface without GUID");
  if (platform_.Events().CurrentTpl() > TPL_NOTIFY)
    return platform_.Reject(EFI_INVALID_PARAMETER, "UninstallProtocolInterface above TPL_NOTIFY");
  // Unlike Install, uninstall does not raise the TPL.
  return UninstallOne(handle, *protocol, iface);
}

// The entry keeps its position and install number, so HandlesWith order is unchanged. Only
// non-driver opens can survive the check below; they are dropped. Registrations are notified
// again, so listeners receive the handle once more.
EFI_STATUS ProtocolDatabase::Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* oldIface, void* newIface) {
  if (protocol == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "ReinstallProtocolInterface without GUID");
  HandleRecord* h = Find(handle);
  if (!h) return platform_.Reject(EFI_INVALID_PARAMETER, "ReinstallProtocolInterface on an unknown handle");
  ProtocolEntry* e = FindEntry(*h, *protocol);
  if (!e || e->iface != oldIface) return EFI_NOT_FOUND;
  for (auto& o : e->opens)
    if (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_ACCESS_DENIED;
  EFI_TPL old = platform_.Events().RaiseTpl(TPL_NOTIFY);
  e->iface = newIface;
  e->opens.clear();
  history_.push_back({*protocol, {Change::kReinstall, handle, newIface}});
  Notify(*protocol, handle);
  platform_.Events().RestoreTpl(old);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::InstallMultiple(EFI_HANDLE* handle,
                                             const std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
  if (handle == nullptr)
    return platform_.Reject(EFI_INVALID_PARAMETER, "InstallMultipleProtocolInterfaces: null Handle");
  // A device path already present on another handle means the device exists.
  for (auto& [g, iface] : pairs)
    if (*g == EFI_DEVICE_PATH_PROTOCOL_GUID && iface) {
      auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(iface);
      size_t size = DevicePathSize(path);
      for (auto& [id, h] : handles_)
        for (auto& e : h->protocols)
          if (*e.guid == EFI_DEVICE_PATH_PROTOCOL_GUID && e.iface && size &&
              DevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(e.iface)) == size &&
              std::memcmp(e.iface, path, size) == 0)
            return EFI_ALREADY_STARTED;
    }
  if (platform_.Events().CurrentTpl() > TPL_NOTIFY)
    return platform_.Reject(EFI_INVALID_PARAMETER, "InstallMultipleProtocolInterfaces above TPL_NOTIFY");
  EFI_TPL old = platform_.Events().RaiseTpl(TPL_NOTIFY);
  EFI_HANDLE original = *handle;
  size_t done = 0;
  EFI_STATUS status = EFI_SUCCESS;
  // Pairs are installed in order and stop at the first failure; done counts how many succeeded.
  for (; done < pairs.size(); ++done) {
    status = InstallOne(handle, *pairs[done].first, pairs[done].second, true);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // Undoes the successful installs in reverse: done 2 visits i=1, then i=0. Each removal is also
    // recorded as an uninstall in history_. Queue entries added by Notify stay, but Search skips a
    // handle that no longer has the protocol.
    for (size_t i = done; i-- > 0;) {
      HandleRecord* h = Find(*handle);
      if (!h) break;
      ProtocolEntry* e = FindEntry(*h, *pairs[i].first);
      if (e) h->protocols.erase(h->protocols.begin() + (e - h->protocols.data()));
      history_.push_back({*pairs[i].first, {Change::kUninstall, *handle, pairs[i].second}});
    }
    // Only a handle created by this call is dropped; a caller's existing handle keeps its earlier
    // protocols.
    if (original == nullptr) DropHandleIfEmpty(*handle);
    *handle = original;
  }
  platform_.Events().RestoreTpl(old);
  return status;
}

EFI_STATUS ProtocolDatabase::UninstallMultiple(EFI_HANDLE handle,
                                               const std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
  HandleRecord* h = Find(handle);
  if (!h) return platform_.Reject(EFI_INVALID_PARAMETER, "UninstallMultipleProtocolInterfaces on an unknown handle");
  // Check everything first so that a failure leaves the handle unchanged.
  for (auto& [g, iface] : pairs) {
    ProtocolEntry* e = FindEntry(*h, *g);
    if (!e || e->iface != iface) return EFI_INVALID_PARAMETER;
    for (auto& o : e->opens)
      if (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_INVALID_PARAMETER;
  }
  for (auto& [g, iface] : pairs) UninstallOne(handle, *g, iface);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** iface) {
  // Opens with the firmware image as agent and no controller, so repeated calls increment a single
  // open record.
  return OpenProtocol(handle, protocol, iface, platform_.FirmwareImageHandle(), nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** iface, EFI_HANDLE agent,
                                          EFI_HANDLE controller, UINT32 attributes) {
  if (protocol == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "OpenProtocol without a GUID");
  if (iface == nullptr && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
    return platform_.Reject(EFI_INVALID_PARAMETER, "OpenProtocol with a null Interface");
  // Output is cleared first, so failures after this point leave null. TEST_PROTOCOL never writes
  // through iface.
  if (iface && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *iface = nullptr;
  HandleRecord* h = Find(handle);
  if (!h) return EFI_INVALID_PARAMETER;  // stale handles are normal after devices go away
  if (!ValidAttributes(attributes))
    return platform_.Reject(EFI_INVALID_PARAMETER, "OpenProtocol with invalid attributes " + Hex(attributes));
  bool needsAgent =
      attributes & (EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE |
                    EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  bool needsController = attributes & (EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | EFI_OPEN_PROTOCOL_BY_DRIVER);
  // GET_PROTOCOL and TEST_PROTOCOL are excluded, so the agent is validated only for
  // BY_CHILD_CONTROLLER, BY_DRIVER and EXCLUSIVE.
  if (needsAgent && (attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL && attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) &&
      !Find(agent))
    return platform_.Reject(EFI_INVALID_PARAMETER, "OpenProtocol with an invalid AgentHandle");
  if (needsController && !Find(controller))
    return platform_.Reject(EFI_INVALID_PARAMETER, "OpenProtocol with an invalid ControllerHandle");
  if (attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && handle == controller)
    return platform_.Reject(EFI_INVALID_PARAMETER, "OpenProtocol BY_CHILD_CONTROLLER of a handle on itself");
  ProtocolEntry* e = FindEntry(*h, *protocol);
  if (!e) return EFI_UNSUPPORTED;
  if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  // Driver and exclusive requests scan existing opens. The same agent with identical attributes
  // gets EFI_ALREADY_STARTED plus the interface. Any exclusive open, or a by-driver open against a
  // by-driver or exclusive request, denies access. Opens such as GET_PROTOCOL never block.
  if (attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) {
    for (auto& o : e->opens) {
      bool exclusive = o.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE;
      bool byDriver = o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER;
      if (o.agent == agent && (o.attributes == attributes)) {
        *iface = e->iface;
        return EFI_ALREADY_STARTED;
      }
      if (exclusive || (byDriver && (attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) ||
          (byDriver && (attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE)))
        return EFI_ACCESS_DENIED;
    }
  }
  *iface = e->iface;
  // Identical agent, controller and attribute triples share one record whose count grows: two
  // HandleProtocol calls give one record with count 2.
  for (auto& o : e->opens)
    if (o.agent == agent && o.controller == controller && o.attributes == attributes) {
      ++o.count;
      return EFI_SUCCESS;
    }
  e->opens.push_back({agent, controller, attributes, 1});
  return EFI_SUCCESS;
}

// Removes every open by this agent and controller regardless of attributes or count. A null
// controller matches only records whose controller is null.
EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                           EFI_HANDLE controller) {
  if (protocol == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "CloseProtocol without a GUID");
  HandleRecord* h = Find(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  if (!Find(agent)) return platform_.Reject(EFI_INVALID_PARAMETER, "CloseProtocol with an invalid AgentHandle");
  if (controller && !Find(controller))
    return platform_.Reject(EFI_INVALID_PARAMETER, "CloseProtocol with an invalid ControllerHandle");
  ProtocolEntry* e = FindEntry(*h, *protocol);
  if (!e) return EFI_NOT_FOUND;
  size_t before = e->opens.size();
  e->opens.erase(std::remove_if(e->opens.begin(), e->opens.end(),
                                [&](auto& o) { return o.agent == agent && o.controller == controller; }),
                 e->opens.end());
  return before == e->opens.size() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  if (!protocol || !entries || !count) return platform_.Reject(EFI_INVALID_PARAMETER, "OpenProtocolInformation: null");
  HandleRecord* h = Find(handle);
  if (!h) return EFI_NOT_FOUND;
  ProtocolEntry* e = FindEntry(*h, *protocol);
  if (!e) return EFI_NOT_FOUND;
  size_t n = e->opens.size();
  // At least one entry is allocated, so an empty open list still returns a buffer with *count 0.
  auto* out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(platform_.Pool().AllocateForCaller(
      std::max<size_t>(n, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), "OpenProtocolInformation"));
  if (!out) return EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < n; ++i)
    out[i] = {e->opens[i].agent, e->opens[i].controller, e->opens[i].attributes, e->opens[i].count};
  *entries = out;
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count) {
  if (!protocols || !count) return platform_.Reject(EFI_INVALID_PARAMETER, "ProtocolsPerHandle: null");
  HandleRecord* h = Find(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  size_t n = h->protocols.size();
  auto* out = static_cast<EFI_GUID**>(
      platform_.Pool().AllocateForCaller(std::max<size_t>(n, 1) * sizeof(EFI_GUID*), "ProtocolsPerHandle"));
  if (!out) return EFI_OUT_OF_RESOURCES;
  // Hands out the interned GUID copies, cast to non-const to fit the UEFI signature.
  for (size_t i = 0; i < n; ++i) out[i] = const_cast<EFI_GUID*>(h->protocols[i].guid);
  *protocols = out;
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration) {
  if (!protocol || !registration || !platform_.Events().IsEvent(event))
    return platform_.Reject(EFI_INVALID_PARAMETER, "RegisterProtocolNotify with a null GUID, key or unknown event");
  // The registration queue starts with every handle already carrying the protocol, in install
  // order.
  Registration r{nextRegistration_++, Intern(*protocol), event, {}};
  // A new registration starts at the head of the protocol's handle list, as
  // firmware keeps it: ByRegisterNotify first hands out the handles installed
  // before, which is why drivers signal a fresh notify event once at once.
  for (EFI_HANDLE h : HandlesWith(*protocol)) r.pending.push_back(h);
  *registration = reinterpret_cast<void*>(kRegistrationBase + r.id * 16);
  // The key is the encoded form of the registration's id, decoded again by FindRegistration.
  registrations_[r.id] = std::move(r);
  return EFI_SUCCESS;
}

void ProtocolDatabase::EventClosed(EFI_EVENT event) {
  // Drops every registration tied to the closed event, so their keys stop resolving.
  for (auto it = registrations_.begin(); it != registrations_.end();)
    it = it->second.event == event ? registrations_.erase(it) : std::next(it);
}

// AllHandles and ByProtocol ignore key and consume. ByRegisterNotify returns at most one handle.
std::vector<EFI_HANDLE> ProtocolDatabase::Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                                                 bool consume) {
  std::vector<EFI_HANDLE> out;
  switch (type) {
    case EFI_LOCATE_SEARCH_TYPE::AllHandles:
      return AllHandles();
    case ByProtocol:
      return HandlesWith(*protocol);
    case ByRegisterNotify: {
      // One new handle per call, as firmware hands them out.
      Registration* r = FindRegistration(key);
      while (r && !r->pending.empty()) {
        EFI_HANDLE h = r->pending.front();
        // A stale handle, or one that lost the protocol, is popped from the queue even when
        // consume is false, and the scan moves to the next one.
        if (Find(h) && Get(h, *r->guid)) {
          if (consume) r->pending.pop_front();
          out.push_back(h);
          break;
        }
        r->pending.pop_front();
      }
      return out;
    }
  }
  return out;
}

EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                                          UINTN* bufferSize, EFI_HANDLE* buffer) {
  if (bufferSize == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "LocateHandle with a null BufferSize");
  if (type > ByProtocol) return platform_.Reject(EFI_INVALID_PARAMETER, "LocateHandle with an invalid search type");
  if (type == ByProtocol && protocol == nullptr)
    return platform_.Reject(EFI_INVALID_PARAMETER, "LocateHandle ByProtocol without a GUID");
  if (type == ByRegisterNotify && !FindRegistration(key))
    return platform_.Reject(EFI_INVALID_PARAMETER, "LocateHandle ByRegisterNotify with an unknown registration");
  // The first search does not consume, so a size query or a too-small buffer leaves the pending
  // handle queued. The second search consumes it only once the copy will succeed.
  auto found = Search(type, protocol, key, false);
  if (found.empty()) return EFI_NOT_FOUND;
  // With 3 handles of 8-byte pointers, need is 24.
  UINTN need = found.size() * sizeof(EFI_HANDLE);
  if (*bufferSize < need) {
    *bufferSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Buffer is checked only after the size, so a size query with *bufferSize 0 and a null buffer
  // gets EFI_BUFFER_TOO_SMALL.
  if (buffer == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "LocateHandle with a null Buffer");
  if (type == ByRegisterNotify) Search(type, protocol, key, true);
  std::memcpy(buffer, found.data(), need);
  *bufferSize = need;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                                                UINTN* count, EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr)
    return platform_.Reject(EFI_INVALID_PARAMETER, "LocateHandleBuffer with a null NoHandles or Buffer");
  if (type > ByProtocol || (type == ByProtocol && protocol == nullptr))
    return platform_.Reject(EFI_INVALID_PARAMETER, "LocateHandleBuffer with an invalid search");
  if (type == ByRegisterNotify && !FindRegistration(key))
    return platform_.Reject(EFI_INVALID_PARAMETER, "LocateHandleBuffer ByRegisterNotify with an unknown key");
  *count = 0;
  *buffer = nullptr;
  // Consumes at once, since this call never reports a size first. The outputs were zeroed above,
  // so EFI_NOT_FOUND leaves 0 and null.
  auto found = Search(type, protocol, key, true);
  if (found.empty()) return EFI_NOT_FOUND;
  auto* out = static_cast<EFI_HANDLE*>(
      platform_.Pool().AllocateForCaller(found.size() * sizeof(EFI_HANDLE), "LocateHandleBuffer"));
  if (!out) return EFI_OUT_OF_RESOURCES;
  std::memcpy(out, found.data(), found.size() * sizeof(EFI_HANDLE));
  *count = found.size();
  *buffer = out;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID* protocol, void* registration, void** iface) {
  if (protocol == nullptr || iface == nullptr)
    return platform_.Reject(EFI_INVALID_PARAMETER, "LocateProtocol with a null GUID or Interface");
  *iface = nullptr;
  if (registration) {
    Registration* r = FindRegistration(registration);
    if (!r) return platform_.Reject(EFI_INVALID_PARAMETER, "LocateProtocol with an unknown Registration");
    // The pending handle is consumed even if it lacks *protocol, for example when the registration
    // is for another GUID; that case returns EFI_NOT_FOUND.
    auto found = Search(ByRegisterNotify, nullptr, registration, true);
    if (found.empty()) return EFI_NOT_FOUND;
    *iface = Get(found[0], *protocol);
    return *iface ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  // Without a registration, returns the interface installed earliest among all handles.
  auto handles = HandlesWith(*protocol);
  if (handles.empty()) return EFI_NOT_FOUND;
  *iface = Get(handles[0], *protocol);
  return EFI_SUCCESS;
}

// Finds handles with the protocol whose device path, minus its end node, is a prefix of the input.
// The longest such prefix wins, and *path advances past it. With an input of nodes 10, 6 and end,
// a handle path of 10 and end advances *path by 10.
EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                              EFI_HANDLE* device) {
  if (!protocol || !path || !*path || !device)
    return platform_.Reject(EFI_INVALID_PARAMETER, "LocateDevicePath with a null argument");
  size_t size = DevicePathSize(*path);
  if (size == 0) return platform_.Reject(EFI_INVALID_PARAMETER, "LocateDevicePath of a malformed device path");
  const uint8_t* in = reinterpret_cast<const uint8_t*>(*path);
  size_t inBody = size - 4;
  EFI_HANDLE best = nullptr;
  size_t bestLen = 0;
  bool any = false;
  for (EFI_HANDLE h : HandlesWith(*protocol)) {
    auto* dp = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Get(h, EFI_DEVICE_PATH_PROTOCOL_GUID));
    size_t dpSize = DevicePathSize(dp);
    // Handles without a parsable device path are skipped.
    if (dpSize == 0) continue;
    size_t body = dpSize - 4;
    if (body > inBody || std::memcmp(dp, in, body) != 0) continue;
    // The match must end on a node boundary of the input.
    size_t off = 0;
    while (off < body) off += DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(in + off));
    if (off != body) continue;
    // Strict greater-than keeps the earliest-installed handle among equal-length matches.
    if (!any || body > bestLen) {
      best = h;
      bestLen = body;
      any = true;
    }
  }
  if (!any) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(in + bestLen));
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ConnectController(EFI_HANDLE controller, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*,
                                               BOOLEAN recursive) {
  if (!Find(controller)) return EFI_INVALID_PARAMETER;
  connectCalls_.push_back({true, controller, recursive != 0});
  // Records the call and defers to the onConnect test hook. Without a hook it returns
  // EFI_NOT_FOUND; the driver-handle and remaining-path arguments are not consulted.
  return onConnect ? onConnect(controller, recursive != 0) : EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  if (!Find(controller)) return EFI_INVALID_PARAMETER;
  if (driver && !Find(driver)) return EFI_INVALID_PARAMETER;
  // Only records the disconnect; no protocol or open record changes.
  connectCalls_.push_back({false, controller, false});
  return EFI_SUCCESS;
}

// Looks up without adding an open record, unlike HandleProtocol.
void* ProtocolDatabase::Get(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  HandleRecord* h = Find(handle);
  if (!h) return nullptr;
  for (auto& e : h->protocols)
    if (*e.guid == protocol) return e.iface;
  return nullptr;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID& protocol) const {
  // The protocol's interfaces in the order they were installed.
  std::vector<std::pair<uint64_t, EFI_HANDLE>> found;
  for (auto& [id, h] : handles_)
    for (auto& e : h->protocols)
      if (*e.guid == protocol) found.push_back({e.installed, HandleOf(*h)});
  // Sorting by install number rather than id puts a recycled low id after handles that were
  // installed earlier.
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<EFI_HANDLE> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

std::vector<EFI_HANDLE> ProtocolDatabase::AllHandles() const {
  // Handles in the order they were created.
  std::vector<std::pair<uint64_t, EFI_HANDLE>> found;
  for (auto& [id, h] : handles_) found.push_back({h->created, HandleOf(*h)});
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<EFI_HANDLE> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

std::vector<ProtocolDatabase::Change> ProtocolDatabase::History(const EFI_GUID& protocol) const {
  std::vector<Change> out;
  for (auto& [g, c] : history_)
    if (g == protocol) out.push_back(c);
  return out;
}

size_t ProtocolDatabase::OpenCount(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  // Counts distinct open records, not the sum of their count fields.
  HandleRecord* h = Find(handle);
  if (!h) return 0;
  for (auto& e : h->protocols)
    if (*e.guid == protocol) return e.opens.size();
  return 0;
}

}  // namespace host
