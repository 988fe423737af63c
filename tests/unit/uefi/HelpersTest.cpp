// Runtime checks of the few uefi/ helpers that compute something: the layout
// itself is checked by static_asserts when every header is compiled.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "uefi/Acpi.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadOption.h"
#include "uefi/hii/Ifr.h"
#include "uefi/protocol/LegacyBios.h"

namespace {

// The length field is stored as two bytes with the low byte first, so the bytes {0x34, 0x12} read
// back as 0x1234; the loop then writes and rereads values on both sides of the one-byte boundary.
TEST(DevicePathNode, LengthIsLittleEndianAndRoundTrips) {
  EFI_DEVICE_PATH_PROTOCOL node{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {0x34, 0x12}};
  EXPECT_EQ(DevicePathNodeLength(&node), 0x1234);
  // 0xff fills only the low byte and 0x100 only the high byte, so swapping the two bytes would
  // fail one of them; 0xffff is the largest length the field can hold.
  for (UINT16 len : {UINT16(4), UINT16(0xff), UINT16(0x100), UINT16(0xffff)}) {
    SetDevicePathNodeLength(&node, len);
    EXPECT_EQ(DevicePathNodeLength(&node), len);
  }
}

// The table is value-initialised, so every byte not set below, the checksum byte included, is zero
// when the checksum is taken.
TEST(AcpiChecksum, MakesTheWholeTableSumToZero) {
  EFI_ACPI_BOOT_GRAPHICS_RESOURCE_TABLE bgrt{};
  bgrt.Header.Signature = EFI_ACPI_BGRT_SIGNATURE;
  bgrt.Header.Length = sizeof bgrt;
  bgrt.Header.Revision = EFI_ACPI_BGRT_REVISION;
  bgrt.Version = EFI_ACPI_BGRT_VERSION;
  bgrt.Status = EFI_ACPI_BGRT_STATUS_DISPLAYED;
  bgrt.ImageAddress = 0x12345678abcdULL;
  bgrt.ImageOffsetX = 300;
  auto* bytes = reinterpret_cast<UINT8*>(&bgrt);
  // The checksum is computed while Header.Checksum is still zero; the byte returned is the one
  // that brings the sum of all bytes to zero modulo 256 once it is stored.
  bgrt.Header.Checksum = AcpiChecksum(bytes, sizeof bgrt);
  unsigned sum = 0;
  // The bytes are summed into an unsigned int rather than a byte, so the test checks the sum
  // modulo 256 itself instead of relying on wrap-around.
  for (size_t i = 0; i < sizeof bgrt; ++i) sum += bytes[i];
  EXPECT_EQ(sum % 256, 0u);
  EXPECT_EQ(std::memcmp(bytes, "BGRT", 4), 0);
}

// Sizes the output with EfiLoadOptionSize and expects BuildEfiLoadOption to write exactly that
// many bytes, so any disagreement between the two fails the calling test; description.size()
// counts UTF-16 units without the terminator.
std::vector<UINT8> StoredOption(UINT32 attributes, std::u16string_view description, std::vector<UINT8> paths,
                                std::vector<UINT8> optional) {
  std::vector<UINT8> out(EfiLoadOptionSize(description.size(), paths.size(), optional.size()));
  EXPECT_EQ(BuildEfiLoadOption(attributes, description.data(), description.size(), paths.data(), paths.size(),
                               optional.data(), optional.size(), out.data(), out.size()),
            out.size());
  return out;
}

TEST(EfiLoadOption, BuildThenParseGivesThePartsBack) {
  const std::vector<UINT8> end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  auto bytes = StoredOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, u"Disk", end, {0xaa, 0xbb, 0xcc});
  // 6 header bytes (4 of attributes, 2 of path-list length) + 10 for "Disk" and its terminator at
  // 2 bytes each + 4 for the end node + 3 optional bytes = 23.
  ASSERT_EQ(bytes.size(), 6u + 10 + 4 + 3);
  EfiLoadOptionView v{};
  // Parse from an odd address: stored options need no alignment.
  std::vector<UINT8> shifted(1 + bytes.size());
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  ASSERT_TRUE(ParseEfiLoadOption(shifted.data() + 1, bytes.size(), &v));
  EXPECT_EQ(v.attributes, LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP);
  EXPECT_EQ(v.descriptionLength, 4u);
  EXPECT_EQ(v.description[0], 'D');
  // The path-list length is the 4 the end node's own length field gives.
  EXPECT_EQ(v.filePathListLength, 4);
  EXPECT_EQ(std::vector<UINT8>(v.filePathList, v.filePathList + 4), end);
  ASSERT_EQ(v.optionalDataSize, 3u);
  EXPECT_EQ(v.optionalData[2], 0xcc);
}

// The first part builds a 6 + 6 + 4 = 16-byte option with no optional data and shows that every
// prefix of it is refused.
TEST(EfiLoadOption, RejectsTruncatedOrOverlongOptions) {
  const std::vector<UINT8> end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  const auto good = StoredOption(LOAD_OPTION_ACTIVE, u"AB", end, {});
  EfiLoadOptionView v{};
  ASSERT_TRUE(ParseEfiLoadOption(good.data(), good.size(), &v));
  EXPECT_EQ(v.optionalDataSize, 0u);
  // Every shorter prefix loses the terminator or a byte of the path list.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(ParseEfiLoadOption(good.data(), n, &v)) << n;

  // Each raw case begins with 4 attribute bytes and a 2-byte path-list length, then the UTF-16
  // description.
  struct Case {
    const char* what;
    std::vector<UINT8> bytes;
  } cases[] = {
      {"path list longer than the rest", {1, 0, 0, 0, 5, 0, 'A', 0, 0, 0, 1, 2, 3, 4}},
      {"path length 0xffff", {1, 0, 0, 0, 0xff, 0xff, 0, 0, 1}},
      {"odd byte after description, no terminator", {1, 0, 0, 0, 0, 0, 'A', 0, 0}},
      {"empty", {}},
  };
  // The cases fail in different ways: a path length of 5 with only 4 bytes after the terminator; a
  // path length of 0xffff with 1 byte left; a description whose last character is a lone byte, so
  // no two-byte terminator is found; and no bytes at all.
  for (const auto& c : cases) EXPECT_FALSE(ParseEfiLoadOption(c.bytes.data(), c.bytes.size(), &v)) << c.what;
}

