/*
 * Parses PE32, PE32+ and TE images from a byte buffer into an Image, checking each header offset
 * and size against the file before using it. ParseImage picks ParseTe or ParsePe from the first
 * two bytes. Both fill the header fields and hand off to ParseSections, which checks the section
 * table and computes each section's offset in this file. The entry point, base relocation blocks
 * and resource tree are then checked against those sections through InsideSection and
 * RvaToFileOffset. Every step reports its first problem through `error` and returns false, which
 * can leave the Image partly filled.
 */
#include "tools/pecheck/PeParser.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "uefi/pe/PeImage.h"

namespace pe {
namespace {

// Copies a T out of `data` at `offset` when it lies entirely inside.
template <typename T>
bool ReadAt(Bytes data, uint64_t offset, T& out) {
  // Testing offset against the size first keeps the subtraction from wrapping, so a huge offset
  // such as a bogus e_lfanew simply fails.
  if (offset > data.size() || data.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, data.data() + offset, sizeof(T));
  return true;
}

bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

std::string Hex(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string SectionName(const uint8_t (&raw)[EFI_IMAGE_SIZEOF_SHORT_NAME]) {
  std::string name;
  for (uint8_t c : raw) {
    if (c == 0) break;
    // Non-printable bytes become '?', so names can go straight into printed tables and messages.
    name.push_back(c >= 0x20 && c < 0x7f ? char(c) : '?');
  }
  return name;
}

// Bytes of a section that the file really holds (the rest is zero-filled by a
// loader).
uint32_t SectionFileSpan(const Section& s) {
  // A VirtualSize of 0 means the raw size is the whole section. VirtualSize 0x80 with
  // SizeOfRawData 0x200 yields 0x80, and VirtualSize 0x200 with SizeOfRawData 0x80 also yields
  // 0x80, the rest being zero-fill.
  if (s.virtualSize == 0) return s.sizeOfRawData;
  return std::min(s.virtualSize, s.sizeOfRawData);
}

uint32_t SectionMemorySpan(const Section& s) {
  // This is the size the section occupies once loaded, used for overlap checks and for what
  // relocations and the entry point may address.
  return s.virtualSize != 0 ? s.virtualSize : s.sizeOfRawData;
}

bool ParseSections(Bytes data, Image& image, uint32_t count, std::string& error) {
  // Computed in 64 bits so that a large table offset or count cannot wrap before the comparison.
  const uint64_t tableEnd = uint64_t(image.sectionTableOffset) + uint64_t(count) * sizeof(EFI_IMAGE_SECTION_HEADER);
  if (tableEnd > data.size()) return Fail(error, "section table extends past the end of the file");
  uint64_t previousEnd = 0;
  for (uint32_t i = 0; i < count; ++i) {
    EFI_IMAGE_SECTION_HEADER h;
    // The table was bounds-checked above, so this read cannot fail.
    ReadAt(data, image.sectionTableOffset + uint64_t(i) * sizeof h, h);
    Section s;
    s.name = SectionName(h.Name);
    s.virtualAddress = h.VirtualAddress;
    s.virtualSize = h.VirtualSize;
    s.pointerToRawData = h.PointerToRawData;
    s.sizeOfRawData = h.SizeOfRawData;
    s.characteristics = h.Characteristics;
    const std::string what = "section " + std::to_string(i) + " (" + s.name + ")";
    const uint64_t memEnd = uint64_t(s.virtualAddress) + SectionMemorySpan(s);
    // A TE header has no SizeOfImage, so for TE images the size is derived at the end instead.
    if (!image.isTe && memEnd > image.sizeOfImage) return Fail(error, what + " extends past SizeOfImage");
    // previousEnd only grows, so sections must come in ascending address order without
    // overlapping.
    if (s.virtualAddress < previousEnd) return Fail(error, what + " overlaps or precedes the previous section");
    if (s.virtualAddress < image.sizeOfHeaders && !image.isTe) return Fail(error, what + " starts inside the headers");
    previousEnd = memEnd;
    if (s.sizeOfRawData != 0) {
      int64_t fileOffset = s.pointerToRawData;
      // TE file offsets are PE offsets minus the stripped bytes plus the TE header. For example,
      // StrippedSize 0x178 and PointerToRawData 0x200 give 0x200 - 0x178 + 40 = 0xb0.
      if (image.isTe) fileOffset = fileOffset - int64_t(image.strippedSize) + int64_t(sizeof(EFI_TE_IMAGE_HEADER));
      // Signed arithmetic makes a PointerToRawData below the stripped size come out negative and
      // fail here, rather than wrap.
      if (fileOffset < int64_t(tableEnd)) return Fail(error, what + " raw data overlaps the headers");
      if (uint64_t(fileOffset) + s.sizeOfRawData > data.size())
        return Fail(error, what + " raw data extends past the end of the file");
      // Only sections with raw data get a file offset assigned here.
      s.fileOffset = uint32_t(fileOffset);
    }
    image.sections.push_back(s);
  }
  // The memory end of the last section becomes the TE image's size, capped at UINT32_MAX.
  if (image.isTe) image.sizeOfImage = uint32_t(std::min<uint64_t>(previousEnd, UINT32_MAX));
  return true;
}

bool ParseTe(Bytes data, Image& image, std::string& error) {
  EFI_TE_IMAGE_HEADER te;
  if (!ReadAt(data, 0, te)) return Fail(error, "file too small for a TE header");
  image.isTe = true;
  image.machine = te.Machine;
  image.subsystem = te.Subsystem;
  image.strippedSize = te.StrippedSize;
  image.entryPoint = te.AddressOfEntryPoint;
  image.baseOfCode = te.BaseOfCode;
  image.imageBase = te.ImageBase;
  // A TE header carries only the base relocation and debug slots, in that order; Image::Directory
  // maps PE indices onto them.
  image.directories = {{te.DataDirectory[0].VirtualAddress, te.DataDirectory[0].Size},
                       {te.DataDirectory[1].VirtualAddress, te.DataDirectory[1].Size}};
  // TE has no optional-header magic, so any machine other than IA-32 is treated as PE32+.
  image.isPe32Plus = te.Machine != IMAGE_FILE_MACHINE_I386;
  image.sectionTableOffset = sizeof(EFI_TE_IMAGE_HEADER);
  image.sizeOfHeaders = sizeof(EFI_TE_IMAGE_HEADER) + te.NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER);
  if (te.NumberOfSections == 0) return Fail(error, "TE image has no sections");
  return ParseSections(data, image, te.NumberOfSections, error);
}

bool IsPowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

bool ParsePe(Bytes data, Image& image, std::string& error) {
  EFI_IMAGE_DOS_HEADER dos;
  if (!ReadAt(data, 0, dos)) return Fail(error, "file too small for a DOS header");
  if (dos.e_magic != EFI_IMAGE_DOS_SIGNATURE) return Fail(error, "neither an MZ nor a VZ signature");
  uint32_t signature;
  EFI_IMAGE_FILE_HEADER fh;
  // The file header offset is widened so adding 4 to a large e_lfanew cannot wrap.
  if (!ReadAt(data, dos.e_lfanew, signature) || !ReadAt(data, uint64_t(dos.e_lfanew) + 4, fh))
    return Fail(error, "PE header lies past the end of the file");
  if (signature != EFI_IMAGE_NT_SIGNATURE) return Fail(error, "missing PE signature");
  image.machine = fh.Machine;
  image.characteristics = fh.Characteristics;
  const uint64_t optOffset = uint64_t(dos.e_lfanew) + 4 + sizeof fh;
  if (optOffset + fh.SizeOfOptionalHeader > data.size()) return Fail(error, "optional header truncated");
  uint16_t magic = 0;
  // At least the two-byte magic must be present to tell PE32 from PE32+.
  if (fh.SizeOfOptionalHeader < 2 || !ReadAt(data, optOffset, magic)) return Fail(error, "optional header missing");

  // Copy what the file has of the optional header into a zeroed structure.
  uint32_t numberOfRvaAndSizes = 0;
  uint32_t fixedSize = 0;
  const EFI_IMAGE_DATA_DIRECTORY* dirs = nullptr;
  // Copying min(available, structure size) into zeroed structures makes fields the file leaves out
  // read as zero. A larger SizeOfOptionalHeader copies no more than the structure holds.
  EFI_IMAGE_OPTIONAL_HEADER32 o32{};
  EFI_IMAGE_OPTIONAL_HEADER64 o64{};
  const size_t available = fh.SizeOfOptionalHeader;
  if (magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    // The fixed part, everything before the data directories, must be fully present.
    fixedSize = kOptionalHeader32FixedSize;
    if (available < fixedSize) return Fail(error, "PE32 optional header too small");
    std::memcpy(&o32, data.data() + optOffset, std::min(available, sizeof o32));
    image.entryPoint = o32.AddressOfEntryPoint;
    image.baseOfCode = o32.BaseOfCode;
    image.imageBase = o32.ImageBase;
    image.sectionAlignment = o32.SectionAlignment;
    image.fileAlignment = o32.FileAlignment;
    image.sizeOfImage = o32.SizeOfImage;
    image.sizeOfHeaders = o32.SizeOfHeaders;
    image.subsystem = o32.Subsystem;
    numberOfRvaAndSizes = o32.NumberOfRvaAndSizes;
    // dirs points into the local copy, not into `data`. The checks below ensure every entry read
    // through it was part of the file's optional header.
    dirs = o32.DataDirectory;
  } else if (magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    fixedSize = kOptionalHeader64FixedSize;
    if (available < fixedSize) return Fail(error, "PE32+ optional header too small");
    std::memcpy(&o64, data.data() + optOffset, std::min(available, sizeof o64));
    image.isPe32Plus = true;
    image.entryPoint = o64.AddressOfEntryPoint;
    image.baseOfCode = o64.BaseOfCode;
    image.imageBase = o64.ImageBase;
    image.sectionAlignment = o64.SectionAlignment;
    image.fileAlignment = o64.FileAlignment;
    image.sizeOfImage = o64.SizeOfImage;
    image.sizeOfHeaders = o64.SizeOfHeaders;
    image.subsystem = o64.Subsystem;
    numberOfRvaAndSizes = o64.NumberOfRvaAndSizes;
    dirs = o64.DataDirectory;
  } else {
    return Fail(error, "unknown optional header magic " + Hex(magic));
  }
  // The structures hold 16 directory slots, so a larger count would read past DataDirectory.
  if (numberOfRvaAndSizes > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES)
    return Fail(error, "NumberOfRvaAndSizes " + std::to_string(numberOfRvaAndSizes) + " exceeds 16");
  // For example, 16 directories need the fixed part plus 16 × 8 = 128 bytes within
  // SizeOfOptionalHeader.
  if (fixedSize + numberOfRvaAndSizes * sizeof(EFI_IMAGE_DATA_DIRECTORY) > available)
    return Fail(error, "data directories extend past the optional header");
  for (uint32_t i = 0; i < numberOfRvaAndSizes; ++i)
    image.directories.push_back({dirs[i].VirtualAddress, dirs[i].Size});
  if (!IsPowerOfTwo(image.sectionAlignment) || !IsPowerOfTwo(image.fileAlignment))
    return Fail(error, "section or file alignment is not a power of two");
  // The section table follows the optional header at the size the file header declares, not at the
  // size of the structure.
  image.sectionTableOffset = uint32_t(optOffset + fh.SizeOfOptionalHeader);
  // 40 is the size of one section header.
  const uint64_t tableEnd = uint64_t(image.sectionTableOffset) + uint64_t(fh.NumberOfSections) * 40;
  if (image.sizeOfHeaders < tableEnd) return Fail(error, "SizeOfHeaders does not cover the section table");
  if (image.sizeOfHeaders > image.sizeOfImage) return Fail(error, "SizeOfHeaders exceeds SizeOfImage");
  if (fh.NumberOfSections == 0) return Fail(error, "image has no sections");
  return ParseSections(data, image, fh.NumberOfSections, error);
}

// Uses the in-memory span, so addresses in a section's zero-filled tail count as inside, unlike in
// RvaToFileOffset.
bool InsideSection(const Image& image, uint32_t rva, uint32_t width) {
  for (const Section& s : image.sections) {
    if (rva >= s.virtualAddress && uint64_t(rva) + width <= uint64_t(s.virtualAddress) + SectionMemorySpan(s))
      return true;
  }
  return false;
}

bool ParseRelocations(Bytes data, Image& image, std::string& error) {
  const DataDirectory dir = image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  if (dir.size == 0) return true;
  // The whole directory must map into one section's file bytes, or into a PE image's headers, so
  // every read below stays in the file.
  const std::optional<uint32_t> base = image.RvaToFileOffset(dir.rva, dir.size);
  if (!base) return Fail(error, "relocation directory lies outside the file's section data");
  uint32_t pos = 0;
  while (pos < dir.size) {
    EFI_IMAGE_BASE_RELOCATION block;
    if (dir.size - pos < sizeof block) return Fail(error, "relocation block header truncated at " + Hex(pos));
    ReadAt(data, uint64_t(*base) + pos, block);
    const std::string where = "relocation block at " + Hex(pos);
    // SizeOfBlock must cover its 8-byte header, fit in the rest of the directory and be even,
    // because entries are 2 bytes. SizeOfBlock 12 holds (12 - 8) / 2 = 2 entries.
    if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > dir.size - pos || (block.SizeOfBlock & 1) != 0)
      return Fail(error, where + " has an invalid size " + Hex(block.SizeOfBlock));
    if (block.VirtualAddress >= image.sizeOfImage)
      return Fail(error, where + " covers page " + Hex(block.VirtualAddress) + " outside the image");
    const uint32_t entries = (block.SizeOfBlock - sizeof block) / 2;
    for (uint32_t i = 0; i < entries; ++i) {
      uint16_t entry;
      ReadAt(data, uint64_t(*base) + pos + sizeof block + 2 * i, entry);
      const uint16_t type = EfiImageRelocType(entry);
      // Each entry holds a type and an offset from the block's page address; the page plus the
      // offset is the RVA to fix up.
      const uint32_t rva = block.VirtualAddress + EfiImageRelocOffset(entry);
      uint32_t width = 0;
      switch (type) {
        case EFI_IMAGE_REL_BASED_ABSOLUTE:
          // ABSOLUTE entries are padding, so they are skipped and not recorded.
          continue;
        case EFI_IMAGE_REL_BASED_HIGH:
        case EFI_IMAGE_REL_BASED_LOW:
          width = 2;
          break;
        case EFI_IMAGE_REL_BASED_HIGHLOW:
          width = 4;
          break;
        case EFI_IMAGE_REL_BASED_DIR64:
          width = 8;
          break;
        default:
          return Fail(error, where + " has an unsupported relocation type " + std::to_string(type));
      }
      // All `width` bytes of the fixed-up value must lie in one section's memory.
      if (!InsideSection(image, rva, width))
        return Fail(error, where + " fixes up " + Hex(rva) + " outside every section");
      image.relocations.push_back({rva, type});
    }
    // A block counts even when it holds only ABSOLUTE entries.
    ++image.relocationBlocks;
    pos += block.SizeOfBlock;
  }
  return true;
}

// Walks the resource directory tree; `rootOffset` is the directory's file
// offset, `rootSize` its size. Offsets inside are relative to the root.
class ResourceWalker {
 public:
  // The walker keeps references to `image` and `error`, so both must outlive it; ParseResources
  // uses it only as a temporary.
  ResourceWalker(Bytes data, const Image& image, uint32_t rootOffset, uint32_t rootSize, std::string& error)
      : data_(data), image_(image), root_(rootOffset), size_(rootSize), error_(error) {}

