/*
 * Builds and lists UEFI firmware file system images: sections, FFS files and firmware volumes. The
 * section builders return header-plus-body byte vectors. MakeFile packs sections at 4-byte
 * offsets, and BuildFile adds the file header with its checksums, leaving the State byte in its
 * erase-polarity-1 form. MakeVolume checks each finished file with CheckFile and places the files
 * after the volume header, with pad files wherever an alignment needs a gap; it then writes the
 * header and block map and sets each State byte for the chosen polarity. ListVolume reads images
 * back through FirmwareVolumeReader, wrapping a lone file in a volume first, and every failure is
 * thrown as std::runtime_error through Fail.
 */
#include "tools/ffspack/FfsBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/fv/FirmwareVolumeReader.h"

namespace ffspack {
namespace {

// Every error in this file is a std::runtime_error, and ListVolume relies on that to catch
// CheckFile's message.
[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error(message);
}

// The Put and Get helpers move little-endian values byte by byte, so the output does not depend on
// the host's byte order or alignment.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, uint16_t(v));
  Put16(p + 2, uint16_t(v >> 16));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}
// Writes the on-disk GUID layout: the three integer fields little-endian, then Data4's eight bytes
// unchanged.
void PutGuid(uint8_t* p, const EFI_GUID& g) {
  Put32(p, g.Data1);
  Put16(p + 4, g.Data2);
  Put16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}
uint32_t Get24(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Rounds v up to a multiple of a, which must be non-zero: AlignUp(13, 8) is 16 and AlignUp(16, 8)
// stays 16.
uint64_t AlignUp(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}

struct NamedValue {
  const char* name;
  uint8_t value;
};

// Lookup compares a lowered name against these entries, so they must stay lower case; NameOf
// returns the first entry whose value matches.
constexpr NamedValue kSectionTypes[] = {
    {"compression", EFI_SECTION_COMPRESSION},
    {"guid-defined", EFI_SECTION_GUID_DEFINED},
    {"disposable", EFI_SECTION_DISPOSABLE},
    {"pe32", EFI_SECTION_PE32},
    {"pic", EFI_SECTION_PIC},
    {"te", EFI_SECTION_TE},
    {"dxe-depex", EFI_SECTION_DXE_DEPEX},
    {"version", EFI_SECTION_VERSION},
    {"ui", EFI_SECTION_USER_INTERFACE},
    {"compat16", EFI_SECTION_COMPATIBILITY16},
    {"fv-image", EFI_SECTION_FIRMWARE_VOLUME_IMAGE},
    {"freeform", EFI_SECTION_FREEFORM_SUBTYPE_GUID},
    {"raw", EFI_SECTION_RAW},
    {"pei-depex", EFI_SECTION_PEI_DEPEX},
    {"mm-depex", 0x1c},
};

constexpr NamedValue kFileTypes[] = {
    {"raw", EFI_FV_FILETYPE_RAW},
    {"freeform", EFI_FV_FILETYPE_FREEFORM},
    {"sec-core", EFI_FV_FILETYPE_SECURITY_CORE},
    {"pei-core", EFI_FV_FILETYPE_PEI_CORE},
    {"dxe-core", EFI_FV_FILETYPE_DXE_CORE},
    {"peim", EFI_FV_FILETYPE_PEIM},
    {"driver", EFI_FV_FILETYPE_DRIVER},
    {"combined-peim-driver", EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER},
    {"application", EFI_FV_FILETYPE_APPLICATION},
    {"smm", EFI_FV_FILETYPE_SMM},
    {"fv-image", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
    {"combined-smm-dxe", EFI_FV_FILETYPE_COMBINED_SMM_DXE},
    {"smm-core", EFI_FV_FILETYPE_SMM_CORE},
    {"mm-standalone", EFI_FV_FILETYPE_MM_STANDALONE},
    {"mm-core-standalone", EFI_FV_FILETYPE_MM_CORE_STANDALONE},
    {"pad", EFI_FV_FILETYPE_FFS_PAD},
};

template <size_t N>
std::optional<uint8_t> Lookup(const NamedValue (&table)[N], std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& e : table)
    if (lower == e.name) return e.value;
  // A number is accepted too (0x10, 16).
  if (!name.empty()) {
    std::string s(name);
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (end && *end == 0 && v <= 0xff && std::isdigit(static_cast<unsigned char>(s[0]))) return uint8_t(v);
  }
  return std::nullopt;
}

template <size_t N>
std::string NameOf(const NamedValue (&table)[N], uint8_t value) {
  for (const auto& e : table)
    if (e.value == value) return e.name;
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", value);
  return buf;
}

// FFS_ATTRIB_DATA_ALIGNMENT (and FFS_ATTRIB_DATA_ALIGNMENT_2) for an alignment in bytes.
uint8_t AlignmentAttributes(uint32_t alignment) {
  // The result is an index shifted left by 3: the index into kSmall, or n for 128K << n with
  // FFS_ATTRIB_DATA_ALIGNMENT_2 also set. So 4096 gives 5 << 3 = 0x28, and 256K gives 1 << 3 plus
  // the _2 flag. Any other value, 0 included, falls through to Fail.
  static constexpr uint32_t kSmall[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  if (alignment <= 8 && alignment && !(alignment & (alignment - 1))) return 0;  // files are 8-byte aligned anyway
  for (uint8_t i = 0; i < 8; ++i) {
    if (kSmall[i] == alignment) return uint8_t(i << 3);
    if ((uint32_t(128 * 1024) << i) == alignment) return uint8_t(i << 3 | FFS_ATTRIB_DATA_ALIGNMENT_2);
  }
  Fail("unsupported file alignment " + std::to_string(alignment) +
       " (1, 8, 16, 128, 512, 1K, 4K, 32K, 64K, 128K ... 16M)");
}

uint32_t AlignmentBytes(uint8_t attributes) {
  static constexpr uint32_t kSmall[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  // Inverse of AlignmentAttributes for reading; attributes 0 decode to 1, not 8, which adds no
  // alignment beyond the 8-byte file start.
  uint32_t index = (attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  if (attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) return uint32_t(128 * 1024) << index;
  return kSmall[index];
}

// BuildFile stores the complement of this value, and MakeVolume later writes either it or its
// complement depending on the erase polarity. State is kept out of the header checksum so that
// rewrite leaves the checksum valid.
constexpr uint8_t kFinishedState = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

Bytes BuildFile(const FileOptions& options, const Bytes& data) {
  uint8_t attributes = AlignmentAttributes(options.alignment);
  if (options.fixed) attributes |= FFS_ATTRIB_FIXED;
  if (options.checksum) attributes |= FFS_ATTRIB_CHECKSUM;
  size_t headerSize = sizeof(EFI_FFS_FILE_HEADER);
  // A size that would not fit the 24-bit Size field switches to the larger header and LARGE_FILE;
  // the test counts the small header, so total sizes from 0xffffff up go large.
  if (data.size() + headerSize >= 0xffffff) {
    headerSize = sizeof(EFI_FFS_FILE_HEADER2);
    attributes |= FFS_ATTRIB_LARGE_FILE;
  }
  // Zero-filled, so State, both checksum bytes and, for large files, the 24-bit Size all start as
  // 0.
  Bytes file(headerSize + data.size());
  uint8_t* h = file.data();
  PutGuid(h, options.name);
  h[offsetof(EFI_FFS_FILE_HEADER, Type)] = options.type;
  h[offsetof(EFI_FFS_FILE_HEADER, Attributes)] = attributes;
  if (attributes & FFS_ATTRIB_LARGE_FILE)
    Put64(h + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize), file.size());  // Size stays 0
  else
    Put24(h + offsetof(EFI_FFS_FILE_HEADER, Size), uint32_t(file.size()));
  std::copy(data.begin(), data.end(), file.begin() + headerSize);
  // The header sums to zero with State and the file checksum counted as zero.
  h[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckHeader)] = uint8_t(-FvSum8(h, headerSize));
  // Written after the header checksum, which assumed this byte was zero; FFS_FIXED_CHECKSUM stands
  // in when the data is not checksummed.
  h[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckFile)] =
      options.checksum ? uint8_t(-FvSum8(data.data(), data.size())) : FFS_FIXED_CHECKSUM;
  // Written last for the same reason: State counts as zero in the header checksum.
  h[offsetof(EFI_FFS_FILE_HEADER, State)] = uint8_t(~kFinishedState);
  return file;
}

// What MakeVolume needs from CheckFile for layout: the header length and the Attributes byte.
struct ParsedFile {
  size_t headerSize;
  uint8_t attributes;
};

// Rejects a file that is too short for its header, whose Size (or ExtendedSize for large files)
// differs from its byte count, or whose header does not sum to zero once State and
// IntegrityCheckFile are subtracted back out. The data checksum is not checked. Messages are
// prefixed "file N: ", with N counted from 1.
ParsedFile CheckFile(const Bytes& file, size_t index) {
  std::string what = "file " + std::to_string(index + 1) + ": ";
  if (file.size() < sizeof(EFI_FFS_FILE_HEADER)) Fail(what + "shorter than an FFS file header");
  uint8_t attributes = file[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
  size_t headerSize = (attributes & FFS_ATTRIB_LARGE_FILE) ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  if (file.size() < headerSize) Fail(what + "shorter than its header");
  uint64_t size = (attributes & FFS_ATTRIB_LARGE_FILE) ? Get64(&file[offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize)])
                                                       : Get24(&file[offsetof(EFI_FFS_FILE_HEADER, Size)]);
  if (size != file.size())
    Fail(what + "its header gives " + std::to_string(size) + " bytes but it has " + std::to_string(file.size()));
  // The byte arithmetic wraps mod 256, as the 8-bit checksum requires.
  uint8_t sum = uint8_t(FvSum8(file.data(), headerSize) - file[offsetof(EFI_FFS_FILE_HEADER, State)] -
                        file[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckFile)]);
  if (sum != 0) Fail(what + "bad header checksum");
  return {headerSize, attributes};
}

// A pad file of `size` bytes (header included) whose data is `data` followed by erase bytes.
Bytes PadFile(size_t size, const Bytes& data, uint8_t erased) {
  // Below 0xffffff the pad keeps the small header, so BuildFile returns exactly size bytes.
  // Callers must pass at least a small header's worth, which MakeVolume's gap loop ensures.
  if (size >= 0xffffff) Fail("alignment gap of " + std::to_string(size) + " bytes is too large for a pad file");
  FileOptions o;
  // An all-0xff name, pad type and no data checksum; the other options keep FileOptions' defaults.
  std::memset(&o.name, 0xff, sizeof o.name);
  o.type = EFI_FV_FILETYPE_FFS_PAD;
  o.checksum = false;
  Bytes contents(size - sizeof(EFI_FFS_FILE_HEADER), erased);
  std::copy(data.begin(), data.end(), contents.begin());
  return BuildFile(o, contents);
}

}  // namespace

