// Legacy (BBS) options against the host's legacy BIOS model: groups in
// LegacyDevOrder, device names, the setup view and save, defaults and boot
// priorities.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dxe/bootopts/DeviceNames.h"
#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/bootopts/OrderEntries.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormRecords.h"
#include "dxe/hii/ValueCache.h"
#include "platform/host/Devices.h"
#include "platform/host/LegacyBios.h"
#include "platform/host/Protocols.h"
#include "platform/host/Variables.h"
#include "tests/unit/bootopts/BootOptsFixture.h"

namespace bootoptstest {
namespace {

constexpr UINT32 A = LOAD_OPTION_ACTIVE;
// High byte of a disabled group entry; the low byte still holds the BBS index, as in kDisabled |
// 2.
constexpr UINT16 kDisabled = 0xFF00;

// Same layout as in the launch tests: type, a length of 2 + 2 per entry, then the entries.
Bytes Group(UINT32 type, std::initializer_list<UINT16> entries) {
  Bytes g(6);
  std::memcpy(&g[0], &type, 4);
  UINT16 length = UINT16(2 + 2 * entries.size());
  std::memcpy(&g[4], &length, 2);
  for (UINT16 e : entries) g.insert(g.end(), {UINT8(e), UINT8(e >> 8)});
  return g;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// An ACPI node, a PCI node and a SATA port node; only the device, function and port vary between
// disks.
Bytes DiskPath(UINT8 device, UINT8 function, UINT16 port) {
  return Path({Node(ACPI_DEVICE_PATH, ACPI_DP, {0xd0, 0x41, 0x03, 0x0a, 0, 0, 0, 0}), PciNodeBytes(device, function),
               SataNodeBytes(port)});
}

class LegacyOrder : public BootOptsTest {
 protected:
  // Driver strings are registered before enumeration because the device-name fallbacks below come
  // from them.
  LegacyOrder() {
    RegisterDriverStrings();
    bios = std::make_unique<host::LegacyBiosModel>(platform);
    LoadCacheSlots();
  }
  // Reset before the base fixture tears the platform down.
  ~LegacyOrder() override { bios.reset(); }

  // A legacy option for a device class; with a device path it names that
  // device after its BBS node.
  void PutBbs(UINT16 number, UINT16 type, const Bytes& device = {}, UINT32 attributes = A) {
    Bytes path = Path({BbsNode(type, "legacy")});
    path.insert(path.end(), device.begin(), device.end());
    platform.Variables().Put(OptionName(u"Boot", number), EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                             LoadOption(attributes, u"Legacy " + std::u16string(1, char16_t(u'0' + number)), path));
  }
  void PutLegacyOrder(const Bytes& data) {
    platform.Variables().Put(u"LegacyDevOrder", kLegacyDevOrderGuid, kBootVariableAttributes, data);
  }
  Bytes StoredLegacyOrder() {
    return platform.Variables().Get(u"LegacyDevOrder", kLegacyDevOrderGuid).value_or(Bytes{});
  }
  std::u16string DeviceName(UINT16 number, UINTN device) {
    const BootOptionRecord* record = FindBootOption(number);
    if (record == nullptr || device >= record->LegacyDeviceCount) return u"<none>";
    return record->LegacyDeviceNames[device].Name;
  }
  UINT16 Priority(UINT16 index) { return bios->Entry(index).BootPriority; }

  std::unique_ptr<host::LegacyBiosModel> bios;
};

TEST_F(LegacyOrder, OptionsOfOneTypeTakeTheirOwnGroupsInBootOrder) {
  bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk A"});
  bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk B"});
  bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk C"});
  PutBbs(1, BBS_TYPE_HARDDRIVE);
  PutBbs(2, BBS_TYPE_HARDDRIVE);
  PutBoot(3, A, u"UEFI");
  PutOrder(u"BootOrder", {2, 3, 1});
  // Two hard-drive groups for two hard-drive options: the first is 10 bytes (6 + 2 × 2) and the
  // second starts at offset 10.
  PutLegacyOrder(Cat({Group(BBS_TYPE_HARDDRIVE, {0, 1}), Group(BBS_TYPE_HARDDRIVE, {2})}));

  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{2, 3, 1}));
  // Option 2 comes first in BootOrder and takes the first group.
  EXPECT_EQ(StoredLegacyOrder(), Cat({Group(BBS_TYPE_HARDDRIVE, {0, 1}), Group(BBS_TYPE_HARDDRIVE, {2})}));
  // Option 2 owns the group at offset 0 with devices 0 and 1; option 1 owns the group at offset 10
  // with device 2.
  EXPECT_EQ(FindBootOption(2)->LegacyGroupOffset, 0);
  EXPECT_EQ(FindBootOption(2)->LegacyDeviceCount, 2);
  EXPECT_EQ(FindBootOption(1)->LegacyGroupOffset, 10);
  EXPECT_EQ(DeviceName(2, 1), u"Disk B");
  EXPECT_EQ(DeviceName(1, 0), u"Disk C");
  EXPECT_EQ(Counter(u"LegacyDev", kLegacyDevOrderGuid), 2);
  EXPECT_EQ(Counter(u"LegacyGroup", kLegacyDevOrderGuid), 0);
  EXPECT_EQ(BootNowCount(), 4) << "one entry per legacy device plus the UEFI option";
  EXPECT_EQ(std::u16string(BootNowName(0, FALSE)), u"Disk C") << "records in list order";
  EXPECT_EQ(std::u16string(BootNowName(2, FALSE)), u"Disk B");
}

TEST_F(LegacyOrder, OptionWithoutGroupLeavesBootOrder) {
  bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk"});
  PutBbs(1, BBS_TYPE_HARDDRIVE);
  PutBbs(2, BBS_TYPE_CDROM);
  PutOrder(u"BootOrder", {1, 2});
  // Only a hard-drive group exists, so the CD-ROM option 2 has none.
  PutLegacyOrder(Group(BBS_TYPE_HARDDRIVE, {0}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1}));
  EXPECT_EQ(Counter(u"LegacyDev", kLegacyDevOrderGuid), 1);
  EXPECT_EQ(CachedOrder(7), (std::vector<UINT16>{1})) << "the cache follows the legacy rebuild";
}

