// Package lists as the hii-export tool reads them from the HII database: the
// walk over packages and form-set opcodes stays inside the list and agrees
// with the header it accepted.
#include <vector>

#include "platform/board/HiiPackageListSummary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exact size: ASan sees any read past it
  board::HiiPackageListSummary summary;
  EFI_STATUS status = board::SummarizePackageList(copy.data(), copy.size(), &summary);
  if (status == EFI_SUCCESS) {
    if (summary.length != size || summary.packageCount == 0) __builtin_trap();
    UINTN last = summary.packageCount - 1;
    if (last < board::HiiPackageListSummary::kMaxPackages && summary.types[last] != EFI_HII_PACKAGE_END)
      __builtin_trap();
  } else if (status != EFI_VOLUME_CORRUPTED) {
    __builtin_trap();
  }
  return 0;
}
