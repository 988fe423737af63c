/*
 * Fills a 256-entry table, one entry per byte value, at compile time, then folds in one byte per
 * step. Passing a previous result as crc continues the checksum over a further buffer.
 */
#include "support/Crc32.h"

namespace {

struct Crc32Table {
  uint32_t entry[256];
  constexpr Crc32Table() : entry() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};

constexpr Crc32Table kTable;

}  // namespace

uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
  auto* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  while (size--) crc = kTable.entry[(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return ~crc;
}