  // Starts at the root table at level 0; levels 0, 1 and 2 hold type, name and language.
  bool Walk(std::vector<Resource>& out) { return Directory(0, 0, out); }

 private:
  // The count covers the whole walk, so it also stops trees whose entries lead back to an earlier
  // table.
  static constexpr uint32_t kMaxEntries = 65536;  // bounds the work on hostile trees

  template <typename T>
  bool Read(uint64_t rel, T& out) {
    // Bounds are relative to the resource directory, and ReadAt then checks them again against the
    // file.
    if (rel > size_ || size_ - rel < sizeof(T)) return false;
    return ReadAt(data_, uint64_t(root_) + rel, out);
  }

  bool Name(uint32_t raw, ResourceId& id) {
    if ((raw & EFI_IMAGE_RESOURCE_NAME_IS_STRING) == 0) {
      id.id = raw;
      return true;
    }
    // With the flag set, the rest is the offset of a length-prefixed UTF-16 string. A length of 3
    // at rel needs rel + 2 + 6 bytes inside the directory.
    const uint32_t rel = raw & ~EFI_IMAGE_RESOURCE_NAME_IS_STRING;
    uint16_t length;
    if (!Read(rel, length)) return Fail(error_, "resource name string outside the resource directory");
    if (uint64_t(rel) + 2 + uint64_t(length) * 2 > size_)
      return Fail(error_, "resource name string outside the resource directory");
    id.isString = true;
    for (uint32_t i = 0; i < length; ++i) {
      uint16_t c;
      // The check above bounds every character, so this read cannot fail.
      Read(uint64_t(rel) + 2 + 2 * i, c);
      id.name.push_back(char16_t(c));
    }
    return true;
  }

