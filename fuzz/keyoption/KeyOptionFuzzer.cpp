// A Key#### variable as the hot-key list reads it.
#include <vector>

#include "dxe/bootopts/LoadOptionParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  KeyOptionParts parts{};
  if (!ParseKeyOption(copy.data(), copy.size(), &parts)) return 0;
  if (copy.size() < EfiKeyOptionSize(parts.KeyData)) __builtin_trap();
  if ((parts.ShiftState & EFI_SHIFT_STATE_VALID) == 0) __builtin_trap();
  return 0;
}
