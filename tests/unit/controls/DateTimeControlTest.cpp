// Dates and times: field order by the language's format, steps that wrap
// within a field, day-of-month limits, typed digits, the clock.
#include "dxe/controls/DateTimeControl.h"
#include "tests/unit/controls/ControlFixture.h"

namespace controltest {
namespace {

class DateTimeControlTest : public ControlFixture {
 protected:
  // Load registers dateFormat as the language's date format string, so the format must be set
  // before the form is built.
  void LoadWith(std::u16string format) {
    dateFormat = std::move(format);
    Load(
        [](Ifr& ifr) {
          // The date occupies store bytes 16..19. The first time question has no store and shows
          // the runtime clock. The alarm is stored from offset 0, with its minutes at byte 1.
          ifr.Q(EFI_IFR_DATE_OP, {.id = 1, .varStore = kStoreId, .offset = 16, .prompt = 10}, {0x00}, false);
          ifr.Q(EFI_IFR_TIME_OP, {.id = 2, .prompt = 11}, {0x10}, false);  // the clock
          ifr.Q(EFI_IFR_TIME_OP, {.id = 3, .varStore = kStoreId, .offset = 0, .prompt = 12}, {0x00}, false);
        },
        {{10, u"Date"}, {11, u"Time"}, {12, u"Alarm"}});
  }
  // Writes into the zeroed cache buffer before a control is made. The year is little-endian, so
  // 2024 (0x07E8) becomes E8 07, followed by the month and the day.
  void SetDate(UINT16 year, UINT8 month, UINT8 day) {
    store[16] = UINT8(year);
    store[17] = UINT8(year >> 8);
    store[18] = month;
    store[19] = day;
  }
  // Reads the same four bytes back from the cache, so 2024, 2, 29 formats as "2024-02-29".
  std::string StoredDate() {
    const UINT8* b = Cache() + 16;
    char text[16];
    snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(b[0] | b[1] << 8), b[2], b[3]);
    return text;
  }
  void CheckLayout(std::u16string format, const std::string& shown, UINTN cursor);
  // '<' and '>' become the left and right arrow scan codes; every other character is sent as
  // typed, with scan code 0.
  void Keys(Control* control, std::u16string_view keys) {
    for (CHAR16 ch : keys) {
      if (ch == u'<')
        (void)Press(control, SCAN_LEFT, 0);
      else if (ch == u'>')
        (void)Press(control, SCAN_RIGHT, 0);
      else
        (void)Press(control, 0, ch);
    }
  }
};

// The results are 0 for the listed day-first formats (including "pv.kk.vvvv"), 1 for year-first
// and 2 for month-first. The unrecognised "whatever" and "dd/mm/yy", with a two-digit year, also
// give 2.
TEST(DateOrder, FormatStringsGiveTheirFieldOrder) {
  struct Case {
    const CHAR16* format;
    UINT8 order;
  } cases[] = {{u"mm/dd/yyyy", 2}, {u"dd/mm/yyyy", 0}, {u"dd.mm.yyyy", 0}, {u"dd-mm-yyyy", 0}, {u"pv.kk.vvvv", 0},
               {u"yyyy-mm-dd", 1}, {u"yyyy/mm/dd", 1}, {u"yyyy.mm.dd", 1}, {u"whatever", 2},   {u"dd/mm/yy", 2}};
  for (const Case& c : cases) EXPECT_EQ(DateOrderOf(c.format), c.order) << screentest::Utf8(c.format);
}

TEST_F(DateTimeControlTest, DateStepsAndTypingKeepTheDateValid) {
  LoadWith(u"mm/dd/yyyy");
  struct Case {
    const char* name;
    UINT16 year;
    UINT8 month, day;
    std::u16string keys;  // '\t' next field, '<' '>' left/right
    std::string stored;
  } cases[] = {
      {"day wraps within the month, month kept", 2024, 1, 31, u"\t+", "2024-01-01"},
      {"day wraps down to 31", 2024, 3, 1, u"\t-", "2024-03-31"},
      {"month to February in a leap year", 2024, 1, 31, u">", "2024-02-29"},
      {"month to February otherwise", 2023, 1, 31, u"+", "2023-02-28"},
      {"month wraps from December", 2023, 12, 5, u"+", "2023-01-05"},
      {"year down keeps 29 February only in leap years", 2024, 2, 29, u"\t\t-", "2023-02-28"},
      {"typed month stored on Enter", 2024, 3, 31, u"04\r", "2024-04-30"},
      {"typed year rolls four digits", 2024, 5, 6, u"\t\t1999\r", "1999-05-06"},
      {"typed 29 February of a common year gives the 28th", 2023, 2, 1, u"\t29\r", "2023-02-28"},
  };
  // Each case builds a new control so it reads that case's store bytes. Clearing made after the
  // destroy keeps TearDown from destroying the control a second time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDate(c.year, c.month, c.day);
    auto* control = Make(RecordOf(kControlDate));
    ASSERT_NE(control, nullptr);
    Keys(control, c.keys);
    EXPECT_EQ(StoredDate(), c.stored);
    DestroyObject(&control);
    made.clear();
  }
}

