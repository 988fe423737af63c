// Sub-page links, two-column texts and action entries drawn from their
// statements, and what Enter reports.
#include "dxe/controls/SimpleControls.h"
#include "tests/unit/controls/ControlFixture.h"

namespace controltest {
namespace {

// Each form hook appends its name here, with the question id where it has one, so a test can
// compare the exact order in which the hooks fired.
std::vector<std::string> calls;
// The fake QuestionCallback copies this into *changeForm, so a test can set it to TRUE to take the
// path where the owner keeps its own form shown.
BOOLEAN askChangeForm = FALSE;

class SimpleControlsTest : public ControlFixture {
 protected:
  // The recorders and UI state are cleared before Load, so no test starts with a pending
  // navigation or with hook calls left from an earlier test.
  void SetUp() override {
    calls.clear();
    askChangeForm = FALSE;
    ResetUiState();
    // RecordOf(kind, n) picks the n-th record of a kind in this order: the long-prompt ref (0),
    // the greyed ref (1), the suppressed ref (2) and the interactive ref with id 9 (3); for
    // actions, id 7 with the callback flag (0) and id 8 without it (1).
    Load(
        [](Ifr& ifr) {
          ifr.Ref({.id = 0, .prompt = 10, .help = 11}, 2);
          // The statement's prompt (12) and help (0) are 16-bit string ids, followed by 13, the
          // string for the second column.
          ifr.Op(EFI_IFR_TEXT_OP, {12, 0, 0, 0, 13, 0});
          ifr.Q(EFI_IFR_ACTION_OP, {.id = 7, .prompt = 14, .flags = EFI_IFR_FLAG_CALLBACK}, {0, 0}, false);
          ifr.Q(EFI_IFR_ACTION_OP, {.id = 8, .prompt = 15}, {0, 0}, false);
          // The condition is always true, so this ref is always greyed; End closes the scope after
          // it.
          ifr.Op(EFI_IFR_GRAY_OUT_IF_OP, {}, true).True().Ref({.id = 0, .prompt = 16}, 2).End();
          ifr.SuppressIf().True().Ref({.id = 0, .prompt = 16}, 2).End();
          ifr.Ref({.id = 9, .prompt = 16, .flags = EFI_IFR_FLAG_CALLBACK}, 2);
        },
        {{10, u"Advanced settings of a very long name that cannot fit in the row at all, not even close"},
         {11, u"help"},
         {12, u"BIOS Version"},
         {13, u"1.02.7"},
         {14, u"Run check"},
         {15, u"Plain action"},
         {16, u"Locked"}});
    FormCallbacks.ResetCallbackState = [] { calls.push_back("reset"); };
    FormCallbacks.MarkQuestionChanged = [](const Control* c) {
      calls.push_back("changed " + std::to_string(c->Record.QuestionId));
    };
    // The callback always succeeds, so askChangeForm is the only thing that varies the path after
    // it.
    FormCallbacks.QuestionCallback = [](const Control* c, BOOLEAN* changeForm) {
      calls.push_back("callback " + std::to_string(c->Record.QuestionId));
      *changeForm = askChangeForm;
      return EFI_SUCCESS;
    };
    FormCallbacks.AfterCallback = [] { calls.push_back("after"); };
  }
};

TEST_F(SimpleControlsTest, SubmenuDrawsItsCutPromptAndEnterAsksForTheTargetPage) {
  const ControlRecord* record = RecordOf(kControlRef);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->DestPageId, kNoDestPage);
  auto* link = Make(record, false);
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->Draw(), EFI_SUCCESS);
  // One column left of the control: the marker cell, then the prompt cut
  // with "..." to width - 2.
  std::string expected = " Advanced settings of a very long name that cannot fit in the row ...";
  // One more cell is read than the expected text holds, to show that the cell after the cut prompt
  // stays blank.
  EXPECT_EQ(Row(kLeft - 1, expected.size() + 1), expected + " ");
  EXPECT_EQ(Attr(kLeft), 0x10);  // entry 11 on entry 7
  EXPECT_EQ(link->HandleAction(nullptr), EFI_UNSUPPORTED);
  KeyAction enter(0, u'\r');
  EXPECT_EQ(link->HandleAction(&enter), EFI_UNSUPPORTED);  // not focused

  ASSERT_EQ(link->SetFocus(TRUE), EFI_SUCCESS);
  ASSERT_EQ(link->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Attr(kLeft), 0x1F);  // focused on a top-level page: highlight bar
  EXPECT_EQ(Row(kLeft - 1, 1), " ");
  Control* container = nullptr;
  // Enter is sent to a control made from the same record, focused first; the link above was
  // unfocused when it refused Enter. Adding it to made lets the fixture release it.
  ASSERT_EQ(CreateControlForRecord(record, nullptr, &container), EFI_SUCCESS);
  made.push_back(container);
  (void)container->SetFocus(TRUE);
  EXPECT_EQ(container->HandleAction(&enter), EFI_SUCCESS);
  EXPECT_TRUE(Ui.Navigation.Pending);
  EXPECT_EQ(Ui.Navigation.PageIndex, record->DestPageId);
  EXPECT_EQ(Ui.Navigation.Kind, kNavigateSubPage);
  // A plain ref only resets the callback state: no question is marked changed and no owner
  // callback runs.
  EXPECT_EQ(calls, (std::vector<std::string>{"reset"}));
  KeyAction right(SCAN_RIGHT, 0);
  EXPECT_EQ(link->HandleAction(&right), EFI_UNSUPPORTED);
}