  bool Directory(uint32_t rel, int level, std::vector<Resource>& out) {
    EFI_IMAGE_RESOURCE_DIRECTORY dir;
    if (!Read(rel, dir)) return Fail(error_, "resource directory table outside the resource directory");
    // Each entry is 8 bytes, and all of them must fit before any is read.
    const uint32_t count = uint32_t(dir.NumberOfNamedEntries) + dir.NumberOfIdEntries;
    if (uint64_t(rel) + sizeof dir + uint64_t(count) * 8 > size_)
      return Fail(error_, "resource directory entries outside the resource directory");
    for (uint32_t i = 0; i < count; ++i) {
      if (++visited_ > kMaxEntries) return Fail(error_, "resource tree has too many entries");
      EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
      Read(uint64_t(rel) + sizeof dir + 8 * i, entry);
      ResourceId id;
      if (!Name(entry.Name, id)) return false;
      // path_ holds the id at each level on the way down, so a leaf finds its type, name and
      // language there. Deeper calls overwrite only their own level.
      path_[level] = id;
      const uint32_t target = entry.OffsetToData & ~EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY;
      if (entry.OffsetToData & EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY) {
        // A table below the language level would overrun the three-entry path_ array.
        if (level >= 2) return Fail(error_, "resource tree is deeper than type, name and language");
        if (!Directory(target, level + 1, out)) return false;
        continue;
      }
      if (level != 2) return Fail(error_, "resource data entry above the language level");
      EFI_IMAGE_RESOURCE_DATA_ENTRY leaf;
      if (!Read(target, leaf)) return Fail(error_, "resource data entry outside the resource directory");
      // Leaf data is given as an RVA, not as a directory-relative offset, and it must map into the
      // file.
      if (!image_.RvaToFileOffset(leaf.OffsetToData, leaf.Size))
        return Fail(error_, "resource data at " + Hex(leaf.OffsetToData) + " lies outside the file");
      Resource r{path_[0], path_[1], path_[2], leaf.OffsetToData, leaf.Size, leaf.CodePage};
      out.push_back(std::move(r));
    }
    return true;
  }

