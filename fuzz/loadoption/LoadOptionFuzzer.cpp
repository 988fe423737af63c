// A Boot####/Driver#### variable as the option model reads it: split, its
// device path walked and printed. Nothing may be read outside the input.
#include <vector>

#include "dxe/bootopts/DeviceNames.h"
#include "dxe/core/DevicePathWalk.h"
#include "dxe/bootopts/LoadOptionParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exact-size heap block: overreads are caught
  LoadOptionParts parts{};
  if (!ParseLoadOption(copy.data(), copy.size(), &parts)) return 0;
  volatile UINT8 sink = 0;
  for (UINTN i = 0; i < parts.DescriptionLength * 2; ++i) sink = sink + parts.Description[i];
  for (UINTN i = 0; i < parts.OptionalDataSize; ++i) sink = sink + parts.OptionalData[i];
  const UINTN pathSize = DevicePathSize(parts.FilePath, parts.FilePathSize);
  if (pathSize == 0 || pathSize > parts.FilePathSize) __builtin_trap();
  sink = sink + IsBbsDevicePath(parts.FilePath, parts.FilePathSize);
  CHAR16 text[512];
  FormatDevicePathText(parts.FilePath, parts.FilePathSize, text, 512);
  return 0;
}
