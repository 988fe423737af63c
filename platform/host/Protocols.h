// The handle and protocol database: install/uninstall/reinstall, open/close
// with attributes and agents, locate services and protocol notifications.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/BootServices.h"

namespace host {

class HostPlatform;

class ProtocolDatabase {
 public:
  explicit ProtocolDatabase(HostPlatform& platform) : platform_(platform) {}

  // ---- boot services --------------------------------------------------------
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type, void* iface);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* oldIface, void* newIface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* iface);
  EFI_STATUS InstallMultiple(EFI_HANDLE* handle, const std::vector<std::pair<const EFI_GUID*, void*>>& pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, const std::vector<std::pair<const EFI_GUID*, void*>>& pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** iface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, UINTN* bufferSize,
                          EFI_HANDLE* buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, UINTN* count,
                                EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, void* registration, void** iface);
  EFI_STATUS LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** iface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count);
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE* drivers, EFI_DEVICE_PATH_PROTOCOL* remaining,
                               BOOLEAN recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);

  // ---- platform and test API ------------------------------------------------
  bool IsHandle(EFI_HANDLE handle) const { return Find(handle) != nullptr; }
  void* Get(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  // Every handle carrying `protocol`, in the order the protocol was installed
  // on them (the order LocateHandle and LocateProtocol follow).
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  // Every handle, in the order they were created.
  std::vector<EFI_HANDLE> AllHandles() const;
  // Installation history of a protocol GUID: every Install/Reinstall, and
  // every Uninstall, in order (notification GUIDs installed and at once
  // uninstalled show up here).
  struct Change {
    enum Kind { kInstall, kReinstall, kUninstall } kind;
    EFI_HANDLE handle;
    void* iface;
  };
  std::vector<Change> History(const EFI_GUID& protocol) const;
  // ConnectController/DisconnectController calls seen.
  struct ConnectCall {
    bool connect;
    EFI_HANDLE controller;
    bool recursive;
  };
  const std::vector<ConnectCall>& ConnectCalls() const { return connectCalls_; }
  // What ConnectController does for a handle (e.g. install child devices); the
  // default finds no driver and returns EFI_NOT_FOUND.
  std::function<EFI_STATUS(EFI_HANDLE controller, bool recursive)> onConnect;
  // Removes registrations of a closed event.
  void EventClosed(EFI_EVENT event);
  // Number of open records (all attributes) on a handle's protocol.
  size_t OpenCount(EFI_HANDLE handle, const EFI_GUID& protocol) const;

 private:
  struct OpenRecord {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    UINT32 count;
  };
  struct ProtocolEntry {
    const EFI_GUID* guid;  // interned
    void* iface;
    std::vector<OpenRecord> opens;
    uint64_t installed;  // sequence number of the install
  };
  struct HandleRecord {
    uint64_t id;           // reused after the handle goes away
    uint64_t created = 0;  // sequence number of the creation
    std::vector<ProtocolEntry> protocols;
  };
  struct Registration {
    uint64_t id;
    const EFI_GUID* guid;
    EFI_EVENT event;
    std::deque<EFI_HANDLE> pending;
  };

  HandleRecord* Find(EFI_HANDLE handle) const;
  EFI_HANDLE HandleOf(const HandleRecord& h) const;
  ProtocolEntry* FindEntry(HandleRecord& h, const EFI_GUID& guid);
  Registration* FindRegistration(void* key);
  const EFI_GUID* Intern(const EFI_GUID& guid);
  EFI_STATUS InstallOne(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface, bool notify);
  EFI_STATUS UninstallOne(EFI_HANDLE handle, const EFI_GUID& guid, void* iface);
  void Notify(const EFI_GUID& guid, EFI_HANDLE handle);
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, bool consume);
  void DropHandleIfEmpty(EFI_HANDLE handle);

  HostPlatform& platform_;
  std::map<uint64_t, std::unique_ptr<HandleRecord>> handles_;
  std::map<uint64_t, Registration> registrations_;
  std::deque<EFI_GUID> guids_;
  std::vector<std::pair<EFI_GUID, Change>> history_;
  std::vector<ConnectCall> connectCalls_;
  uint64_t nextHandle_ = 1;
  std::vector<uint64_t> freeHandles_;  // the most recently freed is reused first
  uint64_t sequence_ = 0;
  uint64_t nextRegistration_ = 1;
};

// Device-path helpers shared by the platform's components.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path);  // including the end node; 0 when malformed
std::vector<uint8_t> AppendDevicePathNode(const std::vector<uint8_t>& path, const void* node, size_t size);
std::vector<uint8_t> EndDevicePath();
std::vector<uint8_t> FilePathNode(std::u16string_view path);

}  // namespace host
