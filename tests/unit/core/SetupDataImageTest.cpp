/*
 * Tests the setup data image parser on images that the setupdata tool builds from the board's
 * variable list in SB_BOARD_VARIABLES. One test checks the tables a good board image yields.
 * Others damage a single offset or count and expect EFI_VOLUME_CORRUPTED with no image kept, or
 * check the alignment rule and the lookup of form set identities through their offset list. Each
 * image is copied into 8-byte aligned storage before it is parsed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dxe/hii/SetupDataImage.h"
#include "tools/setupdata/SetupDataLayout.h"

namespace {

// Parse and build failures are reported with the tool's error text, but the function still
// returns, in which case callers get an empty vector.
std::vector<uint8_t> BoardImage() {
  std::ifstream in(SB_BOARD_VARIABLES);
  std::stringstream text;
  text << in.rdbuf();
  setupdata::ImageSource source;
  std::string error;
  EXPECT_TRUE(setupdata::ReadBoardSource(text.str(), &source, &error)) << error;
  auto image = setupdata::BuildImage(source, &error);
  EXPECT_FALSE(image.empty()) << error;
  return image;
}

// The image in 8-byte aligned memory, as the driver's pool gives it.
struct AlignedImage {
  // uint64_t storage gives 8-byte alignment. The word count is rounded up and one word is added,
  // so 61 bytes take 9 words, with the tail zeroed.
  explicit AlignedImage(const std::vector<uint8_t>& bytes) : words((bytes.size() + 7) / 8 + 1), size(bytes.size()) {
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  UINT8* data() { return reinterpret_cast<UINT8*>(words.data()); }
  std::vector<uint64_t> words;
  size_t size;
};

std::u16string Name(const VariableRecord* v) {
  return std::u16string(v->Name);
}

// Reads and writes 32-bit fields at any byte offset through memcpy, in host byte order.
void PutU32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  std::memcpy(&image[at], &value, 4);
}
uint32_t GetU32(const std::vector<uint8_t>& image, size_t at) {
  uint32_t value;
  std::memcpy(&value, &image[at], 4);
  return value;
}

TEST(SetupDataImage, BoardImageKeepsTheFixedVariableIndices) {
  AlignedImage image(BoardImage());
  SetupDataTables tables;
  ASSERT_EQ(ParseSetupDataImage(image.data(), image.size, &tables), EFI_SUCCESS);
  EXPECT_GE(tables.VariableCount, kFixedVariableCount);  // the board's own stores follow
  // A board image built without forms has a single page and no form set identities or package
  // lengths.
  EXPECT_EQ(tables.PageCount, 1u);
  EXPECT_EQ(tables.FormSetIdentityCount, 0u);
  EXPECT_EQ(tables.PackageLengthsSize, 0u);

  const EFI_GUID setupGuid = {0xec87d643, 0xeba4, 0x4bb5, {0xa1, 0xe5, 0x3f, 0x3e, 0x36, 0xb2, 0x0d, 0xa9}};
  VariableRecord* setup = ImageVariable(tables, kMainSetupVariable);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(Name(setup), u"Setup");
  EXPECT_TRUE(setup->Guid == setupGuid);
  EXPECT_EQ(setup->Size, 469);
  EXPECT_EQ(setup->Flags & kVariableEfiStore, kVariableEfiStore);
  EXPECT_EQ(Name(ImageVariable(tables, kOrblumSetupVariable)), u"ORBLUMSetup");
  EXPECT_EQ(ImageVariable(tables, kOrblumSetupVariable)->Size, 129);
  EXPECT_EQ(Name(ImageVariable(tables, kBootOrderVariable)), u"BootOrder");
  EXPECT_EQ(Name(ImageVariable(tables, kLegacyDevOrderVariable)), u"LegacyDevOrder");
  EXPECT_EQ(Name(ImageVariable(tables, kDynamicPageCountVariable)), u"DynamicPageCount");
  EXPECT_EQ(Name(ImageVariable(tables, kDriverOrderVariable)), u"DriverOrder");
  // An index equal to the count is out of range and gives null.
  EXPECT_EQ(ImageVariable(tables, tables.VariableCount), nullptr);

  // The root page is present and empty; the screen record carries the tokens.
  UINT8* root = ImagePage(tables, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root[kPageControlCount], 0);
  EXPECT_EQ(tables.ScreenRecord[kScreenTitleToken], 4);
  EXPECT_EQ(tables.ScreenRecord[kScreenVersionToken], 5);
  EXPECT_EQ(tables.ScreenRecord[kScreenThirdToken], 0x17);
}

TEST(SetupDataImage, ReaderForcesTitleAndVersionTokens) {
  auto bytes = BoardImage();
  // The screen record's offset comes from the header; the title token's low byte and the version
  // token's high byte are then overwritten.
  uint32_t screen = GetU32(bytes, kImageScreenRecord);
  bytes[screen + kScreenTitleToken] = 0x99;
  bytes[screen + kScreenVersionToken + 1] = 0x12;
  AlignedImage image(bytes);
  SetupDataTables tables;
  ASSERT_EQ(ParseSetupDataImage(image.data(), image.size, &tables), EFI_SUCCESS);
  // Tokens are 16-bit little-endian values; after parsing they read 4 and 5 again, whatever the
  // image held.
  EXPECT_EQ(tables.ScreenRecord[kScreenTitleToken] | tables.ScreenRecord[kScreenTitleToken + 1] << 8, 4);
  EXPECT_EQ(tables.ScreenRecord[kScreenVersionToken] | tables.ScreenRecord[kScreenVersionToken + 1] << 8, 5);
}

TEST(SetupDataImage, MalformedImagesAreRejected) {
  const auto good = BoardImage();
  // Each list is a 32-bit count followed by 32-bit offsets. As used below, page offsets count from
  // the image's start, while variable offsets count from the list's start.
  const uint32_t variables = GetU32(good, kImageVariableList);
  const uint32_t pages = GetU32(good, kImagePageList);
  const uint32_t firstPage = GetU32(good, pages + 4);
  const uint32_t firstVariable = variables + GetU32(good, variables + 4);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // "One too many" sets the count to the number of 4-byte entries that fit from the list's start,
  // which is one more than fit after the count field. "Wraps" adds 0xFFFFFFF8 to the list offset,
  // which overflows 32 bits.
  const Case cases[] = {
      {"truncated header", [](auto& i) { i.resize(0x40); }},
      {"table offset past the end", [](auto& i) { PutU32(i, kImageFormSetIdentities, uint32_t(i.size() + 8)); }},
      {"unaligned table offset", [](auto& i) { PutU32(i, kImagePageList, GetU32(i, kImagePageList) + 2); }},
      {"screen record at the very end", [](auto& i) { PutU32(i, kImageScreenRecord, uint32_t(i.size() - 8)); }},
      {"package lengths after the next table",
       [](auto& i) { PutU32(i, kImagePackageLengths, GetU32(i, kImageSpecialControls) + 8); }},
      {"huge variable count", [=](auto& i) { PutU32(i, variables, 0x40000000); }},
      {"variable count one too many", [=](auto& i) { PutU32(i, variables, (uint32_t(i.size()) - variables) / 4); }},
      {"variable record past the end", [=](auto& i) { PutU32(i, variables + 4, uint32_t(i.size() - variables)); }},
      {"variable record offset wraps", [=](auto& i) { PutU32(i, variables + 4, 0xFFFFFFF8u); }},
      {"variable name without terminator",
       [=](auto& i) {
         // Writes 'A' over 40 UTF-16 characters starting 16 bytes into the first variable record,
         // leaving no terminator among them.
         for (int c = 0; c < 40; ++c) i[firstVariable + 16 + 2 * c] = 'A';
       }},
      {"page control count past the end", [=](auto& i) { PutU32(i, firstPage + kPageControlCount, 0x10000000); }},
      {"page offset past the end", [=](auto& i) { PutU32(i, pages + 4, uint32_t(i.size() - 16)); }},
      {"identity count past the end", [](auto& i) { PutU32(i, GetU32(i, kImageFormSetIdentities), 3); }},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy of the good image.
    auto bytes = good;
    c.damage(bytes);
    AlignedImage image(bytes);
    SetupDataTables tables;
    EXPECT_EQ(ParseSetupDataImage(image.data(), image.size, &tables), EFI_VOLUME_CORRUPTED) << c.what;
    // A rejected image leaves no image pointer in the tables.
    EXPECT_EQ(tables.Image, nullptr) << c.what;
  }
}

TEST(SetupDataImage, ImageMustBeAlignedInMemory) {
  AlignedImage image(BoardImage());
  SetupDataTables tables;
  // An address 4 bytes past an aligned one is refused, as is a null image.
  EXPECT_EQ(ParseSetupDataImage(image.data() + 4, image.size - 4, &tables), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseSetupDataImage(nullptr, 0, &tables), EFI_INVALID_PARAMETER);
}

}  // namespace

// Identity records follow their offset list; the accessor finds each by its
// offset, not by its position after the list's start.
TEST(SetupDataImage, FormSetIdentitiesAreFoundThroughTheirOffsets) {
  std::string error;
  std::ifstream in(SB_BOARD_VARIABLES);
  std::stringstream text;
  text << in.rdbuf();
  setupdata::ImageSource source;
  ASSERT_TRUE(setupdata::ReadBoardSource(text.str(), &source, &error)) << error;
  // Record i has Data1 i+1, class 0x11+0x10·i and subclass 0x12+0x10·i, so each can be matched to
  // its index.
  source.identities = {{.record = {.Guid = {.Data1 = 1}, .Class = 0x11, .Subclass = 0x12}},
                       {.record = {.Guid = {.Data1 = 2}, .Class = 0x21, .Subclass = 0x22}}};
  auto bytes = setupdata::BuildImage(source, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  AlignedImage image(bytes);
  SetupDataTables tables;
  ASSERT_EQ(ParseSetupDataImage(image.data(), image.size, &tables), EFI_SUCCESS);
  ASSERT_EQ(tables.FormSetIdentityCount, 2u);
  for (UINTN i = 0; i < 2; ++i) {
    const FormSetIdentity* id = ImageFormSetIdentity(tables, i);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->Guid.Data1, i + 1);
    EXPECT_EQ(id->Class, 0x11 + 0x10 * i);
    EXPECT_EQ(id->Subclass, 0x12 + 0x10 * i);
  }
  // Index 2 equals the count and gives null.
  EXPECT_EQ(ImageFormSetIdentity(tables, 2), nullptr);

  // A record moved past the end after the check reads as absent.
  const uint32_t list = GetU32(bytes, kImageFormSetIdentities);
  PutU32(bytes, list + 8, uint32_t(bytes.size()));
  // The parsed tables point into the aligned copy, so the new offset, equal to the image size, is
  // copied there after the parse has already validated the image.
  std::memcpy(image.data() + list + 8, &bytes[list + 8], 4);
  // The accessor checks the offset again on each call, so record 1 now reads as absent.
  EXPECT_EQ(ImageFormSetIdentity(tables, 1), nullptr);
}
