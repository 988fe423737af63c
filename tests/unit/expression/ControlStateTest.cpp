// Condition state of controls: nested SUPPRESS_IF / GRAYOUT_IF, the access
// attribute of a user login, failed evaluations, options, the page and save
// checks with their message, and defaults computed by expressions.
#include "dxe/hii/PasswordStore.h"
#include "tests/unit/expression/ExpressionFixture.h"

namespace exprtest {
namespace {

class ControlStateTest : public ExpressionFixture {
 protected:
  // Question 1 (ONE_OF, u8 at 0 holding 5) inside Outer(Inner(question)).
  ControlRecord* Nested(uint8_t outer, const Bytes& outerExpr, uint8_t inner, const Bytes& innerExpr) {
    SetPackage(Cat({Op(outer, {}, true), outerExpr, Op(inner, {}, true), innerExpr, Numeric(EFI_IFR_ONE_OF_OP, 1, 0, 1),
                    End(), End()}));
    Pin();
    store[0] = 5;
    ControlRecord* c = AddControl(kControlOneOf, 1, Find(EFI_IFR_ONE_OF_OP), 0, 1);
    CountControls();
    return c;
  }
};

TEST_F(ControlStateTest, NestedConditionsDecide) {
  const uint8_t kSuppress = EFI_IFR_SUPPRESS_IF_OP, kGrey = EFI_IFR_GRAY_OUT_IF_OP, kDisable = EFI_IFR_DISABLE_IF_OP;
  const Bytes typeError = Cat({Str(1), U8(1), Op(EFI_IFR_EQUAL_OP)});
  struct {
    const char* name;
    uint8_t outer;
    Bytes outerExpr;
    uint8_t inner;
    Bytes innerExpr;
    UINT8 state;
  } cases[] = {
      {"grey around a true suppress hides", kGrey, True(), kSuppress, EqIdVal(1, 5), kControlSuppressed},
      {"grey around a false suppress greys", kGrey, True(), kSuppress, EqIdVal(1, 4), kControlGreyed},
      {"true suppress outside hides", kSuppress, EqIdVal(1, 5), kGrey, False(), kControlSuppressed},
      {"false outside, true grey inside", kSuppress, False(), kGrey, EqIdVal(1, 5), kControlGreyed},
      {"disable inside hides", kGrey, False(), kDisable, True(), kControlSuppressed},
      {"all false", kSuppress, False(), kGrey, False(), kControlActive},
      {"string against number counts as false", kSuppress, typeError, kGrey, False(), kControlActive},
      {"failing inner condition counts as false", kGrey, True(), kSuppress, typeError, kControlGreyed},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlRecord* control = Nested(c.outer, c.outerExpr, c.inner, c.innerExpr);
    EXPECT_EQ(ControlStateForAccess(control, kAccessAdministrator), c.state);
  }
}

// Controls of one outer condition share the walk over its scope; whatever
// order they are asked in, each gets the conditions around it alone (an
// inner scope closed before a control no longer counts for it).
TEST_F(ControlStateTest, ControlsUnderOneConditionAnyOrder) {
  const uint8_t kSuppress = EFI_IFR_SUPPRESS_IF_OP, kGrey = EFI_IFR_GRAY_OUT_IF_OP;
  auto q = [](uint16_t id) { return Numeric(EFI_IFR_ONE_OF_OP, id, 0, 1); };
  SetPackage(Cat({Op(kGrey, {}, true), False(), q(1),                  //
                  Op(kSuppress, {}, true), True(), q(2), End(), q(3),  //
                  Op(kGrey, {}, true), True(), q(4), End(), q(5), End(), q(6)}));
  Pin();
  size_t outer = Find(kGrey);
  std::vector<ControlRecord*> controls;
  for (int i = 0; i < 6; ++i)
    controls.push_back(AddControl(kControlOneOf, UINT16(i + 1), Find(EFI_IFR_ONE_OF_OP, i), outer, 1));
  CountControls();
  // Question 6 follows the outer scope: a walk to it fails, and the walks
  // after it still answer right.
  const UINT8 expected[] = {kControlActive, kControlSuppressed, kControlActive,
                            kControlGreyed, kControlActive,     kControlActive};
  const std::vector<int> orders[] = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {2, 1, 4, 0, 3, 5, 1, 1}};
  for (const auto& order : orders) {
    for (int i : order) {
      SCOPED_TRACE(testing::Message() << "question " << i + 1);
      EXPECT_EQ(ControlStateForAccess(controls[i], kAccessAdministrator), expected[i]);
    }
  }
}

TEST_F(ControlStateTest, AccessAttributeDecidesForAUserLogin) {
  struct {
    UINT32 attribute;
    UINT8 access;
    bool conditionTrue;
    UINT8 state;
  } cases[] = {
      {kControlAccessHidden, kAccessUser, false, kControlSuppressed},
      {kControlAccessGreyed, kAccessUser, false, kControlGreyed},
      {kControlAccessHidden, kAccessAdministrator, true, kControlActive},  // conditions not evaluated
      {0, kAccessUser, true, kControlSuppressed},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << c.attribute << " access " << int(c.access));
    ControlRecord* control =
        Nested(EFI_IFR_SUPPRESS_IF_OP, c.conditionTrue ? True() : False(), EFI_IFR_GRAY_OUT_IF_OP, False());
    control->Flags = kControlFlagUsable | c.attribute << kControlFlagAccessShift;
    EXPECT_EQ(ControlStateForAccess(control, c.access), c.state);
  }
  // ControlState takes the level of this boot: none decided yet restricts
  // nothing; a user login by a password check hides the control.
  ControlRecord* control = Nested(EFI_IFR_SUPPRESS_IF_OP, False(), EFI_IFR_GRAY_OUT_IF_OP, False());
  control->Flags = kControlAccessHidden << kControlFlagAccessShift;
  EXPECT_EQ(ControlState(control), kControlActive);
  SetAccessLevel(kAccessUser);
  EXPECT_EQ(ControlState(control), kControlSuppressed);
  ResetPasswordState();
}