// An active legacy option whose device class has no group this boot leaves
// the rebuilt BootOrder (enumeration appends it again while it is active); a
// disabled one keeps its place, or the next boot would delete it as an
// inactive option outside BootOrder. Saving setup without an edit must leave
// every option as it was, each disabled marker going back to its own option.
TEST_F(LegacyOrder, SavingAnUneditedSetupChangesNoOption) {
  bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk"});
  PutBbs(1, BBS_TYPE_HARDDRIVE);
  PutBbs(2, BBS_TYPE_CDROM);          // active, no group this boot
  PutBbs(3, BBS_TYPE_FLOPPY, {}, 0);  // disabled, no group this boot
  PutBoot(4, 0, u"Disabled UEFI");    // disabled, in the order
  PutOrder(u"BootOrder", {1, 2, 3, 4});
  PutLegacyOrder(Group(BBS_TYPE_HARDDRIVE, {0}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Slot 7 lists option 1 and one marker for each of options 3 and 4, the disabled ones kept in
  // the order; active groupless option 2 is absent.
  const UINT16 marker = BootOpts.DisabledBootMarker;
  ASSERT_EQ(CachedOrder(7), (std::vector<UINT16>{1, marker, marker}));
  EXPECT_EQ(FindBootOption(3)->LegacyDeviceCount, 0);
  EXPECT_EQ(GroupDisplayName(*FindBootOption(3)), nullptr) << "the disk's group is not the floppy option's";
  EXPECT_EQ(BootNowCount(), 2) << "the disk and the disabled UEFI option; the groupless option has no device";

  // Snapshot of Boot0001 to Boot0004 before the save, each empty if missing.
  std::vector<Bytes> before;
  for (UINT16 n = 1; n <= 4; ++n)
    before.push_back(platform.Variables().Get(OptionName(u"Boot", n), EFI_GLOBAL_VARIABLE).value_or(Bytes{}));
  ASSERT_EQ(SaveOptionChanges(), EFI_SUCCESS);
  for (UINT16 n = 1; n <= 4; ++n)
    EXPECT_EQ(platform.Variables().Get(OptionName(u"Boot", n), EFI_GLOBAL_VARIABLE).value_or(Bytes{}), before[n - 1])
        << "Boot000" << n;
  // Option 2 stays out of BootOrder after the save, while its Boot0002 variable is unchanged.
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 3, 4}));

  // Dropping the records and enumerating again plays the part of the next boot.
  ReleaseBootOptions();
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);  // the next boot, still without the CD-ROM and floppy
  EXPECT_TRUE(HasVariable(u"Boot0002")) << "the active option without a group survives";
  EXPECT_TRUE(HasVariable(u"Boot0003")) << "the disabled option without a group survives";
  EXPECT_TRUE(HasVariable(u"Boot0004")) << "the disabled option keeps its place";
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 3, 4}));

  // Once its device class is back, the disabled option takes its group again.
  bios->AddDevice({BBS_TYPE_FLOPPY, "Floppy"});
  // The floppy is BBS entry 1 and now has its own group after the disk's.
  PutLegacyOrder(Cat({Group(BBS_TYPE_HARDDRIVE, {0}), Group(BBS_TYPE_FLOPPY, {1})}));
  ReleaseBootOptions();
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 3, 4}));
  EXPECT_EQ(FindBootOption(3)->LegacyDeviceCount, 1);
}

