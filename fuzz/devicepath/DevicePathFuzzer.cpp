// Device paths from outside: the bounded walk and the text of every node,
// into a roomy buffer and into a tiny one.
#include <vector>

#include "dxe/bootopts/DeviceNames.h"
#include "dxe/core/DevicePathWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  const UINTN walked = DevicePathSize(copy.data(), copy.size());
  if (walked > copy.size()) __builtin_trap();
  CHAR16 text[512];
  const UINTN written = FormatDevicePathText(copy.data(), copy.size(), text, 512);
  if (written >= 512 || text[written] != 0) __builtin_trap();
  CHAR16 small[7];
  const UINTN few = FormatDevicePathText(copy.data(), copy.size(), small, 7);
  if (few >= 7 || small[few] != 0) __builtin_trap();
  return 0;
}
