/*
 * Builds the image-decoder test inputs: a deterministic synthetic picture, JPEG files written and
 * read back through libjpeg, and Windows bitmaps laid out byte by byte. CompressJpeg and
 * ReferenceDecode share one error scheme. Fatal libjpeg errors jump back to a setjmp point in the
 * calling function, which destroys the codec object and reports failure, and warnings are
 * silenced. ReferenceDecode yields B, G, R, 0 pixels, the same layout WriteBmp takes for 24 and 32
 * bpp.
 */
#include "tests/unit/imagedecode/TestImages.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace testimages {

Picture Synthetic(int width, int height, int components, uint32_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.components = components;
  p.samples.resize(size_t(width) * height * components);
  // Multiplying by an odd constant is one-to-one mod 2^32, so each seed starts the generator from
  // a different state and the same seed always gives the same picture.
  uint32_t state = seed * 2654435761u + 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // One step per pixel in raster order, so the noise depends only on seed and position.
      state = state * 1664525u + 1013904223u;
      // The top four bits give 0..15, so noise is -8..7.
      const int noise = int((state >> 24) & 15) - 8;
      // Alternating tiles 5 wide and 3 tall get +60, adding sharp edges on top of the gradients.
      const int edge = ((x / 5 + y / 3) & 1) != 0 ? 60 : 0;
      // Red ramps 0..255 across the width, green down the height, and blue wraps diagonally. The >
      // 1 guard keeps a one-pixel-wide picture at 0 instead of dividing by zero.
      int values[3] = {
          (x * 255) / (width > 1 ? width - 1 : 1),
          (y * 255) / (height > 1 ? height - 1 : 1),
          ((x + y) * 97) & 255,
      };
      for (int c = 0; c < components; ++c) {
        // Sums wrap rather than clamp: 250 + 60 + 3 = 313 gives 57, while 0 + 0 - 8 gives -8 in
        // C++, which the next line turns into 248.
        int v = (values[c] + edge + noise) % 256;
        if (v < 0) v += 256;
        p.samples[(size_t(y) * width + x) * components + c] = uint8_t(v);
      }
    }
  }
  return p;
}

namespace {

// base must be the first member: OnError gets only the jpeg_error_mgr pointer held in info->err
// and casts it back to find the jump buffer.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process; longjmp makes the caller's setjmp
// return 1 instead.
void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void Quiet(j_common_ptr, int) {}

}  // namespace

