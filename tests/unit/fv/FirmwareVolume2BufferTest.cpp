// EFI_FIRMWARE_VOLUME2_PROTOCOL over a buffer, called through its EFIAPI table
// the way a driver calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/fv/FirmwareVolume2Buffer.h"
#include "tests/unit/fv/TestBootServices.h"
#include "tools/ffspack/FfsBuilder.h"

namespace {

using ffspack::Bytes;

// Names of the four files packed in the fixture's volume.
constexpr EFI_GUID kDriver = {0x2c0ffee1, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kLogo = {0x2c0ffee1, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
constexpr EFI_GUID kApp = {0x2c0ffee1, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
constexpr EFI_GUID kRaw = {0x2c0ffee1, 0x0004, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}};
// No file in the volume carries this name; used for lookups that must fail.
constexpr EFI_GUID kMissing = {0x2c0ffee1, 0x0009, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 9}};
constexpr EFI_GUID kSetupImage = {0xfe612b72, 0x203c, 0x47b1, {0x85, 0x60, 0xa6, 0x6d, 0x94, 0x6e, 0xb3, 0x71}};
// Used both as a freeform sub-type and as the volume name.
constexpr EFI_GUID kOther = {0x0badf00d, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

// Byte i is seed + 13 * i, wrapping at 256; for seed 1 that gives 1, 14, 27 and so on, so
// misplaced or shifted bytes show up in comparisons.
Bytes Fill(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13);
  return b;
}

// The GUID's in-memory bytes, as a freeform sub-type section stores them ahead of its data.
Bytes GuidBytes(const EFI_GUID& g) {
  Bytes b(16);
  std::memcpy(b.data(), &g, 16);
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Packs a volume with the packer library in SetUp and puts the protocol over it. Tests then call
// only through the EFIAPI table `p`.
class FirmwareVolume2BufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver file as the board ships it: PE32, a freeform section of another
    // sub-type, the setup data image, another freeform section, the UI name.
    driverSections = {ffspack::MakeSection(EFI_SECTION_PE32, pe), ffspack::MakeFreeformSection(kOther, other),
                      ffspack::MakeFreeformSection(kSetupImage, image), ffspack::MakeFreeformSection(kOther, tail),
                      ffspack::MakeUiSection(u"SetupBrowser")};
    // The third option is the file's data alignment, 16 bytes; IsReadOnlyAndReportsItsAttributes
    // and the ReadFile test check it in the attributes.
    Bytes driver = ffspack::MakeFile({kDriver, EFI_FV_FILETYPE_DRIVER, 16}, driverSections);
    Bytes logo = ffspack::MakeFile({kLogo, EFI_FV_FILETYPE_FREEFORM}, {ffspack::MakeSection(EFI_SECTION_RAW, bmp)});
    Bytes app = ffspack::MakeFile({kApp, EFI_FV_FILETYPE_APPLICATION}, {ffspack::MakeSection(EFI_SECTION_PE32, pe)});
    // A raw file built straight from data, with no sections, so section reads on it must fail.
    Bytes raw = ffspack::MakeFileFromData({kRaw, EFI_FV_FILETYPE_RAW, 1, true}, bmp);
    ffspack::VolumeOptions v;
    v.name = kOther;
    volume = ffspack::MakeVolume(v, {driver, logo, app, raw});
    // The protocol works on `volume`'s bytes. `volume` is declared before `fv`, so it is destroyed
    // after it. The fixture pointer is passed as the parent handle.
    ASSERT_EQ(fv.Init(bs.Table(), volume.data(), volume.size(), this), EFI_SUCCESS);
    p = &fv.protocol;
  }

  // pe is 517 bytes, an odd size, so the section after it starts on a padded offset; tail is a
  // single byte.
  Bytes pe = Fill(517, 1), other = Fill(9, 2), image = Fill(300, 3), tail = Fill(1, 4), bmp = Fill(77, 5);
  std::vector<Bytes> driverSections;
  Bytes volume;
  TestBootServices bs;
  FirmwareVolume2Buffer fv;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* p = nullptr;
};

TEST_F(FirmwareVolume2BufferTest, ReadSectionFindsEachFreeformInstanceWithItsSubtypeGuid) {
  // The driver's own search: instances 0, 1, 2 ... of type 0x18 until the sub-type matches.
  Bytes expected[] = {Concat(GuidBytes(kOther), other), Concat(GuidBytes(kSetupImage), image),
                      Concat(GuidBytes(kOther), tail)};
  // Instance numbers count only sections of the requested type, in stream order: kOther,
  // kSetupImage, then kOther again.
  for (UINTN i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    VOID* buffer = nullptr;
    UINTN size = 0;
    // Preset to all ones so the check shows the call writes 0.
    UINT32 auth = 0xffffffff;
    ASSERT_EQ(p->ReadSection(p, &kDriver, EFI_SECTION_FREEFORM_SUBTYPE_GUID, i, &buffer, &size, &auth), EFI_SUCCESS);
    EXPECT_EQ(auth, 0u);
    EXPECT_EQ(Bytes(static_cast<UINT8*>(buffer), static_cast<UINT8*>(buffer) + size), expected[i]);
    bs.Free(buffer);
  }
  VOID* buffer = nullptr;
  UINTN size = 0;
  UINT32 auth;
  // One past the last instance fails and leaves the buffer null.
  EXPECT_EQ(p->ReadSection(p, &kDriver, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 3, &buffer, &size, &auth), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(p->ReadSection(p, &kMissing, EFI_SECTION_PE32, 0, &buffer, &size, &auth), EFI_NOT_FOUND);
  EXPECT_EQ(p->ReadSection(p, &kDriver, EFI_SECTION_TE, 0, &buffer, &size, &auth), EFI_NOT_FOUND);
  // None of the failed lookups allocated anything; every successful one was freed above.
  EXPECT_EQ(bs.LiveAllocations(), 0u);

  // The UI section is the NUL-terminated name without its header.
  ASSERT_EQ(p->ReadSection(p, &kDriver, EFI_SECTION_USER_INTERFACE, 0, &buffer, &size, &auth), EFI_SUCCESS);
  // 13 UTF-16 units including the NUL: 26 bytes.
  EXPECT_EQ(size, sizeof(u"SetupBrowser"));
  EXPECT_EQ(std::memcmp(buffer, u"SetupBrowser", size), 0);
  bs.Free(buffer);
}

// Rebuilds the expected stream: each section starts at the next multiple of 4, with zero padding
// and none after the last. The 521-byte PE32 section, for example, is followed by 3 zero bytes.
TEST_F(FirmwareVolume2BufferTest, ReadSectionAllReturnsTheWholeSectionStream) {
  Bytes stream;
  for (const Bytes& s : driverSections) {
    stream.resize((stream.size() + 3) & ~size_t(3), 0);
    stream.insert(stream.end(), s.begin(), s.end());
  }
  VOID* buffer = nullptr;
  UINTN size = 0;
  UINT32 auth;
  ASSERT_EQ(p->ReadSection(p, &kDriver, EFI_SECTION_ALL, 0, &buffer, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<UINT8*>(buffer), static_cast<UINT8*>(buffer) + size), stream);
  bs.Free(buffer);
  // A raw file has no sections, not even a stream of them.
  buffer = nullptr;
  // The raw file has no section stream, so even EFI_SECTION_ALL fails.
  EXPECT_EQ(p->ReadSection(p, &kRaw, EFI_SECTION_ALL, 0, &buffer, &size, &auth), EFI_NOT_FOUND);
  EXPECT_EQ(p->ReadSection(p, &kRaw, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_NOT_FOUND);
}

// A non-null buffer is the caller's own of `size` bytes. The call copies as much as fits and
// always reports the full 316-byte size (16 GUID + 300 data).
TEST_F(FirmwareVolume2BufferTest, CallerBuffersGetTruncatedDataAndTheFullSize) {
  struct Case {
    const char* what;
    UINTN bufferSize;
    EFI_STATUS status;
  } cases[] = {{"exact", 300 + 16, EFI_SUCCESS},
               {"larger", 400, EFI_SUCCESS},
               {"one short", 300 + 15, EFI_WARN_BUFFER_TOO_SMALL},
               {"empty", 0, EFI_WARN_BUFFER_TOO_SMALL}};
  Bytes expected = Concat(GuidBytes(kSetupImage), image);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Eight extra 0xee guard bytes show whether the call writes past `size`.
    Bytes mine(c.bufferSize + 8, 0xee);
    VOID* buffer = mine.data();
    UINTN size = c.bufferSize;
    UINT32 auth;
    EXPECT_EQ(p->ReadSection(p, &kDriver, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 1, &buffer, &size, &auth), c.status);
    // A caller buffer is never replaced by an allocation.
    EXPECT_EQ(buffer, mine.data());
    EXPECT_EQ(size, expected.size());
    size_t copied = std::min<size_t>(c.bufferSize, expected.size());
    EXPECT_EQ(std::memcmp(mine.data(), expected.data(), copied), 0);
    // For the exact and larger cases this index is still within the guard area, since `mine` has 8
    // spare bytes.
    EXPECT_EQ(mine[copied], 0xee) << "nothing written past the copied bytes";
  }
  // The same rules for ReadFile.
  Bytes small(10, 0xee);
  VOID* buffer = small.data();
  UINTN size = 10;
  EFI_FV_FILETYPE type;
  EFI_FV_FILE_ATTRIBUTES attributes;
  UINT32 auth;
  EXPECT_EQ(p->ReadFile(p, &kRaw, &buffer, &size, &type, &attributes, &auth), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, bmp.size());
  EXPECT_EQ(Bytes(small.begin(), small.end()), Bytes(bmp.begin(), bmp.begin() + 10));
  EXPECT_EQ(bs.LiveAllocations(), 0u);
}

TEST_F(FirmwareVolume2BufferTest, ReadFileReturnsDataWithoutHeaderTypeAndAttributes) {
  VOID* buffer = nullptr;
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  // Preset to 1 so the check shows the call writes 0.
  UINT32 auth = 1;
  ASSERT_EQ(p->ReadFile(p, &kRaw, &buffer, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(Bytes(static_cast<UINT8*>(buffer), static_cast<UINT8*>(buffer) + size), bmp);
  EXPECT_EQ(type, EFI_FV_FILETYPE_RAW);
  EXPECT_EQ(auth, 0u);
  // A file with 1-byte alignment has 0 in the alignment field.
  EXPECT_EQ(attributes & EFI_FV_FILE_ATTRIB_ALIGNMENT, 0u);
  bs.Free(buffer);

  // Buffer null: only type, attributes and size. The driver file asked for 16-byte data alignment.
  size = 0;
  // Passing null instead of a buffer pointer returns only type, attributes and size, and allocates
  // nothing.
  ASSERT_EQ(p->ReadFile(p, &kDriver, nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_FV_FILETYPE_DRIVER);
  // The alignment field holds the power of two: 4 means 2^4 = 16 bytes.
  EXPECT_EQ(attributes & EFI_FV_FILE_ATTRIB_ALIGNMENT, 4u);
  EXPECT_NE(attributes & EFI_FV_FILE_ATTRIB_MEMORY_MAPPED, 0u);
  // The size covers the file's whole section stream, headers and other sections included, so it
  // exceeds the two payloads.
  EXPECT_GT(size, pe.size() + image.size());
  EXPECT_EQ(bs.LiveAllocations(), 0u);

  buffer = nullptr;
  EXPECT_EQ(p->ReadFile(p, &kMissing, &buffer, &size, &type, &attributes, &auth), EFI_NOT_FOUND);
  // A missing size pointer is refused for ReadFile, and a null buffer pointer for ReadSection.
  EXPECT_EQ(p->ReadFile(p, &kDriver, &buffer, nullptr, &type, &attributes, &auth), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->ReadSection(p, &kDriver, EFI_SECTION_PE32, 0, nullptr, &size, &auth), EFI_INVALID_PARAMETER);

  // Allocations made after this fail, so both reads must report EFI_OUT_OF_RESOURCES and leave
  // `buffer` null.
  bs.FailAllocations(true);
  EXPECT_EQ(p->ReadFile(p, &kRaw, &buffer, &size, &type, &attributes, &auth), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p->ReadSection(p, &kDriver, EFI_SECTION_PE32, 0, &buffer, &size, &auth), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(FirmwareVolume2BufferTest, GetNextFileEnumeratesByTypeAndSkipsPadFiles) {
  // Walks the volume with a zeroed key, which starts an enumeration. `type` is the filter on input
  // and the file's type on output. The guard ends the loop if EFI_NOT_FOUND never comes.
  auto enumerate = [&](EFI_FV_FILETYPE filter) {
    std::vector<std::pair<EFI_GUID, EFI_FV_FILETYPE>> seen;
    UINT8 key[FirmwareVolume2Buffer::kKeySize] = {};
    EXPECT_EQ(p->KeySize, sizeof key);
    for (int guard = 0; guard < 20; ++guard) {
      EFI_FV_FILETYPE type = filter;
      EFI_GUID name;
      EFI_FV_FILE_ATTRIBUTES attributes;
      UINTN size;
      EFI_STATUS s = p->GetNextFile(p, key, &type, &name, &attributes, &size);
      if (s == EFI_NOT_FOUND) break;
      EXPECT_EQ(s, EFI_SUCCESS);
      if (s != EFI_SUCCESS) break;
      // For a raw file the size is its data size.
      if (name == kRaw) EXPECT_EQ(size, bmp.size());
      seen.push_back({name, type});
    }
    return seen;
  };
  auto all = enumerate(EFI_FV_FILETYPE_ALL);
  // Any pad files the packer inserts for alignment are skipped.
  ASSERT_EQ(all.size(), 4u) << "pad files are not listed";
  EXPECT_EQ(all[0].first, kDriver);
  EXPECT_EQ(all[1].first, kLogo);
  EXPECT_EQ(all[2].first, kApp);
  EXPECT_EQ(all[3].first, kRaw);
  EXPECT_EQ(all[3].second, EFI_FV_FILETYPE_RAW);
  auto apps = enumerate(EFI_FV_FILETYPE_APPLICATION);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].first, kApp);
  EXPECT_TRUE(enumerate(EFI_FV_FILETYPE_PEIM).empty());

  // A key that no call handed out is refused.
  UINT8 key[8] = {3};
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_ALL;
  EFI_GUID name;
  EFI_FV_FILE_ATTRIBUTES attributes;
  UINTN size;
  EXPECT_EQ(p->GetNextFile(p, key, &type, &name, &attributes, &size), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareVolume2BufferTest, IsReadOnlyAndReportsItsAttributes) {
  EFI_FV_ATTRIBUTES a = 0;
  ASSERT_EQ(p->GetVolumeAttributes(p, &a), EFI_SUCCESS);
  EXPECT_NE(a & EFI_FV2_READ_STATUS, 0u);
  EXPECT_EQ(a & (EFI_FV2_WRITE_STATUS | EFI_FV2_WRITE_ENABLED_CAP), 0u);
  // Bits 16 and up hold the volume alignment as a power of two. The 16-byte aligned driver file
  // raises it to 2^4.
  EXPECT_EQ((a & EFI_FV2_ALIGNMENT) >> 16, 4u) << "the volume is aligned for its 16-byte aligned file";
  EXPECT_EQ(p->SetVolumeAttributes(p, &a), EFI_UNSUPPORTED);
  EFI_FV_WRITE_FILE_DATA data{};
  EXPECT_EQ(p->WriteFile(p, 1, EFI_FV_RELIABLE_WRITE, &data), EFI_WRITE_PROTECTED);
  EXPECT_EQ(p->ParentHandle, this);
  // FromProtocol recovers the owning object from its table pointer.
  EXPECT_EQ(FirmwareVolume2Buffer::FromProtocol(p), &fv);
}

TEST(FirmwareVolume2Buffer, InitRefusesVolumesWithDamagedFilesAndReportsDamagedSections) {
  constexpr EFI_GUID kFile = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // One freeform file with two 8-byte raw sections, built so the file carries no data checksum.
  // Damaging a section then leaves the file valid.
  Bytes volume = ffspack::MakeVolume({}, {ffspack::MakeFile({kFile, EFI_FV_FILETYPE_FREEFORM, 1, false, false},
                                                            {ffspack::MakeSection(EFI_SECTION_RAW, Fill(8, 1)),
                                                             ffspack::MakeSection(EFI_SECTION_RAW, Fill(8, 2))})});
  TestBootServices bs;
  FirmwareVolume2Buffer fv;
  size_t file = 72;  // first file: right after the 72-byte volume header
  // First section: 4 + 8 = 12 bytes, already 4-aligned. So the second section header sits at 72 +
  // 24 + 12 = 108.
  size_t second = file + sizeof(EFI_FFS_FILE_HEADER) + 12;
  // Second section's size 0 (no data checksum in this file, so the file itself stays valid).
  Bytes bad = volume;
  // Zeroing the 24-bit size makes that section header invalid.
  bad[second] = bad[second + 1] = bad[second + 2] = 0;
  ASSERT_EQ(fv.Init(bs.Table(), bad.data(), bad.size()), EFI_SUCCESS);
  VOID* buffer = nullptr;
  UINTN size;
  UINT32 auth;
  // Instance 0 lies before the damage and is still served.
  EXPECT_EQ(fv.protocol.ReadSection(&fv.protocol, &kFile, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_SUCCESS);
  bs.Free(buffer);
  buffer = nullptr;
  // Instance 1 needs the damaged header, which ReadSection reports as EFI_PROTOCOL_ERROR rather
  // than EFI_NOT_FOUND.
  EXPECT_EQ(fv.protocol.ReadSection(&fv.protocol, &kFile, EFI_SECTION_RAW, 1, &buffer, &size, &auth),
            EFI_PROTOCOL_ERROR);

  bad = volume;
  // A damaged file header makes Init refuse the whole volume, unlike the damaged section above.
  bad[file + offsetof(EFI_FFS_FILE_HEADER, Size)] ^= 0x80;  // header checksum no longer matches
  EXPECT_EQ(fv.Init(bs.Table(), bad.data(), bad.size()), EFI_VOLUME_CORRUPTED);
  // Half the buffer is shorter than the volume's FvLength.
  EXPECT_EQ(fv.Init(bs.Table(), volume.data(), volume.size() / 2), EFI_VOLUME_CORRUPTED);
}

}  // namespace