TEST_F(ControlStateTest, OptionsInsideATrueSuppressAreHidden) {
  auto option = [](uint8_t value) {
    return Op(EFI_IFR_ONE_OF_OPTION_OP, Cat({Le(0, 2), Le(0, 1), Le(EFI_IFR_TYPE_NUM_SIZE_8, 1), Le(value, 1)}));
  };
  SetPackage(
      Cat({Numeric(EFI_IFR_ONE_OF_OP, 1, 0, 1, true), option(0), Op(EFI_IFR_SUPPRESS_IF_OP, {}, true), EqIdVal(1, 5),
           option(1), End(), Op(EFI_IFR_SUPPRESS_IF_OP, {}, true), False(), option(2), End(), End()}));
  Pin();
  store[0] = 5;
  ControlRecord* control = AddControl(kControlOneOf, 1, 0, kNone, 1);
  CountControls();
  EXPECT_TRUE(OptionVisible(control, At(Find(EFI_IFR_ONE_OF_OPTION_OP, 0))));
  EXPECT_FALSE(OptionVisible(control, At(Find(EFI_IFR_ONE_OF_OPTION_OP, 1))));
  EXPECT_TRUE(OptionVisible(control, At(Find(EFI_IFR_ONE_OF_OPTION_OP, 2))));
  EXPECT_TRUE(ConditionHolds(control, At(Find(EFI_IFR_SUPPRESS_IF_OP, 0))));
  EXPECT_FALSE(ConditionHolds(control, At(Find(EFI_IFR_SUPPRESS_IF_OP, 1))));
}

