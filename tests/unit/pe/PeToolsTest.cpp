// The PE/TE tools on real images linked by lld-link (see CMakeLists.txt):
// pe2te's output is loaded and relocated here the way a PEI loader would,
// the HII resource is found the way the DXE image loader does, and malformed
// images are rejected by the parser and by pecheck.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/TempFolder.h"
#include "tools/hiires/ResWriter.h"
#include "tools/pe2te/TeConverter.h"
#include "tools/pecheck/PeParser.h"
#include "uefi/pe/PeImage.h"

namespace {

using Buffer = std::vector<uint8_t>;

// Reads a prebuilt image from PE_FIXTURE_DIR. A read failure is recorded as a non-fatal failure,
// and the test goes on with whatever data holds.
Buffer Fixture(const std::string& name) {
  Buffer data;
  std::string error;
  EXPECT_TRUE(pe::ReadFile(std::string(PE_FIXTURE_DIR) + "/" + name, data, error)) << error;
  return data;
}

// Copies sizeof(T) bytes with memcpy, so packed image structures can be read at unaligned offsets.
// An out-of-range offset is flagged by a non-fatal expectation.
template <typename T>
T Get(const Buffer& b, size_t offset) {
  T v;
  EXPECT_LE(offset + sizeof v, b.size());
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

// ASSERT_LE in a void helper returns from this helper only. An out-of-range write is skipped, and
// the calling test keeps running with the buffer unchanged.
template <typename T>
void Put(Buffer& b, size_t offset, T v) {
  ASSERT_LE(offset + sizeof v, b.size());
  std::memcpy(b.data() + offset, &v, sizeof v);
}

// Returns the first 8-byte match of the fixture's marker; the tests read three 32-bit pointers
// right after it. When the marker is absent, it fails the test and returns 0.
size_t FindMarker(const Buffer& b) {
  static const char kMarker[] = "PTRTABLE";
  for (size_t i = 0; i + 8 <= b.size(); ++i)
    if (std::memcmp(b.data() + i, kMarker, 8) == 0) return i;
  ADD_FAILURE() << "pointer table marker not found";
  return 0;
}

// On failure, the error text is attached to the expectation and te is returned as the converter
// left it.
Buffer ToTe(const Buffer& pe, bool xip) {
  Buffer te;
  std::string error;
  EXPECT_TRUE(pe::ConvertPeToTe(pe, {.executeInPlace = xip}, te, error)) << error;
  return te;
}

// A TE image as it sits in memory after loading: the bytes, where they are,
// and how an RVA maps to an index in them.
struct LoadedImage {
  // Either the TE file itself (in place) or a zero-filled buffer indexed by RVA (copied).
  Buffer memory;
  uint32_t address = 0;  // address of memory[0]
  // Set by each loader because the two layouts place RVAs differently; every read below goes
  // through it.
  std::function<size_t(uint32_t)> rvaToIndex;
};

// Executes in place: the TE file itself lies at `address`.
LoadedImage LoadInPlace(const Buffer& te, uint32_t address) {
  const auto hdr = Get<EFI_TE_IMAGE_HEADER>(te, 0);
  // The TE header takes the place of the PE's first StrippedSize bytes, so every later byte sits
  // shift bytes earlier. With file offsets equal to RVAs, RVA r lies at index r - shift. For
  // example, StrippedSize 0x1A0 gives shift 0x178, and RVA 0x200 maps to index 0x88.
  const uint32_t shift = hdr.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  return {te, address, [shift](uint32_t rva) { return size_t(rva - shift); }};
}

// Copies every section to its RVA in a buffer that lies at `address`, the way a
// loader places an image in memory.
LoadedImage LoadCopied(const Buffer& te, uint32_t address) {
  const auto hdr = Get<EFI_TE_IMAGE_HEADER>(te, 0);
  // Section headers keep PE file offsets in PointerToRawData, so shift converts them into offsets
  // in the TE file.
  const uint32_t shift = hdr.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  // Headers are not copied, so RVAs below the first section read as zero here.
  LoadedImage image{{}, address, [](uint32_t rva) { return size_t(rva); }};
  for (uint32_t i = 0; i < hdr.NumberOfSections; ++i) {
    // Section headers follow the TE header directly, 40 bytes each.
    const auto s = Get<EFI_IMAGE_SECTION_HEADER>(te, sizeof hdr + i * sizeof(EFI_IMAGE_SECTION_HEADER));
    // The buffer covers the larger of the section's memory and file sizes. Copying only the
    // smaller one leaves the rest zero.
    const uint32_t end = s.VirtualAddress + std::max(s.VirtualSize, s.SizeOfRawData);
    if (image.memory.size() < end) image.memory.resize(end);
    const uint32_t copy = std::min(s.VirtualSize, s.SizeOfRawData);
    std::memcpy(image.memory.data() + s.VirtualAddress, te.data() + s.PointerToRawData - shift, copy);
  }
  return image;
}

// Applies the TE image's base relocations for a load at `image.address`;
// returns how many fixups were made.
uint32_t ApplyRelocations(const Buffer& te, LoadedImage& image) {
  const auto hdr = Get<EFI_TE_IMAGE_HEADER>(te, 0);
  // RVA 0 of the image lies StrippedSize - 40 bytes before the TE header.
  const uint32_t rvaZeroAddress =
      image.address + uint32_t(image.rvaToIndex(hdr.StrippedSize)) - uint32_t(hdr.StrippedSize);
  // In the copied layout, rvaToIndex is the identity, so RVA 0 is image.address itself. The
  // difference from ImageBase, taken mod 2^32, is what every absolute pointer must move by.
  const uint32_t delta = rvaZeroAddress - uint32_t(hdr.ImageBase);
  // The TE header's slot for the PE base relocation directory, with its RVA and size.
  const EFI_IMAGE_DATA_DIRECTORY dir = hdr.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  uint32_t fixups = 0;
  // Each block is an 8-byte header (page RVA, block size) followed by 16-bit entries. Blocks are
  // read through rvaToIndex, so relocation data is found the same way in both layouts.
  for (uint32_t pos = 0; pos < dir.Size;) {
    const auto block = Get<EFI_IMAGE_BASE_RELOCATION>(image.memory, image.rvaToIndex(dir.VirtualAddress + pos));
    EXPECT_GE(block.SizeOfBlock, 8u);
    // A size below 8 would never advance pos, and the loop would not end.
    if (block.SizeOfBlock < 8) break;
    for (uint32_t e = 8; e < block.SizeOfBlock; e += 2) {
      const auto entry = Get<uint16_t>(image.memory, image.rvaToIndex(dir.VirtualAddress + pos + e));
      // The low 12 bits are the offset within the block's page and the high 4 bits the type: entry
      // 0x3010 in the block for page 0x2000 patches RVA 0x2010.
      const size_t at = image.rvaToIndex(block.VirtualAddress + (entry & 0xfff));
      // ABSOLUTE entries only pad a block; they change nothing and are not counted.
      if (entry >> 12 == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;
      EXPECT_EQ(entry >> 12, EFI_IMAGE_REL_BASED_HIGHLOW);
      // The addition wraps mod 2^32, so a delta below ImageBase moves pointers down.
      Put<uint32_t>(image.memory, at, Get<uint32_t>(image.memory, at) + delta);
      ++fixups;
    }
    pos += block.SizeOfBlock;
  }
  return fixups;
}

// The XIP fixture's TE header must carry the parsed PE fields, with the relocation directory in TE
// slot 0.
TEST(PeToTe, HeaderCarriesTheImageAndKeepsSectionsByteForByte) {
  const Buffer pe = Fixture("ia32-xip.efi");
  pe::Image image;
  std::string error;
  ASSERT_TRUE(pe::ParseImage(pe, image, error)) << error;
  const Buffer te = ToTe(pe, true);
  ASSERT_FALSE(te.empty());

  const auto hdr = Get<EFI_TE_IMAGE_HEADER>(te, 0);
  EXPECT_EQ(hdr.Signature, 0x5A56);
  EXPECT_EQ(hdr.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(hdr.Subsystem, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_EQ(hdr.NumberOfSections, image.sections.size());
  EXPECT_EQ(hdr.StrippedSize, image.sectionTableOffset);
  EXPECT_EQ(hdr.AddressOfEntryPoint, image.entryPoint);
  EXPECT_EQ(hdr.BaseOfCode, image.baseOfCode);
  EXPECT_EQ(hdr.ImageBase, image.imageBase);
  const pe::DataDirectory reloc = image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  EXPECT_EQ(hdr.DataDirectory[0].VirtualAddress, reloc.rva);
  EXPECT_EQ(hdr.DataDirectory[0].Size, reloc.size);
  // Only the stripped headers are replaced by the TE header; every later byte must follow
  // unchanged.
  ASSERT_EQ(te.size(), pe.size() - hdr.StrippedSize + sizeof hdr);
  EXPECT_EQ(0, std::memcmp(te.data() + sizeof hdr, pe.data() + hdr.StrippedSize, te.size() - sizeof hdr));
}

// One scenario: fixture, conversion mode, the loader matching that mode, and the load address.
struct RelocationCase {
  const char* fixture;
  bool xip;
  LoadedImage (*load)(const Buffer&, uint32_t);
  uint32_t address;
};

class PeToTeRelocation : public testing::TestWithParam<RelocationCase> {};

TEST_P(PeToTeRelocation, AbsolutePointersMoveByTheLoadDelta) {
  const RelocationCase& c = GetParam();
  const Buffer pe = Fixture(c.fixture);
  const Buffer te = ToTe(pe, c.xip);
  ASSERT_FALSE(te.empty());
  pe::Image image;
  std::string error;
  ASSERT_TRUE(pe::ParseImage(pe, image, error)) << error;

  LoadedImage loaded = c.load(te, c.address);
  const uint32_t fixups = ApplyRelocations(te, loaded);
  // The fixup count must match the parser's relocation list, and the fixture's table alone
  // supplies three.
  EXPECT_EQ(fixups, image.relocations.size());
  EXPECT_GE(fixups, 3u);  // at least the three pointers of the table

  const auto hdr = Get<EFI_TE_IMAGE_HEADER>(te, 0);
  // The delta is recomputed here from the parsed PE's ImageBase, not the TE header's copy, so a
  // wrong ImageBase in the TE header shows up.
  const uint32_t rvaZero = loaded.address + uint32_t(loaded.rvaToIndex(hdr.StrippedSize)) - hdr.StrippedSize;
  const uint32_t delta = rvaZero - uint32_t(image.imageBase);
  // A zero delta would leave the pointers unchanged and let the comparison below pass without any
  // relocation.
  ASSERT_NE(delta, 0u);
  const size_t peTable = FindMarker(pe);
  // The marker is searched for in loaded memory, which covers both the in-place and the copied
  // layout.
  const size_t table = FindMarker(loaded.memory);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Get<uint32_t>(loaded.memory, table + 8 + 4 * i), Get<uint32_t>(pe, peTable + 8 + 4 * i) + delta) << i;

  // The moved pointers address the right bytes where the image now lies.
  auto at = [&](int i) {
    // A moved pointer minus memory[0]'s address is the index of its target in either layout.
    return loaded.memory.data() + (Get<uint32_t>(loaded.memory, table + 8 + 4 * i) - loaded.address);
  };
  EXPECT_STREQ(reinterpret_cast<const char*>(at(0)), "relocated greeting");
  // The second table pointer is greeting + 10, which skips "relocated ".
  EXPECT_STREQ(reinterpret_cast<const char*>(at(1)), "greeting");
  int counter;
  std::memcpy(&counter, at(2), sizeof counter);
  EXPECT_EQ(counter, 7);
}

// Each case pairs a conversion mode with its loader: XIP output runs in place, non-XIP output is
// copied section by section.
INSTANTIATE_TEST_SUITE_P(
    Images, PeToTeRelocation,
    testing::Values(RelocationCase{"ia32-xip.efi", true, LoadInPlace, 0xFFF80148u},  // in flash, in place
                    RelocationCase{"ia32-xip.efi", false, LoadCopied, 0x00830000u},  // copied to memory
                    RelocationCase{"ia32.efi", false, LoadCopied, 0x01000000u}));    // sparse layout, copied

// A non-XIP TE keeps each PointerToRawData as in the PE, while the parser's fileOffset subtracts
// shift. The section bytes found there must equal the PE's.
TEST(PeToTe, NonXipImageKeepsOriginalFileOffsetsInItsSectionHeaders) {
  const Buffer pe = Fixture("ia32.efi");
  const Buffer te = ToTe(pe, false);
  pe::Image peImage, teImage;
  std::string error;
  ASSERT_TRUE(pe::ParseImage(pe, peImage, error)) << error;
  ASSERT_TRUE(pe::ParseImage(te, teImage, error)) << error;
  ASSERT_EQ(teImage.sections.size(), peImage.sections.size());
  const uint32_t shift = teImage.strippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  for (size_t i = 0; i < peImage.sections.size(); ++i) {
    const pe::Section& s = teImage.sections[i];
    EXPECT_EQ(s.pointerToRawData, peImage.sections[i].pointerToRawData);
    EXPECT_EQ(s.fileOffset, peImage.sections[i].fileOffset - shift);
    EXPECT_EQ(0, std::memcmp(te.data() + s.fileOffset, pe.data() + peImage.sections[i].fileOffset, s.sizeOfRawData));
  }
}

TEST(PeToTe, RefusesImagesItCannotConvertFaithfully) {
  const Buffer xip = Fixture("ia32-xip.efi");
  // Half the file, so section data runs past the end.
  Buffer truncated(xip.begin(), xip.begin() + xip.size() / 2);
  Buffer withExport = xip;
  {
    pe::Image image;
    std::string error;
    ASSERT_TRUE(pe::ParseImage(xip, image, error));
    // An export directory pointing at the relocation data: a TE header has no room for it.
    const uint32_t optional = Get<uint32_t>(xip, 60) + 24;
    Put<uint32_t>(withExport, optional + 96, image.directories[5].rva);
    Put<uint32_t>(withExport, optional + 100, 8);
  }
  const struct {
    const char* what;
    Buffer image;
    bool xip;
    const char* message;
  } cases[] = {
      {"file offsets differ from RVAs", Fixture("ia32.efi"), true, "cannot execute in place"},
      {"zero-filled data", Fixture("ia32-bss.efi"), true, "zero-filled"},
      {"resource directory", Fixture("x64-hii.efi"), false, "resource directory"},
      {"export directory", withExport, false, "export directory"},
      {"already TE", ToTe(xip, true), false, "already a TE image"},
      {"truncated", truncated, false, "malformed image"},
  };
  // Each conversion must fail, and its error must contain the expected phrase.
  for (const auto& c : cases) {
    Buffer out;
    std::string error;
    EXPECT_FALSE(pe::ConvertPeToTe(c.image, {.executeInPlace = c.xip}, out, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

// The DXE image loader's view: the image mapped at its RVAs, the resource
// directory walked from the first-level entry named "HII" down the first
// entries of the next two levels, and the package list read at ImageBase + the
// data entry's RVA.
TEST(HiiResource, LoaderFindsThePackageListAtTheDataEntryRva) {
  const Buffer pe = Fixture("x64-hii.efi");
  const Buffer packageList = Fixture("placeholder.hpk");
  pe::Image image;
  std::string error;
  ASSERT_TRUE(pe::ParseImage(pe, image, error)) << error;

  // Maps the headers and each section at its RVA; bytes past a section's raw data stay zero.
  Buffer memory(image.sizeOfImage);
  std::memcpy(memory.data(), pe.data(), image.sizeOfHeaders);
  for (const pe::Section& s : image.sections)
    std::memcpy(memory.data() + s.virtualAddress, pe.data() + s.fileOffset, std::min(s.virtualSize, s.sizeOfRawData));
  const uint32_t root = image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE).rva;
  ASSERT_NE(root, 0u);

  auto entries = [&](uint32_t dirOffset) {
    const auto dir = Get<EFI_IMAGE_RESOURCE_DIRECTORY>(memory, root + dirOffset);
    // A resource directory is a 16-byte header followed by 8-byte entries. The pair holds the
    // first entry's offset in memory and the total entry count.
    return std::make_pair(root + dirOffset + 16, dir.NumberOfNamedEntries + dir.NumberOfIdEntries);
  };
  auto [first, count] = entries(0);
  uint32_t hiiEntry = 0;
  for (int i = 0; i < count && hiiEntry == 0; ++i) {
    const auto e = Get<EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY>(memory, first + 8 * i);
    // The high bit of Name marks a named entry whose string offset is relative to the resource
    // root.
    if ((e.Name & 0x80000000u) == 0) continue;
    const uint32_t str = root + (e.Name & 0x7fffffffu);
    // The string is a 16-bit length followed by UTF-16 units: length 3, then H, I, I.
    if (Get<uint16_t>(memory, str) == 3 && Get<uint16_t>(memory, str + 2) == 'H' &&
        Get<uint16_t>(memory, str + 4) == 'I' && Get<uint16_t>(memory, str + 6) == 'I')
      hiiEntry = first + 8 * i;
  }
  ASSERT_NE(hiiEntry, 0u) << "no first-level entry named HII";
  auto e = Get<EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY>(memory, hiiEntry);
  for (int level = 0; level < 2; ++level) {
    // The high bit of OffsetToData marks a root-relative subdirectory. Levels 2 and 3 must both be
    // directories, and the first entry of each is followed.
    ASSERT_TRUE(e.OffsetToData & 0x80000000u) << "level " << level + 2 << " is not a directory";
    e = Get<EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY>(memory, entries(e.OffsetToData & 0x7fffffffu).first);
  }
  // The third-level entry names a data entry, also root-relative. Its own OffsetToData is an image
  // RVA, not relative to the root.
  ASSERT_FALSE(e.OffsetToData & 0x80000000u);
  const auto data = Get<EFI_IMAGE_RESOURCE_DATA_ENTRY>(memory, root + e.OffsetToData);

  ASSERT_EQ(data.Size, packageList.size());
  // Bounds check so the memcmp below reads only mapped bytes.
  ASSERT_LE(data.OffsetToData + data.Size, memory.size());
  EXPECT_EQ(0, std::memcmp(memory.data() + data.OffsetToData, packageList.data(), packageList.size()));
  EXPECT_EQ(data.OffsetToData % 4, 0u) << "package list header must be naturally aligned";

  // The library's lookup must agree with this manual walk.
  const auto found = pe::FindHiiResource(image);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->dataRva, data.OffsetToData);
  EXPECT_EQ(found->size, data.Size);
}

TEST(HiiResource, ResWriterRefusesBrokenPackageLists) {
  const Buffer good = pe::PlaceholderPackageList();
  Buffer res;
  std::string error;
  ASSERT_TRUE(pe::BuildHiiRes(good, res, error)) << error;
  // The file starts with the empty resource that identifies the .res format.
  const uint8_t kResMagic[] = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff, 0, 0};
  // Room for at least 32 bytes of resource headers plus the whole package list.
  ASSERT_GE(res.size(), 32u + good.size());
  EXPECT_EQ(0, std::memcmp(res.data(), kResMagic, sizeof kResMagic));
  EXPECT_EQ(res.size() % 4, 0u);

  Buffer lengthMismatch = good;
  // Offset 16, after the package list's 16-byte GUID, holds its total length; here it claims 4
  // more bytes than exist.
  Put<uint32_t>(lengthMismatch, 16, uint32_t(good.size() + 4));
  Buffer noEnd = good;
  // The length is rewritten to match, so the framing stays consistent and only the last four bytes
  // are missing.
  noEnd.resize(noEnd.size() - 4);
  Put<uint32_t>(noEnd, 16, uint32_t(noEnd.size()));
  Buffer zeroLengthPackage = good;
  // A package header packs a 24-bit length with an 8-bit type in the top byte.
  Put<uint32_t>(zeroLengthPackage, 20, 0x04000000);  // string package of length 0
  // Ends right after the length field, so no package header fits.
  Buffer tooShort(good.begin(), good.begin() + 20);
  for (const Buffer& bad : {lengthMismatch, noEnd, zeroLengthPackage, tooShort}) {
    EXPECT_FALSE(pe::BuildHiiRes(bad, res, error));
  }
}

// ---- Malformed images -------------------------------------------------------

struct Corruption {
  // Description, fixture, an edit applied after a clean parse, and a phrase the parser's error
  // must contain.
  const char* what;
  const char* fixture;
  std::function<void(Buffer&, const pe::Image&)> corrupt;
  const char* message;
};

// e_lfanew, the NT headers' file offset, is stored at offset 60 of the DOS header.
uint32_t NtOffset(const Buffer& b) {
  return Get<uint32_t>(b, 60);
}
// Past the 4-byte signature and the 20-byte file header.
uint32_t OptionalOffset(const Buffer& b) {
  return NtOffset(b) + 24;
}
uint32_t ResourceRoot(const pe::Image& image) {
  return *image.RvaToFileOffset(image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE).rva, 16);
}
uint32_t RelocBlock(const pe::Image& image) {
  return *image.RvaToFileOffset(image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC).rva, 8);
}
void Truncate(Buffer& b, size_t size) {
  // Never grows the buffer: a size past the end leaves it as is.
  b.resize(std::min(size, b.size()));
}

// Offsets used below. Optional header: +16 AddressOfEntryPoint, +36 FileAlignment, +92
// NumberOfRvaAndSizes, +96 + 8n data directory n (5 is base relocation). NT headers: +6
// NumberOfSections, +20 SizeOfOptionalHeader. 40-byte section header: +8 VirtualSize, +12
// VirtualAddress, +20 PointerToRawData. Relocation block: +4 SizeOfBlock, +8 first entry (0x3ffe
// is HIGHLOW at page offset 0xffe, 0x7000 type 7). Resource directory: +14 NumberOfIdEntries, +16
// first entry. TE header: +4 NumberOfSections, +6 StrippedSize, +24 relocation RVA.
const Corruption kCorruptions[] = {
    {"empty file", "ia32-xip.efi", [](Buffer& b, const pe::Image&) { Truncate(b, 1); }, "too small"},
    {"cut in the DOS header", "ia32-xip.efi", [](Buffer& b, const pe::Image&) { Truncate(b, 40); }, "DOS header"},
    {"cut in the file header", "ia32-xip.efi", [](Buffer& b, const pe::Image&) { Truncate(b, NtOffset(b) + 10); },
     "PE header"},
    {"cut in the optional header", "ia32-xip.efi",
     [](Buffer& b, const pe::Image&) { Truncate(b, OptionalOffset(b) + 60); }, "optional header truncated"},
    {"cut in the section table", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) { Truncate(b, i.sectionTableOffset + 50); }, "section table"},
    {"cut in the section data", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) { Truncate(b, i.sections.back().fileOffset + 4); }, "past the end of the file"},
    {"e_lfanew past the end", "ia32-xip.efi", [](Buffer& b, const pe::Image&) { Put<uint32_t>(b, 60, 0xfffffff0u); },
     "PE header"},
    {"no PE signature", "ia32-xip.efi", [](Buffer& b, const pe::Image&) { Put<uint8_t>(b, NtOffset(b), 'X'); },
     "missing PE signature"},
    {"no MZ", "ia32-xip.efi", [](Buffer& b, const pe::Image&) { Put<uint16_t>(b, 0, 0x1234); }, "signature"},
    {"huge section count", "ia32-xip.efi",
     [](Buffer& b, const pe::Image&) { Put<uint16_t>(b, NtOffset(b) + 6, 0xffff); }, "SizeOfHeaders"},
    {"optional header too small", "ia32-xip.efi",
     [](Buffer& b, const pe::Image&) { Put<uint16_t>(b, NtOffset(b) + 20, 40); }, "too small"},
    {"bad optional magic", "ia32-xip.efi",
     [](Buffer& b, const pe::Image&) { Put<uint16_t>(b, OptionalOffset(b), 0x0107); }, "magic"},
    {"17 data directories", "ia32-xip.efi",
     [](Buffer& b, const pe::Image&) { Put<uint32_t>(b, OptionalOffset(b) + 92, 17); }, "exceeds 16"},
    {"file alignment not a power of two", "ia32-xip.efi",
     [](Buffer& b, const pe::Image&) { Put<uint32_t>(b, OptionalOffset(b) + 36, 48); }, "power of two"},
    {"section data past the file", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint32_t>(b, i.sectionTableOffset + 20, 0x7ffffff0u); },
     "past the end of the file"},
    {"section past SizeOfImage", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) {
       // Indexes the last of the 40-byte section headers.
       Put<uint32_t>(b, i.sectionTableOffset + 40 * (i.sections.size() - 1) + 8, 0x10000);
     },
     "past SizeOfImage"},
    {"sections overlap", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) {
       Put<uint32_t>(b, i.sectionTableOffset + 40 + 12, i.sections[0].virtualAddress);
     },
     "overlaps"},
    {"entry point outside", "ia32-xip.efi",
     [](Buffer& b, const pe::Image&) { Put<uint32_t>(b, OptionalOffset(b) + 16, 0x00f00000); }, "entry point"},
    {"relocation directory outside", "ia32-xip.efi",
     [](Buffer& b, const pe::Image&) { Put<uint32_t>(b, OptionalOffset(b) + 96 + 40, 0x00f00000); },
     "relocation directory"},
    {"relocation block too small", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint32_t>(b, RelocBlock(i) + 4, 4); }, "invalid size"},
    {"relocation block too large", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint32_t>(b, RelocBlock(i) + 4, 0x1000); }, "invalid size"},
    {"relocation page outside", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint32_t>(b, RelocBlock(i), 0x7fff0000u); }, "outside the image"},
    {"relocation target past a section", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint16_t>(b, RelocBlock(i) + 8, 0x3ffe); }, "outside every section"},
    {"unknown relocation type", "ia32-xip.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint16_t>(b, RelocBlock(i) + 8, 0x7000); }, "unsupported relocation type"},
    {"resource name outside", "x64-hii.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint32_t>(b, ResourceRoot(i) + 16, 0xfffffff0u); }, "name string"},
    {"resource entries outside", "x64-hii.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint16_t>(b, ResourceRoot(i) + 14, 0x7fff); }, "entries outside"},
    {"resource directory loop", "x64-hii.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint32_t>(b, ResourceRoot(i) + 0x30 + 20, 0x80000000u); }, "deeper"},
    {"resource data outside", "x64-hii.efi",
     [](Buffer& b, const pe::Image& i) { Put<uint32_t>(b, ResourceRoot(i) + 0x48, 0x00f00000); }, "outside the file"},
    {"TE cut in the header", "ia32-xip.te", [](Buffer& b, const pe::Image&) { Truncate(b, 30); }, "TE header"},
    {"TE cut in the data", "ia32-xip.te", [](Buffer& b, const pe::Image&) { Truncate(b, b.size() - 40); },
     "past the end of the file"},
    {"TE without sections", "ia32-xip.te", [](Buffer& b, const pe::Image&) { Put<uint8_t>(b, 4, 0); }, "no sections"},
    {"TE stripped size too large", "ia32-xip.te", [](Buffer& b, const pe::Image&) { Put<uint16_t>(b, 6, 0xfff0); },
     "overlaps the headers"},
    {"TE relocations outside", "ia32-xip.te", [](Buffer& b, const pe::Image&) { Put<uint32_t>(b, 24, 0x00f00000); },
     "relocation directory"},
};

Buffer LoadCorruptionFixture(const std::string& name) {
  // The TE fixture is made from the XIP PE at run time, so it always reflects the current
  // converter.
  if (name == "ia32-xip.te") return ToTe(Fixture("ia32-xip.efi"), true);
  return Fixture(name);
}

// Every fixture must parse cleanly, which the corruption test below also asserts before editing.
TEST(ParseImage, AcceptsTheTestImages) {
  for (const char* name : {"ia32-xip.efi", "ia32.efi", "ia32-bss.efi", "x64-hii.efi", "ia32-xip.te"}) {
    pe::Image image;
    std::string error;
    EXPECT_TRUE(pe::ParseImage(LoadCorruptionFixture(name), image, error)) << name << ": " << error;
  }
}

TEST(ParseImage, RejectsMalformedImages) {
  for (const Corruption& c : kCorruptions) {
    Buffer data = LoadCorruptionFixture(c.fixture);
    pe::Image image;
    std::string error;
    // The unmodified fixture is parsed first, so the corruption lambdas can use its section and
    // directory offsets.
    ASSERT_TRUE(pe::ParseImage(data, image, error)) << c.fixture;
    c.corrupt(data, image);
    EXPECT_FALSE(pe::ParseImage(data, image, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": got \"" << error << "\"";
  }
}

// Every prefix of a valid image is rejected or parsed, never read past.
TEST(ParseImage, EveryTruncationIsRejected) {
  for (const char* name : {"ia32-xip.efi", "x64-hii.efi", "ia32-xip.te"}) {
    const Buffer full = LoadCorruptionFixture(name);
    pe::Image image;
    std::string error;
    ASSERT_TRUE(pe::ParseImage(full, image, error));
    // The end of the last section's raw data; every shorter prefix, starting with the empty one,
    // must fail.
    const size_t lastByteNeeded = image.sections.back().fileOffset + image.sections.back().sizeOfRawData;
    for (size_t size = 0; size < lastByteNeeded; ++size) {
      const Buffer cut(full.begin(), full.begin() + size);
      EXPECT_FALSE(pe::ParseImage(cut, image, error)) << name << " cut to " << size;
    }
  }
}

// ---- pecheck's command line -----------------------------------------------------

int RunPecheck(const std::string& args) {
  // All output is discarded; only the exit status is checked.
  const std::string command = std::string(PECHECK_PATH) + " " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // A run that did not exit normally, such as one killed by a signal, yields -1, which matches no
  // expected status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Pecheck, ExitStatusFollowsTheExpectations) {
  const std::string dir = std::string(PE_FIXTURE_DIR) + "/";
  const testsupport::TempFolder folder("pecheck");
  const std::string te = (folder.Path() / "ia32-xip.te").string();
  const std::string cut = (folder.Path() / "cut.efi").string();
  std::string error;
  ASSERT_TRUE(pe::WriteFile(te, ToTe(Fixture("ia32-xip.efi"), true), error)) << error;
  const Buffer full = Fixture("x64-hii.efi");
  // Drops the last 600 bytes of the HII image to produce a damaged file.
  ASSERT_TRUE(pe::WriteFile(cut, pe::Bytes(full).first(full.size() - 600), error)) << error;
  // Status 0 means every expectation held, 1 a failed expectation or an unreadable file, and 2 bad
  // usage such as no arguments or an unknown machine name.
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {dir + "ia32-xip.efi --expect-machine ia32 --expect-subsystem 11 --expect-relocs --expect-xip", 0},
      {dir + "x64-hii.efi --expect-machine x64 --expect-subsystem 11 --expect-relocs --expect-resource HII", 0},
      {te + " --expect-machine ia32 --expect-relocs --expect-xip", 0},
      {dir + "ia32-xip.efi --expect-machine x64", 1},
      {dir + "ia32-xip.efi --expect-subsystem 10", 1},
      {dir + "ia32-xip.efi --expect-resource HII", 1},
      {dir + "ia32.efi --expect-xip", 1},
      {dir + "ia32-bss.efi --expect-xip", 1},
      {cut + " --expect-machine x64", 1},
      {dir + "missing.efi", 1},
      {"", 2},
      {dir + "ia32.efi --expect-machine arm", 2},
      {"--help", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RunPecheck(c.args), c.status) << c.args;
}

}  // namespace
