// Numbers: display in their base, typed entry checked against the limits
// before anything is stored, steps that never pass a limit.
#include "dxe/controls/NumericControl.h"
#include "tests/unit/controls/ControlFixture.h"

namespace controltest {
namespace {

// NUMERIC with a step (the builder's own has step 1).
Ifr& Numeric(Ifr& ifr, const Question& q, uint8_t flags, uint64_t min, uint64_t max, uint64_t step) {
  std::vector<uint8_t> e{flags};
  size_t size = size_t(1) << (flags & 3);
  for (uint64_t v : {min, max, step})
    for (size_t i = 0; i < size; ++i) e.push_back(uint8_t(v >> (8 * i)));
  return ifr.Q(EFI_IFR_NUMERIC_OP, q, e, true).End();
}

int warnings = 0;
void CountWarning() {
  ++warnings;
}

class NumericControlTest : public ControlFixture {
 protected:
  void SetUp() override {
    warnings = 0;
    saved = ShowRangeWarning;
    ShowRangeWarning = CountWarning;
    Load(
        [](Ifr& ifr) {
          // Unsigned decimal byte 10..200 step 5 at 0; hex word 0..0x1FF step
          // 0x10 at 2; signed byte -5..10 step 3 at 4; 8-byte decimal without
          // a step at 8.
          Numeric(ifr, {.id = 1, .varStore = kStoreId, .offset = 0, .prompt = 10}, 0x10, 10, 200, 5);
          Numeric(ifr, {.id = 2, .varStore = kStoreId, .offset = 2, .prompt = 11}, 0x21, 0, 0x1FF, 0x10);
          Numeric(ifr, {.id = 3, .varStore = kStoreId, .offset = 4, .prompt = 12}, 0x00, uint8_t(-5), 10, 3);
          Numeric(ifr, {.id = 4, .varStore = kStoreId, .offset = 8, .prompt = 13}, 0x13, 0, 99999999999ull, 0);
        },
        {{10, u"Percent"}, {11, u"Mask"}, {12, u"Offset"}, {13, u"Big"}});
  }
  void TearDown() override {
    ShowRangeWarning = saved;
    ControlFixture::TearDown();
  }
  UINT64 Stored(UINTN offset, UINTN width) {
    UINT64 value = 0;
    for (UINTN i = 0; i < width; ++i) value |= UINT64(Cache()[offset + i]) << (8 * i);
    return value;
  }
  void (*saved)() = nullptr;
};

TEST_F(NumericControlTest, KeySequencesCommitOnlyValuesWithinTheLimits) {
  struct Case {
    const char* name;
    UINTN question;  // 0..3 as declared
    std::vector<UINT8> initial;
    std::u16string keys;  // typed characters; '\r' Enter, '\b' backspace
    UINT64 stored;        // the store's value afterwards
    std::string shown;    // the value area's text
    int warnings;
  } cases[] = {
      {"typed value in range", 0, {50}, u"75\r", 75, "75 ", 0},
      {"typed value above the maximum is refused", 0, {50}, u"250\r", 50, "50 ", 1},
      {"typed value below the minimum is refused", 0, {50}, u"5\r", 50, "50 ", 1},
      {"plus steps by the step", 0, {50}, u"+", 55, "55 ", 0},
      {"plus at the maximum does nothing", 0, {200}, u"+", 200, "200", 0},
      {"a step past the maximum does nothing", 0, {198}, u"+", 198, "198", 0},
      {"minus at the minimum does nothing", 0, {10}, u"-", 10, "10 ", 0},
      {"a stored value out of range shows the default, held to the limits", 0, {255}, u"", 0, "10 ", 0},
      {"letters are not digits of a decimal", 0, {50}, u"1x5\r", 15, "15 ", 0},
      {"backspace edits the typed text", 0, {50}, u"123\b\r", 12, "12 ", 0},
      {"hexadecimal display and entry", 1, {0x2A, 0x01}, u"1fF\r", 0x1FF, "1ff", 0},
      {"hexadecimal above the maximum is refused", 1, {0x2A, 0x01}, u"200\r", 0x12A, "12a", 1},
      {"hexadecimal step", 1, {0xE0, 0x01}, u"+", 0x1F0, "1f0", 0},
      {"signed minimum shows negative", 2, {0xFB}, u"", 0, "-5 ", 0},
      {"signed minus below the minimum does nothing", 2, {0xFD}, u"-", 0xFD, "-3 ", 0},
      {"signed step up crosses zero", 2, {0xFE}, u"+", 1, "1  ", 0},
      {"signed typed negative after clearing", 2, {3}, u"4\b-3\r", 0xFD, "-3 ", 0},
      {"signed typed below the minimum is refused", 2, {3}, u"4\b-9\r", 3, "3  ", 1},
      {"eight-byte decimal", 3, {0}, u"99999999999\r", 99999999999ull, "99999999999", 0},
      {"eight-byte overflow is refused", 3, {0}, u"99999999999999999999\r", 0, "0  ", 1},
  };
  const UINTN offsets[] = {0, 2, 4, 8};
  const UINTN widths[] = {1, 2, 1, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    warnings = 0;
    __builtin_memset(store, 0, kStoreSize);
    __builtin_memcpy(store + offsets[c.question], c.initial.data(), c.initial.size());
    auto* control = Make<NumericControl>(RecordOf(kControlNumeric, c.question));
    ASSERT_NE(control, nullptr);
    for (CHAR16 ch : c.keys) {
      if (ch == u'\b')
        (void)Press(control, 0, 0x08);
      else
        (void)Press(control, 0, ch);
    }
    if (!c.keys.empty() || c.stored != 0) EXPECT_EQ(Stored(offsets[c.question], widths[c.question]), c.stored);
    ASSERT_EQ(control->Draw(), EFI_SUCCESS);
    EXPECT_EQ(Row(kLeft + 38, c.shown.size()), c.shown);
    EXPECT_EQ(warnings, c.warnings);
    DestroyObject(&control);
    made.clear();
  }
}

TEST_F(NumericControlTest, DrawsPromptAndBracketedValueInTheFocusColours) {
  store[0] = 42;
  auto* control = Make<NumericControl>(RecordOf(kControlNumeric, 0));
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft, 40), "Percent" + std::string(30, ' ') + "[42");
  EXPECT_EQ(Row(kLeft + kWidth - 3, 3), " ] ");
  EXPECT_EQ(Attr(kLeft), 0x1F);       // focused prompt
  EXPECT_EQ(Attr(kLeft + 37), 0x1F);  // focused value: entry 6 on entry 12

