// Splits arbitrary bytes as a stored load option, touches every byte the view
// claims, and rebuilds the option from the view: it must come out identical.
#include <cstring>
#include <vector>

#include "uefi/LoadOption.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EfiLoadOptionView v{};
  if (!ParseEfiLoadOption(data, size, &v)) return 0;
  volatile UINT8 sink = 0;
  for (UINTN i = 0; i < v.descriptionLength * 2 + 2; ++i) sink = sink + v.description[i];
  for (UINTN i = 0; i < v.filePathListLength; ++i) sink = sink + v.filePathList[i];
  for (UINTN i = 0; i < v.optionalDataSize; ++i) sink = sink + v.optionalData[i];

  std::vector<CHAR16> description(v.descriptionLength);
  std::memcpy(description.data(), v.description, v.descriptionLength * sizeof(CHAR16));
  std::vector<UINT8> rebuilt(size);
  const UINTN n =
      BuildEfiLoadOption(v.attributes, description.data(), description.size(), v.filePathList, v.filePathListLength,
                         v.optionalData, v.optionalDataSize, rebuilt.data(), rebuilt.size());
  if (n != size || std::memcmp(rebuilt.data(), data, size) != 0) __builtin_trap();
  return 0;
}
