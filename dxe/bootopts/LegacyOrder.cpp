/*
 * Keeps LegacyDevOrder, a packed run of per-option groups of BBS indices, in step with BootOrder
 * and the legacy BIOS's BBS table. RebuildLegacyGroups walks BootOrder and copies each BBS
 * option's first untaken matching group into a fresh buffer. It also names the group's devices on
 * the option record and drops options that match no group. Setup edits go through a cache view in
 * which disabled entries read as DisabledBootMarker: SaveLegacyOrder turns that view back into
 * stored form, and ApplyLegacyDefaults rebuilds it from default data. AssignGroupPriorities and
 * MakeDeviceFirst turn stored groups into BBS boot priorities, finding each group through the
 * option's LegacyGroupOffset, which the rebuild and ApplyLegacyDefaults set.
 */
#include "dxe/bootopts/LegacyOrder.h"

#include "dxe/bootopts/DeviceNames.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Status.h"
#include "dxe/core/DevicePathWalk.h"
#include "dxe/bootopts/OptionRecords.h"
#include "dxe/bootopts/OrderVariables.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/FormatText.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/strings/DriverStrings.h"
#include "support/String16.h"

namespace {

// A group already given to an option. The type field is 32 bits wide and a
// BBS device type only 16, so no option can match a group marked this way.
constexpr UINT32 kTakenGroup = 0xFFFFFFFF;
// One slot of a device name is left for the terminator that SetAsciiName writes.
constexpr UINTN kMaxDescriptionChars = kLegacyDeviceNameChars - 1;
// Upper bound on the length of a text that GroupDisplayName copies.
constexpr UINTN kMaxTextChars = 0x8000;

// The BBS table as GetBbsInfo reports it; entries are indexed by the low byte of a group entry.
struct BbsTableView {
  BBS_TABLE* Table;
  UINT16 Count;
};

// Fails when there is no legacy BIOS, when GetBbsInfo fails, or when it reports no table; the HDD
// information is fetched only to satisfy the call.
bool GetBbsTable(BbsTableView* View) {
  EFI_LEGACY_BIOS_PROTOCOL* bios = LocateLegacyBios();
  if (bios == nullptr) return false;
  UINT16 hddCount = 0;
  HDD_INFO* hddInfo = nullptr;
  *View = BbsTableView{};
  // View is zeroed first, so a failed call leaves Count 0 and Table null.
  if (EFI_ERROR(bios->GetBbsInfo(bios, &hddCount, &hddInfo, &View->Count, &View->Table)) || View->Table == nullptr)
    return false;
  return true;
}

// A pool buffer that callers free, with its size in Size; null when the variable cannot be read.
UINT8* ReadLegacyDevOrder(UINTN* Size) {
  return static_cast<UINT8*>(ReadVariable(u"LegacyDevOrder", &kLegacyDevOrderGuid, nullptr, Size));
}

// SetVariable takes a non-const pointer, so the const is cast away; the data is not changed here.
[[nodiscard]] EFI_STATUS WriteLegacyDevOrder(const UINT8* Data, UINTN Size) {
  return Driver.RuntimeServices->SetVariable(u"LegacyDevOrder", &kLegacyDevOrderGuid, kBootVariableAttributes, Size,
                                             const_cast<UINT8*>(Data));
}

// True when every byte of the variable belongs to a sound group.
bool WholeVariableWalks(const UINT8* Data, UINTN Size) {
  // The walk stops at the first unsound group, and only landing exactly on Size counts. Example:
  // Size 20 with two groups of Length 6 reaches offsets 10 and then 20, so it returns true. An
  // empty variable also returns true.
  LegacyGroupView group{};
  UINTN offset = 0;
  while (offset < Size && ReadLegacyGroup(Data, Size, offset, &group)) offset = group.NextOffset;
  return offset == Size;
}

// The DeviceType of the option's BBS node; false when the node is too short
// to hold one.
bool OptionDeviceType(const BootOptionRecord& Record, UINT16* Type) {
  // DeviceType sits right after the 4-byte node header, so the node must reach StatusFlag to hold
  // both bytes.
  if (!IsBbsOption(Record)) return false;
  const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Record.FilePath);
  if (DevicePathNodeLength(node) < offsetof(BBS_BBS_DEVICE_PATH, StatusFlag)) return false;
  *Type = UINT16(Record.FilePath[4] | (Record.FilePath[5] << 8));
  return true;
}

