// The logo decoders: JPEG images against the system's libjpeg, bitmaps
// against the pixels they were written from, malformed images of both kinds,
// and the pool after every success and failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dxe/bootflow/image/DecodeImage.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "tests/unit/imagedecode/TestImages.h"

namespace {

using namespace testimages;
using Bytes = std::vector<uint8_t>;

// Largest difference per channel from libjpeg's integer decode with
// replicated chroma. The decoder uses the same integer transform and colour
// conversion arithmetic, so the pixels are identical; JPEG itself would allow
// one step of rounding either way.
constexpr int kJpegTolerance = 0;

// Outcome of one DecodeImage call as Decode records it: the status, the reported size, and on
// success a copy of the pixels, four bytes each, taken before the pool buffer is freed.
struct Decoded {
  EFI_STATUS status = EFI_SUCCESS;
  UINTN width = 0, height = 0;
  Bytes bgrx;
};

// Each test runs against a fresh host platform whose boot services back the decoder's pool
// allocations, so every test can check that nothing it allocated is left live.
struct ImageDecode : ::testing::Test {
  host::HostPlatform platform;
  // Pool position taken in SetUp; LeakReport(mark) looks only at allocations made after it, so the
  // platform's own setup allocations are not reported as leaks.
  uint64_t mark = 0;

  void SetUp() override {
    // Clears the global driver state before pointing it at this test's tables, so nothing from an
    // earlier test's platform is still referenced.
    ResetDriverState();
    Driver.SystemTable = platform.SystemTable();
    Driver.BootServices = platform.BootServices();
    // Taken after the tables are wired so that only the decoder's and the test's allocations fall
    // after the mark.
    mark = platform.Pool().Mark();
  }
  void TearDown() override { EXPECT_EQ(platform.Pool().LeakReport(mark), ""); }

