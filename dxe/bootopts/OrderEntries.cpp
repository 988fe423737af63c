/*
 * Interprets cached order values for setup list questions. OrderRunIn finds the run of entries
 * around a byte offset, OrderEntryText names an entry from the BootOpts records, and ExchangeInRun
 * builds a copy of the run with two entries swapped. The Cached variants apply these to a
 * variable's setup value cache entry. Entries are read byte by byte as little-endian values
 * because the data need not be aligned.
 */
#include "dxe/bootopts/OrderEntries.h"

#include "dxe/bootopts/LegacyDevOrder.h"
#include "dxe/bootopts/OptionRecords.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormRecords.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/strings/DriverStrings.h"
#include "support/String16.h"

namespace {

constexpr UINTN kMaxTextChars = 0x8000;

UINT16 EntryAt(const UINT8* Data, UINTN Offset) {
  return UINT16(Data[Offset] | (Data[Offset + 1] << 8));
}

// Returns a new zeroed buffer holding the text and its terminator, or null when memory runs out.
CHAR16* Copy(const CHAR16* Text) {
  UINTN length = StrLen16(Text, kMaxTextChars);
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16)));
  if (copy != nullptr) StrCopy16(copy, length + 1, Text);
  return copy;
}

// Any index other than DriverOrder, LegacyDevOrder included, compares against the boot marker.
UINT16 MarkerOf(UINTN Index) {
  return Index == kDriverOrderVariable ? BootOpts.DisabledDriverMarker : BootOpts.DisabledBootMarker;
}

// The device name of BBS index Bbs in the option whose group starts at
// GroupOffset, or null.
const CHAR16* LegacyDeviceText(UINTN GroupOffset, UINT8 Bbs) {
  const OptionList& records = BootOpts.BootOptions;
  for (UINTN r = 0; r < records.Count; ++r) {
    const BootOptionRecord& record = records.Records[r];
    // Records that are not BBS options or that carry no devices are skipped. The first matching
    // BBS index in a record owning the group wins.
    if (!IsBbsOption(record) || record.LegacyDeviceCount == 0 || record.LegacyGroupOffset != GroupOffset) continue;
    for (UINTN d = 0; d < record.LegacyDeviceCount && record.LegacyDeviceNames != nullptr; ++d)
      if (record.LegacyDeviceNames[d].BbsIndex == Bbs) return record.LegacyDeviceNames[d].Name;
  }
  return nullptr;
}

}  // namespace

bool IsOrderVariable(UINTN Index) {
  return Index == kBootOrderVariable || Index == kDriverOrderVariable || Index == kLegacyDevOrderVariable;
}

bool OrderRunIn(const UINT8* Data, UINTN Size, bool Legacy, UINTN Offset, OrderRun* Run) {
  if (!Legacy) {
    UINTN entries = Size / sizeof(UINT16);
    // Odd offsets and offsets past the last whole entry fail: with Size 6 (three entries), offset
    // 4 is accepted and offset 6 is not.
    if ((Offset & 1) != 0 || Offset / sizeof(UINT16) >= entries) return false;
    *Run = {.Offset = 0, .Count = entries, .GroupOffset = 0};
    return true;
  }
  LegacyGroupView group{};
  // Groups are read in turn until ReadLegacyGroup fails. The first group that ends after Offset
  // must hold Offset at an even distance from its first entry.
  for (UINTN at = 0; ReadLegacyGroup(Data, Size, at, &group); at = group.NextOffset) {
    if (Offset >= group.NextOffset) continue;
    if (Offset < group.EntriesOffset || ((Offset - group.EntriesOffset) & 1) != 0 || group.EntryCount == 0)
      return false;
    *Run = {.Offset = group.EntriesOffset, .Count = group.EntryCount, .GroupOffset = group.Offset};
    return true;
  }
  return false;
}

bool CachedOrderRun(UINTN Index, UINTN Offset, OrderRun* Run) {
  if (!IsOrderVariable(Index)) return false;
  Span<const UINT8> cached = CachedValue(Index);
  return OrderRunIn(cached.data(), cached.size(), Index == kLegacyDevOrderVariable, Offset, Run);
}

CHAR16* OrderEntryText(UINTN Index, const OrderRun& Run, UINT16 Value) {
  // The marker is checked first, so it reads as disabled even if an option carries the same
  // number.
  if (Value == MarkerOf(Index)) {
    CHAR16* text = GetHiiString(kOwnHiiHandle, STR_OPTION_DISABLED, nullptr);
    return text != nullptr ? text : Copy(u"Disabled");
  }
  if (Index == kLegacyDevOrderVariable) {
    const CHAR16* name = LegacyDeviceText(Run.GroupOffset, UINT8(Value));
    return Copy(name != nullptr ? name : u"Unknown");
  }
  const OptionList& records = Index == kDriverOrderVariable ? BootOpts.DriverOptions : BootOpts.BootOptions;
  const BootOptionRecord* record = FindOption(records, Value);
  if (record != nullptr && record->Description != nullptr) return Copy(record->Description);
  CHAR16 name[kOptionNameChars];
  // Without a record or a description, the variable name stands in: Value 10 gives "Boot000A".
  OptionVariableName(Index == kDriverOrderVariable ? u"Driver" : u"Boot", Value, name, kOptionNameChars);
  return Copy(name);
}

bool ExchangeInRun(const UINT8* Data, UINTN Size, const OrderRun& Run, UINTN Offset, UINT16 Value, UINT8* Out) {
  // The run must lie within Size, and Offset must fall on one of its entries, before anything is
  // copied.
  if (Run.Count > Size / sizeof(UINT16)) return false;
  UINTN bytes = Run.Count * sizeof(UINT16);
  if (Offset < Run.Offset || Offset - Run.Offset >= bytes || ((Offset - Run.Offset) & 1) != 0 || Run.Offset > Size ||
      bytes > Size - Run.Offset)
    return false;
  __builtin_memcpy(Out, Data + Run.Offset, bytes);
  // Out starts at the run's first entry, so positions in it are relative to Run.Offset. For
  // example, entries 3, 1, 2 with Offset on the first and Value 2 give 2, 1, 3.
  UINTN at = Offset - Run.Offset;
  UINT16 old = EntryAt(Out, at);
  // Setting an entry to the value it already holds is no exchange and fails.
  if (old == Value) return false;
  for (UINTN other = 0; other < bytes; other += sizeof(UINT16)) {
    if (other == at || EntryAt(Out, other) != Value) continue;
    Out[other] = UINT8(old);
    Out[other + 1] = UINT8(old >> 8);
    Out[at] = UINT8(Value);
    Out[at + 1] = UINT8(Value >> 8);
    return true;
  }
  return false;
}

bool ExchangeOrderEntry(UINTN Index, const OrderRun& Run, UINTN Offset, UINT16 Value, UINT8* Out) {
  Span<const UINT8> cached = CachedValue(Index);
  return ExchangeInRun(cached.data(), cached.size(), Run, Offset, Value, Out);
}
