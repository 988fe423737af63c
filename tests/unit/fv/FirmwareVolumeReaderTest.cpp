// The volume reader against volumes made by the packer library and against
// damaged copies of them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fv/FirmwareVolumeReader.h"
#include "tools/ffspack/FfsBuilder.h"

namespace {

using ffspack::Bytes;

// File and volume names for SampleVolume, plus two freeform sub-types.
constexpr EFI_GUID kDriver = {0x1c0ffee1, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kLogo = {0x1c0ffee1, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr EFI_GUID kBlob = {0x1c0ffee1, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
constexpr EFI_GUID kVolumeName = {0x1c0ffee1, 0x00ff, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xff}};
constexpr EFI_GUID kSubtypeA = {0xfe612b72, 0x203c, 0x47b1, {0x85, 0x60, 0xa6, 0x6d, 0x94, 0x6e, 0xb3, 0x71}};
constexpr EFI_GUID kSubtypeB = {0x0badf00d, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

// Byte i is seed + 7 * i, wrapping at 256.
Bytes Fill(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// The board's volume in small: a driver with PE32, two freeform sections and
// a UI section; a logo file with a raw section; a raw file with 4 KiB data
// alignment (which needs a pad file in front of it).
struct SampleVolume {
  // 301 bytes, an odd size, so the freeform section after the PE32 one starts after padding.
  Bytes pe = Fill(301, 1);
  Bytes imageA = Fill(37, 2);
  Bytes imageB = Fill(8, 3);
  Bytes logo = Fill(123, 4);
  Bytes blob = Fill(50, 5);
  Bytes fv;

  // erasePolarity sets the volume's erased bit value; `named` controls whether the volume gets a
  // name.
  explicit SampleVolume(bool erasePolarity = true, bool named = true) {
    ffspack::FileOptions driver{kDriver, EFI_FV_FILETYPE_DRIVER};
    ffspack::FileOptions logoFile{kLogo, EFI_FV_FILETYPE_FREEFORM};
    // The third option requests 4096-byte data alignment.
    ffspack::FileOptions blobFile{kBlob, EFI_FV_FILETYPE_RAW, 4096};
    ffspack::VolumeOptions v;
    if (named) v.name = kVolumeName;
    v.erasePolarity = erasePolarity;
    fv = ffspack::MakeVolume(
        v, {ffspack::MakeFile(
                driver, {ffspack::MakeSection(EFI_SECTION_PE32, pe), ffspack::MakeFreeformSection(kSubtypeB, imageB),
                         ffspack::MakeFreeformSection(kSubtypeA, imageA), ffspack::MakeUiSection(u"Drv")}),
            ffspack::MakeFile(logoFile, {ffspack::MakeSection(EFI_SECTION_RAW, logo)}),
            ffspack::MakeFileFromData(blobFile, blob)});
  }
};

// Collects every file NextFile yields, pad files included, starting from cursor 0. The status that
// ended the walk goes to `end` when one is given.
std::vector<FvFileInfo> AllFiles(const FirmwareVolumeReader& r, EFI_STATUS* end = nullptr) {
  std::vector<FvFileInfo> files;
  UINTN cursor = 0;
  FvFileInfo f;
  EFI_STATUS s;
  while ((s = r.NextFile(&cursor, &f)) == EFI_SUCCESS) files.push_back(f);
  if (end) *end = s;
  return files;
}

// Offset of a file header in the volume (by name).
size_t FileOffset(const Bytes& fv, const EFI_GUID& name) {
  FirmwareVolumeReader r;
  EXPECT_EQ(r.Open(fv.data(), fv.size()), EFI_SUCCESS);
  FvFileInfo f;
  EXPECT_EQ(r.FindFile(name, &f), EFI_SUCCESS);
  return f.offset;
}

// The header checksum is taken with IntegrityCheckHeader at 0 and with State and
// IntegrityCheckFile left out. It is then stored as the negated sum, so the covered bytes add to 0
// mod 256. A sum of 0x30, for example, gives 0xd0.
void FixFileHeaderChecksum(Bytes& fv, size_t at, size_t headerSize = sizeof(EFI_FFS_FILE_HEADER)) {
  uint8_t* h = &fv[at];
  h[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckHeader)] = 0;
  uint8_t sum = uint8_t(FvSum8(h, headerSize) - h[offsetof(EFI_FFS_FILE_HEADER, State)] -
                        h[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckFile)]);
  h[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckHeader)] = uint8_t(-sum);
}

// The packer writes 72-byte volume headers (one block map entry and the terminator).
void FixVolumeChecksum(Bytes& fv) {
  // The checksum covers exactly these 72 bytes, even in cases that change HeaderLength.
  const size_t len = 72;
  fv[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum)] = 0;
  fv[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) + 1] = 0;
  // Negating the 16-bit sum of the zeroed checksum field makes all 16-bit words of the header add
  // to 0.
  uint16_t sum = uint16_t(-FvSum16(fv.data(), len));
  std::memcpy(&fv[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum)], &sum, 2);
}

