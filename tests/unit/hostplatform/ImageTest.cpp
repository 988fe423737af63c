// LoadImage/StartImage/Exit of registered images on the host platform.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/host/Images.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "platform/host/Protocols.h"
#include "uefi/protocol/HiiPackageList.h"

namespace {

using host::HostPlatform;

// Each test builds its own HostPlatform; `bs` is initialised from `platform`, which works only
// because `platform` is declared first and so is constructed first.
struct ImageTest : ::testing::Test {
  HostPlatform platform;
  EFI_BOOT_SERVICES* bs = platform.BootServices();
};

// Recurses `depth` frames, then calls Exit with EFI_ABORTED and pool-allocated exit data. Exit
// must unwind through all these frames and the entry lambda back to StartImage; the ADD_FAILURE
// below fires only if it returns.
void ExitFromDeepInside(EFI_HANDLE image, int depth) {
  if (depth == 0) {
    CHAR16* data;
    HostPlatform::Current().BootServices()->AllocatePool(EfiBootServicesData, 6, (VOID**)&data);
    // u"no" is three CHAR16 including its terminator, so it is 6 bytes, matching the pool size and
    // the ExitDataSize passed to Exit.
    std::memcpy(data, u"no", 6);
    HostPlatform::Current().BootServices()->Exit(image, EFI_ABORTED, 6, data);
    ADD_FAILURE() << "Exit returned";
    return;
  }
  ExitFromDeepInside(image, depth - 1);
}

// The outer image is loaded from a memory buffer and started with load options. It loads the inner
// image by file path and starts it. The inner image exits from three calls deep, so the inner
// StartImage yields EFI_ABORTED, while the outer StartImage yields the outer entry's own return
// value.
TEST_F(ImageTest, StartImageSeesLoadOptionsAndReturnsTheExitStatusOfNestedImages) {
  std::u16string seenOptions;
  EFI_STATUS innerStatus = EFI_SUCCESS;
  // The inner image is found by `fileName`. The outer entry asks for it in different letter case,
  // so the test expects path matching to ignore case.
  platform.Images().Register({.name = "inner",
                              .entry =
                                  [&](EFI_HANDLE image, EFI_SYSTEM_TABLE*) {
                                    // Not reached when Exit unwinds as expected.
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
             // LoadOptionsSize counts bytes including the terminator: for "-v fast" it is (7+1)*2
             // = 16, and 16/2-1 gives back the 7 characters.
             seenOptions.assign(static_cast<CHAR16*>(li->LoadOptions), li->LoadOptionsSize / 2 - 1);
             auto node = host::FilePathNode(u"\\efi\\tools\\inner.efi");
             auto path = host::AppendDevicePathNode(host::EndDevicePath(), node.data(), node.size());
             EFI_HANDLE child;
             EFI_STATUS s =
                 st->BootServices->LoadImage(FALSE, image, (EFI_DEVICE_PATH_PROTOCOL*)path.data(), nullptr, 0, &child);
             // A failed load becomes the outer status, which makes the EFI_WARN_STALE_DATA
             // expectation fail visibly.
             if (s) return s;
             UINTN size;
             CHAR16* data;
             // StartImage returns the status the child passed to Exit and hands over its exit data
             // size and pointer.
             innerStatus = st->BootServices->StartImage(child, &size, &data);
             EXPECT_EQ(size, 6u);
             EXPECT_EQ(std::u16string(data), u"no");
             // The exit data now belongs to this caller; freeing it keeps the leak report at the
             // end empty.
             st->BootServices->FreePool(data);
             // A warning rather than success, so the outer StartImage check proves the entry
             // point's own return value is passed through.
             return EFI_WARN_STALE_DATA;
           },
       .buffer = {'M', 'Z', 1, 2}});
  uint8_t bytes[] = {'M', 'Z', 1, 2};
  EFI_HANDLE image;
  // Loading the same four bytes from memory, with no device path, selects the "outer" registration
  // by its buffer contents.
  ASSERT_EQ(bs->LoadImage(FALSE, platform.FirmwareImageHandle(), nullptr, bytes, sizeof bytes, &image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL* li;
  ASSERT_EQ(bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID**)&li), EFI_SUCCESS);
  std::u16string options = u"-v fast";
  // The options point into the test's string, which stays alive across StartImage.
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
  // Loads by registration name without going through LoadImage.
  EFI_HANDLE drv = platform.Images().Load("drv");
  ASSERT_NE(drv, nullptr);
  EXPECT_EQ(bs->StartImage(drv, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(platform.Protocols().IsHandle(drv));
  EXPECT_EQ(bs->UnloadImage(drv), EFI_UNSUPPORTED);  // no Unload function

  uint8_t unknown[] = {1, 2, 3};
  uint8_t locked[] = {9};
  EFI_HANDLE h;
  // These bytes match no registered buffer, so the load fails outright.
  EXPECT_EQ(bs->LoadImage(FALSE, platform.FirmwareImageHandle(), nullptr, unknown, 3, &h), EFI_LOAD_ERROR);
  // Reset `h` so the ASSERT_NE below proves this second call wrote a handle.
  h = nullptr;
  EXPECT_EQ(bs->LoadImage(FALSE, platform.FirmwareImageHandle(), nullptr, locked, 1, &h), EFI_SECURITY_VIOLATION);
  ASSERT_NE(h, nullptr) << "an image that failed authentication is loaded all the same";
  // Starting an image whose load reported a security violation returns that same status.
  EXPECT_EQ(bs->StartImage(h, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(bs->UnloadImage(h), EFI_SUCCESS);
  // Under kRecord the repeated start below comes back as a status the test can check.
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  EXPECT_EQ(bs->StartImage(drv, nullptr, nullptr), EFI_INVALID_PARAMETER);  // already started
}

}  // namespace

namespace {

// Reads the whole fixture file as bytes. A missing file gives an empty vector, which the
// ASSERT_FALSE(empty) checks turn into a clear failure.
std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(PE_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The loader publishes an image's HII resource on its handle, as firmware's
// does, and takes it away with the image.
TEST_F(ImageTest, LoadImagePublishesTheHiiResourceAsThePackageListProtocol) {
  const std::vector<uint8_t> pe = ReadFixture("x64-hii.efi");
  const std::vector<uint8_t> placeholder = ReadFixture("placeholder.hpk");
  ASSERT_FALSE(pe.empty());
  ASSERT_FALSE(placeholder.empty());
  std::vector<uint8_t> given = placeholder;
  // This keeps the "given" case's expected bytes distinct from the bytes read out of the PE
  // fixture.
  given[0] ^= 0xFF;  // another list GUID
  // `buffer` is both what is registered and what is loaded; `published` is the expected protocol
  // contents, and empty means no protocol at all.
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> resource;  // ImageSpec::hiiPackageList
    std::vector<uint8_t> published;
  } cases[] = {
      {"pe-with-hii", pe, {}, placeholder},    // read from the PE resource
      {"given", {'M', 'Z', 1}, given, given},  // given with the registration
      {"no-resource", {'M', 'Z', 2}, {}, {}},  // nothing to publish
  };
  // All cases share one platform and register under distinct names, loading and unloading one
  // after another.
  for (const Case& c : cases) {
    platform.Images().Register({.name = c.name,
                                .entry = [](EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; },
                                .buffer = c.buffer,
                                .hiiPackageList = c.resource});
    std::vector<uint8_t> source = c.buffer;
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(bs->LoadImage(FALSE, platform.FirmwareImageHandle(), nullptr, source.data(), source.size(), &image),
              EFI_SUCCESS)
        << c.name;
    void* list = nullptr;
    EFI_STATUS s = bs->HandleProtocol(image, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, &list);
    if (c.published.empty()) {
      EXPECT_EQ(s, EFI_UNSUPPORTED) << c.name;
    } else {
      ASSERT_EQ(s, EFI_SUCCESS) << c.name;
      const auto* bytes = static_cast<const uint8_t*>(list);
      // The protocol pointer carries no length, so only the first `published.size()` bytes are
      // compared.
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.published.size()), c.published) << c.name;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(list) % 8, 0u) << "aligned for its 64-bit fields";
    }
    ASSERT_EQ(bs->UnloadImage(image), EFI_SUCCESS) << c.name;
    // Once unloaded the handle no longer exists, so the answer is EFI_INVALID_PARAMETER rather
    // than EFI_UNSUPPORTED.
    EXPECT_EQ(bs->HandleProtocol(image, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, &list), EFI_INVALID_PARAMETER) << c.name;
  }
}