const CHAR8* DescriptionOf(const BBS_TABLE& Entry) {
  // A zero segment together with a zero offset means the entry has no description.
  if (Entry.DescStringSegment == 0 && Entry.DescStringOffset == 0) return nullptr;
  // Real-mode memory is identity-mapped in boot services.
  return reinterpret_cast<const CHAR8*>(BbsLinearAddress(Entry.DescStringSegment, Entry.DescStringOffset));
}

void SetName(CHAR16* Name, const CHAR16* Text) {
  // A null text gives an empty name; the copy is bounded by the name buffer's size.
  StrCopy16(Name, kLegacyDeviceNameChars, Text != nullptr ? Text : u"");
}

void SetAsciiName(CHAR16* Name, const CHAR8* Text) {
  UINTN i = 0;
  // Each byte is widened through UINT8, so bytes above 0x7F do not sign-extend into the upper half
  // of the CHAR16.
  for (; i < kMaxDescriptionChars && Text[i] != 0; ++i) Name[i] = CHAR16(UINT8(Text[i]));
  Name[i] = 0;
}

void SetHiiName(CHAR16* Name, EFI_STRING_ID Token, const CHAR16* Fallback) {
  // The HII text belongs to this function: SetName copies it, and then it is freed.
  CHAR16* text = GetHiiString(kOwnHiiHandle, Token, nullptr);
  SetName(Name, text != nullptr ? text : Fallback);
  FreeAndClear(&text);
}

// The name a device of a group is shown with: its SATA port, else the
// description of the BBS entry, else "Unknown" and the device class.
void NameDevice(LegacyDeviceName* Out, UINT16 Index, const BbsTableView& Bbs, UINT32 GroupType) {
  // The index is recorded even when it lies outside the table.
  Out->BbsIndex = Index;
  // The group's type, cut to 16 bits, names the class only when Index is past the table's end.
  UINT16 type = UINT16(GroupType);
  if (Index < Bbs.Count) {
    const BBS_TABLE& entry = Bbs.Table[Index];
    EFI_HANDLE handle = BbsEntryHandle(entry);
    // A SATA port name, when the entry has a handle and the port can be named, takes precedence
    // over every other name.
    CHAR16* port = handle != nullptr ? SataPortName(handle) : nullptr;
    if (port != nullptr) {
      SetName(Out->Name, port);
      FreeAndClear(&port);
      return;
    }
    const CHAR8* description = DescriptionOf(entry);
    // Embedded network entries never get a class suffix: their description, or plain "Unknown".
    if (entry.DeviceType == BBS_TYPE_EMBEDDED_NETWORK) {
      if (description != nullptr)
        SetAsciiName(Out->Name, description);
      else
        SetHiiName(Out->Name, STR_UNKNOWN_DEVICE, u"Unknown");
      return;
    }
    if (description != nullptr) {
      SetAsciiName(Out->Name, description);
      return;
    }
    // Other entries without a description are classed by their own BBS type rather than the
    // group's.
    type = entry.DeviceType;
  }
  SetHiiName(Out->Name, STR_UNKNOWN_DEVICE, u"Unknown");
  // The class text is allocated and freed here; when there is none, the name stays just "Unknown".
  CHAR16* className = BbsTypeName(type);
  if (className != nullptr) {
    StrAppend16(Out->Name, kLegacyDeviceNameChars, u" ");
    StrAppend16(Out->Name, kLegacyDeviceNameChars, className);
    FreeAndClear(&className);
  }
}

// A LegacyDeviceCount of 0 is what RebuildLegacyGroups reads as "not yet given a group".
void ClearLegacyFields(BootOptionRecord* Record) {
  FreeAndClear(&Record->LegacyDeviceNames);
  Record->LegacyGroupOffset = 0;
  Record->LegacyDeviceCount = 0;
}