TEST(FirmwareVolumeReader, ReadsHeaderFilesAndSectionsOfAPackedVolume) {
  // The reader must give the same results for both erased values.
  for (bool polarity : {true, false}) {
    SCOPED_TRACE(polarity ? "erase polarity 1" : "erase polarity 0");
    SampleVolume s(polarity);
    FirmwareVolumeReader r;
    ASSERT_EQ(r.Open(s.fv.data(), s.fv.size()), EFI_SUCCESS);
    EXPECT_EQ(r.ErasePolarity(), polarity);
    EXPECT_FALSE(r.IsFfs3());
    ASSERT_NE(r.VolumeName(), nullptr);
    EXPECT_EQ(*r.VolumeName(), kVolumeName);
    EXPECT_EQ(r.Length(), 8192u);

    EFI_STATUS end;
    auto files = AllFiles(r, &end);
    EXPECT_EQ(end, EFI_NOT_FOUND);
    // The pad file sits in front of the blob to bring its data to 4 KiB.
    ASSERT_EQ(files.size(), 4u);  // driver, logo, pad, blob
    EXPECT_EQ(files[0].name, kDriver);
    EXPECT_EQ(files[0].type, EFI_FV_FILETYPE_DRIVER);
    EXPECT_EQ(files[0].state, EFI_FILE_DATA_VALID);
    EXPECT_EQ(files[1].name, kLogo);
    EXPECT_EQ(files[2].type, EFI_FV_FILETYPE_FFS_PAD);
    EXPECT_EQ(files[3].name, kBlob);
    for (const auto& f : files) EXPECT_EQ(f.offset % 8, 0u);
    // The raw file's data is 4 KiB aligned in the volume and is the input as is.
    EXPECT_EQ((files[3].data - s.fv.data()) % 4096, 0);
    EXPECT_EQ(Bytes(files[3].data, files[3].data + files[3].dataSize), s.blob);

    FvSectionInfo sec;
    ASSERT_EQ(FirmwareVolumeReader::FindSection(files[0], EFI_SECTION_PE32, 0, &sec), EFI_SUCCESS);
    EXPECT_EQ(Bytes(sec.data, sec.data + sec.dataSize), s.pe);
    // Sections under 16 MiB use the 4-byte common header.
    EXPECT_EQ(sec.headerSize, 4u);
    // Sections are 4-byte aligned inside the file even after an odd-sized PE32 section.
    ASSERT_EQ(FirmwareVolumeReader::FindSection(files[0], EFI_SECTION_FREEFORM_SUBTYPE_GUID, 1, &sec), EFI_SUCCESS);
    // The PE32 section is 305 bytes; the next section starts at 308, after 3 padding bytes.
    EXPECT_EQ((sec.header - files[0].header) % 4, 0);
    EFI_GUID sub;
    // The sub-type GUID is part of the section data, and dataSize counts it.
    std::memcpy(&sub, sec.data, 16);
    EXPECT_EQ(sub, kSubtypeA);
    EXPECT_EQ(Bytes(sec.data + 16, sec.data + sec.dataSize), s.imageA);
    EXPECT_EQ(FirmwareVolumeReader::FindSection(files[0], EFI_SECTION_FREEFORM_SUBTYPE_GUID, 2, &sec), EFI_NOT_FOUND);
    ASSERT_EQ(FirmwareVolumeReader::FindSection(files[0], EFI_SECTION_USER_INTERFACE, 0, &sec), EFI_SUCCESS);
    // The UI data is UTF-16; only the 3 name units are compared, not the NUL.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(sec.data), 3), u"Drv");
    // Raw files hold no sections.
    EXPECT_EQ(FirmwareVolumeReader::FindSection(files[3], EFI_SECTION_RAW, 0, &sec), EFI_NOT_FOUND);
  }
}