// The record's device count comes from the last rebuild; the group read at
// boot time may since have become shorter (setup saved it). Its entries end
// where its length says, not where the count says.
TEST_F(LegacyOrder, EnabledDeviceCheckStaysInsideTheGroup) {
  // Only the device count is set; the check reads the group from the bytes passed in.
  BootOptionRecord record{};
  record.LegacyDeviceCount = 2;
  // Each case pairs group bytes with whether the check should find an enabled entry among the
  // first two.
  const struct {
    const char* what;
    Bytes data;
    bool enabled;
  } cases[] = {
      {"second entry enabled", Group(BBS_TYPE_HARDDRIVE, {kDisabled, 1}), true},
      {"every entry disabled", Group(BBS_TYPE_HARDDRIVE, {kDisabled, kDisabled | 1}), false},
      // The next group's type (2) would read as an enabled entry.
      {"group shorter than the count",
       Cat({Group(BBS_TYPE_HARDDRIVE, {kDisabled}), Group(BBS_TYPE_HARDDRIVE, {kDisabled})}), false},
      {"group running past the variable", Bytes{2, 0, 0, 0, 10, 0, 0, 0}, false},
  };
  // The group starts at offset 0 of each buffer, since the record's offset is zero.
  for (const auto& c : cases)
    EXPECT_EQ(LegacyGroupHasEnabledDevice(record, c.data.data(), c.data.size()), c.enabled) << c.what;
}

TEST_F(LegacyOrder, OptionNamingItsDeviceTakesThatDevicesGroup) {
  // Two disks with device paths: entry 0 on port 0 and entry 1 on port 2.
  bios->AddDevice({BBS_TYPE_HARDDRIVE, "", DiskPath(0x1F, 2, 0)});
  bios->AddDevice({BBS_TYPE_HARDDRIVE, "", DiskPath(0x13, 0, 2)});
  // The option's appended device path matches entry 1, so it takes the group that begins with
  // entry 1.
  PutBbs(1, BBS_TYPE_HARDDRIVE, DiskPath(0x13, 0, 2));
  PutOrder(u"BootOrder", {1});
  PutLegacyOrder(Cat({Group(BBS_TYPE_HARDDRIVE, {0}), Group(BBS_TYPE_HARDDRIVE, {1, 0})}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // The group {0} that no option claims is dropped when the variable is rewritten.
  EXPECT_EQ(StoredLegacyOrder(), Group(BBS_TYPE_HARDDRIVE, {1, 0}));
  EXPECT_EQ(DeviceName(1, 0), u"SATA2") << "the port name is preferred";
  EXPECT_EQ(DeviceName(1, 1), u"Unknown HDD") << "no port and no description";
}

TEST_F(LegacyOrder, DeviceNamesFallBackInOrder) {
  // Entries 0 and 1 are network devices with and without a description, entry 2 a BEV with an
  // 80-character description, entry 3 a CD-ROM without one; 45 in the network group names no BBS
  // entry.
  bios->AddDevice({BBS_TYPE_EMBEDDED_NETWORK, ""});
  bios->AddDevice({BBS_TYPE_EMBEDDED_NETWORK, "Boot Agent"});
  bios->AddDevice({BBS_TYPE_BEV, std::string(80, 'x')});
  bios->AddDevice({BBS_TYPE_CDROM, ""});
  PutBbs(1, BBS_TYPE_EMBEDDED_NETWORK);
  PutBbs(2, BBS_TYPE_BEV);
  PutBbs(3, BBS_TYPE_CDROM);
  PutOrder(u"BootOrder", {1, 2, 3});
  PutLegacyOrder(
      Cat({Group(BBS_TYPE_EMBEDDED_NETWORK, {0, 1, 45}), Group(BBS_TYPE_BEV, {2}), Group(BBS_TYPE_CDROM, {3})}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  EXPECT_EQ(DeviceName(1, 0), u"Unknown");
  EXPECT_EQ(DeviceName(1, 1), u"Boot Agent");
  EXPECT_EQ(DeviceName(1, 2), u"Unknown Embedded Network") << "index outside the table: the group's class";
  // The 80-character description is cut to 63 characters.
  EXPECT_EQ(DeviceName(2, 0), std::u16string(63, u'x'));
  EXPECT_EQ(DeviceName(3, 0), u"Unknown CDROM");
}

TEST_F(LegacyOrder, DamagedLegacyDevOrderIsNotRewritten) {
  bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk"});
  PutBbs(1, BBS_TYPE_HARDDRIVE);
  PutBbs(2, BBS_TYPE_CDROM);
  PutOrder(u"BootOrder", {1, 2});
  Bytes damaged = Cat({Group(BBS_TYPE_HARDDRIVE, {0}), Group(BBS_TYPE_CDROM, {1})});
  // Byte 12 is the low byte of the second group's length (the first group takes bytes 0 to 7, the
  // type bytes 8 to 11); 0x40 claims 64 bytes in a 16-byte variable.
  damaged[12] = 0x40;  // the second group's Length runs past the variable
  PutLegacyOrder(damaged);
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  EXPECT_EQ(StoredLegacyOrder(), damaged);
  // With the groups unreadable, option 2 is not pruned from BootOrder.
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 2}));
}

TEST_F(LegacyOrder, WithoutLegacyBiosOptionsStayAsTheyAre) {
  // With no legacy BIOS present, the legacy option is neither dropped nor grouped.
  bios.reset();
  PutBbs(1, BBS_TYPE_HARDDRIVE);
  PutOrder(u"BootOrder", {1});
  PutLegacyOrder(Group(BBS_TYPE_CDROM, {0}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1}));
  EXPECT_FALSE(HasVariable(u"LegacyDev", kLegacyDevOrderGuid));
}

