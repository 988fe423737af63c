// EFI_HII_IMAGE_PROTOCOL of the host platform: images of the image packages
// in the database (1-, 4-, 8- and 24-bit blocks with their palettes; JPEG and
// PNG blocks are kept but not decoded), new and replaced images (written as
// 24-bit blocks), and drawing into bitmaps or onto the screen.
//
// Image packages come from other drivers: every block length, palette and
// pixel run is checked against the package before it is read.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/host/hii/HiiState.h"

namespace hosthii {
namespace {

// Caps width times height of any stored or supplied image at 16 Mi pixels (16 << 20 = 16,777,216),
// which bounds the block-length arithmetic and every bitmap allocation.
constexpr size_t kMaxPixels = 16u << 20;  // larger images are refused

// Reads two bytes little-endian, the order image package fields are stored in; p must have two
// readable bytes.
UINT16 Read16(const UINT8* p) {
  return UINT16(p[0] | p[1] << 8);
}
// Reads four bytes little-endian: the bytes 0x10 0x00 0x00 0x00 give 16.
UINT32 Read32(const UINT8* p) {
  return UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16 | UINT32(p[3]) << 24;
}
// Appends v low byte first, so Read16 on the appended bytes gives v back.
void Put16(std::vector<UINT8>& out, UINT16 v) {
  out.push_back(UINT8(v));
  out.push_back(UINT8(v >> 8));
}
// Appends the low half, then the high half: the four little-endian bytes Read32 reads back.
void Put32(std::vector<UINT8>& out, UINT32 v) {
  Put16(out, UINT16(v));
  Put16(out, UINT16(v >> 16));
}

// One block of an image package, as it is stored.
struct Block {
  // Runs from the block's type byte through its last pixel or payload byte, so re-encoding a
  // package only concatenates blocks.
  std::vector<UINT8> bytes;
  UINT8 Type() const { return bytes[0]; }
};

// The blocks of an image package (END excluded) and its palette bytes
// (the palette information as stored, or empty).
struct ImagePackage {
  // Blocks keep their stored order, because a block's image id is the count of ids accounted for
  // by the blocks before it, plus one.
  std::vector<Block> blocks;
  // Kept verbatim from the palette count to the end of the last palette, so EncodeImagePackage
  // appends it unchanged.
  std::vector<UINT8> palettes;
};

// Length of the block at b (size bytes left), or 0 when it is malformed.
size_t BlockLength(const UINT8* b, size_t size) {
  // Length of a pixel block whose width and height are the last four header bytes; rows are padded
  // to whole bytes. A 4-bit image 5 wide and 3 high has rows of (5*4+7)/8 = 3 bytes, so 6 + 3*3 =
  // 15 bytes.
  auto pixels = [&](size_t headerLength, unsigned bitsPerPixel) -> size_t {
    if (size < headerLength) return 0;
    size_t w = Read16(b + headerLength - 4), h = Read16(b + headerLength - 2);
    // Width and height are 16-bit, so w * h fits in size_t; bounding it also bounds row * h below.
    if (w * h > kMaxPixels) return 0;
    size_t row = (w * bitsPerPixel + 7) / 8;
    size_t total = headerLength + row * h;
    return total <= size ? total : 0;
  };
  switch (b[0]) {
    case EFI_HII_IIBT_IMAGE_1BIT:
    case EFI_HII_IIBT_IMAGE_1BIT_TRANS:
      return pixels(6, 1);  // type, palette index, width, height
    case EFI_HII_IIBT_IMAGE_4BIT:
    case EFI_HII_IIBT_IMAGE_4BIT_TRANS:
      return pixels(6, 4);
    case EFI_HII_IIBT_IMAGE_8BIT:
    case EFI_HII_IIBT_IMAGE_8BIT_TRANS:
      return pixels(6, 8);
    case EFI_HII_IIBT_IMAGE_24BIT:
    case EFI_HII_IIBT_IMAGE_24BIT_TRANS:
      return pixels(5, 24);  // type, width, height
    case EFI_HII_IIBT_IMAGE_JPEG:
    case EFI_HII_IIBT_IMAGE_PNG: {
      // Type byte, a 32-bit data size, then that many bytes: a size field of 100 gives a 105-byte
      // block.
      if (size < 5) return 0;
      size_t length = 5 + size_t(Read32(b + 1));
      return length <= size ? length : 0;
    }
    // Duplicate: type and a 16-bit image id; SKIP2: type and a 16-bit count. Both take three
    // bytes.
    case EFI_HII_IIBT_DUPLICATE:
    case EFI_HII_IIBT_SKIP2:
      return size >= 3 ? 3 : 0;
    case EFI_HII_IIBT_SKIP1:
      return size >= 2 ? 2 : 0;
    // Extension blocks carry their own total length after the type and an extension type byte. A
    // length shorter than that header is refused, so parsing always moves forward.
    case EFI_HII_IIBT_EXT1:
      return size >= 3 && b[2] >= 3 && b[2] <= size ? b[2] : 0;
    case EFI_HII_IIBT_EXT2:
      return size >= 4 && Read16(b + 2) >= 4 && Read16(b + 2) <= size ? Read16(b + 2) : 0;
    case EFI_HII_IIBT_EXT4:
      return size >= 6 && Read32(b + 2) >= 6 && Read32(b + 2) <= size ? Read32(b + 2) : 0;
    // An unknown block type makes the whole package malformed, since its length cannot be known.
    default:
      return 0;
  }
}

// Image ids a block accounts for.
size_t IdsOf(const Block& block) {
  // Skip blocks account for their count of ids without images, extension blocks for none, and
  // image and duplicate blocks for one each. IMAGE, SKIP1 of 3, IMAGE gives id 1, skipped ids 2 to
  // 4, then id 5.
  switch (block.Type()) {
    case EFI_HII_IIBT_SKIP1:
      return block.bytes[1];
    case EFI_HII_IIBT_SKIP2:
      return Read16(block.bytes.data() + 1);
    case EFI_HII_IIBT_EXT1:
    case EFI_HII_IIBT_EXT2:
    case EFI_HII_IIBT_EXT4:
      return 0;
    default:
      return 1;
  }
}

// Splits a whole image package (header included) into blocks and palette bytes. Returns nothing
// when an offset, block or palette runs past the package; an offset of 0 means that part is
// absent.
std::optional<ImagePackage> ParseImagePackage(const std::vector<UINT8>& bytes) {
  if (bytes.size() < sizeof(EFI_HII_IMAGE_PACKAGE_HDR)) return std::nullopt;
  // The image information offset and the palette information offset follow the 4-byte generic
  // package header.
  size_t info = Read32(bytes.data() + 4), palette = Read32(bytes.data() + 8);
  ImagePackage out;
  if (info != 0) {
    if (info < sizeof(EFI_HII_IMAGE_PACKAGE_HDR) || info >= bytes.size()) return std::nullopt;
    size_t pos = info;
    while (true) {
      // Running out of bytes before END makes the package malformed. END itself is not kept;
      // EncodeImagePackage writes it back.
      if (pos >= bytes.size()) return std::nullopt;  // no END block
      if (bytes[pos] == EFI_HII_IIBT_END) break;
      size_t len = BlockLength(bytes.data() + pos, bytes.size() - pos);
      // 0 is BlockLength's mark for a malformed block; refusing it also guarantees pos advances.
      if (len == 0) return std::nullopt;
      out.blocks.push_back(Block{std::vector<UINT8>(bytes.begin() + pos, bytes.begin() + pos + len)});
      pos += len;
    }
  }
  if (palette != 0) {
    if (palette < sizeof(EFI_HII_IMAGE_PACKAGE_HDR) || bytes.size() - palette < 2 || palette > bytes.size())
      return std::nullopt;
    // Palette information: a count, then per palette its size in bytes and
    // that many bytes of blue, green, red triples.
    size_t pos = palette + 2;
    // Each step checks the bytes left before reading a size or skipping the colours, so a count
    // larger than the palettes present fails.
    for (UINT16 i = 0, n = Read16(bytes.data() + palette); i < n; ++i) {
      if (bytes.size() - pos < 2) return std::nullopt;
      size_t size = Read16(bytes.data() + pos);
      if (bytes.size() - pos - 2 < size) return std::nullopt;
      pos += 2 + size;
    }
    // Only the palette information up to the end of the last palette is kept.
    out.palettes.assign(bytes.begin() + palette, bytes.begin() + pos);
  }
  return out;
}

// Lays the package out as header, blocks, END, palettes. The image information offset is therefore
// always the header size, and the palette offset is 0 when there are no palettes.
std::vector<UINT8> EncodeImagePackage(const ImagePackage& p) {
  std::vector<UINT8> out(sizeof(EFI_HII_IMAGE_PACKAGE_HDR));
  for (const Block& b : p.blocks) out.insert(out.end(), b.bytes.begin(), b.bytes.end());
  out.push_back(EFI_HII_IIBT_END);
  // Palettes start right after the END byte; 0 marks none, as ParseImagePackage reads it.
  size_t palette = p.palettes.empty() ? 0 : out.size();
  out.insert(out.end(), p.palettes.begin(), p.palettes.end());
  EFI_HII_PACKAGE_HEADER header{};
  header.SetLength(UINT32(out.size()));
  header.Type = EFI_HII_PACKAGE_IMAGES;
  // Writes the generic header (length and type) over the first bytes; the two offsets after it are
  // written next.
  std::memcpy(out.data(), &header, sizeof header);
  std::vector<UINT8> offsets;
  Put32(offsets, UINT32(sizeof(EFI_HII_IMAGE_PACKAGE_HDR)));
  Put32(offsets, UINT32(palette));
  // The offsets occupy bytes 4 to 11, written little-endian as Read32 reads them.
  std::memcpy(out.data() + 4, offsets.data(), offsets.size());
  return out;
}

// The colours of palette `index` (1 = the first), or nothing.
std::optional<std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>> Palette(const std::vector<UINT8>& palettes, UINT8 index) {
  // Relies on palettes coming from ParseImagePackage, which checked every palette size against the
  // package. Index 0 and indexes above the count give nothing.
  if (palettes.size() < 2 || index == 0) return std::nullopt;
  size_t pos = 2;
  for (UINT16 i = 1, n = Read16(palettes.data()); i <= n; ++i) {
    size_t size = Read16(palettes.data() + pos);
    if (i == index) {
      std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> colours;
      // Triples are blue, green, red; one or two trailing bytes that do not form a triple are
      // ignored. Reserved is 0 in every decoded colour.
      for (size_t k = 0; k + 3 <= size; k += 3) {
        const UINT8* c = palettes.data() + pos + 2 + k;
        colours.push_back({c[0], c[1], c[2], 0});
      }
      return colours;
    }
    pos += 2 + size;
  }
  return std::nullopt;
}

// The block that holds image id (following duplicates), or null; *skipped is
// set when the id lies in a skipped range.
const Block* FindBlock(const ImagePackage& p, EFI_IMAGE_ID id, int depth = 0) {
  // Image ids start at 1; next is the first id the current block accounts for.
  size_t next = 1;
  for (const Block& b : p.blocks) {
    size_t ids = IdsOf(b);
    if (ids == 0) continue;
    if (id >= next && id < next + ids) {
      // An id inside a skip range has no image.
      if (b.Type() == EFI_HII_IIBT_SKIP1 || b.Type() == EFI_HII_IIBT_SKIP2) return nullptr;
      if (b.Type() == EFI_HII_IIBT_DUPLICATE) {
        EFI_IMAGE_ID original = Read16(b.bytes.data() + 1);
        // A duplicate is followed only to a lower id and at most eight levels deep. A duplicate
        // that names itself, or a chain of duplicates that loops, therefore cannot recurse without
        // end.
        return depth < 8 && original < id ? FindBlock(p, original, depth + 1) : nullptr;
      }
      return &b;
    }
    next += ids;
  }
  return nullptr;
}

// Decodes an image block into pixels; EFI_UNSUPPORTED for JPEG and PNG.
EFI_STATUS DecodeBlock(const Block& b, const std::vector<UINT8>& palettes, EFI_IMAGE_INPUT& info,
                       std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>& pixels) {
  // BlockLength measured this block, so every pixel offset below stays inside bytes.
  const UINT8* d = b.bytes.data();
  UINT8 type = b.Type();
  if (type == EFI_HII_IIBT_IMAGE_JPEG || type == EFI_HII_IIBT_IMAGE_PNG) return EFI_UNSUPPORTED;
  bool trans = type == EFI_HII_IIBT_IMAGE_1BIT_TRANS || type == EFI_HII_IIBT_IMAGE_4BIT_TRANS ||
               type == EFI_HII_IIBT_IMAGE_8BIT_TRANS || type == EFI_HII_IIBT_IMAGE_24BIT_TRANS;
  info.Flags = trans ? EFI_IMAGE_TRANSPARENT : 0;
  if (type == EFI_HII_IIBT_IMAGE_24BIT || type == EFI_HII_IIBT_IMAGE_24BIT_TRANS) {
    info.Width = Read16(d + 1);
    info.Height = Read16(d + 3);
    pixels.resize(size_t(info.Width) * info.Height);
    // 24-bit pixels are stored as blue, green, red from byte 5 on, row after row without padding.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = {d[5 + 3 * i], d[6 + 3 * i], d[7 + 3 * i], 0};
    return EFI_SUCCESS;
  }
  // Relies on the 1-bit, 4-bit and 8-bit type codes ascending in that order; 24-bit, JPEG and PNG
  // have already returned.
  unsigned bits = type <= EFI_HII_IIBT_IMAGE_1BIT_TRANS ? 1 : type <= EFI_HII_IIBT_IMAGE_4BIT_TRANS ? 4 : 8;
  // d[1] is the block's palette index, counted from 1.
  std::optional<std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>> colours = Palette(palettes, d[1]);
  if (!colours) return EFI_NOT_FOUND;  // a palette that does not exist
  info.Width = Read16(d + 2);
  info.Height = Read16(d + 4);
  size_t row = (size_t(info.Width) * bits + 7) / 8;
  pixels.resize(size_t(info.Width) * info.Height);
  for (size_t y = 0; y < info.Height; ++y) {
    for (size_t x = 0; x < info.Width; ++x) {
      size_t bit = x * bits;
      // Pixels are packed most significant bits first, and each row starts on a byte boundary. At
      // 4 bits, x = 3 is bit 12: row byte 1, shifted right by 8 - 4 - 4 = 0 and masked with 0xF,
      // which gives its low nibble.
      UINT8 byte = d[6 + y * row + bit / 8];
      size_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      // An index past the palette's colours decodes as an all-zero pixel rather than failing.
      pixels[y * info.Width + x] = index < colours->size() ? (*colours)[index] : EFI_GRAPHICS_OUTPUT_BLT_PIXEL{};
    }
  }
  return EFI_SUCCESS;
}

// Builds a 24-bit block from the caller's bitmap, keeping transparency in the block type. Bitmap
// must hold Width * Height pixels; their Reserved bytes are not stored.
Block Encode24(const EFI_IMAGE_INPUT& image) {
  Block b;
  b.bytes.push_back(image.Flags & EFI_IMAGE_TRANSPARENT ? EFI_HII_IIBT_IMAGE_24BIT_TRANS : EFI_HII_IIBT_IMAGE_24BIT);
  Put16(b.bytes, image.Width);
  Put16(b.bytes, image.Height);
  for (size_t i = 0; i < size_t(image.Width) * image.Height; ++i) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = image.Bitmap[i];
    b.bytes.insert(b.bytes.end(), {p.Blue, p.Green, p.Red});
  }
  return b;
}

// Width and Height are 16-bit, so their product fits, and bounding it bounds every allocation made
// for a caller's image.
bool ValidInput(const EFI_IMAGE_INPUT* image) {
  return image && image->Bitmap && size_t(image->Width) * image->Height <= kMaxPixels;
}

// Each entry point recovers the HiiState from the protocol table and refuses a null This.
EFI_STATUS EFIAPI ImgNewImage(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE list, EFI_IMAGE_ID* id,
                              const EFI_IMAGE_INPUT* image) {
  HiiState* s = HiiState::From(This);
  return s ? s->NewImage(list, id, image) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ImgGetImage(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE list, EFI_IMAGE_ID id,
                              EFI_IMAGE_INPUT* image) {
  HiiState* s = HiiState::From(This);
  return s ? s->GetImage(list, id, image) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ImgSetImage(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE list, EFI_IMAGE_ID id,
                              const EFI_IMAGE_INPUT* image) {
  HiiState* s = HiiState::From(This);
  return s ? s->SetImage(list, id, image) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ImgDrawImage(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_DRAW_FLAGS flags,
                               const EFI_IMAGE_INPUT* image, EFI_IMAGE_OUTPUT** blt, UINTN x, UINTN y) {
  HiiState* s = HiiState::From(This);
  return s ? s->DrawImage(flags, image, blt, x, y) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ImgDrawImageId(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_DRAW_FLAGS flags, EFI_HII_HANDLE list,
                                 EFI_IMAGE_ID id, EFI_IMAGE_OUTPUT** blt, UINTN x, UINTN y) {
  HiiState* s = HiiState::From(This);
  return s ? s->DrawImageId(flags, list, id, blt, x, y) : EFI_INVALID_PARAMETER;
}

}  // namespace

// The entries follow the member order of EFI_HII_IMAGE_PROTOCOL.
EFI_HII_IMAGE_PROTOCOL MakeImageProtocol() {
  return EFI_HII_IMAGE_PROTOCOL{ImgNewImage, ImgGetImage, ImgSetImage, ImgDrawImage, ImgDrawImageId};
}

EFI_STATUS ValidateImagePackage(const std::vector<UINT8>& bytes) {
  return ParseImagePackage(bytes) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Appends the image to the list's first image package, or adds an image package. Existing blocks,
// ids and palettes keep their bytes.
EFI_STATUS HiiState::NewImage(EFI_HII_HANDLE handle, EFI_IMAGE_ID* id, const EFI_IMAGE_INPUT* image) {
  if (!id || !ValidInput(image)) return EFI_INVALID_PARAMETER;
  auto list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  auto it = std::find_if(list->packages.begin(), list->packages.end(),
                         [](const Package& p) { return p.Type() == EFI_HII_PACKAGE_IMAGES; });
  ImagePackage parsed;
  if (it != list->packages.end()) {
    std::optional<ImagePackage> existing = ParseImagePackage(it->bytes);
    if (!existing) return EFI_INVALID_PARAMETER;
    parsed = std::move(*existing);
  }
  // Counts the ids already used, skipped ones included, so the new image gets the next id. IMAGE,
  // SKIP1 of 3, IMAGE counts 5, so the new id is 6.
  size_t count = 0;
  for (const Block& b : parsed.blocks) count += IdsOf(b);
  // Image ids are 16-bit and 0 is not an id, so 0xFFFF is the last id.
  if (count + 1 > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  parsed.blocks.push_back(Encode24(*image));
  std::vector<UINT8> bytes = EncodeImagePackage(parsed);
  // The package bytes are replaced only after this check, so on failure the list is unchanged.
  if (bytes.size() > EFI_HII_PACKAGE_MAX_LENGTH) return EFI_OUT_OF_RESOURCES;
  if (it != list->packages.end()) {
    it->bytes = std::move(bytes);
  } else {
    list->packages.push_back(Package{std::move(bytes), nullptr});
  }
  *id = EFI_IMAGE_ID(count + 1);
  return EFI_SUCCESS;
}

EFI_STATUS HiiState::GetImage(EFI_HII_HANDLE handle, EFI_IMAGE_ID id, EFI_IMAGE_INPUT* image) {
  // The loop returns at the list's first image package, whether or not the id is found there.
  if (!image || id == 0) return EFI_INVALID_PARAMETER;
  auto list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  for (const Package& p : list->packages) {
    if (p.Type() != EFI_HII_PACKAGE_IMAGES) continue;
    std::optional<ImagePackage> parsed = ParseImagePackage(p.bytes);
    const Block* block = parsed ? FindBlock(*parsed, id) : nullptr;
    if (!block) return EFI_NOT_FOUND;
    EFI_IMAGE_INPUT info{};
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels;
    EFI_STATUS st = DecodeBlock(*block, parsed->palettes, info, pixels);
    if (EFI_ERROR(st)) return st;
    // At least one pixel is allocated, so a 0 by 0 image still gets a pool buffer for the caller
    // to free.
    auto* bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(
        Allocate(std::max<size_t>(pixels.size(), 1) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
    if (!bitmap) return EFI_OUT_OF_RESOURCES;
    if (!pixels.empty()) std::memcpy(bitmap, pixels.data(), pixels.size() * sizeof pixels[0]);
    info.Bitmap = bitmap;
    *image = info;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiState::SetImage(EFI_HII_HANDLE handle, EFI_IMAGE_ID id, const EFI_IMAGE_INPUT* image) {
  if (!ValidInput(image) || id == 0) return EFI_INVALID_PARAMETER;
  auto list = Find(handle);
  if (!list) return EFI_NOT_FOUND;
  for (Package& p : list->packages) {
    if (p.Type() != EFI_HII_PACKAGE_IMAGES) continue;
    std::optional<ImagePackage> parsed = ParseImagePackage(p.bytes);
    const Block* block = parsed ? FindBlock(*parsed, id) : nullptr;
    if (!block) return EFI_NOT_FOUND;
    // The id's own block (a duplicate refers to another) takes the new image.
    size_t next = 1;
    // Counts ids the way FindBlock does. For a duplicate id, the duplicate block itself is
    // replaced, so the image it referred to stays as it was.
    for (Block& b : parsed->blocks) {
      size_t ids = IdsOf(b);
      if (ids && id >= next && id < next + ids) {
        b = Encode24(*image);
        break;
      }
      next += ids;
    }
    std::vector<UINT8> bytes = EncodeImagePackage(*parsed);
    // The stored package is replaced only after this check, so on failure it is unchanged.
    if (bytes.size() > EFI_HII_PACKAGE_MAX_LENGTH) return EFI_OUT_OF_RESOURCES;
    p.bytes = std::move(bytes);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiState::DrawImage(EFI_HII_DRAW_FLAGS flags, const EFI_IMAGE_INPUT* image, EFI_IMAGE_OUTPUT** blt, UINTN x,
                               UINTN y) {
  if (!ValidInput(image) || !blt) return EFI_INVALID_PARAMETER;
  // Drawing to the screen needs an existing output whose Image.Screen is the graphics output
  // protocol.
  bool direct = flags & EFI_HII_DIRECT_TO_SCREEN;
  if (!*blt && direct) return EFI_INVALID_PARAMETER;
  EFI_HII_DRAW_FLAGS mode = flags & EFI_HII_DRAW_FLAG_TRANSPARENT;
  // FORCE_TRANS and FORCE_OPAQUE share the transparency field, and the two set together are not a
  // mode.
  if (mode == EFI_HII_DRAW_FLAG_TRANSPARENT) return EFI_INVALID_PARAMETER;
  // Transparent pixels (of an image that has them) are left undrawn; the
  // host marks them by a Reserved byte that is not 0.
  bool transparent = mode == EFI_HII_DRAW_FLAG_FORCE_TRANS ||
                     (mode == EFI_HII_DRAW_FLAG_DEFAULT && (image->Flags & EFI_IMAGE_TRANSPARENT));
  // With no output given, a new output of the image's size receives a plain copy of its pixels.
  if (!*blt) {
    // An image of the image's own size, drawn at its origin.
    auto* out = static_cast<EFI_IMAGE_OUTPUT*>(Allocate(sizeof(EFI_IMAGE_OUTPUT)));
    size_t pixels = std::max<size_t>(size_t(image->Width) * image->Height, 1);
    auto* bitmap =
        static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Allocate(pixels * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
    if (!out || !bitmap) {
      Free(out);
      Free(bitmap);
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(bitmap, image->Bitmap, size_t(image->Width) * image->Height * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
    out->Width = image->Width;
    out->Height = image->Height;
    out->Image.Bitmap = bitmap;
    *blt = out;
    return EFI_SUCCESS;
  }
  EFI_IMAGE_OUTPUT* target = *blt;
  UINTN width = 0, height = 0;
  if (direct) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = target->Image.Screen;
    // The screen size comes from the protocol's current mode.
    if (!gop || !gop->Mode || !gop->Mode->Info) return EFI_INVALID_PARAMETER;
    width = gop->Mode->Info->HorizontalResolution;
    height = gop->Mode->Info->VerticalResolution;
  } else {
    if (!target->Image.Bitmap) return EFI_INVALID_PARAMETER;
    width = target->Width;
    height = target->Height;
  }
  // The origin must lie inside the target: x = 800 on an 800-wide screen is refused.
  if (x >= width || y >= height) return EFI_INVALID_PARAMETER;
  // An image 100 wide drawn at x = 750 on an 800-wide target keeps w = 50. Without
  // EFI_HII_DRAW_FLAG_CLIP, any such clipping fails the call.
  UINTN w = std::min<UINTN>(image->Width, width - x), h = std::min<UINTN>(image->Height, height - y);
  if ((w < image->Width || h < image->Height) && !(flags & EFI_HII_DRAW_FLAG_CLIP)) return EFI_INVALID_PARAMETER;
  if (!direct) {
    for (UINTN r = 0; r < h; ++r) {
      for (UINTN c = 0; c < w; ++c) {
        const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = image->Bitmap[r * image->Width + c];
        if (transparent && p.Reserved) continue;
        // Bitmap targets are addressed in rows of the target's own Width.
        target->Image.Bitmap[(y + r) * width + x + c] = p;
      }
    }
    return EFI_SUCCESS;
  }
  // Builds a w by h buffer and writes it with one Blt. For transparent drawing the buffer is first
  // read from the screen, so skipped pixels keep what is already there.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> buffer(w * h);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = target->Image.Screen;
  if (transparent) {
    EFI_STATUS st = gop->Blt(gop, buffer.data(), EfiBltVideoToBltBuffer, x, y, 0, 0, w, h, 0);
    if (EFI_ERROR(st)) return st;
  }
  for (UINTN r = 0; r < h; ++r) {
    for (UINTN c = 0; c < w; ++c) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& p = image->Bitmap[r * image->Width + c];
      if (transparent && p.Reserved) continue;
      buffer[r * w + c] = p;
    }
  }
  // A Delta of 0 makes Blt treat the buffer as rows of w pixels.
  return gop->Blt(gop, buffer.data(), EfiBltBufferToVideo, 0, 0, x, y, w, h, 0);
}

EFI_STATUS HiiState::DrawImageId(EFI_HII_DRAW_FLAGS flags, EFI_HII_HANDLE handle, EFI_IMAGE_ID id,
                                 EFI_IMAGE_OUTPUT** blt, UINTN x, UINTN y) {
  // Checking blt first avoids decoding and allocating for a call that DrawImage would refuse.
  if (!blt) return EFI_INVALID_PARAMETER;
  EFI_IMAGE_INPUT image{};
  EFI_STATUS st = GetImage(handle, id, &image);
  if (EFI_ERROR(st)) return st;
  st = DrawImage(flags, &image, blt, x, y);
  // DrawImage only copies from the decoded bitmap, so the bitmap is freed whatever DrawImage
  // returned.
  Free(image.Bitmap);
  return st;
}

}  // namespace hosthii