// Parses the 36-character 8-4-4-4-12 form in either case. The first three groups are read as
// big-endian numbers and the last eight bytes as written: "00112233-4455-6677-8899-aabbccddeeff"
// gives Data1 0x00112233, Data2 0x4455, Data3 0x6677 and Data4 88 99 aa bb cc dd ee ff. Any other
// length, a misplaced dash or a non-hex digit yields nullopt.
std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  static constexpr int kGroups[5] = {8, 4, 4, 4, 12};
  if (text.size() != 36) return std::nullopt;
  uint8_t bytes[16];
  size_t at = 0, out = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    // Each step takes two hex digits, so the groups give 4+2+2+2+6 = 16 bytes.
    for (int i = 0; i < kGroups[g]; i += 2) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int hi = hex(text[at]), lo = hex(text[at + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes[out++] = uint8_t(hi << 4 | lo);
      at += 2;
    }
  }
  EFI_GUID g;
  g.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  g.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  return g;
}

// Inverse of ParseGuid, always in lower case; buf holds the 36 characters plus the terminator.
std::string FormatGuid(const EFI_GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Decodes UTF-8 into 16-bit units and accepts only one- to three-byte sequences. Four-byte
// sequences, invalid lead or continuation bytes, truncation, overlong forms and surrogate code
// points all throw. For "é" (C3 A9) the lead byte gives 0x03 and the continuation adds 0x29: 0x03
// << 6 | 0x29 = 0xE9.
std::u16string Utf8ToUcs2(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    uint8_t c = uint8_t(text[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xe0) == 0xc0) {
      cp = c & 0x1f;
      n = 2;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f;
      n = 3;
    } else if ((c & 0xf8) == 0xf0) {
      Fail("character outside the Basic Multilingual Plane cannot be written as UCS-2");
    } else {
      Fail("broken UTF-8");
    }
    if (i + n > text.size()) Fail("broken UTF-8 (truncated character)");
    for (size_t k = 1; k < n; ++k) {
      uint8_t cc = uint8_t(text[i + k]);
      if ((cc & 0xc0) != 0x80) Fail("broken UTF-8");
      cp = cp << 6 | (cc & 0x3f);
    }
    // Overlong means a value a shorter sequence could have written, such as C0 80 for 0.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800)) Fail("broken UTF-8 (overlong encoding)");
    if (cp >= 0xd800 && cp <= 0xdfff) Fail("broken UTF-8 (surrogate code point)");
    out.push_back(char16_t(cp));
    i += n;
  }
  return out;
}