// Gives Record the group of Data: its offset, its device count and names.
void LinkGroup(BootOptionRecord* Record, const UINT8* Data, const LegacyGroupView& Group, UINTN NewOffset,
               const BbsTableView& Bbs) {
  ClearLegacyFields(Record);
  // NewOffset is the group's place in the rebuilt variable, not in the data the names are read
  // from.
  Record->LegacyGroupOffset = UINT16(NewOffset);
  Record->LegacyDeviceNames =
      static_cast<LegacyDeviceName*>(AllocZeroPool((Group.EntryCount + 1) * sizeof(LegacyDeviceName)));
  // When the allocation fails, the offset stays set while the count stays 0 and the names stay
  // null.
  if (Record->LegacyDeviceNames == nullptr) return;
  Record->LegacyDeviceCount = UINT16(Group.EntryCount);
  for (UINTN i = 0; i < Group.EntryCount; ++i)
    NameDevice(&Record->LegacyDeviceNames[i], UINT16(LegacyGroupEntry(Data, Group, i) & 0xFF), Bbs, Group.DeviceType);
}

// The first group of Data, not yet taken, that belongs to Record.
bool FindGroup(const UINT8* Data, UINTN Size, const BootOptionRecord& Record, const BbsTableView& Bbs,
               LegacyGroupView* Found) {
  LegacyGroupView group{};
  for (UINTN offset = 0; ReadLegacyGroup(Data, Size, offset, &group); offset = group.NextOffset) {
    // Groups already handed out are skipped, so each group goes to at most one option.
    if (group.DeviceType == kTakenGroup) continue;
    if (GroupMatchesOption(Data, group, Record, Bbs.Table, Bbs.Count)) {
      *Found = group;
      return true;
    }
  }
  return false;
}

void MarkTaken(UINT8* Data, const LegacyGroupView& Group) {
  // Only the 4-byte type field is overwritten; Length is kept, so later walks still step past the
  // group.
  for (UINTN i = 0; i < 4; ++i) Data[Group.Offset + i] = 0xFF;
}

bool SameBytes(const UINT8* A, UINTN SizeA, const UINT8* B, UINTN SizeB) {
  // The empty case skips memcmp, so a null pointer with size 0 compares equal to any empty buffer.
  return SizeA == SizeB && (SizeA == 0 || __builtin_memcmp(A, B, SizeA) == 0);
}

}  // namespace

void ResetBbsPriorities(BBS_TABLE* BbsTable, UINT16 BbsCount) {
  for (UINT16 i = 0; i < BbsCount; ++i) {
    UINT16 priority = BbsTable[i].BootPriority;
    // Any other value, including 0 (boot first) and numbered priorities, becomes
    // BBS_UNPRIORITIZED_ENTRY.
    if (priority != BBS_DO_NOT_BOOT_FROM && priority != BBS_LOWEST_PRIORITY && priority != BBS_IGNORE_ENTRY)
      BbsTable[i].BootPriority = BBS_UNPRIORITIZED_ENTRY;
  }
}

EFI_LEGACY_BIOS_PROTOCOL* LocateLegacyBios() {
  EFI_LEGACY_BIOS_PROTOCOL* bios = nullptr;
  // The protocol is looked up by the GUID associated with the pointer's type.
  if (EFI_ERROR(LocateProtocol(&bios))) return nullptr;
  return bios;
}

bool GroupMatchesOption(const UINT8* Data, const LegacyGroupView& Group, const BootOptionRecord& Record,
                        const BBS_TABLE* BbsTable, UINT16 BbsCount) {
  UINT16 type = 0;
  // Empty groups never match, and a taken group's 32-bit type can never equal a 16-bit option
  // type.
  if (Group.EntryCount == 0 || !OptionDeviceType(Record, &type) || Group.DeviceType != type) return false;
  // Size of the first device path in FilePath; a result of 0 means no such path fits within
  // FilePathSize.
  UINTN first = DevicePathSize(Record.FilePath, Record.FilePathSize);
  if (first == 0) return false;
  if (first == Record.FilePathSize) return true;  // a class option: any group of its type

  // The option names its device: the path after the BBS node's path must be
  // the path of the group's first device.
  UINT16 index = UINT16(LegacyGroupEntry(Data, Group, 0) & 0xFF);
  if (BbsTable == nullptr || index >= BbsCount) return false;
  EFI_HANDLE handle = BbsEntryHandle(BbsTable[index]);
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  if (handle == nullptr || EFI_ERROR(HandleProtocol(handle, &path)) || path == nullptr) return false;
  UINTN deviceSize = DevicePathSize(path, kMaxDevicePathSize);
  // The device path must match byte for byte and in length.
  return deviceSize != 0 && SameBytes(Record.FilePath + first, Record.FilePathSize - first,
                                      reinterpret_cast<const UINT8*>(path), deviceSize);
}