  // Runs one decode and checks the output contract both ways: on failure the pixel pointer and
  // both sizes must be reset, and on success the buffer must be a live pool block that the test
  // then frees.
  Decoded Decode(const Bytes& data) {
    Decoded d;
    // Starting values that are neither null nor zero, so that a failing decode which leaves them
    // untouched fails the checks below instead of passing by accident.
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* pixels = reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(1);
    d.width = d.height = 99;
    d.status = DecodeImage(data.data(), data.size(), &pixels, &d.width, &d.height);
    if (EFI_ERROR(d.status)) {
      EXPECT_EQ(pixels, nullptr);
      EXPECT_EQ(d.width, 0u);
      EXPECT_EQ(d.height, 0u);
    } else {
      EXPECT_TRUE(platform.Pool().IsLivePool(pixels));
      const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
      // Copies width x height x 4 bytes; for a 17x9 image that is 612 bytes, one blue, green, red
      // and reserved byte per pixel.
      d.bgrx.assign(bytes, bytes + d.width * d.height * 4);
      // Freed here so the leak check below passes on success; the copy in d.bgrx is all the
      // callers use afterwards.
      FreeAndClear(&pixels);
    }
    // Checked after every single decode, so a leak is reported against the image that caused it
    // rather than at the end of a whole table of cases.
    EXPECT_EQ(platform.Pool().LeakReport(mark), "");
    return d;
  }
};

// Largest absolute difference between bytes at the same index, over the shorter length only. For a
// = {10, 0} and b = {7, 5} the differences are 3 and 5, so the result is 5. The callers check
// width and height separately.
int MaxDifference(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Offsets of a JPEG file's markers, in order: segment markers and the
// markers inside scans (RSTn, and what ends the scan).
struct MarkerAt {
  // The byte that follows 0xFF, for example 0xDA for a scan header or 0xD0 to 0xD7 for a restart.
  uint8_t code;
  size_t offset;  // of the 0xFF
};

// Walks the file from just past the two-byte start marker. Segments are skipped by their
// big-endian length; for a scan header only the header is skipped, and the entropy data after it
// is stepped through byte by byte. That byte walk is how restart markers and whatever ends the
// scan are found.
std::vector<MarkerAt> Markers(const Bytes& b) {
  std::vector<MarkerAt> markers;
  size_t p = 2;
  while (p + 1 < b.size()) {
    // 0xFF followed by 0x00 is a stuffed data byte, and 0xFF followed by 0xFF is a fill byte.
    // Neither starts a marker, so the walk moves on by one byte.
    if (b[p] != 0xFF || b[p + 1] == 0x00 || b[p + 1] == 0xFF) {
      ++p;
      continue;
    }
    const uint8_t code = b[p + 1];
    markers.push_back({code, p});
    // The end-of-image marker stops the walk; anything after it is not listed.
    if (code == 0xD9) break;
    // Restart markers carry no length field, so only the two marker bytes are stepped over.
    if (code >= 0xD0 && code <= 0xD7) {
      p += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker. A length of 0x0011 therefore moves p
    // by 2 + 17 = 19 bytes.
    const size_t length = size_t(b[p + 2]) << 8 | b[p + 3];
    p += 2 + length;
  }
  return markers;
}

// ---------------------------------------------------------------------------
// JPEG against the reference

struct JpegCase {
  // Label used in the failure trace. The remaining fields are passed to Synthetic and to
  // CompressJpeg.
  const char* what;
  int width, height, components;
  JpegOptions options;
};

// Each case encodes a synthetic image with the system libjpeg. The case then decodes it with both
// libjpeg and DecodeImage, and requires the same size, pixels within kJpegTolerance, and zero
// reserved bytes.
TEST_F(ImageDecode, JpegMatchesReferenceDecoder) {
  const JpegCase cases[] = {
      {"grey", 33, 20, 1, {}},
      {"grey with luma 2x2 sampling", 17, 9, 1, {.lumaH = 2, .lumaV = 2}},
      {"4:4:4", 24, 16, 3, {}},
      {"4:2:2", 40, 24, 3, {.lumaH = 2, .lumaV = 1}},
      {"4:2:0", 48, 32, 3, {.lumaH = 2, .lumaV = 2}},
      {"4:4:0", 24, 40, 3, {.lumaH = 1, .lumaV = 2}},
      {"4:2:0, odd size 17x9", 17, 9, 3, {.lumaH = 2, .lumaV = 2}},
      {"4:1:1 style 4x1 sampling", 45, 13, 3, {.lumaH = 4, .lumaV = 1}},
      {"one pixel", 1, 1, 3, {.lumaH = 2, .lumaV = 2}},
      {"quality 100", 16, 16, 3, {.quality = 100}},
      {"16-bit quantisation tables (quality 1, SOF1)", 32, 24, 3, {.quality = 1}},
      {"optimised Huffman tables", 37, 29, 3, {.lumaH = 2, .lumaV = 2, .optimizeCoding = true}},
      {"restart every MCU", 35, 21, 3, {.lumaH = 2, .lumaV = 2, .restartInterval = 1}},
      {"restart every 3 MCUs, grey", 50, 30, 1, {.restartInterval = 3}},
      {"sequential, one scan per component, 4:2:0", 37, 19, 3, {.lumaH = 2, .lumaV = 2, .separateScans = true}},
      {"sequential scans per component with restarts",
       29,
       23,
       3,
       {.lumaH = 2, .lumaV = 1, .restartInterval = 2, .separateScans = true}},
      {"progressive grey", 31, 17, 1, {.progressive = true}},
      {"progressive 4:2:0", 64, 48, 3, {.lumaH = 2, .lumaV = 2, .progressive = true}},
      {"progressive 4:4:4 odd size", 17, 9, 3, {.progressive = true}},
      {"progressive 4:2:2 with restarts", 41, 23, 3, {.lumaH = 2, .progressive = true, .restartInterval = 2}},
      {"progressive, quality 100", 24, 24, 3, {.quality = 100, .progressive = true}},
      {"progressive 4:2:0 160x120 with restarts",
       160,
       120,
       3,
       {.quality = 92, .lumaH = 2, .lumaV = 2, .progressive = true, .restartInterval = 5}},
  };
  int worst = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes jpeg = CompressJpeg(Synthetic(c.width, c.height, c.components), c.options);
    ASSERT_FALSE(jpeg.empty());
    // Checks that the encoder options really produced more than one scan header (0xDA). Without
    // this check, a multi-scan case could quietly test a single-scan file.
    if (c.options.separateScans || c.options.progressive) {
      const auto markers = Markers(jpeg);
      EXPECT_GT(std::count_if(markers.begin(), markers.end(), [](const MarkerAt& m) { return m.code == 0xDA; }), 1);
    }
    Bytes expected;
    int width = 0, height = 0;
    // libjpeg's output is the expected result. It is compared only against a decode that succeeded
    // with the case's own width and height.
    ASSERT_TRUE(ReferenceDecode(jpeg, &expected, &width, &height));

    const Decoded d = Decode(jpeg);
    ASSERT_EQ(d.status, EFI_SUCCESS);
    ASSERT_EQ(d.width, UINTN(c.width));
    ASSERT_EQ(d.height, UINTN(c.height));
    const int difference = MaxDifference(d.bgrx, expected);
    EXPECT_LE(difference, kJpegTolerance);
    worst = std::max(worst, difference);
    // Every fourth byte, starting at index 3, is the reserved byte of a pixel, and the decoder
    // must write it as zero.
    for (size_t i = 3; i < d.bgrx.size(); i += 4) ASSERT_EQ(d.bgrx[i], 0) << "reserved byte";
  }
  // The largest difference over all cases is attached to the test report, so it can be seen even
  // while every case is within the tolerance.
  RecordProperty("WorstChannelDifference", worst);
}

// ---------------------------------------------------------------------------
// Bitmaps

Bytes Grey16Palette() {
  // Sixteen entries of blue, green, red and reserved bytes; entry 1, for example, is {16, 239, 7,
  // 0}.
  Bytes palette;
  for (int i = 0; i < 16; ++i) {
    palette.insert(palette.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7), 0});
  }
  return palette;
}