TEST(EfiLoadOption, BuildRefusesSmallBuffersAndHugePathLists) {
  UINT8 out[16];
  // 6 header bytes + 10 for "ABCD" and its terminator + 4 path bytes = 20, which is more than the
  // 16-byte buffer, so nothing is written and 0 is returned.
  EXPECT_EQ(BuildEfiLoadOption(0, u"ABCD", 4, out, 4, nullptr, 0, out, sizeof out), 0u);  // needs 20
  // A path list of 0x10000 bytes cannot be stored in the 16-bit length field, so the size helper
  // returns 0 instead of a size.
  EXPECT_EQ(EfiLoadOptionSize(0, 0x10000, 0), 0u);
}

// Revision takes the low byte and each pressed modifier its own flag bit, while the key count sits
// at EFI_KEY_CODE_COUNT_SHIFT.
TEST(BootKeyData, BitFieldsMatchThePackedEncoding) {
  EFI_BOOT_KEY_DATA d{};
  d.Revision = 0x5a;
  d.ControlPressed = 1;
  d.AltPressed = 1;
  d.InputKeyCount = 2;
  const UINT32 packed = BootKeyDataToUint32(d);
  EXPECT_EQ(packed, 0x5au | EFI_KEY_OPTION_CONTROL | EFI_KEY_OPTION_ALT | (2u << EFI_KEY_CODE_COUNT_SHIFT));
  EXPECT_EQ(BootKeyInputCount(packed), 2u);
  // The expected size is a 10-byte fixed part plus 4 bytes for each of the 2 input keys.
  EXPECT_EQ(EfiKeyOptionSize(packed), 10u + 2 * 4);
  // Decoding runs the other way: only the three flags given come back set, and the count field
  // reads 0 because no count bits were passed.
  const auto back = BootKeyDataFromUint32(EFI_KEY_OPTION_SHIFT | EFI_KEY_OPTION_LOGO | EFI_KEY_OPTION_SYSREQ);
  EXPECT_EQ(back.ShiftPressed, 1u);
  EXPECT_EQ(back.LogoPressed, 1u);
  EXPECT_EQ(back.SysReqPressed, 1u);
  EXPECT_EQ(back.MenuPressed, 0u);
  EXPECT_EQ(back.InputKeyCount, 0u);
}

// An entry is 69 bytes, so entries[1] starts at raw + 69, and its handle at offset 61 fills bytes
// 61..68, the last eight of that entry; memcpy is used because that address need not be 8-byte
// aligned.
TEST(BbsTable, HandleLivesInTheLastEightBytesAndFlagsPackIntoSixteenBits) {
  BBS_TABLE entries[2]{};
  const auto handle = reinterpret_cast<EFI_HANDLE>(uintptr_t(0x0123456789abcdefULL));
  SetBbsEntryHandle(entries[1], handle);
  EXPECT_EQ(BbsEntryHandle(entries[1]), handle);
  const auto* raw = reinterpret_cast<const UINT8*>(entries);
  UINT64 stored;
  std::memcpy(&stored, raw + 69 + 61, 8);
  EXPECT_EQ(stored, 0x0123456789abcdefULL);

  // Enabled lands on bit 8 (0x0100), and a MediaPresent of 2, binary 10, gives 0x0800, so that
  // field starts at bit 10.
  entries[0].StatusFlags.Enabled = 1;
  entries[0].StatusFlags.MediaPresent = 2;
  UINT16 flags;
  std::memcpy(&flags, raw + offsetof(BBS_TABLE, StatusFlags), 2);
  EXPECT_EQ(flags, 0x0100 | 0x0800);
  // Real-mode segment and offset: 0xf000 * 16 + 0x1234 = 0xf0000 + 0x1234 = 0xf1234.
  EXPECT_EQ(BbsLinearAddress(0xf000, 0x1234), 0xf1234u);
}

// The second header byte holds a 7-bit length and the scope flag in its top bit; 0x7f is the
// largest length tried, the one that fills all seven bits, and both scope values are crossed with
// each length.
TEST(IfrOpHeader, BitFieldsMatchTheRawLengthAndScopeByte) {
  for (UINT8 length : {UINT8(0), UINT8(2), UINT8(0x55), UINT8(0x7f)}) {
    for (bool scope : {false, true}) {
      EFI_IFR_OP_HEADER h{};
      h.OpCode = EFI_IFR_ONE_OF_OP;
      h.Length = length;
      h.Scope = scope;
      UINT8 raw[2];
      std::memcpy(raw, &h, 2);
      EXPECT_EQ(raw[0], EFI_IFR_ONE_OF_OP);
      EXPECT_EQ(raw[1], IfrOpLengthAndScope(length, scope));
      EXPECT_EQ(IfrOpLength(raw[1]), length);
      EXPECT_EQ(IfrOpScope(raw[1]), scope);
    }
  }
}

}  // namespace
