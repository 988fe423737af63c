// A model of the compatibility support module's EFI_LEGACY_BIOS_PROTOCOL for
// the host platform: the BBS device table that GetBbsInfo hands out and the
// LegacyBoot call, which is recorded instead of jumping into real mode.
//
// As in firmware, the table is a fixed array of 69-byte entries whose unused
// slots carry BootPriority 0xFFFF (ignore); each device's description is an
// ASCII string in legacy memory (the E000/F000 segments), named by a
// real-mode segment:offset pair, and its EFI handle (with the device's
// device path) is stored in the implementer's fields at offset 61. The model
// maps those 128 KiB at their real linear address (0xE0000), so that code
// reading a description dereferences the address exactly as it would in
// firmware.
//
//   host::LegacyBiosModel bios(platform);
//   UINT16 hdd = bios.AddDevice({BBS_TYPE_HARDDRIVE, "Disk 0", host::Append(..)});
//   ... bios.Boots() lists every LegacyBoot with the priorities at that moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/protocol/LegacyBios.h"

namespace host {

class HostPlatform;

struct BbsDeviceSpec {
  UINT16 deviceType = BBS_TYPE_HARDDRIVE;
  std::string description;          // empty: the entry has no description (0000:0000)
  std::vector<uint8_t> devicePath;  // empty: the entry has no EFI handle
  UINT16 bootPriority = BBS_UNPRIORITIZED_ENTRY;
  UINT8 bus = 0, device = 0, function = 0, pciClass = 0, subClass = 0;
};

class LegacyBiosModel {
 public:
  static constexpr size_t kTableEntries = 40;
  static constexpr uintptr_t kLegacyMemoryBase = 0xE0000;
  static constexpr size_t kLegacyMemorySize = 0x20000;

  // Maps legacy memory and installs the protocol on a handle of its own.
  // Only one model may exist at a time.
  explicit LegacyBiosModel(HostPlatform& platform);
  ~LegacyBiosModel();
  LegacyBiosModel(const LegacyBiosModel&) = delete;
  LegacyBiosModel& operator=(const LegacyBiosModel&) = delete;

  // Fills the next free table entry; returns its index. A device path gives
  // the entry a handle carrying EFI_DEVICE_PATH_PROTOCOL.
  UINT16 AddDevice(const BbsDeviceSpec& desc);

  EFI_LEGACY_BIOS_PROTOCOL* Protocol() { return &protocol_; }
  EFI_HANDLE ProtocolHandle() const { return handle_; }
  BBS_TABLE& Entry(UINT16 index) { return table_[index]; }
  EFI_HANDLE DeviceHandle(UINT16 index) const;
  std::vector<UINT16> Priorities() const;  // of every entry, in table order

  // What LegacyBoot returns (a real CSM returns only when the boot failed).
  EFI_STATUS legacyBootStatus = EFI_DEVICE_ERROR;
  struct BootCall {
    std::vector<uint8_t> devicePath;  // the BBS node and the end node it was given
    std::vector<UINT16> priorities;   // the table's priorities at the call
  };
  const std::vector<BootCall>& Boots() const { return boots_; }
  int BbsInfoCalls() const { return bbsInfoCalls_; }

  // EFIAPI entries land here.
  EFI_STATUS GetBbsInfo(UINT16* hddCount, HDD_INFO** hddInfo, UINT16* bbsCount, BBS_TABLE** bbsTable);
  EFI_STATUS LegacyBoot(BBS_BBS_DEVICE_PATH* bootOption, UINT32 loadOptionsSize, VOID* loadOptions);
  static LegacyBiosModel* current;

 private:
  HostPlatform& platform_;
  EFI_LEGACY_BIOS_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  BBS_TABLE table_[kTableEntries]{};
  HDD_INFO hddInfo_[1]{};
  UINT16 used_ = 0;
  uint8_t* memory_ = nullptr;
  size_t stringsUsed_ = 0;
  std::vector<std::vector<uint8_t>> paths_;  // kept alive for the handles
  std::vector<EFI_HANDLE> deviceHandles_;
  std::vector<BootCall> boots_;
  int bbsInfoCalls_ = 0;
};

}  // namespace host
