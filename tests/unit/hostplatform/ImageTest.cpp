// LoadImage/StartImage/Exit of registered images on the host platform.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/Images.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "platform/host/Protocols.h"

namespace {

using host::HostPlatform;

struct ImageTest : ::testing::Test {
  HostPlatform platform;
  EFI_BOOT_SERVICES* bs = platform.BootServices();
};

void ExitFromDeepInside(EFI_HANDLE image, int depth) {
  if (depth == 0) {
    CHAR16* data;
    HostPlatform::Current().BootServices()->AllocatePool(EfiBootServicesData, 6, (VOID**)&data);
    std::memcpy(data, u"no", 6);
    HostPlatform::Current().BootServices()->Exit(image, EFI_ABORTED, 6, data);
    ADD_FAILURE() << "Exit returned";
    return;
  }
  ExitFromDeepInside(image, depth - 1);
}

TEST_F(ImageTest, StartImageSeesLoadOptionsAndReturnsTheExitStatusOfNestedImages) {
  std::u16string seenOptions;
  EFI_STATUS innerStatus = EFI_SUCCESS;
  platform.Images().Register({.name = "inner",
                              .entry =
                                  [&](EFI_HANDLE image, EFI_SYSTEM_TABLE*) {
                                    ExitFromDeepInside(image, 3);
                                    return EFI_SUCCESS;
                                  },
                              .fileName = u"\\EFI\\Tools\\Inner.efi"});
  platform.Images().Register(
      {.name = "outer",
       .entry =
           [&](EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
             EFI_LOADED_IMAGE_PROTOCOL* li;
             st->BootServices->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID**)&li);
             seenOptions.assign(static_cast<CHAR16*>(li->LoadOptions), li->LoadOptionsSize / 2 - 1);
             auto node = host::FilePathNode(u"\\efi\\tools\\inner.efi");
             auto path = host::AppendDevicePathNode(host::EndDevicePath(), node.data(), node.size());
             EFI_HANDLE child;
             EFI_STATUS s =
                 st->BootServices->LoadImage(FALSE, image, (EFI_DEVICE_PATH_PROTOCOL*)path.data(), nullptr, 0, &child);
             if (s) return s;
             UINTN size;
             CHAR16* data;
             innerStatus = st->BootServices->StartImage(child, &size, &data);
             EXPECT_EQ(size, 6u);
             EXPECT_EQ(std::u16string(data), u"no");
             st->BootServices->FreePool(data);
             return EFI_WARN_STALE_DATA;
           },
       .buffer = {'M', 'Z', 1, 2}});
  uint8_t bytes[] = {'M', 'Z', 1, 2};
  EFI_HANDLE image;
  ASSERT_EQ(bs->LoadImage(FALSE, platform.FirmwareImageHandle(), nullptr, bytes, sizeof bytes, &image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL* li;
  ASSERT_EQ(bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID**)&li), EFI_SUCCESS);
  std::u16string options = u"-v fast";
  li->LoadOptions = options.data();
  li->LoadOptionsSize = UINT32((options.size() + 1) * 2);
  EXPECT_EQ(bs->StartImage(image, nullptr, nullptr), EFI_WARN_STALE_DATA);
  EXPECT_EQ(innerStatus, EFI_ABORTED);
  EXPECT_EQ(seenOptions, u"-v fast");
  // Applications are gone once they return.
  EXPECT_FALSE(platform.Protocols().IsHandle(image));
  EXPECT_EQ(platform.Images().Running(), nullptr);
  EXPECT_EQ(platform.Pool().LeakReport(), "");
}

TEST_F(ImageTest, DriversStayLoadedAndUnknownImagesFailToLoad) {
  platform.Images().Register(
      {.name = "drv", .entry = [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }, .driver = true});
  platform.Images().Register({.name = "locked",
                              .entry = [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; },
                              .buffer = {9},
                              .loadStatus = EFI_SECURITY_VIOLATION});
  EFI_HANDLE drv = platform.Images().Load("drv");
  ASSERT_NE(drv, nullptr);
  EXPECT_EQ(bs->StartImage(drv, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(platform.Protocols().IsHandle(drv));
  EXPECT_EQ(bs->UnloadImage(drv), EFI_UNSUPPORTED);  // no Unload function

  uint8_t unknown[] = {1, 2, 3};
  uint8_t locked[] = {9};
  EFI_HANDLE h;
  EXPECT_EQ(bs->LoadImage(FALSE, platform.FirmwareImageHandle(), nullptr, unknown, 3, &h), EFI_LOAD_ERROR);
  h = nullptr;
  EXPECT_EQ(bs->LoadImage(FALSE, platform.FirmwareImageHandle(), nullptr, locked, 1, &h), EFI_SECURITY_VIOLATION);
  ASSERT_NE(h, nullptr) << "an image that failed authentication is loaded all the same";
  EXPECT_EQ(bs->StartImage(h, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(bs->UnloadImage(h), EFI_SUCCESS);
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  EXPECT_EQ(bs->StartImage(drv, nullptr, nullptr), EFI_INVALID_PARAMETER);  // already started
}

}  // namespace