// The date in Format's order, with the first field highlighted and the
// cursor on its last digit.
void DateTimeControlTest::CheckLayout(std::u16string format, const std::string& shown, UINTN cursor) {
  // The value starts at column kLeft + 37 with an arrow, so kLeft + 38 is the first digit of the
  // first field. Two-digit first fields end at kLeft + 39 (37 + 2), while a four-digit year ends
  // at kLeft + 41 (37 + 4). The cursor call logged after screen.Mark() must name that column on
  // row 3.
  LoadWith(std::move(format));
  SetDate(2024, 2, 29);
  auto* control = Make<DateTimeControl>(RecordOf(kControlDate));
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft, 4), "Date");
  EXPECT_EQ(Row(kLeft + 37, 11), shown);
  EXPECT_EQ(Attr(kLeft + 38), 0x1F);  // the edited field
  EXPECT_EQ(Attr(kLeft + 44), 0x10);
  screen.Mark();
  PlaceDateTimeCursor(control);
  EXPECT_NE(screen.Calls().find("C" + std::to_string(cursor) + ",3"), std::string::npos) << screen.Calls();
}

TEST_F(DateTimeControlTest, EnglishDateIsMonthFirst) {
  CheckLayout(u"mm/dd/yyyy", "\u25BA02/29/2024", kLeft + 37 + 2);
}
TEST_F(DateTimeControlTest, GermanDateIsDayFirstWithDots) {
  CheckLayout(u"dd.mm.yyyy", "\u25BA29.02.2024", kLeft + 37 + 2);
}
TEST_F(DateTimeControlTest, JapaneseDateIsYearFirstWithTheCursorOnTheYearsLastDigit) {
  CheckLayout(u"yyyy/mm/dd", "\u25BA2024/02/29", kLeft + 37 + 4);
}

// Starting from the host's 8:30, typing 2 then 5 would make 25, so the hour field restarts at 5.
// Enter stores 5:30 and moves on to the minutes, where '-' gives 29. Tab wraps back to the hours,
// and 00 stepped down wraps to 23.
TEST_F(DateTimeControlTest, ClockTimeFieldsWrapAndTypedHoursRestartWhenOutOfRange) {
  LoadWith(u"mm/dd/yyyy");
  auto* control = Make(RecordOf(kControlTime, 0));
  ASSERT_NE(control, nullptr);
  auto clock = [] {
    EFI_TIME now{};
    EXPECT_EQ(Driver.RuntimeServices->GetTime(&now, nullptr), EFI_SUCCESS);
    return std::to_string(now.Hour) + ":" + std::to_string(now.Minute);
  };
  EXPECT_EQ(clock(), "8:30");  // the host clock's start
  ASSERT_EQ(control->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft + 37, 6), "\u25BA08:30");
  Keys(control, u"25");  // 25 is no hour: the field restarts with the new digit
  ASSERT_EQ(control->Draw(), EFI_SUCCESS);
  EXPECT_EQ(Row(kLeft + 37, 6), "\u25BA05:30");
  EXPECT_EQ(clock(), "8:30");  // typed, not yet stored
  Keys(control, u"\r");
  EXPECT_EQ(clock(), "5:30");
  Keys(control, u"-");  // Enter moved on to the minutes
  EXPECT_EQ(clock(), "5:29");
  Keys(control, u"\t00-");
  EXPECT_EQ(clock(), "23:29");  // Tab back to the hours, 00, then down wraps
}

// The date, stored at offset 16, swallows Escape. The alarm, stored at offset 0, hands Escape and
// Down back as EFI_UNSUPPORTED.
TEST_F(DateTimeControlTest, EscapeIsSwallowedOnlyByStoredQuestionsWithAnOffset) {
  LoadWith(u"mm/dd/yyyy");
  auto* date = Make(RecordOf(kControlDate));
  auto* alarm = Make(RecordOf(kControlTime, 1));
  ASSERT_NE(date, nullptr);
  ASSERT_NE(alarm, nullptr);
  EXPECT_EQ(Press(date, SCAN_ESC, 0), EFI_SUCCESS);
  EXPECT_EQ(Press(alarm, SCAN_ESC, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Press(alarm, SCAN_DOWN, 0), EFI_UNSUPPORTED);
  // Typed minutes are stored before the focus moves on.
  Keys(alarm, u"\t45");
  EXPECT_EQ(Press(alarm, SCAN_DOWN, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Cache()[1], 45);
}

}  // namespace
}  // namespace controltest

namespace controltest {
namespace {

// Sweeps a day-first date and the stored alarm, each with keys that step, type and press Enter.
// Each sweep stops at the first run in which no allocation failure was injected.
TEST_F(DateTimeControlTest, AllocationFailuresLeaveNothingBehind) {
  LoadWith(u"dd.mm.yyyy");
  SetDate(2024, 2, 29);
  SweepAllocationFailures(RecordOf(kControlDate), u"+\t12\r-");
  SweepAllocationFailures(RecordOf(kControlTime, 1), u"25\r+");
}

}  // namespace
}  // namespace controltest