  // Typing switches to the editing colours and replaces the shown value.
  ASSERT_EQ(Press(control, 0, u'7'), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft + 37, 4), "[7  ");
  EXPECT_EQ(control->Editing, 1);
  // Escape puts the old text back without storing.
  ASSERT_EQ(Press(control, SCAN_ESC, 0), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft + 37, 4), "[42 ");
  EXPECT_EQ(store[0], 42);

  // Ticks while typing put the console's cursor after the typed digits.
  Type(control, u"12");
  KeyAction tick(0, 0);
  tick.Kind = kActionTimer;
  screen.Mark();
  EXPECT_EQ(control->HandleAction(&tick), EFI_UNSUPPORTED);  // no refresh interval: nothing to redraw
  EXPECT_NE(screen.Calls().find("C42,3"), std::string::npos) << screen.Calls();
  // The next tick finds the cursor in place and sends the console nothing.
  screen.Mark();
  EXPECT_EQ(control->HandleAction(&tick), EFI_UNSUPPORTED);
  EXPECT_EQ(screen.Calls(), "");
  ASSERT_EQ(Press(control, SCAN_ESC, 0), EFI_SUCCESS);

  // Up while typing stores the typed value first, then lets the focus move.
  Type(control, u"33");
  EXPECT_EQ(Press(control, SCAN_UP, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Cache()[0], 33);
}

TEST_F(NumericControlTest, ReadOnlyQuestionsTakeNoKeys) {
  const ControlRecord* source = RecordOf(kControlNumeric, 0);
  ASSERT_NE(source, nullptr);
  std::vector<UINT8> copy(reinterpret_cast<const UINT8*>(source),
                          reinterpret_cast<const UINT8*>(source) + ControlRecordSize(source->Width, 0));
  reinterpret_cast<ControlRecord*>(copy.data())->Flags |= kControlFlagReadOnly;
  store[0] = 50;
  auto* control = Make<NumericControl>(reinterpret_cast<ControlRecord*>(copy.data()));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(Press(control, 0, u'+'), EFI_UNSUPPORTED);
  EXPECT_EQ(Press(control, 0, u'9'), EFI_UNSUPPORTED);
  EXPECT_EQ(store[0], 50);
}

}  // namespace
}  // namespace controltest

namespace controltest {
namespace {

TEST_F(NumericControlTest, AllocationFailuresLeaveNothingBehind) {
  store[0] = 50;
  SweepAllocationFailures(RecordOf(kControlNumeric, 0), u"12\r+9\x1b");
}

}  // namespace
}  // namespace controltest
