/*
 * Implements the legacy BIOS protocol model over a fixed 128 KiB anonymous mapping at the real
 * legacy address. The EFIAPI entries ignore the protocol pointer and forward to the single
 * instance held in current, which is why only one model may exist at a time. AddDevice fills
 * table_ in order, writes each description into the mapped memory as a segment:offset string, and
 * installs each device path on a handle of its own. GetBbsInfo and LegacyBoot hand out the table
 * and record boots for tests to inspect.
 */
#include "platform/host/LegacyBios.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "platform/host/Platform.h"
#include "platform/host/Protocols.h"

namespace host {

LegacyBiosModel* LegacyBiosModel::current = nullptr;

namespace {

EFI_STATUS EFIAPI GetBbsInfoEntry(EFI_LEGACY_BIOS_PROTOCOL*, UINT16* hddCount, HDD_INFO** hddInfo, UINT16* bbsCount,
                                  BBS_TABLE** bbsTable) {
  return LegacyBiosModel::current->GetBbsInfo(hddCount, hddInfo, bbsCount, bbsTable);
}

EFI_STATUS EFIAPI LegacyBootEntry(EFI_LEGACY_BIOS_PROTOCOL*, BBS_BBS_DEVICE_PATH* bootOption, UINT32 size,
                                  VOID* options) {
  return LegacyBiosModel::current->LegacyBoot(bootOption, size, options);
}

EFI_STATUS EFIAPI Unsupported() {
  return EFI_UNSUPPORTED;
}

// Returns the byte size of a device path, end node included, by stepping over the 16-bit
// little-endian node lengths. For example, a 10-byte node followed by a 4-byte end node gives 14.
// A length under 4 throws rather than looping forever on a zero-length node.
size_t PathSize(const uint8_t* path) {
  size_t offset = 0;
  for (;;) {
    size_t length = path[offset + 2] | (path[offset + 3] << 8);
    if (length < 4) throw std::runtime_error("LegacyBoot: malformed device path");
    offset += length;
    if (path[offset - length] == END_DEVICE_PATH_TYPE && path[offset - length + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return offset;
  }
}

}  // namespace

LegacyBiosModel::LegacyBiosModel(HostPlatform& platform) : platform_(platform) {
  if (current != nullptr) throw std::logic_error("only one legacy BIOS model at a time");
  void* p = mmap(reinterpret_cast<void*>(kLegacyMemoryBase), kLegacyMemorySize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // A mapping that succeeded at a different address is released before throwing. current is set
  // only after the mapping succeeds, so a failed construction leaves no instance registered.
  if (p != reinterpret_cast<void*>(kLegacyMemoryBase)) {
    if (p != MAP_FAILED) munmap(p, kLegacyMemorySize);
    throw std::runtime_error("legacy memory at 0xE0000 cannot be mapped");
  }
  memory_ = static_cast<uint8_t*>(p);
  current = this;
  for (BBS_TABLE& entry : table_) entry.BootPriority = BBS_IGNORE_ENTRY;

  // Only the services the boot manager uses are modelled; the rest answer
  // EFI_UNSUPPORTED through a table of the right shape.
  auto unsupported = reinterpret_cast<void*>(&Unsupported);
  void** slots = reinterpret_cast<void**>(&protocol_);
  // Every slot of the table gets the same function before the two modelled services overwrite
  // their own.
  for (size_t i = 0; i < sizeof(protocol_) / sizeof(void*); ++i) slots[i] = unsupported;
  protocol_.GetBbsInfo = GetBbsInfoEntry;
  protocol_.LegacyBoot = LegacyBootEntry;
  platform_.BootServices()->InstallProtocolInterface(&handle_, &EFI_LEGACY_BIOS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                     &protocol_);
}

LegacyBiosModel::~LegacyBiosModel() {
  // Uninstalling is skipped when the platform that owns the handles is gone or has been replaced.
  // Legacy memory is unmapped in every case.
  if (HostPlatform::Exists() && &HostPlatform::Current() == &platform_) {
    platform_.BootServices()->UninstallProtocolInterface(handle_, &EFI_LEGACY_BIOS_PROTOCOL_GUID, &protocol_);
    for (size_t i = 0; i < deviceHandles_.size(); ++i)
      if (deviceHandles_[i] != nullptr)
        platform_.BootServices()->UninstallProtocolInterface(deviceHandles_[i], &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                             paths_[i].data());
  }
  munmap(memory_, kLegacyMemorySize);
  current = nullptr;
}

UINT16 LegacyBiosModel::AddDevice(const BbsDeviceSpec& desc) {
  if (used_ == kTableEntries) throw std::runtime_error("BBS table full");
  BBS_TABLE& entry = table_[used_];
  entry = BBS_TABLE{};
  entry.BootPriority = desc.bootPriority;
  entry.Bus = desc.bus;
  entry.Device = desc.device;
  entry.Function = desc.function;
  entry.Class = desc.pciClass;
  entry.SubClass = desc.subClass;
  entry.DeviceType = desc.deviceType;
  if (!desc.description.empty()) {
    size_t need = desc.description.size() + 1;
    if (stringsUsed_ + need > kLegacyMemorySize) throw std::runtime_error("legacy memory full");
    std::memcpy(memory_ + stringsUsed_, desc.description.c_str(), need);
    uintptr_t linear = kLegacyMemoryBase + stringsUsed_;
    // Places the string in segment E000 or F000 with an offset below 0x10000. For example, with
    // stringsUsed_ 0x12345 the linear address is 0xF2345, which gives segment 0xF000 and offset
    // 0x2345.
    entry.DescStringSegment = UINT16((linear >> 4) & 0xF000);
    entry.DescStringOffset = UINT16(linear - (uintptr_t(entry.DescStringSegment) << 4));
    stringsUsed_ += need;
  }
  // A path is pushed even when it is empty, so paths_ and deviceHandles_ stay indexed like table_.
  // Inner vector buffers keep their address when paths_ grows, so the installed interface pointers
  // stay valid.
  paths_.push_back(desc.devicePath);
  EFI_HANDLE device = nullptr;
  if (!desc.devicePath.empty())
    platform_.BootServices()->InstallProtocolInterface(&device, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                       paths_.back().data());
  deviceHandles_.push_back(device);
  SetBbsEntryHandle(entry, device);
  // Returns the index of the entry just filled, then advances used_.
  return used_++;
}

EFI_HANDLE LegacyBiosModel::DeviceHandle(UINT16 index) const {
  // An index past the devices added returns null instead of reading out of range.
  return index < deviceHandles_.size() ? deviceHandles_[index] : nullptr;
}

std::vector<UINT16> LegacyBiosModel::Priorities() const {
  std::vector<UINT16> out;
  for (const BBS_TABLE& entry : table_) out.push_back(UINT16(entry.BootPriority));
  return out;
}

EFI_STATUS LegacyBiosModel::GetBbsInfo(UINT16* hddCount, HDD_INFO** hddInfo, UINT16* bbsCount, BBS_TABLE** bbsTable) {
  if (hddCount == nullptr || hddInfo == nullptr || bbsCount == nullptr || bbsTable == nullptr)
    return platform_.Reject(EFI_INVALID_PARAMETER, "GetBbsInfo with a null argument");
  ++bbsInfoCalls_;
  *hddCount = 0;
  *hddInfo = hddInfo_;
  *bbsCount = UINT16(kTableEntries);
  *bbsTable = table_;
  return EFI_SUCCESS;
}

EFI_STATUS LegacyBiosModel::LegacyBoot(BBS_BBS_DEVICE_PATH* bootOption, UINT32, VOID*) {
  if (bootOption == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "LegacyBoot without a device path");
  const auto* bytes = reinterpret_cast<const uint8_t*>(bootOption);
  // The node type is compared with its high bit masked off, and the subtype must be the BBS node.
  if ((bytes[0] & 0x7F) != BBS_DEVICE_PATH || bytes[1] != BBS_BBS_DP)
    return platform_.Reject(EFI_INVALID_PARAMETER, "LegacyBoot of a path that does not start with a BBS node");
  BootCall call;
  // Copies the path through its end node and snapshots the priorities as they stand at the moment
  // of the call.
  call.devicePath.assign(bytes, bytes + PathSize(bytes));
  call.priorities = Priorities();
  boots_.push_back(call);
  return legacyBootStatus;
}

}  // namespace host
