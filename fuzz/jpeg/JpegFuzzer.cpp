// JPEG images from logo files and badging protocols: marker segments, Huffman and quantisation tables, sequential and
// progressive scans, restart intervals. The decoder runs on the host platform's pool, whose accounting turns any block
// left behind (after success or failure) into a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dxe/bootflow/image/DecodeImage.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::HostPlatform* platform = new host::HostPlatform();
  Driver.BootServices = platform->BootServices();
  const uint64_t mark = platform->Pool().Mark();

  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* pixels = nullptr;
  UINTN width = 0, height = 0;
  const EFI_STATUS status = DecodeJpeg(data, size, &pixels, &width, &height);
  if (!EFI_ERROR(status)) {
    if (pixels == nullptr || width == 0 || height == 0) std::abort();
    // Every pixel must have been written: fresh pool memory is filled with
    // 0xA5, a decoded pixel's reserved byte is 0.
    for (UINTN i = 0; i < width * height; ++i) {
      if (pixels[i].Reserved != 0) std::abort();
    }
    FreeAndClear(&pixels);
  } else if (pixels != nullptr || width != 0 || height != 0) {
    std::abort();
  }
  const std::string leaks = platform->Pool().LeakReport(mark);
  if (!leaks.empty()) {
    std::fprintf(stderr, "decoder left pool blocks behind:\n%s", leaks.c_str());
    std::abort();
  }
  return 0;
}
