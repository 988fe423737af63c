// The boot-now list: the entries of the boot menu, one per UEFI option and
// one per device of each legacy option's group.
#include "dxe/bootopts/OptionRecords.h"
#include "dxe/bootopts/OrderVariables.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/ValueCache.h"

namespace {

UINTN EntriesOf(const BootOptionRecord& Record) {
  return IsBbsOption(Record) ? Record.LegacyDeviceCount : 1;
}

// Picks the entry out of Record's entries when Index falls inside them;
// otherwise moves Index past them.
bool Take(BootOptionRecord* Record, UINTN* Index, UINTN* DeviceIndex) {
  UINTN entries = EntriesOf(*Record);
  if (*Index < entries) {
    *DeviceIndex = *Index;
    return true;
  }
  *Index -= entries;
  return false;
}

UINT16 CachedEntry(Span<const UINT8> Order, UINTN Index) {
  return UINT16(Order[2 * Index] | (Order[2 * Index + 1] << 8));
}

bool InCachedOrder(Span<const UINT8> Order, UINT16 Number) {
  for (UINTN i = 0; i < Order.size() / sizeof(UINT16); ++i)
    if (CachedEntry(Order, i) == Number) return true;
  return false;
}

}  // namespace

UINT16 BootNowCount() {
  UINTN count = 0;
  for (UINTN i = 0; i < BootOpts.BootOptions.Count; ++i) count += EntriesOf(BootOpts.BootOptions.Records[i]);
  return UINT16(count);
}

BootOptionRecord* BootNowEntry(UINTN Index, BOOLEAN FromBootOrder, UINTN* DeviceIndex) {
  OptionList& records = BootOpts.BootOptions;
  UINTN device = 0;
  if (!FromBootOrder) {
    for (UINTN i = 0; i < records.Count; ++i)
      if (Take(&records.Records[i], &Index, &device)) {
        if (DeviceIndex != nullptr) *DeviceIndex = device;
        return &records.Records[i];
      }
    return nullptr;
  }

  Span<const UINT8> order = CachedValue(kBootOrderVariable);
  if (order.empty()) return nullptr;
  // Setup shows disabled options as markers; each marker stands in turn for
  // the next option that the cached order does not name.
  UINTN spare = 0;
  for (UINTN i = 0; i < order.size() / sizeof(UINT16); ++i) {
    UINT16 number = CachedEntry(order, i);
    if (number == BootOpts.DisabledBootMarker) {
      while (spare < records.Count && InCachedOrder(order, records.Records[spare].Number)) ++spare;
      if (spare == records.Count) continue;
      number = records.Records[spare++].Number;
    }
    BootOptionRecord* record = FindBootOption(number);
    if (record != nullptr && Take(record, &Index, &device)) {
      if (DeviceIndex != nullptr) *DeviceIndex = device;
      return record;
    }
  }
  return nullptr;
}

const CHAR16* BootNowName(UINTN Index, BOOLEAN FromBootOrder) {
  UINTN device = 0;
  const BootOptionRecord* record = BootNowEntry(Index, FromBootOrder, &device);
  if (record == nullptr || IsHidden(*record)) return nullptr;
  if (IsBbsOption(*record) && record->LegacyDeviceNames != nullptr && device < record->LegacyDeviceCount)
    return record->LegacyDeviceNames[device].Name;
  return record->Description;
}
