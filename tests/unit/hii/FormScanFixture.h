// A driver's HII side on the host platform: the real HII database, the
// driver's services captured, an optional setup data image, and helpers to
// read the tables back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/SetupDataImage.h"
#include "platform/host/Memory.h"
#include "platform/host/Platform.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"
#include "platform/host/hii/HostHii.h"
#include "tests/unit/hii/IfrBuilder.h"

namespace formtest {

class FormScanFixture : public ::testing::Test {
 protected:
  // Order matters here. Driver state is reset before the host services are wired in, and the HII
  // protocols are located only after boot services are set. The pool mark is taken after the
  // driver's own package list is added, so that list's allocations are left out of the leak report
  // in TearDown.
  void SetUp() override {
    ResetDriverState();
    Driver.SystemTable = platform.SystemTable();
    Driver.BootServices = platform.BootServices();
    Driver.RuntimeServices = platform.RuntimeServices();
    ASSERT_EQ(LocateHiiProtocols(), EFI_SUCCESS);
    Driver.OwnHiiHandle = Add(PackageList({Strings({{1, u"own"}})}, 0xEE));
    mark = platform.Pool().Mark();
  }
  void TearDown() override {
    // Form tables are released before the leak check so their pool blocks count as freed.
    ReleaseFormTables();
    EXPECT_EQ(platform.Pool().LeakReport(mark), "");
    ResetDriverState();
  }

  // Registers a raw package list with the real database. If registration fails, the expectation
  // fails and the returned handle stays null.
  EFI_HII_HANDLE Add(const std::vector<uint8_t>& list) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(
        Driver.HiiDatabase->NewPackageList(
            Driver.HiiDatabase, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), nullptr, &handle),
        EFI_SUCCESS);
    return handle;
  }
  // A package list holding one form package (and strings when given).
  EFI_HII_HANDLE AddForms(const Ifr& ifr, uint8_t tag,
                          const std::vector<std::pair<uint16_t, std::u16string>>& strings = {}) {
    // The form package always comes first, and the string package, when given, follows it in the
    // same list.
    std::vector<std::vector<uint8_t>> packages{ifr.Package()};
    if (!strings.empty()) packages.push_back(Strings(strings));
    return Add(PackageList(packages, tag));
  }

  void UseImage(const TestImage& image) {
    std::vector<uint8_t> bytes = image.Build();
    // The bytes are copied into 64-bit words so the parser sees an 8-byte aligned buffer with a
    // zeroed tail. For example, 20 bytes take 3 words (24 bytes), and 16 bytes also take 3. The
    // buffer is a member because the parsed tables point into it for the rest of the test.
    imageWords.assign(bytes.size() / 8 + 1, 0);
    std::memcpy(imageWords.data(), bytes.data(), bytes.size());
    ASSERT_EQ(ParseSetupDataImage(reinterpret_cast<UINT8*>(imageWords.data()), bytes.size(), &SetupImage.Tables),
              EFI_SUCCESS);
  }

  EFI_STATUS Build(FormScanRequest request = {.Mode = FormEntryMode::Setup}) { return BuildFormTables(&request); }

  static ControlRecord* ControlOf(const PageRecord* page, UINTN index) {
    // Resolves the index-th control offset of a page into its control record.
    return FormControl(FormPageControlOffset(page, index));
  }
  // Control types of a page, in order.
  static std::vector<UINT16> Types(const PageRecord* page) {
    std::vector<UINT16> types;
    for (UINTN i = 0; i < page->ControlCount; ++i) types.push_back(ControlOf(page, i)->ControlType);
    return types;
  }
  // Turns a handle into the integer form used by the tables' 64-bit handle fields.
  static UINT64 H(EFI_HII_HANDLE handle) { return UINT64(UINTN(handle)); }

  host::HostPlatform platform;
  std::vector<uint64_t> imageWords;
  uint64_t mark = 0;
};

}  // namespace formtest