// Covers every supported depth in both row orders, at widths of 1, 7 and 13. These widths give
// rows that are not whole bytes at 1 and 4 bpp, and rows that need padding at 8 and 24 bpp.
TEST_F(ImageDecode, BitmapsOfEveryDepthAndRowOrder) {
  for (int bpp : {1, 4, 8, 24, 32}) {
    for (bool topDown : {false, true}) {
      for (int width : {1, 7, 13}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp) + (topDown ? " top-down" : " bottom-up") + " width " +
                     std::to_string(width));
        BmpSpec desc;
        desc.width = width;
        desc.height = 5;
        desc.bitsPerPixel = bpp;
        desc.topDown = topDown;
        // Starts as all zeros. Only three bytes per pixel are copied in below, so the reserved
        // byte of each expected pixel stays 0.
        Bytes expected(size_t(width) * desc.height * 4, 0);
        if (bpp <= 8) {
          const int colours = bpp == 1 ? 2 : bpp == 4 ? 16 : 256;
          for (int i = 0; i < colours; ++i) {
            // The 0x55 in each palette entry's fourth byte must not reach the output, because the
            // expected pixels keep 0 there.
            desc.palette.insert(desc.palette.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 0x55});
          }
          for (int i = 0; i < width * desc.height; ++i) {
            // The i / width term changes the pattern from row to row. For width 7 at 8 bpp, pixel
            // 8 gets (296 + 1) % 256 = 41; at 1 bpp the same pixel gets 297 % 2 = 1.
            const uint8_t index = uint8_t((i * 37 + i / width) % colours);
            desc.indices.push_back(index);
            std::memcpy(&expected[4 * i], &desc.palette[4 * index], 3);
          }
        } else {
          for (int i = 0; i < width * desc.height; ++i) {
            const uint8_t pixel[4] = {uint8_t(i * 11), uint8_t(i * 5 + 1), uint8_t(200 - i), 0};
            desc.bgrx.insert(desc.bgrx.end(), pixel, pixel + 4);
          }
          // The pixels are listed top row first for both row orders, so a match shows the decoder
          // puts bottom-up files back in top-down order.
          expected = desc.bgrx;
        }
        const Decoded d = Decode(WriteBmp(desc));
        ASSERT_EQ(d.status, EFI_SUCCESS);
        EXPECT_EQ(d.width, UINTN(width));
        EXPECT_EQ(d.height, 5u);
        EXPECT_EQ(d.bgrx, expected);
      }
    }
  }
}

TEST_F(ImageDecode, BitmapPaletteCountAndBitfields) {
  // A 4-bit image with only 3 colours declared uses indices 0..2.
  BmpSpec small;
  small.width = 3;
  small.height = 2;
  small.bitsPerPixel = 4;
  small.palette = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  // A declared count of 3 means the palette holds 12 bytes instead of the 64 a 4-bit image could
  // use. Indices 0 to 2 are still in range.
  small.colourCountField = 3;
  small.indices = {0, 1, 2, 2, 1, 0};
  Decoded d = Decode(WriteBmp(small));
  ASSERT_EQ(d.status, EFI_SUCCESS);
  // Indices 0, 1, 2, 2, 1, 0 select entries {1,2,3}, {4,5,6}, {7,8,9} and back again, each
  // followed by a zero reserved byte.
  EXPECT_EQ(d.bgrx, (Bytes{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 7, 8, 9, 0, 4, 5, 6, 0, 1, 2, 3, 0}));

  // 32 bpp with the channels in an unusual order.
  BmpSpec masked;
  masked.width = 2;
  masked.height = 1;
  masked.bitsPerPixel = 32;
  masked.bitfields = true;
  masked.masks[0] = 0x000000FF;  // red
  masked.masks[1] = 0xFF000000;  // green
  masked.masks[2] = 0x0000FF00;  // blue
  masked.bgrx = {10, 20, 30, 0, 200, 100, 50, 0};
  d = Decode(WriteBmp(masked));
  ASSERT_EQ(d.status, EFI_SUCCESS);
  // The result must equal the pixels handed to WriteBmp, so each channel has to be found through
  // its own mask and not by its byte position.
  EXPECT_EQ(d.bgrx, masked.bgrx);

  // 5-bit channels are scaled to the full range.
  BmpSpec narrow = masked;
  narrow.masks[0] = 0x7C00;
  narrow.masks[1] = 0x03E0;
  narrow.masks[2] = 0x001F;
  // The first pixel has blue 0x1F and green 0x10; the second has red 0x1F.
  narrow.bgrx = {0x1F, 0x10, 0, 0, 0, 0, 0x1F, 0};  // raw 5-bit channel values
  d = Decode(WriteBmp(narrow));
  ASSERT_EQ(d.status, EFI_SUCCESS);
  // A full 5-bit value of 31 becomes 255. The expected 131 for 16 matches 16 x 255 / 31 = 131.6,
  // rounded down.
  EXPECT_EQ(d.bgrx, (Bytes{255, 131, 0, 0, 0, 0, 255, 0}));
}