  Bytes data_;
  const Image& image_;
  uint32_t root_, size_;
  std::string& error_;
  ResourceId path_[3];
  uint32_t visited_ = 0;
};

bool ParseResources(Bytes data, Image& image, std::string& error) {
  const DataDirectory dir = image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE);
  if (dir.size == 0) return true;
  // Like the relocations, the whole directory must map into the file before the walk starts.
  const std::optional<uint32_t> base = image.RvaToFileOffset(dir.rva, dir.size);
  if (!base) return Fail(error, "resource directory lies outside the file's section data");
  return ResourceWalker(data, image, *base, dir.size, error).Walk(image.resources);
}

}  // namespace

std::string ResourceId::Text() const {
  // Numeric ids print as "#N", for example 16 as "#16", the form pecheck's --expect-resource
  // accepts.
  if (!isString) return "#" + std::to_string(id);
  std::string s;
  // Non-printable code units become '?', so two different names can produce the same text.
  for (char16_t c : name) s.push_back(c >= 0x20 && c < 0x7f ? char(c) : '?');
  return s;
}

DataDirectory Image::Directory(uint32_t peIndex) const {
  // Only two directory slots exist for TE images, and any other PE index returns an empty
  // directory.
  if (isTe) {
    if (peIndex == EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) return directories[0];
    if (peIndex == EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) return directories[1];
    return {};
  }
  // A PE image may declare fewer than 16 directories; the missing ones read as empty.
  return peIndex < directories.size() ? directories[peIndex] : DataDirectory{};
}

