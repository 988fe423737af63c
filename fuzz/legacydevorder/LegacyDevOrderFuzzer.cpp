// LegacyDevOrder from outside: the group walk and the setup view that marks
// disabled entries in place.
#include <vector>

#include "dxe/bootopts/LegacyOrder.h"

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
  ApplyLegacyOrderCacheView(copy.data(), copy.size());
  return 0;
}