[[nodiscard]] EFI_STATUS RebuildLegacyGroups() {
  BbsTableView bbs{};
  // Without a legacy BIOS or BBS table there is nothing to rebuild, and that counts as success.
  if (!GetBbsTable(&bbs)) return EFI_SUCCESS;
  UINTN oldSize = 0;
  PoolPtr<UINT8> old(ReadLegacyDevOrder(&oldSize));
  UINTN orderCount = 0;
  PoolPtr<UINT16> order(ReadOrderVariable(u"BootOrder", &orderCount));
  // A damaged LegacyDevOrder is left for the platform to repair; rewriting
  // it from the readable part would lose the rest for good.
  if (!old || !order || !WholeVariableWalks(old.get(), oldSize)) return EFI_SUCCESS;
  // The rebuild never outgrows the old variable, since each old group is copied at most once; kept
  // never exceeds orderCount.
  auto rebuilt = PoolPtr<UINT8>::Zeroed(oldSize);
  auto newOrder = PoolPtr<UINT16>::Zeroed(orderCount);
  if (!rebuilt || !newOrder) return EFI_OUT_OF_RESOURCES;

  // Clearing every record first lets a nonzero LegacyDeviceCount mark an option already grouped in
  // this pass.
  for (UINTN i = 0; i < BootOpts.BootOptions.Count; ++i) ClearLegacyFields(&BootOpts.BootOptions.Records[i]);
  UINTN rebuiltSize = 0;
  UINTN kept = 0;
  UINT16 grouped = 0;
  for (UINTN i = 0; i < orderCount; ++i) {
    BootOptionRecord* record = FindBootOption(order[i]);
    // Non-BBS numbers and numbers with no record stay in BootOrder, in their places.
    if (record == nullptr || !IsBbsOption(*record)) {
      newOrder[kept++] = order[i];
      continue;
    }
    if (record->LegacyDeviceCount != 0) continue;  // a number listed twice
    LegacyGroupView group{};
    if (!FindGroup(old.get(), oldSize, *record, bbs, &group)) continue;  // no group: the option leaves BootOrder
    UINTN length = group.NextOffset - group.Offset;
    // Groups are appended with no gap, so the new variable lists groups in BootOrder's order.
    __builtin_memcpy(rebuilt.get() + rebuiltSize, old.get() + group.Offset, length);
    LinkGroup(record, old.get(), group, rebuiltSize, bbs);
    // Marking the old copy lets a second option of the same type take the next group of that type
    // rather than this one.
    MarkTaken(old.get(), group);
    rebuiltSize += length;
    ++grouped;
    newOrder[kept++] = order[i];
  }

  // Both are written even when the first fails: each is sound on its own.
  EFI_STATUS status = WriteLegacyDevOrder(rebuilt.get(), rebuiltSize);
  EFI_STATUS orderStatus = WriteOrderVariable(u"BootOrder", newOrder.get(), kept);
  if (!EFI_ERROR(status)) status = orderStatus;
  // "LegacyDev" is set to the number of groups written, and "LegacyGroup" to 0.
  WriteCounter(u"LegacyDev", &kLegacyDevOrderGuid, grouped);
  WriteCounter(u"LegacyGroup", &kLegacyDevOrderGuid, 0);
  return status;
}

void ApplyLegacyOrderCacheView(UINT8* Buffer, UINTN Size) {
  LegacyGroupView group{};
  // A disabled entry is replaced whole by the marker, which drops its BBS index; SaveLegacyOrder
  // restores it from the option's device names.
  for (UINTN offset = 0; ReadLegacyGroup(Buffer, Size, offset, &group); offset = group.NextOffset)
    for (UINTN i = 0; i < group.EntryCount; ++i)
      if ((LegacyGroupEntry(Buffer, group, i) & kLegacyEntryDisabled) != 0)
        SetLegacyGroupEntry(Buffer, group, i, BootOpts.DisabledBootMarker);
}