std::optional<uint32_t> Image::RvaToFileOffset(uint32_t rva, uint32_t size) const {
  // The first section whose file-held bytes cover the whole range wins. An rva of 0x1010 with size
  // 8, in a section at 0x1000 with fileOffset 0x400, gives 0x410.
  for (const Section& s : sections) {
    if (rva >= s.virtualAddress && uint64_t(rva) + size <= uint64_t(s.virtualAddress) + SectionFileSpan(s))
      return s.fileOffset + (rva - s.virtualAddress);
  }
  // A PE image's headers are mapped at RVA 0 too.
  if (!isTe && uint64_t(rva) + size <= sizeOfHeaders) return rva;
  return std::nullopt;
}

bool ParseImage(Bytes data, Image& image, std::string& error) {
  // Resets the image so nothing from an earlier parse survives.
  image = Image{};
  uint16_t signature = 0;
  if (!ReadAt(data, 0, signature)) return Fail(error, "file too small");
  // Only the TE signature selects ParseTe. Any other value goes to ParsePe, which rejects a wrong
  // DOS signature itself.
  const bool ok =
      signature == EFI_TE_IMAGE_HEADER_SIGNATURE ? ParseTe(data, image, error) : ParsePe(data, image, error);
  if (!ok) return false;
  // An entry point of 0 is accepted without any section.
  if (image.entryPoint != 0 && !InsideSection(image, image.entryPoint, 1))
    return Fail(error, "entry point " + Hex(image.entryPoint) + " lies outside every section");
  // Runs only after the sections exist, because both walks map RVAs through them.
  return ParseRelocations(data, image, error) && ParseResources(data, image, error);
}

