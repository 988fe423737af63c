// OVMF's own form sets (exported from the firmware, tests/fixtures/ovmf-hii)
// scan without a refusal, with the page and control counts an independent
// walk of their IFR gives (forms; questions, statements and checks outside
// question scopes).
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "dxe/hii/FormRecords.h"
#include "dxe/hii/QuestionAccess.h"
#include "tests/unit/hii/FormScanFixture.h"

namespace formtest {
namespace {

struct OvmfCase {
  const char* file;
  UINTN pages;
  UINTN controls;
};

const OvmfCase kCases[] = {
    {"boot-maintenance-manager.hpk", 21, 30},
    {"boot-manager.hpk", 1, 6},
    {"device-manager.hpk", 3, 17},
    {"driver-health-manager.hpk", 1, 1},  // the first of its two form packages
    {"file-explorer.hpk", 3, 8},
    {"front-page.hpk", 1, 8},
    {"iscsi-configuration.hpk", 5, 216},
    {"ovmf-platform-configuration.hpk", 1, 4},
    {"ram-disk-configuration.hpk", 2, 13},
    {"secure-boot-configuration.hpk", 17, 100},
    {"tls-auth-configuration.hpk", 5, 19},
};

using OvmfFormSets = FormScanFixture;

std::string Fixture(const char* file) {
  return std::string(SB_OVMF_HII_FIXTURES) + "/" + file;
}

TEST_F(OvmfFormSets, EachScansWithThePagesAndControlsOfItsIfr) {
  for (const OvmfCase& c : kCases) {
    SCOPED_TRACE(c.file);
    std::vector<EFI_HII_HANDLE> handles;
    ASSERT_EQ(platform.Hii()->ImportPackageListsFile(Fixture(c.file), nullptr, &handles), EFI_SUCCESS);
    ASSERT_EQ(Build(), EFI_SUCCESS);
    EXPECT_EQ(ActiveFormTables->RefusedCount, 0u);
    ASSERT_EQ(FormPageCount(), 1 + c.pages);
    UINTN controls = 0;
    for (UINTN p = 1; p < FormPageCount(); ++p) {
      const PageRecord* page = FormPage(p);
      EXPECT_EQ(UINT64{page->Handle}, H(handles[0]));
      EXPECT_EQ(page->PageId, p);
      EXPECT_LT(page->ParentPageId, FormPageCount());
      controls += page->ControlCount;
      for (UINTN i = 0; i < page->ControlCount; ++i) {
        const ControlRecord* control = ControlOf(page, i);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->DestPageId == kNoDestPage || control->DestPageId < FormPageCount());
        if (control->ControlType == kControlOneOf) {  // every list offers something
          UINTN options = 0;
          EFI_STATUS status = QuestionOptions(control, nullptr, 0, &options);
          EXPECT_TRUE(status == EFI_BUFFER_TOO_SMALL || status == EFI_SUCCESS);
          EXPECT_GT(options, 0u);
        }
      }
    }
    EXPECT_EQ(controls, c.controls);
    // The root page links the form set's first page.
    const PageRecord* root = FormPage(0);
    ASSERT_EQ(root->ControlCount, 2u);
    EXPECT_EQ(ControlOf(root, 1)->DestPageId, 1);
    ReleaseFormTables();
    for (EFI_HII_HANDLE h : handles)
      ASSERT_EQ(Driver.HiiDatabase->RemovePackageList(Driver.HiiDatabase, h), EFI_SUCCESS);
  }
}

TEST_F(OvmfFormSets, AllTogetherKeepHandleOrder) {
  UINTN pages = 1;
  for (const OvmfCase& c : kCases) {
    ASSERT_EQ(platform.Hii()->ImportPackageListsFile(Fixture(c.file), nullptr, nullptr), EFI_SUCCESS);
    pages += c.pages;
  }
  ASSERT_EQ(Build(), EFI_SUCCESS);
  EXPECT_EQ(ActiveFormTables->RefusedCount, 0u);
  EXPECT_EQ(FormPageCount(), pages);
  // One link per form set, each after an empty entry, the seventh after two.
  EXPECT_EQ(FormPage(0)->ControlCount, 2u * std::size(kCases) + 1);
}

}  // namespace
}  // namespace formtest
