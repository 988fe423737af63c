// Option selection: the options the form shows (suppressed ones left out),
// cycling with wrap, a stored value no option has replaced when drawn, the
// list popup, and checkboxes toggled.
#include <cstring>
#include <vector>

#include "dxe/controls/ControlPopups.h"
#include "dxe/controls/PopupSelControl.h"
#include "tests/unit/controls/ControlFixture.h"

namespace controltest {
namespace {

UINT32 popupAnswer = 0;
std::vector<std::string> popupTexts;
EFI_STATUS FakeChoose(const CHAR16*, const CHAR16* const* texts, UINT32 count, UINT32 current, UINT32* chosen) {
  popupTexts.clear();
  for (UINT32 i = 0; i < count; ++i) popupTexts.push_back(screentest::Utf8(texts[i]));
  popupTexts.push_back("current " + std::to_string(current));
  *chosen = popupAnswer;
  return EFI_SUCCESS;
}

class PopupSelControlTest : public ControlFixture {
 protected:
  void SetUp() override {
    saved = ChooseFromList;
    ChooseFromList = FakeChoose;
    Load(
        [](Ifr& ifr) {
          // ONE_OF at 6 with Low (1), a suppressed Hidden (2), High (3) and
          // Auto (7); default High. CHECKBOX at 7.
          ifr.OneOf({.id = 1, .varStore = kStoreId, .offset = 6, .prompt = 10}, EFI_IFR_NUMERIC_SIZE_1)
              .Option(11, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1)
              .SuppressIf()
              .True()
              .Option(12, 0, EFI_IFR_TYPE_NUM_SIZE_8, 2)
              .End()
              .Option(13, 0, EFI_IFR_TYPE_NUM_SIZE_8, 3)
              .Option(14, 0, EFI_IFR_TYPE_NUM_SIZE_8, 7)
              .Default(0, EFI_IFR_TYPE_NUM_SIZE_8, 3)
              .End();
          ifr.Checkbox({.id = 2, .varStore = kStoreId, .offset = 7, .prompt = 15}, 0);
        },
        {{10, u"Fan mode"}, {11, u"Low"}, {12, u"Hidden"}, {13, u"High"}, {14, u"Auto"}, {15, u"Wake on LAN"}});
  }
  void TearDown() override {
    ChooseFromList = saved;
    ControlFixture::TearDown();
  }
  ChooseFromListFunction saved = nullptr;
};

TEST_F(PopupSelControlTest, CyclesThroughTheShownOptionsWithWrapAndCommits) {
  store[6] = 1;
  auto* control = Make<PopupSelControl>(RecordOf(kControlOneOf));
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->Draw(), EFI_SUCCESS);
  EXPECT_EQ(control->OptionCount, 3);  // Hidden is suppressed
  EXPECT_EQ(Row(kLeft, 44), "Fan mode" + std::string(29, ' ') + "\u25BALow   ");
  EXPECT_EQ(Attr(kLeft + 37), 0x1F);

  struct Step {
    UINT16 scan;
    CHAR16 ch;
    UINT8 stored;
    const char* shown;
  } steps[] = {
      {SCAN_RIGHT, 0, 3, "High"},                        // Hidden is skipped
      {0, u'+', 7, "Auto"},       {0, u' ', 1, "Low "},  // wraps to the first
      {SCAN_LEFT, 0, 7, "Auto"},                         // wraps to the last
      {0, u'-', 3, "High"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(Press(control, s.scan, s.ch), EFI_SUCCESS);
    EXPECT_EQ(Cache()[6], s.stored);
    EXPECT_EQ(Row(kLeft + 38, 4), s.shown);
  }
  // Unfocused or not a selection key: not consumed.
  EXPECT_EQ(Press(control, SCAN_UP, 0), EFI_UNSUPPORTED);
  (void)control->SetFocus(FALSE);
  EXPECT_EQ(Press(control, SCAN_RIGHT, 0), EFI_UNSUPPORTED);
  ASSERT_EQ(control->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft + 37, 5), " High");
  EXPECT_EQ(Attr(kLeft + 37), 0x10);
}

TEST_F(PopupSelControlTest, StoredValueWithoutOptionIsReplacedWhenDrawn) {
  struct Case {
    UINT8 stored;
    UINT8 after;
  } cases[] = {
      {2, 3},  // only a suppressed option has it: the default
      {9, 3},  // no option has it: the default
      {7, 7},  // kept
  };
  for (const Case& c : cases) {
    store[6] = c.stored;
    auto* control = Make<PopupSelControl>(RecordOf(kControlOneOf));
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->Draw(), EFI_SUCCESS);
    EXPECT_EQ(Cache()[6], c.after) << int(c.stored);
    DestroyObject(&control);
    made.clear();
  }
}

TEST_F(PopupSelControlTest, EnterChoosesFromTheListOfShownOptions) {
  store[6] = 3;
  auto* control = Make<PopupSelControl>(RecordOf(kControlOneOf));
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->Draw(), EFI_SUCCESS);
  popupAnswer = 2;
  EXPECT_EQ(Press(control, 0, u'\r'), EFI_SUCCESS);
  EXPECT_EQ(popupTexts, (std::vector<std::string>{"Low", "High", "Auto", "current 1"}));
  EXPECT_EQ(Cache()[6], 7);
  EXPECT_EQ(Row(kLeft + 38, 4), "Auto");
}

// Whether parsed at run time or taken from the image (plain or tagged as a
// switch), a checkbox shows and toggles its two states.
TEST_F(PopupSelControlTest, CheckboxTogglesBetweenDisabledAndEnabled) {
  ASSERT_NE(RecordOf(kControlOneOf, 1), nullptr);
  for (UINT16 kind : {kControlOneOf, kControlCheckbox, kControlSwitch}) {
    store[7] = 0;
    // A copy of the whole record, defaults included, as an image page would have it.
    const ControlRecord* source = RecordOf(kControlOneOf, 1);
    const auto* bytes = reinterpret_cast<const UINT8*>(source);
    std::vector<UINT64> copy((ControlRecordSize(source->Width, source->DefaultCount) + 7) / 8);
    std::memcpy(copy.data(), bytes, ControlRecordSize(source->Width, source->DefaultCount));
    auto* record = reinterpret_cast<ControlRecord*>(copy.data());
    record->ControlType = kind;
    auto* control = Make<PopupSelControl>(record);
    ASSERT_NE(control, nullptr) << kind;
    ASSERT_EQ(control->Draw(), EFI_SUCCESS) << kind;
    EXPECT_EQ(Row(kLeft, 8), "Wake on ") << kind;
    EXPECT_EQ(Row(kLeft + 38, 8), "Disabled") << kind;
    EXPECT_EQ(Press(control, 0, u' '), EFI_SUCCESS) << kind;
    EXPECT_EQ(Cache()[7], 1) << kind;
    EXPECT_EQ(Row(kLeft + 38, 8), "Enabled ") << kind;
    EXPECT_EQ(Press(control, 0, u' '), EFI_SUCCESS) << kind;
    EXPECT_EQ(Cache()[7], 0) << kind;
    DestroyObject(&control);
    made.clear();
  }
}

}  // namespace
}  // namespace controltest

namespace controltest {
namespace {

TEST_F(PopupSelControlTest, AllocationFailuresLeaveNothingBehind) {
  store[6] = 9;  // replaced by the default when drawn
  popupAnswer = 0;
  SweepAllocationFailures(RecordOf(kControlOneOf), u"+ \r-");
}

}  // namespace
}  // namespace controltest
