// The stored defaults setup reads from variables: the records of a
// default image ("StdDefaults"/"MfgDefaults") and of the user defaults
// store. The first byte picks the reader; every record handed out must lie
// inside the input.
#include <vector>

#include "dxe/setup/SetupRun.h"
#include "dxe/setup/UserDefaults.h"

namespace {

void Inside(const std::vector<uint8_t>& buffer, const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  if (n != 0 && (b < buffer.data() || b + n > buffer.data() + buffer.size())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> copy(data + 1, data + size);
  volatile UINTN sink = 0;
  if (data[0] & 1) {
    Span<const UINT8> image(copy.data(), copy.size());
    UINTN offset = 0;
    DefaultImageEntry entry{};
    while (NextDefaultImageEntry(image, &offset, &entry)) {
      Inside(copy, entry.Name, entry.NameBytes);
      Inside(copy, entry.Data.data(), entry.Data.size());
      sink = sink + DefaultImageEntryIs(entry, u"Setup", entry.Guid);
    }
  } else {
    ByteReader reader(copy.data(), copy.size());
    (void)reader.U32();
    UserDefaultsRecord record{};
    while (NextUserDefaultsRecord(&reader, &record)) {
      Inside(copy, record.Name, kUserDefaultsNameBytes);
      Inside(copy, record.Value.data(), record.Value.size());
      sink = sink + record.Index;
    }
  }
  return 0;
}