EFI_STATUS SaveLegacyOrder(Span<const UINT8> Edited) {
  // Empty input or no legacy BIOS means there is nothing to save, and that is reported as success.
  if (Edited.empty() || LocateLegacyBios() == nullptr) return EFI_SUCCESS;
  const UINTN size = Edited.size();
  auto* result = static_cast<UINT8*>(AllocPool(size));
  if (result == nullptr) return EFI_OUT_OF_RESOURCES;
  // The edited data is copied, so the caller's span is never written.
  __builtin_memcpy(result, Edited.data(), size);

  UINTN orderCount = 0;
  UINT16* order = ReadOrderVariable(u"BootOrder", &orderCount);
  const UINT16 marker = BootOpts.DisabledBootMarker;
  for (UINTN i = 0; i < orderCount; ++i) {
    BootOptionRecord* record = FindBootOption(order[i]);
    // The first number without a record, or whose group offset does not lead to a sound group,
    // ends the whole pass.
    if (record == nullptr) break;
    if (!IsBbsOption(*record)) continue;
    LegacyGroupView group{};
    if (!ReadLegacyGroup(result, size, record->LegacyGroupOffset, &group)) break;
    // A device no longer in the list was disabled in setup; it takes the
    // place of a marker, flagged disabled.
    for (UINTN d = 0; d < record->LegacyDeviceCount && record->LegacyDeviceNames != nullptr; ++d) {
      UINT16 index = record->LegacyDeviceNames[d].BbsIndex;
      bool listed = false;
      for (UINTN e = 0; e < group.EntryCount && !listed; ++e) {
        UINT16 entry = LegacyGroupEntry(result, group, e);
        // A marker never counts as listing a device, even when its low byte equals the index.
        listed = entry != marker && (entry & 0xFF) == index;
      }
      if (listed) continue;
      for (UINTN e = 0; e < group.EntryCount; ++e)
        if (LegacyGroupEntry(result, group, e) == marker) {
          SetLegacyGroupEntry(result, group, e, UINT16(index | kLegacyEntryDisabled));
          break;
        }
    }
  }
  FreeAndClear(&order);

  UINTN storedSize = 0;
  UINT8* stored = ReadLegacyDevOrder(&storedSize);
  // A missing stored variable is compared as empty, so any non-empty save counts as a change.
  bool changed = !SameBytes(stored, stored != nullptr ? storedSize : 0, result, size);
  FreeAndClear(&stored);
  // Other drivers hear of a change only once it is stored.
  EFI_STATUS status = WriteLegacyDevOrder(result, size);
  if (!EFI_ERROR(status) && changed) SignalNotification(&kBootOrderChangedNotifyGuid);
  FreeAndClear(&result);
  return status;
}

UINT8* DefaultLegacyOrder(const UINT8* Default, UINTN Size) {
  if (LocateLegacyBios() == nullptr) return nullptr;
  UINTN storedSize = 0;
  UINT8* stored = ReadLegacyDevOrder(&storedSize);
  // The stored variable must exist and be exactly Size bytes, and every byte of the default data
  // must lie in a sound group.
  if (stored == nullptr || storedSize != Size || Default == nullptr || !WholeVariableWalks(Default, Size)) {
    FreeAndClear(&stored);
    return nullptr;
  }
  auto* result = static_cast<UINT8*>(AllocZeroPool(Size));
  if (result == nullptr) {
    FreeAndClear(&stored);
    return nullptr;
  }
  UINTN used = 0;
  LegacyGroupView group{};
  // Each stored group takes the first default group of its type; default groups are not marked
  // taken, so two stored groups of one type both get the same default group.
  for (UINTN offset = 0; ReadLegacyGroup(stored, storedSize, offset, &group); offset = group.NextOffset) {
    LegacyGroupView candidate{};
    for (UINTN d = 0; ReadLegacyGroup(Default, Size, d, &candidate); d = candidate.NextOffset) {
      if (candidate.DeviceType != group.DeviceType) continue;
      UINTN length = candidate.NextOffset - candidate.Offset;
      // A default group that would run past Size is not copied.
      if (length <= Size - used) {
        __builtin_memcpy(result + used, Default + candidate.Offset, length);
        used += length;
      }
      break;
    }
  }
  // Example: stored groups of types A and B with defaults holding only B leave used below Size, so
  // the result becomes a copy of the stored data.
  if (used != Size) __builtin_memcpy(result, stored, Size);
  FreeAndClear(&stored);
  return result;
}