std::vector<uint8_t> CompressJpeg(const Picture& picture, const JpegOptions& options) {
  jpeg_compress_struct info;
  ErrorManager errors;
  // The error manager is installed before jpeg_create_compress, so a failure during creation also
  // lands at the setjmp below.
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = Quiet;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> cmykRow;
  // Reached again through OnError for any libjpeg error past this point. The buffer libjpeg
  // allocated with malloc is freed, and an empty vector signals failure.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(picture.width);
  info.image_height = JDIMENSION(picture.height);
  if (options.cmyk) {
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
  } else {
    info.input_components = picture.components;
    info.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  }
  // The defaults follow in_color_space, so the colour space must be set first. The quality and
  // sampling lines after this override those defaults.
  jpeg_set_defaults(&info);
  // FALSE lets low qualities use quantizer values above 255, which baseline JPEG forbids.
  jpeg_set_quality(&info, options.quality, FALSE);
  // Only the first component changes; the others keep jpeg_set_defaults' 1x1. For example, lumaH =
  // 2, lumaV = 1 gives 4:2:2 for a YCbCr picture.
  info.comp_info[0].h_samp_factor = options.lumaH;
  info.comp_info[0].v_samp_factor = options.lumaV;
  info.dct_method = JDCT_ISLOW;
  info.optimize_coding = options.optimizeCoding ? TRUE : FALSE;
  info.restart_interval = options.restartInterval;
  if (options.progressive) jpeg_simple_progression(&info);
  jpeg_scan_info scans[4];
  // Overrides any progressive script set just above. Each scan holds one component with
  // coefficients 0..63 and no successive approximation, giving a sequential, non-interleaved file.
  if (options.separateScans) {
    for (int c = 0; c < info.num_components; ++c) {
      scans[c] = {};
      scans[c].comps_in_scan = 1;
      scans[c].component_index[0] = c;
      scans[c].Se = 63;
    }
    info.scan_info = scans;
    info.num_scans = info.num_components;
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const uint8_t* row = picture.samples.data() + size_t(info.next_scanline) * picture.width * picture.components;
    JSAMPROW rows[1];
    if (options.cmyk) {
      cmykRow.resize(size_t(picture.width) * 4);
      for (int x = 0; x < picture.width; ++x) {
        // C, M and Y copy the first three source samples. With one component, c % 1 is 0, so the
        // grey value is repeated into all three.
        for (int c = 0; c < 3; ++c) cmykRow[4 * x + c] = row[x * picture.components + c % picture.components];
        cmykRow[4 * x + 3] = 0x40;
      }
      rows[0] = cmykRow.data();
    } else {
      rows[0] = const_cast<JSAMPROW>(row);
    }
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

bool ReferenceDecode(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* bgrx, int* width, int* height) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = Quiet;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  const bool grey = info.num_components == 1;
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&info);
  *width = int(info.output_width);
  *height = int(info.output_height);
  const int components = int(info.output_components);
  std::vector<uint8_t> row(size_t(*width) * components);
  // Zero-filled, so the fourth byte of every pixel stays 0.
  bgrx->assign(size_t(*width) * *height * 4, 0);
  while (info.output_scanline < info.output_height) {
    const int y = int(info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (int x = 0; x < *width; ++x) {
      uint8_t* out = bgrx->data() + (size_t(y) * *width + x) * 4;
      if (grey) {
        out[0] = out[1] = out[2] = row[x];
      } else {
        // RGB becomes BGR: the pixel (10, 20, 30) is stored as 30, 20, 10, 0.
        out[0] = row[3 * x + 2];
        out[1] = row[3 * x + 1];
        out[2] = row[3 * x];
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

namespace {

// Little-endian, as BMP headers are: Put32 with 0x12345678 writes 78 56 34 12.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> WriteBmp(const BmpSpec& desc) {
  // Rows are padded to whole 32-bit words. Three pixels at 24 bpp take 72 bits, and (72 + 31) / 32
  // = 3 words = 12 bytes.
  const size_t rowBytes = ((size_t(desc.width) * desc.bitsPerPixel + 31) / 32) * 4;
  const size_t maskBytes = desc.bitfields ? 12 : 0;
  const size_t tableOffset = 54 + maskBytes;
  const size_t pixelOffset = tableOffset + desc.palette.size();
  // Zero-filled, so padding is zero and the 1 and 4 bpp cases can OR into fresh bytes.
  std::vector<uint8_t> out(pixelOffset + rowBytes * desc.height, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, uint32_t(out.size()));
  Put32(out, 10, uint32_t(pixelOffset));
  Put32(out, 14, 40);
  Put32(out, 18, uint32_t(desc.width));
  // A negative height marks a top-down bitmap.
  Put32(out, 22, uint32_t(desc.topDown ? -desc.height : desc.height));
  Put16(out, 26, 1);
  Put16(out, 28, uint32_t(desc.bitsPerPixel));
  Put32(out, 30, desc.bitfields ? 3 : 0);
  Put32(out, 34, uint32_t(rowBytes * desc.height));
  Put32(out, 46, desc.colourCountField);
  for (int i = 0; i < 3 && desc.bitfields; ++i) Put32(out, 54 + 4 * i, desc.masks[i]);
  if (!desc.palette.empty()) std::memcpy(out.data() + tableOffset, desc.palette.data(), desc.palette.size());
  for (int y = 0; y < desc.height; ++y) {
    const int fileRow = desc.topDown ? y : desc.height - 1 - y;
    uint8_t* row = out.data() + pixelOffset + size_t(fileRow) * rowBytes;
    for (int x = 0; x < desc.width; ++x) {
      const size_t i = size_t(y) * desc.width + x;
      switch (desc.bitsPerPixel) {
        case 1:
          // The leftmost pixel takes the top bit: x = 9 sets bit 6 of byte 1.
          row[x / 8] |= uint8_t((desc.indices[i] & 1) << (7 - x % 8));
          break;
        case 4:
          row[x / 2] |= uint8_t((desc.indices[i] & 15) << (x % 2 == 0 ? 4 : 0));
          break;
        case 8:
          row[x] = desc.indices[i];
          break;
        case 24:
          std::memcpy(row + 3 * x, desc.bgrx.data() + 4 * i, 3);
          break;
        case 32:
          if (desc.bitfields) {
            // Pack blue, green, red by the masks (8-bit channels assumed).
            uint32_t value = 0;
            const uint8_t* p = desc.bgrx.data() + 4 * i;
            // Reordered to match masks[] (red, green, blue), since bgrx stores blue first.
            const uint8_t channel[3] = {p[2], p[1], p[0]};
            for (int c = 0; c < 3; ++c) {
              const uint32_t mask = desc.masks[c];
              int shift = 0;
              while (((mask >> shift) & 1) == 0) ++shift;
              value |= (uint32_t(channel[c]) << shift) & mask;
            }
            Put32(out, size_t(row - out.data()) + 4 * x, value);
          } else {
            std::memcpy(row + 4 * x, desc.bgrx.data() + 4 * i, 3);
            row[4 * x + 3] = 0x77;  // the fourth byte is ignored
          }
          break;
      }
    }
  }
  return out;
}

}  // namespace testimages
