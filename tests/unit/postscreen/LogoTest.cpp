// The quiet-boot logo and its BGRT, the text POST screen with its banner,
// and reading image files from the firmware volumes.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "dxe/bootflow/PostScreen.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/GraphicsOutput.h"
#include "platform/host/Memory.h"
#include "tests/unit/postscreen/PostScreenFixture.h"
#include "uefi/platform/Badging.h"

namespace {

using postscreentest::Bmp24;
using postscreentest::PostScreenHarness;

// Pixel callback for Bmp24 that ignores the coordinates; the fields are in Blue, Green, Red,
// Reserved order, so this is pure red.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Red(UINT32, UINT32) {
  return {0, 0, 255, 0};
}
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Blue(UINT32, UINT32) {
  return {255, 0, 0, 0};
}

// A badging service with a list of images.
struct FakeBadging {
  // protocol must remain the first member, because GetImage casts the protocol pointer back to
  // FakeBadging.
  EFI_OEM_BADGING_PROTOCOL protocol{};
  struct Image {
    std::vector<uint8_t> data;
    EFI_BADGING_DISPLAY_ATTRIBUTE attribute;
    UINTN x, y;
  };
  std::vector<Image> images;
  // Every Instance requested, in call order, so a test can see where the caller stopped asking.
  std::vector<UINT32> asked;

  FakeBadging() { protocol.GetImage = GetImage; }
  static EFI_STATUS EFIAPI GetImage(EFI_OEM_BADGING_PROTOCOL* This, UINT32* Instance, EFI_BADGING_FORMAT* Format,
                                    UINT8** Data, UINTN* Size, EFI_BADGING_DISPLAY_ATTRIBUTE* Attribute, UINTN* X,
                                    UINTN* Y) {
    auto* self = reinterpret_cast<FakeBadging*>(This);
    self->asked.push_back(*Instance);
    // Instances count from 1. With one image, instance 2 answers EFI_NOT_FOUND, which is where the
    // caller stops (asked ends as {1, 2}).
    if (*Instance == 0 || *Instance > self->images.size()) return EFI_NOT_FOUND;
    const Image& image = self->images[*Instance - 1];
    *Format = EfiBadgingFormatBMP;
    // The caller receives a fresh pool copy of the image bytes.
    host::HostPlatform::Current().BootServices()->AllocatePool(EfiBootServicesData, image.data.size(),
                                                               reinterpret_cast<VOID**>(Data));
    std::memcpy(*Data, image.data.data(), image.data.size());
    *Size = image.data.size();
    *Attribute = image.attribute;
    *X = image.x;
    *Y = image.y;
    return EFI_SUCCESS;
  }
};

