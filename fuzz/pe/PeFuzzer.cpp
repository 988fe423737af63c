// Feeds arbitrary bytes to the PE/TE parser, the HII resource lookup and the
// TE converter; a converted image must read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pe2te/TeConverter.h"
#include "tools/pecheck/PeParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pe::Bytes bytes(data, size);
  pe::Image image;
  std::string error;
  if (pe::ParseImage(bytes, image, error)) {
    // Everything the parser vouched for must lie inside the input.
    for (const pe::Section& s : image.sections)
      if (s.sizeOfRawData != 0 && uint64_t(s.fileOffset) + s.sizeOfRawData > size) std::abort();
    for (const pe::Resource& r : image.resources) {
      const auto offset = image.RvaToFileOffset(r.dataRva, r.size);
      if (!offset || uint64_t(*offset) + r.size > size) std::abort();
    }
    if (auto hii = pe::FindHiiResource(image)) {
      volatile uint8_t sink = 0;
      const auto offset = image.RvaToFileOffset(hii->dataRva, hii->size);
      for (uint32_t i = 0; i < hii->size; ++i) sink = sink + data[*offset + i];
    }
  }
  for (bool xip : {false, true}) {
    std::vector<uint8_t> te;
    if (pe::ConvertPeToTe(bytes, {.executeInPlace = xip}, te, error)) {
      pe::Image check;
      if (!pe::ParseImage(te, check, error) || !check.isTe) std::abort();
    }
  }
  return 0;
}