TEST_F(LegacyOrder, SetupViewSaveAndDisplayName) {
  for (int i = 0; i < 3; ++i) bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk " + std::to_string(i)});
  PutBbs(1, BBS_TYPE_HARDDRIVE);
  PutOrder(u"BootOrder", {1});
  PutLegacyOrder(Group(BBS_TYPE_HARDDRIVE, {0, 1, UINT16(kDisabled | 2)}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  const UINT16 marker = BootOpts.DisabledBootMarker;
  // Slot 8 holds the groups in setup form, with each disabled entry replaced by the marker.
  EXPECT_EQ(CachedOrder(8), ToOrder(Group(BBS_TYPE_HARDDRIVE, {0, 1, marker})));

  auto displayName = [&] {
    CHAR16* text = GroupDisplayName(*FindBootOption(1));
    std::u16string name = text ? text : u"<null>";
    FreeAndClear(&text);
    return name;
  };
  EXPECT_EQ(displayName(), u"Disk 0");

  // In setup device 0 is taken out of the list: it comes back disabled.
  SetCache(8, Group(BBS_TYPE_HARDDRIVE, {1, marker, marker}));
  // The display name follows the cached edit, not the stored variable.
  EXPECT_EQ(displayName(), u"Disk 1");
  size_t signals = platform.Protocols().History(kBootOrderChangedNotifyGuid).size();
  EXPECT_EQ(SaveOptionChanges(), EFI_SUCCESS);
  // Devices missing from the edited list go back disabled, in BBS index order: 0 then 2, after the
  // enabled device 1.
  EXPECT_EQ(StoredLegacyOrder(), Group(BBS_TYPE_HARDDRIVE, {1, UINT16(kDisabled | 0), UINT16(kDisabled | 2)}));
  // The save signals the boot-order-changed notification at least once.
  EXPECT_GT(platform.Protocols().History(kBootOrderChangedNotifyGuid).size(), signals);

  SetCache(8, Group(BBS_TYPE_HARDDRIVE, {marker, marker, marker}));
  // When every entry is a marker, the name says the whole group is disabled.
  EXPECT_EQ(displayName(), u"Disabled in BBS Order");
}

TEST_F(LegacyOrder, MakeDeviceFirstNumbersTheOthersAfterIt) {
  for (int i = 0; i < 6; ++i) bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk"});
  // Entry 5's ignore priority must survive the numbering.
  bios->Entry(5).BootPriority = BBS_IGNORE_ENTRY;
  PutBbs(1, BBS_TYPE_HARDDRIVE);
  PutBbs(2, BBS_TYPE_HARDDRIVE);
  PutBbs(3, BBS_TYPE_HARDDRIVE, {}, 0);  // inactive: its device is not numbered
  PutOrder(u"BootOrder", {1, 2, 3});
  PutLegacyOrder(Cat({Group(BBS_TYPE_HARDDRIVE, {0, UINT16(kDisabled | 1), 2, 3}), Group(BBS_TYPE_HARDDRIVE, {4}),
                      Group(BBS_TYPE_HARDDRIVE, {5})}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);

  // "Device 3" of option 1 is BBS entry 2.
  ASSERT_EQ(MakeDeviceFirst(*FindBootOption(1), 2), EFI_SUCCESS);
  // Option 1's group runs 0, disabled 1, 2, 3; from entry 2 on, 2 gets 0 and 3 gets 1, option 2's
  // entry 4 gets 2, and the skipped entry 0 wraps to 3.
  EXPECT_EQ(Priority(2), 0);
  EXPECT_EQ(Priority(3), 1);
  EXPECT_EQ(Priority(4), 2);
  EXPECT_EQ(Priority(0), 3) << "devices before the chosen one come last";
  EXPECT_EQ(Priority(1), BBS_UNPRIORITIZED_ENTRY) << "disabled";
  EXPECT_EQ(Priority(5), BBS_IGNORE_ENTRY);
  // Option 1's group has 4 entries, indexed 0 to 3, so index 4 is rejected.
  EXPECT_EQ(MakeDeviceFirst(*FindBootOption(1), 4), EFI_INVALID_PARAMETER);
}

TEST_F(LegacyOrder, AssignGroupPrioritiesSkipsDisabledFirstAndExcludedDevices) {
  for (int i = 0; i < 4; ++i) bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk"});
  PutBbs(1, BBS_TYPE_HARDDRIVE);
  PutOrder(u"BootOrder", {1});
  PutLegacyOrder(Group(BBS_TYPE_HARDDRIVE, {3, UINT16(kDisabled | 0), 1, 2}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Set after enumeration, so the numbering must leave this value in place.
  bios->Entry(1).BootPriority = BBS_DO_NOT_BOOT_FROM;
  UINT16 next = 5;
  // Numbering starts at 5; from group {3, disabled 0, 1, 2}, entry 3 gets 5, entry 2 gets 6, and
  // next ends at 7.
  AssignGroupPriorities(&bios->Entry(0), UINT16(host::LegacyBiosModel::kTableEntries), &next, *FindBootOption(1));
  EXPECT_EQ(Priority(3), 5);
  EXPECT_EQ(Priority(2), 6);
  EXPECT_EQ(Priority(1), BBS_DO_NOT_BOOT_FROM);
  EXPECT_EQ(Priority(0), BBS_UNPRIORITIZED_ENTRY);
  EXPECT_EQ(next, 7);
}

TEST_F(LegacyOrder, DefaultsReplaceGroupsByType) {
  for (int i = 0; i < 3; ++i) bios->AddDevice({i == 2 ? BBS_TYPE_CDROM : BBS_TYPE_HARDDRIVE, "Dev"});
  PutBbs(1, BBS_TYPE_CDROM);
  PutBbs(2, BBS_TYPE_HARDDRIVE);
  PutOrder(u"BootOrder", {1, 2});
  // The stored order puts the CD-ROM group first; option 1 is the CD-ROM option.
  Bytes stored = Cat({Group(BBS_TYPE_CDROM, {2}), Group(BBS_TYPE_HARDDRIVE, {1, 0})});
  PutLegacyOrder(stored);
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);

  Bytes defaults = Cat({Group(BBS_TYPE_HARDDRIVE, {0, 1}), Group(BBS_TYPE_CDROM, {UINT16(kDisabled | 2)})});
  // The result keeps the stored group order but takes each group's entries from the default group
  // of the same type.
  UINT8* merged = DefaultLegacyOrder(defaults.data(), defaults.size());
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(Bytes(merged, merged + stored.size()),
            Cat({Group(BBS_TYPE_CDROM, {UINT16(kDisabled | 2)}), Group(BBS_TYPE_HARDDRIVE, {0, 1})}));
  FreeAndClear(&merged);
  // A defaults buffer 2 bytes shorter than the stored variable is refused.
  EXPECT_EQ(DefaultLegacyOrder(defaults.data(), defaults.size() - 2), nullptr) << "sizes differ";

  // An empty hard-drive group of 6 bytes comes before the defaults, and the result shows it does
  // not replace the disk group's entries.
  Bytes withEmpty = Cat({Group(BBS_TYPE_HARDDRIVE, {}), defaults});
  CacheEntry edited{};
  UINTN size = 0;
  // The current slot-8 value is copied, the defaults are applied to the copy, and the copy is
  // written back as the cached value.
  ASSERT_EQ(CopyCurrent(8, &size, &edited.Buffer), EFI_SUCCESS);
  edited.Size = size;
  ApplyLegacyDefaults(&edited, withEmpty.data(), withEmpty.size());
  ASSERT_EQ(ReplaceCachedValue(8, edited.Buffer, UINTN(edited.Size)), EFI_SUCCESS);
  const UINT16 marker = BootOpts.DisabledBootMarker;
  EXPECT_EQ(CachedOrder(8), ToOrder(Cat({Group(BBS_TYPE_CDROM, {marker}), Group(BBS_TYPE_HARDDRIVE, {0, 1})})));
  EXPECT_EQ(FindBootOption(1)->LegacyGroupOffset, 0);
  // After the merge the CD-ROM group takes bytes 0 to 7, so the disk group starts at 8.
  EXPECT_EQ(FindBootOption(2)->LegacyGroupOffset, 8);
}

}  // namespace
}  // namespace bootoptstest

namespace bootoptstest {
namespace {

// What setup lists see of a legacy group: the run of its entries, each named
// by its device (the marker as "Disabled"), and exchanges that stay inside
// the group.
TEST_F(LegacyOrder, ListsEditOneGroupByItsDeviceNames) {
  for (int i = 0; i < 3; ++i) bios->AddDevice({BBS_TYPE_HARDDRIVE, "Disk " + std::to_string(i)});
  bios->AddDevice({BBS_TYPE_CDROM, "Optical"});
  PutBbs(1, BBS_TYPE_CDROM);
  PutBbs(2, BBS_TYPE_HARDDRIVE);
  PutOrder(u"BootOrder", {1, 2});
  PutLegacyOrder(Cat({Group(BBS_TYPE_CDROM, {3}), Group(BBS_TYPE_HARDDRIVE, {0, UINT16(kDisabled | 1), 2})}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  const UINT16 marker = BootOpts.DisabledBootMarker;
  // The disk group starts after the 8 bytes of the CD-ROM group; its entries 6 bytes later.
  OrderRun run{};
  // Offset 16 is the disk group's second entry; the run covers all three entries from 14 whichever
  // entry is asked for.
  ASSERT_TRUE(CachedOrderRun(kLegacyDevOrderVariable, 8 + 6 + 2, &run));
  EXPECT_EQ(run.Offset, 14u);
  EXPECT_EQ(run.Count, 3u);
  EXPECT_EQ(run.GroupOffset, 8u);
  EXPECT_FALSE(CachedOrderRun(kLegacyDevOrderVariable, 8 + 2, &run)) << "inside a group's header";
  // The disk group's entries end at 14 + 3 × 2 = 20.
  EXPECT_FALSE(CachedOrderRun(kLegacyDevOrderVariable, 20, &run)) << "past the last group";
  ASSERT_TRUE(CachedOrderRun(kLegacyDevOrderVariable, 14, &run));

  for (auto [value, name] : {std::pair<UINT16, std::u16string>{2, u"Disk 2"}, {marker, u"Disabled"}, {9, u"Unknown"}}) {
    // Value 2 is named by its device, the marker as "Disabled", and 9, which matches no BBS entry,
    // as "Unknown".
    CHAR16* text = OrderEntryText(kLegacyDevOrderVariable, run, value);
    EXPECT_EQ(std::u16string(text ? text : u"<null>"), name);
    FreeAndClear(&text);
  }
  UINT8 out[6] = {};
  // Exchanges the entry at offset 14 (device 0) with the entry holding value 2, turning {0,
  // marker, 2} into {2, marker, 0} in out.
  ASSERT_TRUE(ExchangeOrderEntry(kLegacyDevOrderVariable, run, 14, 2, out));
  EXPECT_EQ(Bytes(out, out + 6), Bytes({2, 0, UINT8(marker), UINT8(marker >> 8), 0, 0}));
  EXPECT_FALSE(ExchangeOrderEntry(kLegacyDevOrderVariable, run, 14, 3, out)) << "the CD-ROM is another group's";
}

}  // namespace
}  // namespace bootoptstest