void ApplyLegacyDefaults(CacheEntry* Edited, const UINT8* Default, UINTN DefaultSize) {
  BbsTableView bbs{};
  // Nothing changes without edited data, default data or a BBS table.
  if (Edited == nullptr || Default == nullptr || DefaultSize == 0 || !GetBbsTable(&bbs)) return;
  auto* scratch = static_cast<UINT8*>(AllocPool(DefaultSize));
  auto* result = static_cast<UINT8*>(AllocZeroPool(DefaultSize + 1));
  UINTN orderCount = 0;
  UINT16* order = ReadOrderVariable(u"BootOrder", &orderCount);
  if (scratch == nullptr || result == nullptr) {
    FreeAndClear(&scratch);
    FreeAndClear(&result);
    FreeAndClear(&order);
    return;
  }
  __builtin_memcpy(scratch, Default, DefaultSize);
  UINTN used = 0;
  for (UINTN i = 0; i < orderCount; ++i) {
    BootOptionRecord* record = FindBootOption(order[i]);
    if (record == nullptr || !IsBbsOption(*record)) continue;
    LegacyGroupView group{};
    bool found = false;
    // Groups with Length 2 are empty and are skipped without a match attempt.
    for (UINTN offset = 0; !found && ReadLegacyGroup(scratch, DefaultSize, offset, &group); offset = group.NextOffset)
      found = group.DeviceType != kTakenGroup && group.Length != 2 &&
              GroupMatchesOption(scratch, group, *record, bbs.Table, bbs.Count);
    if (!found) continue;
    UINTN length = group.NextOffset - group.Offset;
    __builtin_memcpy(result + used, scratch + group.Offset, length);
    // Only the offset moves to the new buffer; the option's device names and count stay as they
    // were.
    record->LegacyGroupOffset = UINT16(used);
    MarkTaken(scratch, group);
    used += length;
  }
  // The result is stored in cache view, so disabled entries show the marker, and the old edited
  // buffer is freed.
  ApplyLegacyOrderCacheView(result, used);
  FreeAndClear(&Edited->Buffer);
  Edited->Buffer = result;
  Edited->Size = used;
  FreeAndClear(&scratch);
  FreeAndClear(&order);
}

void AssignGroupPriorities(BBS_TABLE* BbsTable, UINT16 BbsCount, UINT16* NextPriority, const BootOptionRecord& Record) {
  // Reads the stored variable, not the setup cache, for the group at the option's offset.
  if (BbsTable == nullptr || NextPriority == nullptr || !IsBbsOption(Record)) return;
  UINTN size = 0;
  UINT8* stored = ReadLegacyDevOrder(&size);
  LegacyGroupView group{};
  if (stored != nullptr && ReadLegacyGroup(stored, size, Record.LegacyGroupOffset, &group)) {
    for (UINTN i = 0; i < group.EntryCount; ++i) {
      UINT16 entry = LegacyGroupEntry(stored, group, i);
      // Any value of 0x100 or above has a disabled bit set; enabled values are the BBS index
      // itself.
      if (entry >= 0x100 || entry >= BbsCount) continue;  // disabled, or not in the table
      // The table's entries are packed: priorities are read and written by value.
      UINT16 priority = BbsTable[entry].BootPriority;
      // NextPriority carries across calls. Example: starting at 1, two unprioritised entries
      // become 1 and 2, leaving 3 for the next option.
      if (priority != 0 && priority != BBS_DO_NOT_BOOT_FROM) BbsTable[entry].BootPriority = (*NextPriority)++;
    }
  }
  FreeAndClear(&stored);
}