TEST_F(ControlStateTest, FailedChecksAreShownAndBlock) {
  // Question 2 (u16 at 2) with an INCONSISTENT_IF (THIS > 100) on page 0 and
  // a NO_SUBMIT_IF (question 2 == 7) on page 1; the error text is token 9.
  auto check = [](uint8_t code, const Bytes& expr) { return Cat({Op(code, Le(9, 2), true), expr, End()}); };
  SetPackage(Cat({Numeric(EFI_IFR_NUMERIC_OP, 2, 2, 2, true),
                  check(EFI_IFR_INCONSISTENT_IF_OP, Cat({Op(EFI_IFR_THIS_OP), U8(100), Op(EFI_IFR_GREATER_THAN_OP)})),
                  check(EFI_IFR_NO_SUBMIT_IF_OP, EqIdVal(2, 7)), End()}));
  Pin();
  AddControl(kControlNumeric, 2, 0, kNone, 2);
  ControlRecord* inconsistent = AddControl(kControlInconsistentIf, 2, kNone, Find(EFI_IFR_INCONSISTENT_IF_OP), 0);
  AddControl(kControlNoSubmitIf, 2, kNone, Find(EFI_IFR_NO_SUBMIT_IF_OP), 0, 1);
  CountControls();

  store[2] = 50;
  EXPECT_TRUE(CheckPageConsistency(&pages[0]));
  EXPECT_TRUE(CheckSubmit());
  EXPECT_FALSE(platform.Console().Contains("Value error"));

  store[2] = 150;
  EXPECT_EQ(ControlStateForAccess(inconsistent, kAccessAdministrator), kControlInconsistent);
  EXPECT_FALSE(CheckPageConsistency(&pages[0]));
  EXPECT_TRUE(platform.Console().Contains("Inconsistency error"));
  EXPECT_TRUE(platform.Console().Contains("Value error"));

  store[2] = 7;
  EXPECT_FALSE(CheckSubmit());
  EXPECT_TRUE(platform.Console().Contains("Submit error"));

  // A check that cannot be evaluated does not block.
  pages[1].Handle = 0;  // the page of the NO_SUBMIT_IF is not present
  EXPECT_TRUE(CheckSubmit());
}

TEST_F(ControlStateTest, DefaultsFromExpressionsTakeTheQuestionsWidth) {
  // NUMERIC (u16) whose DEFAULT is VALUE(0x12345 + question 1).
  SetPackage(Cat({Numeric(EFI_IFR_ONE_OF_OP, 1, 0, 1), Numeric(EFI_IFR_NUMERIC_OP, 2, 2, 2, true),
                  Op(EFI_IFR_DEFAULT_OP, Cat({Le(0, 2), Le(EFI_IFR_TYPE_OTHER, 1)}), true),
                  Op(EFI_IFR_VALUE_OP, {}, true), U32(0x12345), QRef(1), Op(EFI_IFR_ADD_OP), End(), End(), End()}));
  Pin();
  store[0] = 1;
  AddControl(kControlOneOf, 1, 0, kNone, 1);
  ControlRecord* numeric = AddControl(kControlNumeric, 2, Find(EFI_IFR_NUMERIC_OP), kNone, 2);
  CountControls();
  UINT8 value[8] = {0xAA, 0xAA, 0xAA};
  UINTN width = 0;
  ASSERT_EQ(DefaultFromExpression(numeric, value, sizeof value, &width), EFI_SUCCESS);
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(value[0], 0x46);
  EXPECT_EQ(value[1], 0x23);
  EXPECT_EQ(value[2], 0xAA);
}

TEST_F(ControlStateTest, FormMapQuestionsReadAndWriteBeforeTheirConditions) {
  // NUMERIC (u16 at 2) of a standard form-map page: READ gives it 0x4242,
  // WRITE sets byte 0 to 7 through SET; a SUPPRESS_IF on the value read hides it.
  auto set = Op(EFI_IFR_SET_OP, Cat({Le(1, 2), Le(0, 2), Le(EFI_IFR_TYPE_NUM_SIZE_8, 1)}));
  SetPackage(Cat({Op(EFI_IFR_SUPPRESS_IF_OP, {}, true), EqIdVal(2, 0x4242), Numeric(EFI_IFR_NUMERIC_OP, 2, 2, 2, true),
                  Op(EFI_IFR_READ_OP, {}, true), U16(0x4242), End(), Op(EFI_IFR_WRITE_OP, {}, true), U8(7), set, End(),
                  End(), End()}));
  Pin();
  ControlRecord* numeric = AddControl(kControlNumeric, 2, Find(EFI_IFR_NUMERIC_OP), 0, 2);
  CountControls();
  EXPECT_EQ(ControlStateForAccess(numeric, kAccessAdministrator), kControlActive);  // no form-map flag
  EXPECT_EQ(store[2], 0);
  numeric->Flags |= kControlFlagFormMapExpressions;
  EXPECT_EQ(ControlStateForAccess(numeric, kAccessAdministrator), kControlSuppressed);
  EXPECT_EQ(store[2], 0x42);
  EXPECT_EQ(store[3], 0x42);
  EXPECT_EQ(store[0], 7);
}

}  // namespace
}  // namespace exprtest