// Each unit becomes one to three bytes; 0x20AC, for instance, becomes E2 82 AC.
std::string Ucs2ToUtf8(std::u16string_view text) {
  std::string out;
  for (char16_t ch : text) {
    uint32_t c = ch;
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xc0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3f)));
    } else {
      out.push_back(char(0xe0 | c >> 12));
      out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(char(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

// These four wrap Lookup and NameOf over the section and file tables.
std::optional<EFI_SECTION_TYPE> SectionTypeFromName(std::string_view name) {
  return Lookup(kSectionTypes, name);
}
std::optional<EFI_FV_FILETYPE> FileTypeFromName(std::string_view name) {
  return Lookup(kFileTypes, name);
}
std::string SectionTypeName(EFI_SECTION_TYPE type) {
  return NameOf(kSectionTypes, type);
}
std::string FileTypeName(EFI_FV_FILETYPE type) {
  return NameOf(kFileTypes, type);
}

// Writes a common section header: a 24-bit size, then the type byte at offset 3. When the whole
// section would reach 0xffffff bytes, the 24-bit field holds 0xffffff and the real size goes in
// the 32-bit ExtendedSize; anything beyond 32 bits throws. Ten data bytes, for example, give a
// 14-byte section with size 14.
Bytes MakeSection(EFI_SECTION_TYPE type, std::span<const uint8_t> data) {
  size_t headerSize = sizeof(EFI_COMMON_SECTION_HEADER);
  if (data.size() + headerSize >= 0xffffff) headerSize = sizeof(EFI_COMMON_SECTION_HEADER2);
  if (data.size() + headerSize > 0xffffffffu)
    Fail("section data of " + std::to_string(data.size()) + " bytes is too large");
  Bytes s(headerSize + data.size());
  if (headerSize == sizeof(EFI_COMMON_SECTION_HEADER)) {
    Put24(s.data(), uint32_t(s.size()));
  } else {
    Put24(s.data(), 0xffffff);
    Put32(s.data() + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize), uint32_t(s.size()));
  }
  s[3] = type;
  std::copy(data.begin(), data.end(), s.begin() + headerSize);
  return s;
}

Bytes MakeFreeformSection(const EFI_GUID& subtype, std::span<const uint8_t> data) {
  // The body is the subtype GUID in on-disk layout, followed by the data.
  Bytes body(sizeof(EFI_GUID) + data.size());
  PutGuid(body.data(), subtype);
  std::copy(data.begin(), data.end(), body.begin() + sizeof(EFI_GUID));
  return MakeSection(EFI_SECTION_FREEFORM_SUBTYPE_GUID, body);
}

// Stores the name as little-endian UCS-2 with a two-byte null terminator; "A" gives 41 00 00 00
// after the header.
Bytes MakeUiSection(std::u16string_view name) {
  Bytes body;
  for (char16_t c : name) {
    body.push_back(uint8_t(c));
    body.push_back(uint8_t(c >> 8));
  }
  body.push_back(0);
  body.push_back(0);
  return MakeSection(EFI_SECTION_USER_INTERFACE, body);
}

// The body starts with the 16-bit build number, little-endian, followed by the version string in
// the same form as a UI section.
Bytes MakeVersionSection(uint16_t build, std::u16string_view version) {
  Bytes body = {uint8_t(build), uint8_t(build >> 8)};
  for (char16_t c : version) {
    body.push_back(uint8_t(c));
    body.push_back(uint8_t(c >> 8));
  }
  body.push_back(0);
  body.push_back(0);
  return MakeSection(EFI_SECTION_VERSION, body);
}

// Each section starts on a 4-byte boundary in the data, with zero bytes filling the gap, and the
// last one gets no padding. Sections of 14 and 8 bytes give 24 bytes, with the second at offset
// 16. Only the minimum length is checked, not each section's own size field.
Bytes MakeFile(const FileOptions& options, const std::vector<Bytes>& sections) {
  Bytes data;
  for (const Bytes& s : sections) {
    if (s.size() < sizeof(EFI_COMMON_SECTION_HEADER)) Fail("a section is shorter than a section header");
    data.resize(AlignUp(data.size(), 4), 0);
    data.insert(data.end(), s.begin(), s.end());
  }
  return BuildFile(options, data);
}

// The bytes become the file body unchanged, with no section structure.
Bytes MakeFileFromData(const FileOptions& options, std::span<const uint8_t> data) {
  return BuildFile(options, Bytes(data.begin(), data.end()));
}

// erasePolarity sets both the fill byte for unused space and the form of the State byte that marks
// a file finished. kHeaderLength covers the fixed header plus two block map entries: the one
// describing all blocks and the zero terminator.
Bytes MakeVolume(const VolumeOptions& options, const std::vector<Bytes>& files) {
  if (options.blockSize == 0) Fail("block size must not be 0");
  const uint8_t erased = options.erasePolarity ? 0xff : 0x00;
  const uint8_t finished = options.erasePolarity ? uint8_t(~kFinishedState) : kFinishedState;
  constexpr size_t kHeaderLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY);

  bool ffs3 = false;
  uint32_t maxAlignment = 8;
  std::vector<ParsedFile> parsed;
  // All files are checked before layout. Any large file, or an alignment of 128K or more, makes
  // the volume FFS3, and the largest alignment (at least 8) goes into the header.
  for (size_t i = 0; i < files.size(); ++i) {
    ParsedFile p = CheckFile(files[i], i);
    if (p.attributes & (FFS_ATTRIB_LARGE_FILE | FFS_ATTRIB_DATA_ALIGNMENT_2)) ffs3 = true;
    maxAlignment = std::max(maxAlignment, AlignmentBytes(p.attributes));
    parsed.push_back(p);
  }

  // Lay out: the header, the extended header inside a pad file, then the files.
  struct Placed {
    uint64_t offset;
    Bytes bytes;
  };
  std::vector<Placed> placed;
  uint64_t at = kHeaderLength;
  uint16_t extHeaderOffset = 0;
  // A volume name goes in an extension header, carried as the data of a pad file right after the
  // volume header; ExtHeaderOffset points past that pad's own header.
  if (options.name) {
    Bytes ext(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER));
    PutGuid(ext.data(), *options.name);
    Put32(ext.data() + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize), uint32_t(ext.size()));
    extHeaderOffset = uint16_t(at + sizeof(EFI_FFS_FILE_HEADER));
    Bytes pad = PadFile(sizeof(EFI_FFS_FILE_HEADER) + ext.size(), ext, erased);
    at += pad.size();
    placed.push_back({kHeaderLength, std::move(pad)});
  }
  for (size_t i = 0; i < files.size(); ++i) {
    // Every file starts on an 8-byte boundary, and the skipped bytes keep the erase value.
    at = AlignUp(at, 8);
    uint32_t alignment = AlignmentBytes(parsed[i].attributes);
    // start puts the file's data, not its header, on the alignment. With a 24-byte header, 16-byte
    // alignment and at = 0x50, AlignUp(0x68, 16) - 0x18 gives 0x58. That 8-byte gap is too small
    // for a pad header, so start moves to 0x68 and a 24-byte pad fills 0x50 to 0x68, leaving the
    // data at 0x80.
    uint64_t start = AlignUp(at + parsed[i].headerSize, alignment) - parsed[i].headerSize;
    if (start != at) {
      // A pad file fills the gap; it needs room for its own header.
      while (start - at < sizeof(EFI_FFS_FILE_HEADER)) start += alignment;
      placed.push_back({at, PadFile(start - at, {}, erased)});
      at = start;
    }
    placed.push_back({at, files[i]});
    at += files[i].size();
  }

  // Without an explicit size, the volume is the used space rounded up to whole blocks and is at
  // least one block: at = 0x1234 with 0x1000-byte blocks gives 0x2000.
  uint64_t size = options.size ? options.size : std::max<uint64_t>(AlignUp(at, options.blockSize), options.blockSize);
  if (size % options.blockSize) Fail("volume size " + std::to_string(size) + " is not a multiple of the block size");
  if (size < at) Fail("the files need " + std::to_string(at) + " bytes but the volume has " + std::to_string(size));
  if (size / options.blockSize > 0xffffffffu) Fail("too many blocks");

  Bytes fv(size, erased);
  uint8_t* h = fv.data();
  // The header is zeroed first, so reserved fields, the block map terminator and Checksum are 0
  // when the checksum is computed; all other space keeps the erase byte.
  std::memset(h, 0, kHeaderLength);
  PutGuid(h + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid),
          ffs3 ? EFI_FIRMWARE_FILE_SYSTEM3_GUID : EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  Put64(h + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), size);
  Put32(h + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), EFI_FVH_SIGNATURE);
  // Attribute bits 16 and up hold log2 of the largest file alignment: 4096 gives 12, and the
  // minimum of 8 gives 3.
  uint32_t log2 = 0;
  while ((1u << log2) < maxAlignment) ++log2;
  EFI_FVB_ATTRIBUTES_2 attributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                                    (options.erasePolarity ? EFI_FVB2_ERASE_POLARITY : 0) | (log2 << 16);
  Put32(h + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes), attributes);
  Put16(h + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), uint16_t(kHeaderLength));
  Put16(h + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset), extHeaderOffset);
  h[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision)] = EFI_FVH_REVISION;
  uint8_t* map = h + offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
  Put32(map, uint32_t(size / options.blockSize));
  Put32(map + 4, options.blockSize);  // the {0, 0} terminator follows, already zero
  // This is the last header write: the 16-bit words of the header must sum to zero, and this field
  // was still zero when the sum was taken.
  Put16(h + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), uint16_t(-FvSum16(h, kHeaderLength)));

  for (const Placed& p : placed) {
    std::copy(p.bytes.begin(), p.bytes.end(), fv.begin() + p.offset);
    // Files arrive with State in BuildFile's form, and each is rewritten for this volume's
    // polarity; the header checksum excludes State, so it stays valid.
    fv[p.offset + offsetof(EFI_FFS_FILE_HEADER, State)] = finished;
  }
  return fv;
}

