// Fuzzes the simulator's terminal key decoder (bytes from the user's terminal).
#include <cstddef>
#include <cstdint>

#include "platform/host/sim/KeyDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::sim::KeyDecoder decoder;
  // Feed in two pieces so that sequences split across reads are exercised.
  size_t half = size / 2;
  decoder.Feed(data, half);
  decoder.Take();
  decoder.Feed(data + half, size - half);
  decoder.Flush();
  for (auto& key : decoder.Take())
    if (key.Key.ScanCode > SCAN_ESC && key.Key.ScanCode != SCAN_PAUSE) __builtin_trap();
  return 0;
}
