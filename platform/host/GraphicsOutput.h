// The graphics output: EFI_GRAPHICS_OUTPUT_PROTOCOL with modes, a linear frame
// buffer (blue-green-red-reserved pixels) and the four Blt operations with the
// bounds checks firmware makes. The frame buffer can be saved as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/protocol/GraphicsOutput.h"

namespace host {

class HostPlatform;

class GraphicsOutput {
 public:
  GraphicsOutput(HostPlatform& platform, std::vector<std::pair<UINT32, UINT32>> modes, int initialMode);

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Protocol() { return &protocol_.api; }

  EFI_STATUS QueryMode(UINT32 mode, UINTN* sizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  EFI_STATUS SetMode(UINT32 mode);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy,
                 UINTN dx, UINTN dy, UINTN width, UINTN height, UINTN delta);

  // ---- test API -------------------------------------------------------------
  UINT32 Width() const { return info_.HorizontalResolution; }
  UINT32 Height() const { return info_.VerticalResolution; }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(UINT32 x, UINT32 y) const { return frame_[size_t(y) * Width() + x]; }
  const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>& Frame() const { return frame_; }
  uint64_t BltCount() const { return blts_; }
  // The frame buffer as a PNG file image (8-bit RGB).
  std::vector<uint8_t> EncodePng() const;
  bool SavePng(const std::string& path) const;

 private:
  struct Wrapper {
    EFI_GRAPHICS_OUTPUT_PROTOCOL api;
    GraphicsOutput* self;
  };

  HostPlatform& platform_;
  Wrapper protocol_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
  std::vector<std::pair<UINT32, UINT32>> modes_;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> frame_;
  uint64_t blts_ = 0;
};

// PNG image of 8-bit RGB pixels (row-major, 3 bytes each).
std::vector<uint8_t> EncodePngRgb(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace host