namespace {

// Prints one line for the file and, unless it is a pad or raw file, one line per section, with
// section offsets relative to the file's data. EFI_NOT_FOUND from NextSection marks the normal
// end; any other status is printed as damage rather than thrown, so the listing goes on.
void ListFile(std::string& out, const FvFileInfo& file, size_t offset) {
  char line[256];
  std::snprintf(line, sizeof line, "file %s type=%s offset=0x%zx size=0x%zx attributes=0x%02x\n",
                FormatGuid(file.name).c_str(), FileTypeName(file.type).c_str(), offset, size_t(file.size),
                file.attributes);
  out += line;
  if (file.type == EFI_FV_FILETYPE_FFS_PAD || file.type == EFI_FV_FILETYPE_RAW) return;
  UINTN cursor = 0;
  FvSectionInfo s;
  EFI_STATUS status;
  while ((status = FirmwareVolumeReader::NextSection(file.data, file.dataSize, &cursor, &s)) == EFI_SUCCESS) {
    std::snprintf(line, sizeof line, "  section type=%s offset=0x%zx size=0x%zx", SectionTypeName(s.type).c_str(),
                  size_t(s.header - file.data), size_t(s.size));
    out += line;
    // A freeform section's subtype is its first 16 data bytes, copied straight into an EFI_GUID.
    if (s.type == EFI_SECTION_FREEFORM_SUBTYPE_GUID && s.dataSize >= 16) {
      EFI_GUID g;
      std::memcpy(&g, s.data, 16);
      out += " subtype=" + FormatGuid(g);
    } else if (s.type == EFI_SECTION_USER_INTERFACE || s.type == EFI_SECTION_VERSION) {
      // Version data starts with a 2-byte build number. The text is little-endian UCS-2, read up
      // to a null or the end of the data.
      size_t skip = s.type == EFI_SECTION_VERSION ? 2 : 0;
      std::u16string text;
      for (size_t i = skip; i + 1 < s.dataSize; i += 2) {
        char16_t c = char16_t(s.data[i] | s.data[i + 1] << 8);
        if (!c) break;
        text.push_back(c);
      }
      if (skip && s.dataSize >= 2) out += " build=" + std::to_string(s.data[0] | s.data[1] << 8);
      out += " text=\"" + Ucs2ToUtf8(text) + "\"";
    }
    out += "\n";
  }
  if (status != EFI_NOT_FOUND) out += "  (damaged section stream)\n";
}

bool LooksLikeVolume(std::span<const uint8_t> bytes) {
  constexpr size_t at = offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature);
  // Only the four signature bytes "_FVH" at the header's Signature offset are checked here.
  return bytes.size() >= at + 4 && std::memcmp(&bytes[at], "_FVH", 4) == 0;
}

}  // namespace

