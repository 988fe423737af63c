/*
 * Implements the graphics output protocol over an in-memory frame buffer and encodes that buffer
 * as a PNG file. The protocol table handed to callers sits at the start of a wrapper that also
 * holds the owning object, so the three thunks recover it with Self and forward to QueryMode,
 * SetMode and Blt. SetMode rebuilds the mode information and the frame buffer, and Blt checks
 * every rectangle against the current mode before it copies pixels. EncodePng turns the
 * blue-green-red pixels into RGB bytes and passes them to EncodePngRgb, which writes the
 * signature, IHDR, one zlib-compressed IDAT and IEND.
 */
#include "platform/host/GraphicsOutput.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

#include "platform/host/Memory.h"
#include "platform/host/Platform.h"

namespace host {
namespace {

// Protocol() hands out the address of protocol_.api, the first member of Wrapper, so casting that
// pointer to a struct with the same layout reaches the self pointer stored right after the table.
GraphicsOutput& Self(EFI_GRAPHICS_OUTPUT_PROTOCOL* p) {
  struct W {
    EFI_GRAPHICS_OUTPUT_PROTOCOL api;
    GraphicsOutput* self;
  };
  return *reinterpret_cast<W*>(p)->self;
}

EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* p, UINT32 m, UINTN* size,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  return Self(p).QueryMode(m, size, info);
}
EFI_STATUS EFIAPI GopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* p, UINT32 m) {
  return Self(p).SetMode(m);
}
EFI_STATUS EFIAPI GopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL* p, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* b,
                         EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx, UINTN sy, UINTN dx, UINTN dy, UINTN w, UINTN h,
                         UINTN delta) {
  return Self(p).Blt(b, op, sx, sy, dx, dy, w, h, delta);
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// Writes one PNG chunk: big-endian data length, four type bytes, the data, then a CRC-32 over the
// type and data only. For IEND the length is 0 and the CRC covers just the four letters.
void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBe32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
  PutBe32(out, uint32_t(crc));
}

}  // namespace

std::vector<uint8_t> EncodePngRgb(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter choice, no interlace
  Chunk(out, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  // Each scanline is its filter byte plus three bytes per pixel, so a 2x1 image needs 7 raw bytes.
  raw.reserve(size_t(height) * (width * 3 + 1));
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    // The input must hold at least width*height*3 bytes; row y starts at byte y*width*3.
    raw.insert(raw.end(), rgb.begin() + size_t(y) * width * 3, rgb.begin() + size_t(y + 1) * width * 3);
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  // compress2 produces the zlib stream (header, deflate data, Adler-32) that IDAT requires;
  // packedSize comes back as the actual compressed length, which the resize keeps.
  compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6);
  packed.resize(packedSize);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", {});
  return out;
}

GraphicsOutput::GraphicsOutput(HostPlatform& platform, std::vector<std::pair<UINT32, UINT32>> modes, int initialMode)
    : platform_(platform), modes_(std::move(modes)) {
  protocol_.self = this;
  protocol_.api.QueryMode = GopQueryMode;
  protocol_.api.SetMode = GopSetMode;
  protocol_.api.Blt = GopBlt;
  protocol_.api.Mode = &mode_;
  mode_.MaxMode = UINT32(modes_.size());
  mode_.Info = &info_;
  mode_.SizeOfInfo = sizeof info_;
  // An out-of-range initial mode falls back to mode 0; with no modes at all SetMode returns
  // EFI_UNSUPPORTED and the frame buffer stays empty.
  int m = initialMode >= 0 && size_t(initialMode) < modes_.size() ? initialMode : 0;
  SetMode(UINT32(m));
}