TEST(FirmwareVolumeReader, FindsFilesByNameAndSkipsDeletedAndUnfinishedFiles) {
  SampleVolume s;
  FvFileInfo f;
  {
    FirmwareVolumeReader r;
    ASSERT_EQ(r.Open(s.fv.data(), s.fv.size()), EFI_SUCCESS);
    EXPECT_EQ(r.FindFile(kLogo, &f), EFI_SUCCESS);
    EFI_GUID pad;
    // A name of all 0xff bytes.
    std::memset(&pad, 0xff, sizeof pad);
    EXPECT_EQ(r.FindFile(pad, &f), EFI_NOT_FOUND) << "pad files are not found by name";
    // The volume name is not a file name.
    EXPECT_EQ(r.FindFile(kVolumeName, &f), EFI_NOT_FOUND);
  }
  // State bits are cleared one by one in a volume whose erased value is 1.
  struct Case {
    const char* what;
    uint8_t state;  // bits as written in a polarity-1 volume
    bool found;
  } cases[] = {
      {"finished", 0xf8, true},
      {"marked for update", 0xf0, true},
      {"deleted", 0xe8, false},
      {"header valid, data not yet", 0xfc, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes fv = s.fv;
    // State is outside the header checksum (see FixFileHeaderChecksum), so the header stays valid
    // without a fix.
    fv[FileOffset(fv, kLogo) + offsetof(EFI_FFS_FILE_HEADER, State)] = c.state;
    FirmwareVolumeReader r;
    ASSERT_EQ(r.Open(fv.data(), fv.size()), EFI_SUCCESS);
    EXPECT_EQ(r.FindFile(kLogo, &f) == EFI_SUCCESS, c.found);
    // The walk goes on past the file either way.
    EXPECT_EQ(r.FindFile(kBlob, &f), EFI_SUCCESS);
  }
  // A file whose header was never finished ends the file list.
  Bytes fv = s.fv;
  // Only the header-construction bit is cleared. The header is not yet valid, so its size cannot
  // be trusted and the walk ends before it.
  fv[FileOffset(fv, kLogo) + offsetof(EFI_FFS_FILE_HEADER, State)] = 0xfe;
  FirmwareVolumeReader r;
  ASSERT_EQ(r.Open(fv.data(), fv.size()), EFI_SUCCESS);
  EXPECT_EQ(r.FindFile(kBlob, &f), EFI_NOT_FOUND);
  // Only the driver, which lies before the logo, is listed.
  EXPECT_EQ(AllFiles(r).size(), 1u);
}

TEST(FirmwareVolumeReader, PrefersTheFinishedCopyOfAFileMarkedForUpdate) {
  ffspack::FileOptions older{kLogo, EFI_FV_FILETYPE_FREEFORM};
  Bytes oldData = Fill(10, 1), newData = Fill(12, 2);
  // Two files with the same name, the first with 10 data bytes and the second with 12.
  Bytes fv = ffspack::MakeVolume({}, {ffspack::MakeFile(older, {ffspack::MakeSection(EFI_SECTION_RAW, oldData)}),
                                      ffspack::MakeFile(older, {ffspack::MakeSection(EFI_SECTION_RAW, newData)})});
  FirmwareVolumeReader r;
  ASSERT_EQ(r.Open(fv.data(), fv.size()), EFI_SUCCESS);
  auto files = AllFiles(r);
  ASSERT_EQ(files.size(), 2u);
  // The state is changed after Open and FindFile still sees it, so the reader reads the buffer in
  // place.
  fv[files[0].offset + offsetof(EFI_FFS_FILE_HEADER, State)] = 0xf0;  // EFI_FILE_MARKED_FOR_UPDATE
  FvFileInfo f;
  ASSERT_EQ(r.FindFile(kLogo, &f), EFI_SUCCESS);
  EXPECT_EQ(f.offset, files[1].offset);
}

TEST(FirmwareVolumeReader, LargeFilesAndSectionsUseTheExtendedHeaders) {
  // 0x1000010 bytes exceeds 0xffffff, the largest 24-bit size. The packer switches to the extended
  // headers and to the FFS3 file system.
  Bytes big(0x1000010, 0x5a);  // over 16 MiB: needs EFI_COMMON_SECTION_HEADER2 and EFI_FFS_FILE_HEADER2
  // Distinct first and last bytes catch an off-by-one in where the data starts or ends.
  big[0] = 1;
  big.back() = 2;
  Bytes fv = ffspack::MakeVolume(
      {}, {ffspack::MakeFile({kBlob, EFI_FV_FILETYPE_FREEFORM}, {ffspack::MakeSection(EFI_SECTION_RAW, big)})});
  FirmwareVolumeReader r;
  ASSERT_EQ(r.Open(fv.data(), fv.size()), EFI_SUCCESS);
  EXPECT_TRUE(r.IsFfs3());
  FvFileInfo f;
  ASSERT_EQ(r.FindFile(kBlob, &f), EFI_SUCCESS);
  EXPECT_EQ(f.headerSize, sizeof(EFI_FFS_FILE_HEADER2));
  FvSectionInfo sec;
  ASSERT_EQ(FirmwareVolumeReader::FindSection(f, EFI_SECTION_RAW, 0, &sec), EFI_SUCCESS);
  EXPECT_EQ(sec.headerSize, sizeof(EFI_COMMON_SECTION_HEADER2));
  ASSERT_EQ(sec.dataSize, big.size());
  EXPECT_EQ(std::memcmp(sec.data, big.data(), big.size()), 0);

  // The same file system GUID changed to FFS2: the large file is not served.
  std::memcpy(&fv[offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid)], &EFI_FIRMWARE_FILE_SYSTEM2_GUID, 16);
  // The file system GUID lies inside the 72 checksummed bytes, so the checksum must be redone for
  // Open to succeed.
  FixVolumeChecksum(fv);
  ASSERT_EQ(r.Open(fv.data(), fv.size()), EFI_SUCCESS);
  EXPECT_EQ(r.FindFile(kBlob, &f), EFI_NOT_FOUND);
}

