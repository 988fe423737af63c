// EFI_HII_IMAGE_PROTOCOL of the host platform: image packages from outside
// are checked before they are kept, and images are drawn where they fit.
// (What the images hold and their ids are proven against the reference
// firmware by the conformance program.)
#include <gtest/gtest.h>

#include "tests/unit/hosthii/HiiTestSupport.h"
#include "uefi/protocol/HiiImage.h"

namespace hosthii::test {
namespace {

// An image package: header offsets, the blocks, then the palette bytes.
Bytes ImagePackage(const Bytes& blocks, const Bytes& palettes) {
  // The body follows the 4-byte package header that Package adds, so offsets count from the
  // package start. The 4 header bytes plus these two 32-bit offsets put the blocks at 12, and the
  // palettes right after them, at 12 + blocks.size().
  Bytes body;
  Put32(body, 12);
  // With no palette bytes the palette offset is 0, so no offset points at the end of the package.
  Put32(body, palettes.empty() ? 0 : UINT32(12 + blocks.size()));
  Append(body, blocks);
  Append(body, palettes);
  return Package(EFI_HII_PACKAGE_IMAGES, body);
}

TEST_F(HiiTest, ImagePackages_MalformedBlocksAndPalettesAreRefused) {
  const Bytes onePalette = {1, 0, 3, 0, 0xFF, 0, 0};
  struct Case {
    const char* what;
    Bytes blocks;
    Bytes palettes;
    bool accepted;
  } cases[] = {
      {"1-bit image", {EFI_HII_IIBT_IMAGE_1BIT, 1, 2, 0, 1, 0, 0x80, EFI_HII_IIBT_END}, onePalette, true},
      {"pixels past the end", {EFI_HII_IIBT_IMAGE_24BIT, 2, 0, 2, 0, 1, 2, 3, EFI_HII_IIBT_END}, {}, false},
      {"no END block", {EFI_HII_IIBT_SKIP1, 1}, {}, false},
      {"unknown block", {0x7E, EFI_HII_IIBT_END}, {}, false},
      {"huge image", {EFI_HII_IIBT_IMAGE_8BIT, 1, 0xFF, 0xFF, 0xFF, 0xFF, EFI_HII_IIBT_END}, onePalette, false},
      {"palette past the end", {EFI_HII_IIBT_END}, {1, 0, 9, 0, 1, 2, 3}, false},
      {"JPEG length past the end", {EFI_HII_IIBT_IMAGE_JPEG, 0xFF, 0, 0, 0, EFI_HII_IIBT_END}, {}, false},
  };
  for (const Case& c : cases) {
    Bytes list = PackageList(kListGuid, {ImagePackage(c.blocks, c.palettes)});
    EFI_HII_HANDLE h = nullptr;
    // Each case goes through NewPackageList, so the image package is checked as the whole list is
    // added, and every refusal must be EFI_INVALID_PARAMETER rather than any other error.
    EFI_STATUS st = hii.Database()->NewPackageList(
        hii.Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &h);
    EXPECT_EQ(st, c.accepted ? EFI_SUCCESS : EFI_INVALID_PARAMETER) << c.what;
    // Accepted lists are removed again, so no list from an earlier case stays in the database.
    if (st == EFI_SUCCESS) hii.Database()->RemovePackageList(hii.Database(), h);
  }
}

TEST_F(HiiTest, DrawImage_IntoABitmapClipsOnlyWhenAsked) {
  // BLT pixels hold Blue, Green, Red and Reserved in that order, so kRed sets only the Red byte,
  // and a Red of 9 marks a grey pixel nothing has touched.
  constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kRed = {0, 0, 0xFF, 0}, kGrey = {9, 9, 9, 0};
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> square(4, kRed);  // 2x2
  EFI_IMAGE_INPUT input{0, 2, 2, square.data()};
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels(16, kGrey);  // 4x4
  EFI_IMAGE_OUTPUT target{4, 4, {pixels.data()}};
  // A non-null *Blt asks DrawImage to draw into this existing 4x4 bitmap.
  EFI_IMAGE_OUTPUT* blt = &target;
  EFI_HII_IMAGE_PROTOCOL* image = hii.Image();
  // At (3,3) only the image's top-left pixel would land inside, at index 3 * 4 + 3 = 15; the other
  // three would fall at x or y 4.
  EXPECT_EQ(image->DrawImage(image, EFI_HII_DRAW_FLAG_DEFAULT, &input, &blt, 3, 3), EFI_INVALID_PARAMETER)
      << "a part would fall outside";
  // The refused draw must leave the bitmap as it was, so the pixel it would have covered is still
  // grey.
  EXPECT_EQ(pixels[15].Red, 9);
  ASSERT_EQ(image->DrawImage(image, EFI_HII_DRAW_FLAG_CLIP, &input, &blt, 3, 3), EFI_SUCCESS);
  int red = 0;
  // Exactly one red pixel shows that clipping dropped the three outside pixels rather than
  // wrapping them into other rows.
  for (const auto& p : pixels) red += p.Red == 0xFF;
  EXPECT_EQ(red, 1);
  EXPECT_EQ(pixels[15].Red, 0xFF);
  EXPECT_EQ(image->DrawImage(image, EFI_HII_DRAW_FLAG_CLIP, &input, &blt, 4, 0), EFI_INVALID_PARAMETER)
      << "nothing of it inside";
  EXPECT_EQ(image->DrawImage(image, EFI_HII_DRAW_FLAG_TRANSPARENT, &input, &blt, 0, 0), EFI_INVALID_PARAMETER)
      << "forced transparent and opaque at once";
  // No pool memory is left behind by these draws, whether they were refused or clipped.
  EXPECT_EQ(bs.OutstandingAllocations(), 0u);
}

}  // namespace
}  // namespace hosthii::test