[[nodiscard]] EFI_STATUS MakeDeviceFirst(const BootOptionRecord& Record, UINTN DeviceIndex) {
  BbsTableView bbs{};
  if (!GetBbsTable(&bbs)) return EFI_NOT_FOUND;
  if (Record.LegacyDeviceNames == nullptr || DeviceIndex >= Record.LegacyDeviceCount) return EFI_INVALID_PARAMETER;
  UINT16 chosen = Record.LegacyDeviceNames[DeviceIndex].BbsIndex;
  if (chosen >= bbs.Count) return EFI_NOT_FOUND;
  // Every other priority is reset first, so only the chosen device holds 0.
  ResetBbsPriorities(bbs.Table, bbs.Count);
  bbs.Table[chosen].BootPriority = 0;

  UINTN size = 0;
  UINT8* stored = ReadLegacyDevOrder(&size);
  UINTN orderCount = 0;
  UINT16* order = ReadOrderVariable(u"BootOrder", &orderCount);
  UINTN start = 0;
  while (start < orderCount && order[start] != Record.Number) ++start;
  // An option not in BootOrder starts the walk at its beginning.
  if (start == orderCount) start = 0;

  // From the chosen option to the end of BootOrder, then once more from its
  // start: the devices after the chosen one come first, those before it last.
  UINT16 next = 1;
  bool numbering = false;
  // Example: with a group of 2, 5 and 7 and device 5 chosen, pass 0 skips 2, gives 7 priority 1
  // and numbers later options. Pass 1 numbers earlier options and then 2, while entries already
  // numbered keep their values.
  for (int pass = 0; pass < 2 && stored != nullptr; ++pass) {
    for (UINTN i = pass == 0 ? start : 0; i < orderCount; ++i) {
      const BootOptionRecord* record = FindBootOption(order[i]);
      LegacyGroupView group{};
      if (record == nullptr || !IsActive(*record) || !IsBbsOption(*record) ||
          !ReadLegacyGroup(stored, size, record->LegacyGroupOffset, &group))
        continue;
      for (UINTN e = 0; e < group.EntryCount; ++e) {
        UINT16 entry = LegacyGroupEntry(stored, group, e);
        UINT16 index = UINT16(entry & 0xFF);
        if (index >= bbs.Count) continue;
        UINT16 priority = bbs.Table[index].BootPriority;
        // Numbering starts only once the chosen device has been passed.
        if (priority == 0) {
          numbering = true;
          continue;
        }
        // Disabled entries keep their priority, while enabled devices marked do-not-boot are
        // numbered like unprioritised ones.
        if (numbering && entry < 0x100 && (priority == BBS_UNPRIORITIZED_ENTRY || priority == BBS_DO_NOT_BOOT_FROM))
          bbs.Table[index].BootPriority = next++;
      }
    }
  }
  // Without a stored variable no device is numbered, yet the chosen device still holds priority 0
  // and the call succeeds.
  FreeAndClear(&stored);
  FreeAndClear(&order);
  return EFI_SUCCESS;
}

CHAR16* GroupDisplayName(const BootOptionRecord& Record) {
  // Reads the setup cache view, in which a disabled first entry appears as the marker.
  Span<const UINT8> cached = CachedValue(kLegacyDevOrderVariable);
  LegacyGroupView group{};
  if (cached.empty() || !ReadLegacyGroup(cached.data(), cached.size(), Record.LegacyGroupOffset, &group) ||
      group.EntryCount == 0)
    return nullptr;
  UINT16 first = LegacyGroupEntry(cached.data(), group, 0);
  const CHAR16* name = Record.Description;
  if (first == BootOpts.DisabledBootMarker) {
    CHAR16* text = GetHiiString(kOwnHiiHandle, STR_DISABLED_IN_BBS_ORDER, nullptr);
    // The HII text is returned as it is, since it is already a new allocation the caller frees.
    if (text != nullptr) return text;
    name = u"Disabled in BBS Order";
  } else {
    for (UINTN i = 0; i < Record.LegacyDeviceCount && Record.LegacyDeviceNames != nullptr; ++i)
      if (Record.LegacyDeviceNames[i].BbsIndex == (first & 0xFF)) {
        name = Record.LegacyDeviceNames[i].Name;
        break;
      }
  }
  // The length is capped at kMaxTextChars, and the copy has room for the terminator.
  UINTN length = StrLen16(name, kMaxTextChars);
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16)));
  if (copy != nullptr) StrCopy16(copy, length + 1, name);
  return copy;
}

bool LegacyGroupHasEnabledDevice(const BootOptionRecord& Record, const UINT8* Data, UINTN Size) {
  LegacyGroupView group{};
  if (!ReadLegacyGroup(Data, Size, Record.LegacyGroupOffset, &group)) return false;
  // Only the entries present both in the option's names and in the group are checked.
  UINTN entries = Record.LegacyDeviceCount < group.EntryCount ? Record.LegacyDeviceCount : group.EntryCount;
  for (UINTN i = 0; i < entries; ++i)
    if ((LegacyGroupEntry(Data, group, i) & kLegacyEntryDisabled) == 0) return true;
  return false;
}