TEST(FirmwareVolumeReader, CountsInstancesInsideEncapsulationsThatNeedNoProcessing) {
  // GUID-defined section (no processing) holding a raw section, between two raw sections,
  // and a compression section that is not compressed holding another raw section.
  Bytes inner = ffspack::MakeSection(EFI_SECTION_RAW, Fill(5, 9));
  // GUID-defined header body: 16 GUID, 2 DataOffset, 2 Attributes. DataOffset 24 = 4 common header
  // + 20, so the inner section follows at once.
  Bytes guided(20);
  std::memcpy(guided.data(), &kSubtypeB, 16);
  uint16_t dataOffset = 24, attributes = 0;
  std::memcpy(&guided[16], &dataOffset, 2);
  std::memcpy(&guided[18], &attributes, 2);
  guided.insert(guided.end(), inner.begin(), inner.end());
  // Compression body: 4-byte uncompressed length (9), then the compression type byte, then the
  // data.
  Bytes compressed(5);
  uint32_t uncompressed = uint32_t(inner.size());
  std::memcpy(compressed.data(), &uncompressed, 4);
  compressed[4] = EFI_NOT_COMPRESSED;
  compressed.insert(compressed.end(), inner.begin(), inner.end());
  Bytes processed = guided;  // same, but the data must be processed first: not descended into
  // Byte 18 is the low byte of Attributes.
  processed[18] = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;

  Bytes file = ffspack::MakeFile(
      {kBlob, EFI_FV_FILETYPE_FREEFORM},
      {ffspack::MakeSection(EFI_SECTION_RAW, Fill(3, 1)), ffspack::MakeSection(EFI_SECTION_GUID_DEFINED, guided),
       ffspack::MakeSection(EFI_SECTION_GUID_DEFINED, processed), ffspack::MakeSection(EFI_SECTION_RAW, Fill(4, 2)),
       ffspack::MakeSection(EFI_SECTION_COMPRESSION, compressed)});
  Bytes fv = ffspack::MakeVolume({}, {file});
  FirmwareVolumeReader r;
  ASSERT_EQ(r.Open(fv.data(), fv.size()), EFI_SUCCESS);
  FvFileInfo f;
  ASSERT_EQ(r.FindFile(kBlob, &f), EFI_SUCCESS);
  // Raw instances in order: 3 bytes, the 5 inside the GUID-defined section, 4, then the 5 inside
  // the compression section. The raw section in the processing-required section is not counted.
  size_t expectedSizes[] = {3, 5, 4, 5};
  FvSectionInfo sec;
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(FirmwareVolumeReader::FindSection(f, EFI_SECTION_RAW, i, &sec), EFI_SUCCESS) << i;
    EXPECT_EQ(sec.dataSize, expectedSizes[i]) << i;
  }
  EXPECT_EQ(FirmwareVolumeReader::FindSection(f, EFI_SECTION_RAW, 4, &sec), EFI_NOT_FOUND);
  // The processing-required section is itself still instance 1 of the GUID-defined type.
  EXPECT_EQ(FirmwareVolumeReader::FindSection(f, EFI_SECTION_GUID_DEFINED, 1, &sec), EFI_SUCCESS);
}