std::optional<Resource> FindHiiResource(const Image& image) {
  // The tree is stored in directory order, so the first leaf under the "HII"
  // type is the one reached through the first entry of each lower level.
  for (const Resource& r : image.resources) {
    // Only string-named types match, so a numeric type never counts as HII.
    if (r.type.isString && r.type.name == u"HII") return r;
  }
  return std::nullopt;
}

const char* MachineName(uint16_t machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
      return "ia32";
    case IMAGE_FILE_MACHINE_X64:
      return "x64";
    case IMAGE_FILE_MACHINE_EBC:
      return "ebc";
    case IMAGE_FILE_MACHINE_ARM64:
      return "aarch64";
    case IMAGE_FILE_MACHINE_ARMTHUMB_MIXED:
      return "arm";
    case IMAGE_FILE_MACHINE_RISCV64:
      return "riscv64";
    default:
      return "unknown";
  }
}

const char* RelocationTypeName(uint16_t type) {
  switch (type) {
    case EFI_IMAGE_REL_BASED_HIGH:
      return "HIGH";
    case EFI_IMAGE_REL_BASED_LOW:
      return "LOW";
    case EFI_IMAGE_REL_BASED_HIGHLOW:
      return "HIGHLOW";
    case EFI_IMAGE_REL_BASED_DIR64:
      return "DIR64";
    default:
      return "?";
  }
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "cannot open " + path);
  // Reads the whole file into `out`. Reaching end of file is expected; only bad() signals a failed
  // read.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(error, "cannot read " + path);
  return true;
}

bool WriteFile(const std::string& path, Bytes data, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(error, "cannot create " + path);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  // Closing flushes the stream, so write errors that appear only on flush are caught by the check
  // below.
  out.close();
  if (!out) return Fail(error, "cannot write " + path);
  return true;
}

}  // namespace pe