// Byte sum mod 256; a valid ACPI table sums to 0 once its checksum byte is counted.
uint8_t Sum(const std::vector<uint8_t>& bytes) {
  return uint8_t(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(QuietBootLogo, DrawsLogoAndBadgesAndPublishesTheirBoxAsBgrt) {
  PostScreenHarness h;
  h.InstallAcpi();
  // 300 x 100 logo on the default 1024 x 768 mode. Left is (1024 - 300) / 2 = 362, and top is
  // 0.382 x 768 - 100 / 2 = 243.4, rounded down to 243.
  h.AddVolume({{kLogoFileGuid, Bmp24(300, 100, Red)}});
  FakeBadging badging;
  badging.images = {{Bmp24(40, 20, Blue), EfiBadgingDisplayAttributeCenterBottom, 0, 100}};
  EFI_HANDLE handle = nullptr;
  h.platform.BootServices()->InstallProtocolInterface(&handle, &EFI_OEM_BADGING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                      &badging.protocol);
  // Pool blocks allocated after this mark are the ones still live at the end of the test.
  const uint64_t mark = h.platform.Pool().Mark();

  DrawPostLogoDefault(nullptr, 0);

  auto& gop = h.platform.Graphics();
  EXPECT_EQ(gop.Pixel(362, 243).Red, 255);   // the logo at 38.2 % of the height
  // The badge is 40 x 20 at centre bottom with Y = 100, so it sits 100 pixels above the bottom
  // edge.
  EXPECT_EQ(gop.Pixel(492, 648).Blue, 255);  // the badge: (1024 - 40) / 2, 768 - 20 - 100
  EXPECT_EQ(badging.asked, (std::vector<UINT32>{1, 2}));

  ASSERT_EQ(h.acpi.tables.size(), 1u);
  const std::vector<uint8_t>& table = h.acpi.tables.begin()->second;
  // BGRT layout: a 36-byte ACPI header, then version (36), status (38), image type (39), image
  // address (40, 8 bytes), X (48) and Y (52), 56 bytes in all.
  ASSERT_EQ(table.size(), 56u);
  EXPECT_EQ(std::memcmp(table.data(), "BGRT", 4), 0);
  EXPECT_EQ(Get32(&table[4]), 56u);
  EXPECT_EQ(Sum(table), 0) << "checksum";
  // The OEM ID field sits at offset 10 and the creator ID at offset 28.
  EXPECT_EQ(std::memcmp(&table[10], "KVXOEM", 6), 0);
  EXPECT_EQ(std::memcmp(&table[28], "ORB ", 4), 0);
  EXPECT_EQ(table[38], 1) << "displayed";
  // The box covers both images: x 362..662, y 243..668.
  EXPECT_EQ(Get32(&table[48]), 362u);
  EXPECT_EQ(Get32(&table[52]), 243u);
  UINT64 address = 0;
  std::memcpy(&address, &table[40], 8);
  // The table holds the address of a BMP that stays in memory for the OS.
  auto* bmp = reinterpret_cast<const uint8_t*>(address);
  EXPECT_EQ(bmp[0], 'B');
  // 300 wide because the badge (x 492..532) lies inside the logo's columns; 425 high from the
  // logo's top row, 243, down to the badge's bottom row, 668.
  EXPECT_EQ(Get32(bmp + 18), 300u);
  EXPECT_EQ(Get32(bmp + 22), 668u - 243u);
  EXPECT_EQ(bmp[28], 24);
  // 900 bytes per row is already a multiple of 4, so the rows have no padding.
  const uint32_t rowBytes = 300 * 3;
  EXPECT_EQ(Get32(bmp + 2), 54u + rowBytes * (668 - 243));
  // Bottom-up rows: the last row of the file is the box's top row (logo red).
  const uint8_t* top = bmp + 54 + size_t(rowBytes) * (668 - 243 - 1);
  // BMP pixels are stored Blue, Green, Red, so index 2 is red.
  EXPECT_EQ(top[2], 255);
  EXPECT_EQ(top[0], 0);

  // Taken down twice: not displayed, still a valid table, reinstalled once.
  MarkLogoNotDisplayed();
  MarkLogoNotDisplayed();
  ASSERT_EQ(h.acpi.tables.size(), 1u);
  const std::vector<uint8_t>& after = h.acpi.tables.begin()->second;
  EXPECT_EQ(after[38], 0);
  EXPECT_EQ(Sum(after), 0);
  // One install when the logo was drawn and one reinstall after the first MarkLogoNotDisplayed;
  // the second call leaves the table alone.
  EXPECT_EQ(h.acpi.installs, 2);
  EXPECT_EQ(h.acpi.uninstalls, 1);
  // The driver follows the key of the reinstalled table, not the first one.
  EXPECT_EQ(Logo.BgrtKey, h.acpi.tables.begin()->first);

  // What stays allocated is the table and its image, for the OS.
  EXPECT_EQ(h.platform.Pool().Live(mark).size(), 2u) << h.platform.Pool().LeakReport(mark);
}

TEST(QuietBootLogo, WithoutLogoFileTheFirstBadgeMayChangeTheModeAndNothingDrawnPublishesNothing) {
  {
    // Starts at 800 x 600. The 1200 x 700 badge does not fit, so the mode moves to 1280 x 800; the
    // later 1500 x 900 badge fits no mode and does not move it again.
    PostScreenHarness h(postscreentest::GraphicsOptions({{800, 600}, {1280, 800}}, 0));
    h.InstallAcpi();
    FakeBadging badging;
    badging.images = {{Bmp24(1200, 700, Blue), EfiBadgingDisplayAttributeCenter, 0, 0},
                      {Bmp24(1500, 900, Red), EfiBadgingDisplayAttributeCenter, 0, 0}};
    EFI_HANDLE handle = nullptr;
    h.platform.BootServices()->InstallProtocolInterface(&handle, &EFI_OEM_BADGING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                        &badging.protocol);
    DrawPostLogoDefault(nullptr, 0);
    EXPECT_EQ(h.platform.Graphics().Width(), 1280u) << "only the first image picks the mode";
    EXPECT_EQ(h.acpi.tables.size(), 1u);
  }
  {
    PostScreenHarness h;
    h.InstallAcpi();
    // A logo file that does not decode draws nothing, so no BGRT is installed.
    h.AddVolume({{kLogoFileGuid, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}}});
    DrawPostLogoDefault(nullptr, 0);
    EXPECT_TRUE(h.acpi.tables.empty());
    MarkLogoNotDisplayed();  // nothing published: nothing to change
    EXPECT_EQ(h.acpi.installs, 0);
  }
}

// The text POST screen replaces the logo, with or without a banner: the BGRT
// published for the logo then says it is gone.
TEST(TextPostScreen, TheBannerPushesThePostAreaBelowItAndTheLogoIsMarkedGone) {
  struct Case {
    UINT32 bannerHeight;
    UINT16 top;
  } cases[] = {{40, 3}, {38, 2}, {0, 0}};
  for (const Case& c : cases) {
    PostScreenHarness h;
    h.InstallAcpi();
    h.AddVolume({{kLogoFileGuid, Bmp24(200, 100, Red)}});
    if (c.bannerHeight != 0) h.AddVolume({{kBannerFileGuid, Bmp24(64, c.bannerHeight, Red)}});
    DrawPostLogoDefault(nullptr, 0);
    ASSERT_EQ(h.acpi.tables.size(), 1u);
    // Set to 2 so the test can see DrawTextPostScreen set it back to 1.
    Driver.BootPhase = 2;
    DrawTextPostScreen();
    EXPECT_EQ(Screen.Post.TopRow, c.top) << c.bannerHeight;
    EXPECT_TRUE(Screen.Post.Active);
    EXPECT_EQ(Driver.BootPhase, 1u);
    ASSERT_EQ(h.acpi.tables.size(), 1u);
    EXPECT_EQ(h.acpi.tables.begin()->second[38], 0) << c.bannerHeight;
    if (c.bannerHeight != 0) {
      // At the top-left corner of the 100 x 31 text area on 1024 x 768.
      auto& gop = h.platform.Graphics();
      // A 100 x 31 area of 8 x 19 cells: left (1024 - 800) / 2 = 112, top (768 - 589) / 2 = 89.5,
      // rounded down to 89.
      EXPECT_EQ(gop.Pixel(112, 89).Red, 255);
      EXPECT_EQ(gop.Pixel(111, 89).Red, 0);
      EXPECT_EQ(gop.Pixel(112, 88).Red, 0);
    }
  }
}

TEST(ReadFirmwareFile, TakesTheFirstVolumeThatHasTheFile) {
  PostScreenHarness h;
  VOID* buffer = nullptr;
  UINTN size = 0;
  // With no volumes installed, the file cannot be found.
  EXPECT_EQ(ReadFirmwareFile(&kLogoFileGuid, &buffer, &size), EFI_NOT_FOUND);
  h.AddVolume({{kBannerFileGuid, {1, 2, 3}}});
  h.AddVolume({{kLogoFileGuid, {4, 5}}});
  // Two volumes hold the logo file; the one added first ({4, 5}) is the one returned.
  h.AddVolume({{kLogoFileGuid, {6, 7, 8, 9}}});
  ASSERT_EQ(ReadFirmwareFile(&kLogoFileGuid, &buffer, &size), EFI_SUCCESS);
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(static_cast<uint8_t*>(buffer)[0], 4);
  FreeAndClear(&buffer);
}

}  // namespace
