// Test images made at run time: synthetic pictures, a Windows bitmap writer,
// and JPEG files compressed and decompressed by the system's libjpeg (the
// reference decoder the driver's decoder is compared with).
#pragma once

#include <cstdint>
#include <vector>

namespace testimages {

// An RGB (or grey, when components == 1) picture, rows top first.
struct Picture {
  int width = 0;
  int height = 0;
  int components = 3;
  std::vector<uint8_t> samples;  // width * height * components
};

// Smooth gradients with edges and a little noise, so that both low and high
// frequencies carry energy.
Picture Synthetic(int width, int height, int components, uint32_t seed = 1);

struct JpegOptions {
  int quality = 85;
  // Sampling factors of the luma (or only) component; chroma is 1x1.
  int lumaH = 1, lumaV = 1;
  bool progressive = false;
  unsigned restartInterval = 0;  // MCUs; 0 = none
  bool cmyk = false;             // four components (the picture's RGB expanded)
  bool optimizeCoding = false;
  bool separateScans = false;  // sequential, one scan per component
};

std::vector<uint8_t> CompressJpeg(const Picture& picture, const JpegOptions& options);

// libjpeg's decode (integer slow IDCT, upsampling by replication) as 32-bit
// B, G, R, 0 pixels. False when libjpeg rejects the data.
bool ReferenceDecode(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* bgrx, int* width, int* height);

// A Windows bitmap of the given depth. For 1/4/8 bpp `indices` are palette
// indices and `palette` the BGR0 entries written (colour count written in the
// header: `colourCountField`); for 24/32 bpp `bgrx` holds the pixels.
struct BmpSpec {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 24;
  bool topDown = false;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> palette;  // 4 bytes per entry
  uint32_t colourCountField = 0;
  std::vector<uint8_t> bgrx;                                 // 4 bytes per pixel
  bool bitfields = false;                                    // 32 bpp with masks after the header
  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};  // red, green, blue
};

std::vector<uint8_t> WriteBmp(const BmpSpec& desc);

}  // namespace testimages