std::string ListVolume(std::span<const uint8_t> volume) {
  if (!LooksLikeVolume(volume)) {
    // A lone FFS file: listed through a volume made around it, with offsets of the file itself.
    Bytes file(volume.begin(), volume.end());
    try {
      CheckFile(file, 0);
    } catch (const std::runtime_error& e) {
      std::string detail = e.what();
      // CheckFile's message begins "file 1: ", and only the part after the first colon and space
      // is kept.
      Fail("neither a firmware volume nor an FFS file (as a file: " + detail.substr(detail.find(':') + 2) + ")");
    }
    // The file is wrapped with default volume options so the reader can walk it like any volume.
    Bytes fv = MakeVolume({}, {file});
    FirmwareVolumeReader reader;
    FvFileInfo info;
    UINTN cursor = 0;
    if (reader.Open(fv.data(), fv.size()) != EFI_SUCCESS) Fail("damaged FFS file");
    do {  // an aligned file gets a pad file in front of it
      if (reader.NextFile(&cursor, &info) != EFI_SUCCESS) Fail("damaged FFS file");
    } while (info.type == EFI_FV_FILETYPE_FFS_PAD &&
             file[offsetof(EFI_FFS_FILE_HEADER, Type)] != EFI_FV_FILETYPE_FFS_PAD);
    std::string out;
    ListFile(out, info, 0);
    return out;
  }
  FirmwareVolumeReader reader;
  EFI_STATUS status = reader.Open(volume.data(), volume.size());
  // EFI_UNSUPPORTED from Open is reported as an unsupported file system, and every other error as
  // a bad or missing header.
  if (status == EFI_UNSUPPORTED) Fail("not an FFS2/FFS3 volume");
  if (EFI_ERROR(status)) Fail("not a firmware volume, or its header is damaged");
  std::string out;
  char line[256];
  const uint8_t* base = reader.Base();
  uint32_t blocks = 0, blockSize = 0;
  // The first block map entry is copied out in host byte order.
  std::memcpy(&blocks, base + offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap), 4);
  std::memcpy(&blockSize, base + offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) + 4, 4);
  std::snprintf(line, sizeof line, "volume size=0x%zx %s erase-polarity=%d attributes=0x%08x blocks=%ux0x%x",
                size_t(reader.Length()), reader.IsFfs3() ? "ffs3" : "ffs2", reader.ErasePolarity() ? 1 : 0,
                reader.Attributes(), blocks, blockSize);
  out += line;
  if (reader.VolumeName()) out += " name=" + FormatGuid(*reader.VolumeName());
  out += "\n";

  UINTN cursor = 0;
  FvFileInfo file;
  while ((status = reader.NextFile(&cursor, &file)) == EFI_SUCCESS) ListFile(out, file, file.offset);
  if (status != EFI_NOT_FOUND) Fail("damaged file header in the volume");
  return out;
}

}  // namespace ffspack