EFI_STATUS GraphicsOutput::QueryMode(UINT32 mode, UINTN* sizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  if (!sizeOfInfo || !info || mode >= modes_.size()) return EFI_INVALID_PARAMETER;
  // The information block comes from pool memory counted as the caller's, which the caller is
  // expected to free; PixelsPerScanLine equals the width because rows are packed with no padding.
  auto* out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      platform_.Pool().AllocateForCaller(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), "GOP QueryMode"));
  if (!out) return EFI_OUT_OF_RESOURCES;
  *out = {0, modes_[mode].first, modes_[mode].second, PixelBlueGreenRedReserved8BitPerColor, {}, modes_[mode].first};
  *sizeOfInfo = sizeof *out;
  *info = out;
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsOutput::SetMode(UINT32 mode) {
  if (mode >= modes_.size()) return EFI_UNSUPPORTED;
  mode_.Mode = mode;
  info_ = {0, modes_[mode].first, modes_[mode].second, PixelBlueGreenRedReserved8BitPerColor, {}, modes_[mode].first};
  // Switching modes clears the screen to black; the vector can be reallocated, so the base address
  // and size published in mode_ are refreshed right after.
  frame_.assign(size_t(Width()) * Height(), EFI_GRAPHICS_OUTPUT_BLT_PIXEL{0, 0, 0, 0});
  mode_.FrameBufferBase = reinterpret_cast<uintptr_t>(frame_.data());
  mode_.FrameBufferSize = frame_.size() * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsOutput::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN sx,
                               UINTN sy, UINTN dx, UINTN dy, UINTN width, UINTN height, UINTN delta) {
  if (op >= EfiGraphicsOutputBltOperationMax) return platform_.Reject(EFI_INVALID_PARAMETER, "Blt: bad operation");
  if (width == 0 || height == 0) return platform_.Reject(EFI_INVALID_PARAMETER, "Blt of an empty rectangle");
  if (op != EfiBltVideoToVideo && !buffer) return platform_.Reject(EFI_INVALID_PARAMETER, "Blt without a buffer");
  // A zero delta means the caller's buffer rows are packed: a 10-pixel-wide rectangle gives a
  // 40-byte stride.
  if (delta == 0) delta = width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  auto inScreen = [&](UINTN x, UINTN y) {
    // Written with subtractions so that x plus width cannot overflow: for a width of 800, x 790
    // and a rectangle 20 wide, 20 <= 10 fails and the call is rejected.
    return x <= Width() && width <= Width() - x && y <= Height() && height <= Height() - y;
  };
  bool readsVideo = op == EfiBltVideoToBltBuffer || op == EfiBltVideoToVideo;
  bool writesVideo = op != EfiBltVideoToBltBuffer;
  if (readsVideo && !inScreen(sx, sy))
    return platform_.Reject(EFI_INVALID_PARAMETER, "Blt source rectangle outside the screen");
  if (writesVideo && !inScreen(dx, dy))
    return platform_.Reject(EFI_INVALID_PARAMETER, "Blt destination rectangle outside the screen");
  // Only calls that pass every check are counted.
  ++blts_;
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);
  size_t rowBytes = width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  switch (op) {
    case EfiBltVideoFill:
      for (UINTN y = 0; y < height; ++y)
        for (UINTN x = 0; x < width; ++x) frame_[(dy + y) * Width() + dx + x] = buffer[0];
      break;
    case EfiBltVideoToBltBuffer:
      for (UINTN y = 0; y < height; ++y)
        std::memcpy(bytes + (dy + y) * delta + dx * 4, &frame_[(sy + y) * Width() + sx], rowBytes);
      break;
    case EfiBltBufferToVideo:
      for (UINTN y = 0; y < height; ++y)
        std::memcpy(&frame_[(dy + y) * Width() + dx], bytes + (sy + y) * delta + sx * 4, rowBytes);
      break;
    case EfiBltVideoToVideo: {
      // Copying through a temporary makes overlapping source and destination rectangles come out
      // as if read fully before any write.
      std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> copy(width * height);
      for (UINTN y = 0; y < height; ++y) std::memcpy(&copy[y * width], &frame_[(sy + y) * Width() + sx], rowBytes);
      for (UINTN y = 0; y < height; ++y) std::memcpy(&frame_[(dy + y) * Width() + dx], &copy[y * width], rowBytes);
      break;
    }
    default:
      break;
  }
  return EFI_SUCCESS;
}

std::vector<uint8_t> GraphicsOutput::EncodePng() const {
  std::vector<uint8_t> rgb;
  rgb.reserve(frame_.size() * 3);
  // The reserved byte of each pixel is dropped and blue-green-red becomes red-green-blue.
  for (auto& p : frame_) rgb.insert(rgb.end(), {p.Red, p.Green, p.Blue});
  return EncodePngRgb(Width(), Height(), rgb);
}

bool GraphicsOutput::SavePng(const std::string& path) const {
  auto png = EncodePng();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  // The result reflects the stream state after the write, so a failed open also returns false.
  return bool(out);
}

}  // namespace host
