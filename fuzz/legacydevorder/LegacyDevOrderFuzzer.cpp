// LegacyDevOrder from outside: the group walk, the enabled-device check of
// a legacy option (its group offset and device count from the first four
// bytes), the setup view that marks disabled entries in place, and what
// setup lists do with a group: the run of entries at an offset (the first two
// bytes) and an exchange inside it.
#include <vector>

#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/bootopts/OrderEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  LegacyGroupView group{};
  UINTN offset = 0;
  volatile UINT16 sink = 0;
  while (ReadLegacyGroup(copy.data(), copy.size(), offset, &group)) {
    if (group.NextOffset > copy.size() || group.NextOffset <= offset) __builtin_trap();
    for (UINTN i = 0; i < group.EntryCount; ++i) sink = sink + LegacyGroupEntry(copy.data(), group, i);
    offset = group.NextOffset;
  }
  if (size >= 4) {
    BootOptionRecord record{};
    record.LegacyGroupOffset = UINT16(data[0] | (data[1] << 8));
    record.LegacyDeviceCount = UINT16(data[2] | (data[3] << 8));
    std::vector<uint8_t> rest(data + 4, data + size);
    sink = sink + LegacyGroupHasEnabledDevice(record, rest.data(), rest.size());
  }
  if (size >= 4) {
    UINTN at = UINTN(data[0] | (data[1] << 8));
    UINT16 value = UINT16(data[2] | (data[3] << 8));
    for (bool legacy : {true, false}) {
      OrderRun run{};
      if (!OrderRunIn(copy.data(), copy.size(), legacy, at, &run)) continue;
      if (run.Offset + 2 * run.Count > copy.size()) __builtin_trap();
      std::vector<uint8_t> out(2 * run.Count);
      sink = sink + ExchangeInRun(copy.data(), copy.size(), run, at, value, out.data());
    }
  }
  ApplyLegacyOrderCacheView(copy.data(), copy.size());
  return 0;
}
