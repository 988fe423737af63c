// The setup data image as the driver's entry reads it: header, the seven
// tables with the forced screen tokens, every variable record and page, and
// the writes the value cache makes into variable records.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dxe/hii/SetupDataImage.h"

namespace {

UINTN Walk(const SetupDataTables& tables) {
  UINTN sum = 0;
  for (UINTN i = 0; i < tables.VariableCount; ++i) {
    VariableRecord* variable = ImageVariable(tables, i);
    if (variable == nullptr) continue;
    for (const CHAR16* c = variable->Name; *c != 0; ++c) sum += *c;
    sum += variable->Size + variable->Flags + variable->Attributes;
    if (variable->Attributes == 0) variable->Attributes = 7;
    variable->HiiHandle = ~UINT64(0);
  }
  for (UINTN i = 0; i < tables.PageCount; ++i) {
    UINT8* page = ImagePage(tables, i);
    if (page == nullptr) continue;
    UINT32 count;
    std::memcpy(&count, page + kPageControlCount, 4);
    for (UINT32 c = 0; c < count; ++c) sum += page[kPageHeaderSize + 4 * c];
  }
  for (UINTN i = 0; i < tables.PackageLengthsSize / 4; ++i) sum += tables.PackageLengths[i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pool memory is 8-byte aligned; so is this copy.
  std::vector<uint64_t> words(size / 8 + 1);
  std::memcpy(words.data(), data, size);
  auto* image = reinterpret_cast<UINT8*>(words.data());

  SetupDataTables tables;
  if (EFI_ERROR(ParseSetupDataImage(image, size, &tables))) return 0;
  volatile UINTN sink = Walk(tables);
  sink = Walk(tables);  // again, after the writes into the records
  (void)sink;
  return 0;
}
