// Conditions of controls in the form tables a setup run builds from the HII
// database: the evaluator finds the form set's package, the page and the
// questions through the tables themselves.
#include "dxe/hii/ControlState.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/ValueCache.h"
#include "tests/unit/hii/FormScanFixture.h"

namespace formtest {
namespace {

const EFI_GUID kSetA = {0x1a2b3c4d, 0x1111, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};

using ConditionsInTables = FormScanFixture;

TEST_F(ConditionsInTables, ControlStatesComeFromTheParsedFormSet) {
  // Question 1 reads 0 (its store has no driver to answer): SUPPRESS_IF (q1 == 0) hides text
  // 0x41; GRAYOUT_IF TRUE around SUPPRESS_IF (q1 == 1) greys text 0x42; a
  // question of the form's second page answers for the third text.
  Ifr ifr;
  ifr.FormSet(kSetA, 0x10).VarStore(kSetA, 1, 8, "Setup").Form(1, 0x20);
  ifr.OneOf({.id = 1, .varStore = 1}, EFI_IFR_NUMERIC_SIZE_1).Option(0x31, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0).End();
  ifr.SuppressIf().EqIdVal(1, 0).Text(0x41).End();
  ifr.Op(EFI_IFR_GRAY_OUT_IF_OP, {}, true).True().SuppressIf().EqIdVal(1, 1).Text(0x42).End().End();
  ifr.SuppressIf().EqIdVal(2, 0).Text(0x43).End();
  ifr.End();
  ifr.Form(2, 0x21);
  ifr.OneOf({.id = 2, .varStore = 1, .offset = 1}, EFI_IFR_NUMERIC_SIZE_1)
      .Option(0x31, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .End();
  ifr.End().End();
  AddForms(ifr, 1);
  ASSERT_EQ(Build(), EFI_SUCCESS);
  ASSERT_EQ(LoadValueCache(), EFI_SUCCESS);

  const PageRecord* page = FormPage(1);
  ASSERT_NE(page, nullptr);
  auto states = [&] {
    std::vector<UINT8> result;
    for (UINTN i = 0; i < page->ControlCount; ++i)
      result.push_back(ControlStateForAccess(ControlOf(page, i), kAccessAdministrator));
    return result;
  };
  EXPECT_EQ(states(), (std::vector<UINT8>{kControlActive, kControlSuppressed, kControlGreyed, kControlSuppressed}));

  // Question 1 set to 1 in the value cache: the first text shows, the second
  // is hidden inside its grey-out.
  const UINT8 one = 1;
  ASSERT_EQ(ControlOf(page, 0)->Variable, kMainSetupVariable);  // the form set's own "Setup" store
  EXPECT_EQ(SetValue(kMainSetupVariable, 0, 1, &one), EFI_SUCCESS);
  EXPECT_EQ(states(), (std::vector<UINT8>{kControlActive, kControlActive, kControlSuppressed, kControlSuppressed}));
  ReleaseValueCache();
}

}  // namespace
}  // namespace formtest