// Damage done to a good volume and what the reader must say about it.
struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  EFI_STATUS open;  // from Open
  EFI_STATUS walk;  // at the end of the file walk, when Open succeeded
};

TEST(FirmwareVolumeReader, RejectsDamagedVolumesWithoutReadingOutOfBounds) {
  // Copies the low `width` bytes of `value` to `off`; on a little-endian host that writes the
  // field little-endian.
  auto at = [](Bytes& fv, size_t off, uint64_t value, size_t width) { std::memcpy(&fv[off], &value, width); };
  const size_t kFvLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength);
  const size_t kHeaderLength = offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength);
  const size_t kExt = offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset);
  // BlockMap's first entry is NumBlocks at +0 and Length at +4; the next entry starts at +8.
  const size_t kMap = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
  const size_t kSize = offsetof(EFI_FFS_FILE_HEADER, Size);
  std::vector<Damage> cases = {
      {"bad signature", [&](Bytes& fv) { fv[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)] ^= 1; },
       EFI_VOLUME_CORRUPTED},
      {"bad header checksum", [&](Bytes& fv) { fv[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum)] ^= 1; },
       EFI_VOLUME_CORRUPTED},
      {"unknown file system",
       [&](Bytes& fv) {
         fv[offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid)] ^= 1;
         FixVolumeChecksum(fv);
       },
       EFI_UNSUPPORTED},
      {"FvLength beyond the buffer",
       [&](Bytes& fv) {
         at(fv, kFvLength, fv.size() + 4096, 8);
         // The first entry's block count is rewritten along with FvLength.
         at(fv, kMap, 3, 4);
         FixVolumeChecksum(fv);
       },
       EFI_VOLUME_CORRUPTED},
      {"block map does not add up to FvLength",
       [&](Bytes& fv) {
         // A different block length makes the block map's total differ from FvLength.
         at(fv, kMap + 4, 2048, 4);
         FixVolumeChecksum(fv);
       },
       EFI_VOLUME_CORRUPTED},
      {"block map without terminator",
       [&](Bytes& fv) {
         // Overwrites the zero entry after the first one, so no terminator is found within the
         // header.
         at(fv, kMap + 8, 1, 4);
         at(fv, kMap + 12, 1, 4);
         FixVolumeChecksum(fv);
       },
       EFI_VOLUME_CORRUPTED},
      {"header length below the block map",
       [&](Bytes& fv) {
         // 58 ends inside the first block map entry, which starts at offset 56.
         at(fv, kHeaderLength, 58, 2);
         FixVolumeChecksum(fv);
       },
       EFI_VOLUME_CORRUPTED},
      {"header length beyond the volume",
       [&](Bytes& fv) {
         at(fv, kHeaderLength, 0xfffe, 2);
         FixVolumeChecksum(fv);
       },
       EFI_VOLUME_CORRUPTED},
      {"extended header past the end",
       [&](Bytes& fv) {
         at(fv, kExt, fv.size() - 8, 2);
         FixVolumeChecksum(fv);
       },
       EFI_VOLUME_CORRUPTED},
      {"extended header size past the end",
       [&](Bytes& fv) { at(fv, 96 + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize), 0xfffffff0u, 4); },
       EFI_VOLUME_CORRUPTED},
      {"file size beyond the volume",
       [&](Bytes& fv) {
         size_t f = FileOffset(fv, kLogo);
         // A header checksum fix leaves the oversized size as the only fault. Open succeeds, and
         // the walk reports the damage when it reaches the file.
         at(fv, f + kSize, 0xfffff0, 3);
         FixFileHeaderChecksum(fv, f);
       },
       EFI_SUCCESS, EFI_VOLUME_CORRUPTED},
      {"file size below its header",
       [&](Bytes& fv) {
         size_t f = FileOffset(fv, kLogo);
         // 8 is less than the 24-byte file header.
         at(fv, f + kSize, 8, 3);
         FixFileHeaderChecksum(fv, f);
       },
       EFI_SUCCESS, EFI_VOLUME_CORRUPTED},
      {"file header checksum", [&](Bytes& fv) { fv[FileOffset(fv, kLogo) + 4] ^= 0x40; }, EFI_SUCCESS,
       EFI_VOLUME_CORRUPTED},
      {"file data checksum", [&](Bytes& fv) { fv[FileOffset(fv, kLogo) + sizeof(EFI_FFS_FILE_HEADER) + 5] ^= 1; },
       EFI_SUCCESS, EFI_VOLUME_CORRUPTED},
      {"large file header cut by the volume end",
       [&](Bytes& fv) {
         // The volume ends 24 bytes after the last file, where a header claims to be large (32 bytes).
         size_t end = (FileOffset(fv, kBlob) + sizeof(EFI_FFS_FILE_HEADER) + 50 + 7) & ~size_t(7);
         fv.resize(end + 24);
         at(fv, kFvLength, fv.size(), 8);
         at(fv, kMap, fv.size() / 8, 4);
         at(fv, kMap + 4, 8, 4);
         FixVolumeChecksum(fv);
         // The new 24 bytes become a finished header marked large. A large header needs 32 bytes,
         // so it runs past the volume end.
         std::memset(&fv[end], 0, 24);
         fv[end + offsetof(EFI_FFS_FILE_HEADER, Attributes)] = FFS_ATTRIB_LARGE_FILE;
         fv[end + offsetof(EFI_FFS_FILE_HEADER, State)] = 0xf8;
       },
       EFI_SUCCESS, EFI_VOLUME_CORRUPTED},
  };
  SampleVolume s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes fv = s.fv;
    c.apply(fv);
    // Hand the reader a copy of exactly the volume's bytes so that ASan sees any overread.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[fv.size()]);
    std::memcpy(exact.get(), fv.data(), fv.size());
    FirmwareVolumeReader r;
    EXPECT_EQ(r.Open(exact.get(), fv.size()), c.open);
    if (c.open == EFI_SUCCESS) {
      EFI_STATUS end;
      AllFiles(r, &end);
      EXPECT_EQ(end, c.walk);
    }
  }
  // A buffer shorter than the header, and a volume cut short.
  FirmwareVolumeReader r;
  // 40 bytes cannot hold a volume header; one byte short of FvLength must also be refused.
  EXPECT_EQ(r.Open(s.fv.data(), 40), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(r.Open(s.fv.data(), s.fv.size() - 1), EFI_VOLUME_CORRUPTED);
}