TEST_F(SimpleControlsTest, GreyedLinkIsDarkGreyAndNeverFocusedAndHiddenLinkIsNotDrawn) {
  auto* greyed = Make(RecordOf(kControlRef, 1), false);
  auto* hidden = Make(RecordOf(kControlRef, 2), false);
  ASSERT_NE(greyed, nullptr);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(greyed->SetFocus(TRUE), EFI_UNSUPPORTED);
  // A greyed control still draws its prompt, but Draw reports kConditionGreyed as its status.
  EXPECT_EQ(greyed->Draw(), EFI_STATUS(kConditionGreyed));
  EXPECT_EQ(Row(kLeft, 6), "Locked");
  EXPECT_EQ(Attr(kLeft), 0x18);
  KeyAction enter(0, u'\r');
  EXPECT_EQ(greyed->HandleAction(&enter), EFI_UNSUPPORTED);
  EXPECT_FALSE(Ui.Navigation.Pending);

  // A marker is written into the control's first cell, so the read below shows that the hidden
  // control's Draw wrote nothing there.
  Screen.Buffer->Characters[kRow * Screen.ScreenColumns + kLeft] = u'#';
  EXPECT_EQ(hidden->SetFocus(TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(hidden->Draw(), EFI_UNSUPPORTED);
  EXPECT_EQ(Row(kLeft, 1), "#");
}

TEST_F(SimpleControlsTest, InteractiveLinkCallsItsOwnerWhichMayKeepTheFormShown) {
  const ControlRecord* record = RecordOf(kControlRef, 3);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->Flags & kControlFlagInteractive, 0u);
  auto* link = Make(record);
  ASSERT_NE(link, nullptr);
  KeyAction enter(0, u'\r');
  EXPECT_EQ(link->HandleAction(&enter), EFI_SUCCESS);
  EXPECT_EQ(calls, (std::vector<std::string>{"reset", "callback 9", "after"}));
  EXPECT_EQ(Ui.Navigation.PageIndex, record->DestPageId);

  calls.clear();
  // With changeForm set, "after" is not called and the page requested becomes the record's own
  // PageId rather than DestPageId.
  askChangeForm = TRUE;  // the owner asks for its own form again
  EXPECT_EQ(link->HandleAction(&enter), EFI_SUCCESS);
  EXPECT_EQ(calls, (std::vector<std::string>{"reset", "callback 9"}));
  EXPECT_EQ(Ui.Navigation.PageIndex, record->PageId);
}

TEST_F(SimpleControlsTest, TextDrawsBothColumnsAndNeverTakesFocus) {
  auto* text = Make(RecordOf(kControlText), false);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->SetFocus(TRUE), EFI_UNSUPPORTED);
  ASSERT_EQ(text->Draw(), EFI_SUCCESS);
  // 43 cells = "BIOS Version" (12) + 25 blanks + "1.02.7" (6); the second column therefore starts
  // at kLeft + 37, which the second Attr check reads.
  EXPECT_EQ(Row(kLeft, 43), "BIOS Version" + std::string(25, ' ') + "1.02.7");
  EXPECT_EQ(Attr(kLeft), 0x17);
  EXPECT_EQ(Attr(kLeft + 37), 0x17);
  auto* copy = static_cast<TextControl*>(text);
  EXPECT_EQ(std::u16string(copy->Second), u"1.02.7");
}

TEST_F(SimpleControlsTest, ActionEnterMarksTheQuestionAndCallsItsOwnerWhenInteractive) {
  auto* interactive = Make(RecordOf(kControlAction, 0));
  auto* plain = Make(RecordOf(kControlAction, 1));
  ASSERT_NE(interactive, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(interactive->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft, 10), "Run check ");
  // This is the same attribute the focused link drew with above.
  EXPECT_EQ(Attr(kLeft), 0x1F);

  KeyAction enter(0, u'\r');
  EXPECT_EQ(interactive->HandleAction(&enter), EFI_SUCCESS);
  // An action always marks its question as changed first; only the one with the callback flag then
  // runs reset, callback and after.
  EXPECT_EQ(calls, (std::vector<std::string>{"changed 7", "reset", "callback 7", "after"}));
  calls.clear();
  EXPECT_EQ(plain->HandleAction(&enter), EFI_SUCCESS);
  EXPECT_EQ(calls, (std::vector<std::string>{"changed 8"}));
  KeyAction down(SCAN_DOWN, 0);
  EXPECT_EQ(plain->HandleAction(&down), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace controltest

namespace controltest {
namespace {

// Each control goes through the fixture's allocation-failure sweep; Enter is pressed for the ref
// and the action, and no key for the text, which never takes focus.
TEST_F(SimpleControlsTest, AllocationFailuresLeaveNothingBehind) {
  SweepAllocationFailures(RecordOf(kControlRef), u"\r");
  SweepAllocationFailures(RecordOf(kControlText), u"");
  SweepAllocationFailures(RecordOf(kControlAction, 0), u"\r");
}

}  // namespace
}  // namespace controltest
