// The board publishes its setup forms on the host platform as it does in
// firmware: the HII database then lists the form set, on a handle whose
// device path names it, with the package list formc compiled.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/board/services/BoardForms.h"
#include "platform/host/Platform.h"
#include "platform/host/hii/HostHii.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/HiiDatabase.h"

namespace {

TEST(BoardForms, PublishedFormSetIsInTheHiiDatabase) {
  host::HostPlatform platform;
  board::PublishedForms published;
  ASSERT_EQ(board::PublishBoardForms(platform.SystemTable(), &published), EFI_SUCCESS);
  EXPECT_EQ(published.formPackageLists, 1u);

  EFI_HII_DATABASE_PROTOCOL* db = platform.Hii()->Database();
  UINTN size = 0;
  ASSERT_EQ(db->ExportPackageLists(db, published.hiiHandle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> exported(size);
  ASSERT_EQ(db->ExportPackageLists(db, published.hiiHandle, &size,
                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(exported.data())),
            EFI_SUCCESS);
  // The database adds the owner's device path package; the form package is
  // the compiled one, byte for byte, and it is the board's form set.
  auto forms = [](const uint8_t* list, size_t size) {
    for (size_t at = sizeof(EFI_HII_PACKAGE_LIST_HEADER); at + 4 <= size;) {
      size_t length = list[at] | list[at + 1] << 8 | list[at + 2] << 16;
      if (length < 4) break;
      if (list[at + 3] == EFI_HII_PACKAGE_FORMS) return std::vector<uint8_t>(list + at, list + at + length);
      at += length;
    }
    return std::vector<uint8_t>();
  };
  std::vector<uint8_t> compiled = forms(kBoardFormsPackageList, kBoardFormsPackageListSize);
  ASSERT_FALSE(compiled.empty());
  EXPECT_EQ(forms(exported.data(), exported.size()), compiled);
  EXPECT_EQ(std::memcmp(&compiled[6], &board::kBoardFormSetGuid, 16), 0);

  EFI_HANDLE owner = nullptr;
  ASSERT_EQ(db->GetPackageListHandle(db, published.hiiHandle, &owner), EFI_SUCCESS);
  EXPECT_EQ(owner, published.driverHandle);
  VOID* path = nullptr;
  ASSERT_EQ(platform.BootServices()->HandleProtocol(owner, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path), EFI_SUCCESS);
  auto* vendor = static_cast<VENDOR_DEVICE_PATH*>(path);
  EXPECT_EQ(vendor->Header.Type, HARDWARE_DEVICE_PATH);
  EXPECT_EQ(vendor->Header.SubType, HW_VENDOR_DP);
  EXPECT_TRUE(vendor->Guid == board::kBoardFormSetGuid);
}

}  // namespace