TEST(FirmwareVolumeReader, StopsAtDamagedSections) {
  // A 4-byte common section header: 24-bit little-endian size, then the type.
  auto section = [](uint32_t size, uint8_t type) {
    Bytes b(4);
    b[0] = uint8_t(size);
    b[1] = uint8_t(size >> 8);
    b[2] = uint8_t(size >> 16);
    b[3] = type;
    return b;
  };
  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"size 0", section(0, EFI_SECTION_RAW)},
      {"size below the header", section(3, EFI_SECTION_RAW)},
      {"size past the stream", section(64, EFI_SECTION_RAW)},
      {"large header cut short", section(0xffffff, EFI_SECTION_RAW)},
      {"large size past the stream",
       [&] {
         Bytes b = section(0xffffff, EFI_SECTION_RAW);
         b.insert(b.end(), {0xff, 0xff, 0xff, 0xff});
         return b;
       }()},
      {"large size below its header",
       [&] {
         Bytes b = section(0xffffff, EFI_SECTION_RAW);
         // An extended size of 6 is below the 8-byte extended header.
         b.insert(b.end(), {6, 0, 0, 0});
         return b;
       }()},
      {"GUID-defined data offset past the section",
       [&] {
         Bytes b = section(24, EFI_SECTION_GUID_DEFINED);
         b.resize(24);
         // DataOffset (at 4 + 16) of 200 points past the 24-byte section.
         b[4 + 16] = 200;
         return b;
       }()},
      {"uncompressed length past the section",
       [&] {
         Bytes b = section(9, EFI_SECTION_COMPRESSION);
         // Section size 9 = 4 header + 5 body; an uncompressed length of 100 claims more than the
         // section holds.
         b.insert(b.end(), {100, 0, 0, 0, EFI_NOT_COMPRESSED});
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.stream.size()]);
    std::memcpy(exact.get(), c.stream.data(), c.stream.size());
    FvSectionInfo sec;
    EXPECT_EQ(FirmwareVolumeReader::FindSection(exact.get(), c.stream.size(), EFI_SECTION_PE32, 0, &sec),
              EFI_VOLUME_CORRUPTED);
  }
  // A found instance before the damage is still found; padding shorter than a header ends the stream.
  Bytes ok = ffspack::MakeSection(EFI_SECTION_PE32, Fill(4, 0));
  Bytes damaged = ok;
  damaged.resize(12, 0);
  FvSectionInfo sec;
  EXPECT_EQ(FirmwareVolumeReader::FindSection(damaged.data(), damaged.size(), EFI_SECTION_PE32, 0, &sec), EFI_SUCCESS);
  // Finding a second instance means reading the zero header, so the damage is reported.
  EXPECT_EQ(FirmwareVolumeReader::FindSection(damaged.data(), damaged.size(), EFI_SECTION_PE32, 1, &sec),
            EFI_VOLUME_CORRUPTED);
  // Three trailing bytes are too short for a header, so they end the stream instead of counting as
  // damage.
  ok.resize(11, 0);
  EXPECT_EQ(FirmwareVolumeReader::FindSection(ok.data(), ok.size(), EFI_SECTION_PE32, 1, &sec), EFI_NOT_FOUND);
}

}  // namespace