// ---------------------------------------------------------------------------
// Malformed images

void Put32(Bytes& b, size_t at, uint32_t v) {
  // Writes v little-endian, as bitmap header fields are stored; for example, 12 becomes the bytes
  // {12, 0, 0, 0}.
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Builds a well-formed 6x4 bitmap for the malformed cases to damage. The palette keeps 4 <<
// min(bpp, 4) bytes: 2 entries at 1 bpp, and 16 entries at both 4 and 8 bpp. Every pixel uses
// index 1.
Bytes ValidBmp(int bpp) {
  BmpSpec desc;
  desc.width = 6;
  desc.height = 4;
  desc.bitsPerPixel = bpp;
  if (bpp <= 8) {
    desc.palette = Grey16Palette();
    desc.palette.resize(size_t(4) << std::min(bpp, 4));
    // The declared count matches the entries actually written, so a change to the count at offset
    // 46 is the only thing that makes an image inconsistent.
    desc.colourCountField = uint32_t(desc.palette.size() / 4);
    desc.indices.assign(24, 1);
  } else {
    desc.bgrx.assign(24 * 4, 9);
  }
  return WriteBmp(desc);
}

struct Mutation {
  const char* what;
  // Produces the damaged file when the case runs, so that each case starts from a fresh copy of
  // its valid image.
  std::function<Bytes()> make;
};

// Each case changes one field at its standard header offset: 10 for the pixel offset, 14 for the
// info header size, 18 and 22 for width and height, 26 for planes, 28 for depth, 30 for
// compression and 46 for the colour count. Every case must be refused with EFI_UNSUPPORTED, and
// Decode's checks add that nothing is left allocated.
TEST_F(ImageDecode, MalformedBitmapsAreRejected) {
  const Mutation cases[] = {
      {"only the file header",
       [] {
         auto b = ValidBmp(24);
         b.resize(14);
         return b;
       }},
      {"info header cut",
       [] {
         auto b = ValidBmp(24);
         b.resize(40);
         return b;
       }},
      {"info header size 12",
       [] {
         auto b = ValidBmp(24);
         Put32(b, 14, 12);
         return b;
       }},
      {"info header size beyond the file",
       [] {
         auto b = ValidBmp(24);
         Put32(b, 14, 124);
         b.resize(100);
         return b;
       }},
      {"zero width",
       [] {
         auto b = ValidBmp(24);
         Put32(b, 18, 0);
         return b;
       }},
      {"negative width",
       [] {
         auto b = ValidBmp(24);
         Put32(b, 18, uint32_t(-6));
         return b;
       }},
      {"zero height",
       [] {
         auto b = ValidBmp(24);
         Put32(b, 22, 0);
         return b;
       }},
      {"most negative height",
       [] {
         auto b = ValidBmp(24);
         Put32(b, 22, 0x80000000u);
         return b;
       }},
      {"width x height 2^30",
       [] {
         auto b = ValidBmp(8);
         // 32768 x 32768 is 2^30 pixels, which fits in 32 bits, yet the decoder must still refuse
         // it.
         Put32(b, 18, 1u << 15);
         Put32(b, 22, 1u << 15);
         return b;
       }},
      {"width x height overflows 32 bits",
       [] {
         auto b = ValidBmp(32);
         // 0x7FFFFFFF squared does not fit in 32 bits, so a product computed in 32 bits would wrap
         // to a small size.
         Put32(b, 18, 0x7FFFFFFF);
         Put32(b, 22, 0x7FFFFFFF);
         return b;
       }},
      {"row size x height overflows 32 bits",
       [] {
         auto b = ValidBmp(32);
         Put32(b, 18, 0x40000);
         Put32(b, 22, 0x0FFF);
         return b;
       }},
      {"rows beyond the file",
       [] {
         auto b = ValidBmp(24);
         b.resize(b.size() - 1);
         return b;
       }},
      {"pixel offset beyond the file",
       [] {
         auto b = ValidBmp(24);
         Put32(b, 10, uint32_t(b.size() + 1));
         return b;
       }},
      {"pixel offset near 4 GiB",
       [] {
         auto b = ValidBmp(24);
         Put32(b, 10, 0xFFFFFFF0u);
         return b;
       }},
      {"palette beyond the file",
       [] {
         auto b = ValidBmp(8);
         // With a 56-byte info header the palette starts at offset 70. Its 16 entries of 4 bytes
         // would end at 134, but the file is cut to 90 bytes.
         Put32(b, 14, 40 + 16);
         Put32(b, 10, 54);
         b.resize(54 + 16 + 20);
         return b;
       }},
      {"colour count beyond the file",
       [] {
         auto b = ValidBmp(4);
         // At 4 bpp a count of 16 means the palette runs from offset 54 to 118, past the 94 bytes
         // that are left.
         Put32(b, 46, 16);
         b.resize(54 + 40);
         return b;
       }},
      {"pixel index beyond a short palette",
       [] {
         auto b = ValidBmp(8);
         Put32(b, 46, 1);  // one colour declared; the pixels use index 1
         return b;
       }},
      {"planes 2",
       [] {
         auto b = ValidBmp(24);
         b[26] = 2;
         return b;
       }},
      {"16 bits per pixel",
       [] {
         auto b = ValidBmp(24);
         b[28] = 16;
         return b;
       }},
      {"RLE8 compression",
       [] {
         auto b = ValidBmp(8);
         Put32(b, 30, 1);
         return b;
       }},
      {"bit fields at 24 bpp",
       [] {
         auto b = ValidBmp(24);
         Put32(b, 30, 3);
         return b;
       }},
      {"bit fields with a split mask",
       [] {
         BmpSpec s;
         s.width = s.height = 1;
         s.bitsPerPixel = 32;
         s.bitfields = true;
         // Red's mask has a gap in the middle of its bits.
         s.masks[0] = 0x00F0F000;
         s.bgrx = {0, 0, 0, 0};
         return WriteBmp(s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.make()).status, EFI_UNSUPPORTED);
  }
}

// Returns the offset of the nth (counting from 0) marker with this code. When the marker is absent
// it records a test failure and returns 0, so the case that asked for it fails visibly.
size_t Find(const Bytes& b, uint8_t code, int nth = 0) {
  for (const auto& m : Markers(b)) {
    if (m.code == code && nth-- == 0) return m.offset;
  }
  ADD_FAILURE() << "marker " << int(code) << " not found";
  return 0;
}

// JPEG fields are big-endian; for example, 16385 becomes the bytes {0x40, 0x01}.
void Put16Be(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// A 20x12 4:2:0 image is small enough to keep the cases fast, and has two chroma components whose
// sampling differs from luma.
Bytes Baseline() {
  return CompressJpeg(Synthetic(20, 12, 3), {.lumaH = 2, .lumaV = 2});
}
Bytes Progressive() {
  return CompressJpeg(Synthetic(20, 12, 3), {.lumaH = 2, .lumaV = 2, .progressive = true});
}
Bytes Restarts() {
  // 40x24 at 4:2:0 is 3 x 2 = 6 MCUs of 16x16, and with a restart after every MCU the scan holds a
  // sequence of restart markers beginning with 0xD0 and 0xD1.
  return CompressJpeg(Synthetic(40, 24, 3), {.lumaH = 2, .lumaV = 2, .restartInterval = 1});
}

// Offsets are counted from the marker's 0xFF. In a table or frame segment, +2 is the length, +4 is
// the first field, and after that come the fields in their standard order. In a frame, for
// example, +5 is the height, +7 the width, and +10 to +12 the first component's id, sampling and
// table.
TEST_F(ImageDecode, MalformedJpegsAreRejected) {
  const Mutation cases[] = {
      {"SOI only",
       [] {
         return Bytes{0xFF, 0xD8};
       }},
      {"SOI and EOI",
       [] {
         return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
       }},
      {"over-subscribed Huffman table",
       [] {
         auto b = Baseline();
         // Counts are kept summing to the same total so the symbol list still fills the segment
         // exactly. Only the code lengths become impossible: three 1-bit codes where at most two
         // exist.
         const size_t counts = Find(b, 0xC4) + 5;  // after marker, length, class/id
         int total = 0;
         for (int i = 0; i < 16; ++i) total += b[counts + i];
         std::fill(b.begin() + counts, b.begin() + counts + 16, 0);
         b[counts] = 3;  // three codes of one bit
         b[counts + 1] = uint8_t(total - 3);
         return b;
       }},
      {"Huffman table class 2",
       [] {
         auto b = Baseline();
         b[Find(b, 0xC4) + 4] = 0x20;
         return b;
       }},
      {"Huffman table id 4",
       [] {
         auto b = Baseline();
         b[Find(b, 0xC4) + 4] = 0x04;
         return b;
       }},
      {"Huffman counts beyond the segment",
       [] {
         auto b = Baseline();
         // 200 symbols of length 16 would need more values than the segment holds.
         b[Find(b, 0xC4) + 5 + 15] = 200;
         return b;
       }},
      {"DQT id out of range",
       [] {
         auto b = Baseline();
         b[Find(b, 0xDB) + 4] = 0x04;
         return b;
       }},
      {"DQT precision 2",
       [] {
         auto b = Baseline();
         b[Find(b, 0xDB) + 4] = 0x20;
         return b;
       }},
      {"SOF with width 0",
       [] {
         auto b = Baseline();
         Put16Be(b, Find(b, 0xC0) + 7, 0);
         return b;
       }},
      {"SOF with height 0",
       [] {
         auto b = Baseline();
         Put16Be(b, Find(b, 0xC0) + 5, 0);
         return b;
       }},
      {"SOF side beyond 16384",
       [] {
         auto b = Baseline();
         Put16Be(b, Find(b, 0xC0) + 7, 16385);
         return b;
       }},
      {"SOF beyond 2^26 pixels",
       [] {
         auto b = Baseline();
         // 16384 x 16384 is 2^28 pixels. Each side is within its limit, but the product is four
         // times 2^26.
         Put16Be(b, Find(b, 0xC0) + 5, 16384);
         Put16Be(b, Find(b, 0xC0) + 7, 16384);
         return b;
       }},
      {"SOF far larger than its data",
       [] {
         auto b = Baseline();
         // 4000 x 4000 is 16 million pixels, which is below both limits, so only the shortage of
         // scan data relative to the frame size can reject it.
         Put16Be(b, Find(b, 0xC0) + 5, 4000);
         Put16Be(b, Find(b, 0xC0) + 7, 4000);
         return b;
       }},
      {"12-bit precision",
       [] {
         auto b = Baseline();
         b[Find(b, 0xC0) + 4] = 12;
         return b;
       }},
      {"arithmetic coding (SOF9)",
       [] {
         auto b = Baseline();
         b[Find(b, 0xC0) + 1] = 0xC9;
         return b;
       }},
      {"lossless (SOF3)",
       [] {
         auto b = Baseline();
         b[Find(b, 0xC0) + 1] = 0xC3;
         return b;
       }},
      {"four components (CMYK)", [] { return CompressJpeg(Synthetic(16, 8, 3), {.cmyk = true}); }},
      {"sampling factor 0",
       [] {
         auto b = Baseline();
         // 0x01 gives the first component a horizontal factor of 0 and a vertical factor of 1.
         b[Find(b, 0xC0) + 11] = 0x01;
         return b;
       }},
      {"sampling factor 3 beside 2",
       [] {
         auto b = Baseline();
         // Gives the second component a horizontal factor of 3 while luma has 2.
         b[Find(b, 0xC0) + 14] = 0x31;
         return b;
       }},
      {"quantisation table id 4 in SOF",
       [] {
         auto b = Baseline();
         b[Find(b, 0xC0) + 12] = 4;
         return b;
       }},
      {"duplicate component id",
       [] {
         auto b = Baseline();
         b[Find(b, 0xC0) + 13] = b[Find(b, 0xC0) + 10];
         return b;
       }},
      {"SOF length wrong",
       [] {
         auto b = Baseline();
         // Three components need a frame length of 8 + 3 x 3 = 17, so 20 disagrees with the
         // contents.
         Put16Be(b, Find(b, 0xC0) + 2, 20);
         return b;
       }},
      {"segment length beyond the file",
       [] {
         auto b = Baseline();
         Put16Be(b, Find(b, 0xDB) + 2, 0xFFFF);
         return b;
       }},
      {"segment length 1",
       [] {
         auto b = Baseline();
         // A length counts its own two bytes, so any value below 2 cannot describe a segment.
         Put16Be(b, Find(b, 0xE0) + 2, 1);
         return b;
       }},
      {"missing SOS",
       [] {
         auto b = Baseline();
         b.resize(Find(b, 0xDA));
         b.insert(b.end(), {0xFF, 0xD9});
         return b;
       }},
      {"SOS before SOF",
       [] {
         auto b = Baseline();
         const size_t sof = Find(b, 0xC0);
         b[sof + 1] = 0xFE;  // the frame becomes a comment
         return b;
       }},
      {"SOS with an unknown component",
       [] {
         auto b = Baseline();
         b[Find(b, 0xDA) + 5] = 9;
         return b;
       }},
      {"SOS naming a component twice",
       [] {
         auto b = Baseline();
         b[Find(b, 0xDA) + 7] = b[Find(b, 0xDA) + 5];
         return b;
       }},
      {"SOS using an undefined Huffman table",
       [] {
         auto b = Baseline();
         b[Find(b, 0xDA) + 6] = 0x33;
         return b;
       }},
      {"SOS Huffman table id 4",
       [] {
         auto b = Baseline();
         b[Find(b, 0xDA) + 6] = 0x44;
         return b;
       }},
      {"SOS with 4 components",
       [] {
         auto b = Baseline();
         b[Find(b, 0xDA) + 4] = 4;
         return b;
       }},
      {"baseline scan with spectral end 62",
       [] {
         auto b = Baseline();
         // Skips the length, the component count byte and three 2-byte component entries, then the
         // spectral start, reaching the spectral end.
         b[Find(b, 0xDA) + 2 + 2 + 1 + 6 + 1] = 62;
         return b;
       }},
      {"progressive spectral end 64",
       [] {
         auto b = Progressive();
         const size_t sos = Find(b, 0xDA, 1);  // the first AC scan: one component
         // The second scan here names one component, so its spectral start sits at +7 and its end
         // at +8.
         b[sos + 2 + 2 + 1 + 2 + 1] = 64;
         return b;
       }},
      {"progressive AC scan before any DC",
       [] {
         auto b = Progressive();
         // Turn the first (DC) scan into a comment: the AC scans then refine nothing.
         b[Find(b, 0xDA, 0) + 1] = 0xFE;
         return b;
       }},
      {"progressive approximation Ah without Al + 1",
       [] {
         auto b = Progressive();
         const size_t sos = Find(b, 0xDA, 1);
         // 0x30 sets Ah = 3 and Al = 0 in the successive approximation byte at +9.
         b[sos + 2 + 2 + 1 + 2 + 2] = 0x30;
         return b;
       }},
      {"truncated scan",
       [] {
         auto b = Baseline();
         b.resize(Find(b, 0xDA) + 40);
         return b;
       }},
      {"scan cut short by EOI",
       [] {
         auto b = Baseline();
         b.resize(Find(b, 0xDA) + 30);
         b.insert(b.end(), {0xFF, 0xD9});
         return b;
       }},
      {"progressive stream cut after the first scans",
       [] {
         auto b = Progressive();
         // Cut 20 bytes into the fourth scan, so the earlier scans are complete and the image is
         // not.
         b.resize(Find(b, 0xDA, 3) + 20);
         return b;
       }},
      {"no EOI",
       [] {
         auto b = Baseline();
         b.resize(b.size() - 2);
         return b;
       }},
      {"restart marker out of sequence",
       [] {
         auto b = Restarts();
         // The marker after 0xD0 now reads 0xD2, skipping 0xD1.
         b[Find(b, 0xD1) + 1] = 0xD2;
         return b;
       }},
      {"restart marker missing",
       [] {
         auto b = Restarts();
         const size_t rst = Find(b, 0xD0);
         b.erase(b.begin() + rst, b.begin() + rst + 2);
         return b;
       }},
      {"DRI length wrong",
       [] {
         auto b = Restarts();
         // DRI's length is always 4, for the length itself and the 2-byte interval.
         Put16Be(b, Find(b, 0xDD) + 2, 5);
         return b;
       }},
      {"DNL marker",
       [] {
         auto b = Baseline();
         b[Find(b, 0xE0) + 1] = 0xDC;
         return b;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = c.make();
    // Each mutated file must still be at least as long as the start marker, so any rejection comes
    // from the damage and not from an empty input.
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(Decode(data).status, EFI_UNSUPPORTED);
  }
}

TEST_F(ImageDecode, JpegSkipsApplicationSegmentsAndFillBytes) {
  Bytes b = Baseline();
  Bytes expected;
  int w, h;
  ASSERT_TRUE(ReferenceDecode(b, &expected, &w, &h));
  // An APP1 and a COM before the frame, and fill bytes before the SOS marker.
  const Bytes extra = {0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f', 0xFF, 0xFE, 0x00, 0x04, 'h', 'i'};
  b.insert(b.begin() + Find(b, 0xC0), extra.begin(), extra.end());
  // Found after the first insertion so the offset accounts for the added 14 bytes. Markers steps
  // over 0xFF 0xFF pairs, so the scan header is still found.
  b.insert(b.begin() + Find(b, 0xDA), {0xFF, 0xFF});
  const Decoded d = Decode(b);
  ASSERT_EQ(d.status, EFI_SUCCESS);
  EXPECT_LE(MaxDifference(d.bgrx, expected), kJpegTolerance);
}

// Repeats a progressive image's DC refinement scan (one bit per block, so
// any number of copies decodes) to give the image `scans` scans.
Bytes WithScans(size_t scans) {
  // Offsets 6 and 7 pick the seventh and eighth scan headers; the bytes between them are one whole
  // scan.
  Bytes b = Progressive();
  const size_t begin = Find(b, 0xDA, 6), end = Find(b, 0xDA, 7);
  // +4 is the scan's component count. A scan covering all three components can be repeated without
  // breaking the per-component scan order.
  EXPECT_EQ(b[begin + 4], 3) << "the DC refinement scan covers all components";
  const Bytes scan(b.begin() + begin, b.begin() + end);
  // Each pass inserts one more copy just before the eighth scan, so the file gains scans - 10
  // copies.
  for (size_t i = 10; i < scans; ++i) b.insert(b.begin() + end, scan.begin(), scan.end());
  return b;
}

TEST_F(ImageDecode, JpegScanCountIsBounded) {
  // 64 scans are accepted and 65 are refused, so the limit is 64.
  EXPECT_EQ(Decode(WithScans(64)).status, EFI_SUCCESS);
  EXPECT_EQ(Decode(WithScans(65)).status, EFI_UNSUPPORTED);
}

TEST_F(ImageDecode, AdobeRgbJpegIsNotColourConverted) {
  // libjpeg writes an RGB image with an Adobe segment saying "no transform".
  const Bytes ycc = CompressJpeg(Synthetic(16, 8, 3), {});
  Bytes expected;
  int w, h;
  ASSERT_TRUE(ReferenceDecode(ycc, &expected, &w, &h));
  // The same data marked as RGB: the decoder must hand the planes out as
  // they are (R = Y plane, G = Cb plane, B = Cr plane). A JFIF segment would
  // still mean YCbCr, so it becomes an APP1 segment.
  Bytes rgb = ycc;
  // APP0 becomes APP1, which leaves the Adobe segment as the only colour space marker.
  rgb[Find(rgb, 0xE0) + 1] = 0xE1;
  const Bytes adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0, 0, 0, 0, 0};
  // Inserted right after the start marker, ahead of every other segment.
  rgb.insert(rgb.begin() + 2, adobe.begin(), adobe.end());
  const Decoded plain = Decode(rgb);
  ASSERT_EQ(plain.status, EFI_SUCCESS);
  Bytes planes;
  ASSERT_TRUE(ReferenceDecode(rgb, &planes, &w, &h));
  // libjpeg, reading the same file as RGB, gives the reference for the decoder's output.
  EXPECT_LE(MaxDifference(plain.bgrx, planes), kJpegTolerance);
  // The raw planes must be far from the YCbCr-converted pixels, otherwise the match above would
  // not show that conversion was skipped.
  EXPECT_GT(MaxDifference(plain.bgrx, expected), 20) << "the planes were colour converted";
}

TEST_F(ImageDecode, SignatureChoosesTheDecoder) {
  // A 'B' followed by anything but 'M', a PNG signature, one byte and no bytes are all refused as
  // unsupported rather than as bad parameters.
  EXPECT_EQ(Decode(Bytes{'B', 'X', 0, 0}).status, EFI_UNSUPPORTED);
  EXPECT_EQ(Decode(Bytes{0x89, 'P', 'N', 'G'}).status, EFI_UNSUPPORTED);
  EXPECT_EQ(Decode(Bytes{'B'}).status, EFI_UNSUPPORTED);
  EXPECT_EQ(Decode(Bytes{}).status, EFI_UNSUPPORTED);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* pixels = nullptr;
  UINTN w, h;
  const Bytes bmp = ValidBmp(24);
  // Null output pointers are refused with EFI_INVALID_PARAMETER even when the image itself is
  // valid.
  EXPECT_EQ(DecodeImage(bmp.data(), bmp.size(), nullptr, &w, &h), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DecodeImage(bmp.data(), bmp.size(), &pixels, nullptr, &h), EFI_INVALID_PARAMETER);
}

// Runs a bitmap, a progressive JPEG and a baseline JPEG, since each decoding path allocates
// differently.
TEST_F(ImageDecode, OutOfPoolMemoryLeavesNothingAllocated) {
  const Bytes images[] = {ValidBmp(8), Progressive(), Baseline()};
  for (const auto& image : images) {
    // Count the decoder's allocations, then fail each one in turn.
    const uint64_t before = platform.Pool().AllocationCount();
    ASSERT_EQ(Decode(image).status, EFI_SUCCESS);
    // A successful decode of the same image gives the number of pool allocations, so each
    // allocation can be failed in turn below.
    const uint64_t allocations = platform.Pool().AllocationCount() - before;
    ASSERT_GT(allocations, 0u);
    for (uint64_t n = 1; n <= allocations; ++n) {
      SCOPED_TRACE("failing allocation " + std::to_string(n));
      platform.Pool().FailAllocation(n);
      // Decode's checks also require a null pointer, zero sizes and no live allocations after
      // every failure.
      EXPECT_EQ(Decode(image).status, EFI_OUT_OF_RESOURCES);
      // Turns off the injected failure before the next round, so each round fails exactly one
      // allocation.
      platform.Pool().FailAllocation(0, 0);
    }
  }
}

}  // namespace
