/*
 * Draws and edits IFR date and time questions one field at a time. Each draw and each edit reads
 * the value again through ReadQuestionTime and the language's date format, so the control itself
 * keeps only the edited field, the typed digits and the refresh countdown. Typed digits wait in
 * Typed until a move, Tab, select or navigation key stores them through StoreTyped, while +/-
 * changes are written at once. Every write goes through WriteWithDayRetry. Draw and HandleAction
 * reach the class records only through InstallDateTimeTextModeEntries.
 */
#include "dxe/controls/DateTimeControl.h"

#include "dxe/controls/ControlValue.h"
#include "dxe/core/HiiText.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

DateTimeControl* AsDateTime(Object* Obj) {
  return static_cast<DateTimeControl*>(Obj);
}

bool IsDate(const Control* Self) {
  return (Self->Record.ControlType & kControlTypeMask) == kControlDate;
}

// Only an exact match counts: Text must end where Pattern ends, so "dd/mm/yyyy " with a trailing
// blank does not match.
bool Matches(const CHAR16* Text, const CHAR16* Pattern) {
  for (; *Pattern != 0; ++Text, ++Pattern) {
    if (*Text != *Pattern) return false;
  }
  return *Text == 0;
}

// The language's date format, its order and its separator.
struct DateFormat {
  UINT8 Order;
  CHAR16 Separator;
};

DateFormat CurrentDateFormat() {
  PoolPtr<CHAR16> format(GetHiiString(kOwnHiiHandle, STR_DATE_FORMAT, nullptr));
  // Without a format string: month-day-year with "/".
  DateFormat result = {.Order = 2, .Separator = u'/'};
  if (!format) return result;
  result.Order = DateOrderOf(format.get());
  const CHAR16* text = format.get();
  // The separator follows the first field: index 4 after "yyyy" in year-first formats, index 2
  // otherwise. For example, "dd.mm.yyyy" gives order 0 and ".".
  UINTN at = result.Order == 1 ? 4 : 2;
  // Guards against a format shorter than at, so text[at] is never read past the terminator.
  for (UINTN i = 0; i < at; ++i) {
    if (text[i] == 0) return result;
  }
  if (text[at] != 0) result.Separator = text[at];
  return result;
}

enum DateField : UINT8 { kDay, kMonth, kYear };

// Maps a displayed position to the date field shown there. Out-of-range values are clamped to
// order 2 and position 0; for example, order 1 position 2 is the day.
DateField DisplayedField(UINT8 Order, UINT8 Field) {
  static constexpr DateField kOrders[3][3] = {{kDay, kMonth, kYear}, {kYear, kMonth, kDay}, {kMonth, kDay, kYear}};
  return kOrders[Order < 3 ? Order : 2][Field < 3 ? Field : 0];
}

UINT16 FieldValue(const EFI_TIME& Time, bool Date, UINT8 Field, UINT8 Order) {
  if (!Date) return Field == 0 ? Time.Hour : Time.Minute;
  switch (DisplayedField(Order, Field)) {
    case kDay:
      return Time.Day;
    case kMonth:
      return Time.Month;
    default:
      return Time.Year;
  }
}

// Day, month, hour and minute are cut to 8 bits; only the year keeps all 16.
void SetFieldValue(EFI_TIME* Time, bool Date, UINT8 Field, UINT8 Order, UINT16 Value) {
  if (!Date) {
    if (Field == 0)
      Time->Hour = UINT8(Value);
    else
      Time->Minute = UINT8(Value);
    return;
  }
  switch (DisplayedField(Order, Field)) {
    case kDay:
      Time->Day = UINT8(Value);
      break;
    case kMonth:
      Time->Month = UINT8(Value);
      break;
    default:
      Time->Year = Value;
      break;
  }
}

bool IsYearField(const DateTimeControl* Self, UINT8 Order) {
  return IsDate(Self) && DisplayedField(Order, Self->Field) == kYear;
}

// Digits of Value, Width of them with leading zeros.
void PutDigits(CHAR16* Out, UINT16 Value, UINTN Width) {
  // Fills from the right and drops digits beyond Width, writing no terminator; for example, 2024
  // at width 2 gives "24", and 7 gives "07".
  for (UINTN i = Width; i-- > 0;) {
    Out[i] = CHAR16(u'0' + Value % 10);
    Value = UINT16(Value / 10);
  }
}

// Writes Time; a date that does not exist has its day lowered until it does
// or the day is 28, so the 31st of February becomes the month's last day.
EFI_STATUS WriteWithDayRetry(DateTimeControl* Self, EFI_TIME* Time) {
  EFI_STATUS status = WriteQuestionTime(Self, Time);
  // Any failed write of a date with a day above 28 is retried one day lower, and the loop stops at
  // 28. For example, 31 February 2023 tries 31, 30 and 29 and writes 28; in 2024 it stops at 29.
  while (EFI_ERROR(status) && IsDate(Self) && Time->Day > 28) {
    --Time->Day;
    status = WriteQuestionTime(Self, Time);
  }
  return status;
}

EFI_STATUS StoreTyped(DateTimeControl* Self) {
  // Nothing typed: nothing to store.
  if (Self->Typing == 0) return EFI_SUCCESS;
  // Typing is cleared before the read and write, so the digits are dropped even when storing
  // fails.
  Self->Typing = 0;
  UINT16 value = 0;
  // For example, typed "2","0","2","5" gives 2025.
  for (UINT8 i = 0; i < Self->TypedCount; ++i) value = UINT16(value * 10 + (Self->Typed[i] - u'0'));
  Self->TypedCount = 0;
  EFI_TIME time{};
  EFI_STATUS status = ReadQuestionTime(Self, &time);
  if (EFI_ERROR(status)) return status;
  SetFieldValue(&time, IsDate(Self), Self->Field, CurrentDateFormat().Order, value);
  return WriteWithDayRetry(Self, &time);
}

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  // The base control is set up first; the fields added here are then filled.
  EFI_STATUS status = ControlClassRecord.Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  DateTimeControl* self = AsDateTime(Obj);
  self->ValueColumn = ControlValueColumn();
  self->RefreshCountdown = ControlRefreshInterval(self);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Draw(Object* Obj) {
  DateTimeControl* self = AsDateTime(Obj);
  bool greyed = false;
  // A hidden control draws nothing.
  if (EFI_ERROR(DrawableState(self, &greyed))) return EFI_UNSUPPORTED;
  bool date = IsDate(self);
  DateFormat format = CurrentDateFormat();
  EFI_TIME time{};
  // An unreadable clock shows zeros rather than nothing.
  (void)ReadQuestionTime(self, &time);
  bool focused = self->Focus != 0 && !greyed;
  UINT8 promptFg = greyed ? kGreyedForeground : SchemeColor(focused ? kSchemePairEFg : kSchemePairFFg);
  UINT8 promptAttr = UINT8(promptFg | SchemeColor(kSchemeNormalBg));
  UINT8 valueAttr = UINT8((greyed ? kGreyedForeground : SchemeColor(kSchemeUnfocusFg)) | SchemeColor(kSchemeNormalBg));
  UINT8 editAttr = UINT8(SchemeColor(kSchemeFocusFg) | SchemeColor(kSchemePairFBg));

  // The whole row is cleared in the prompt colour, then the prompt is clipped to leave one column
  // before the values.
  FillRect(self->Left, self->Top, self->Width, 1, promptAttr);
  PoolPtr<CHAR16> prompt(ControlPromptText(self));
  if (prompt) DrawClipped(self->Left, self->Top, prompt.get(), self->ValueColumn - 1, promptAttr, false);

  // The value: marker, then the fields with their separators.
  CHAR16 text[16] = {};
  // Where each field starts in text and how wide it is, for the highlight below. For example, "
  // 05/03/2024" has starts 1, 4, 7 and widths 2, 2, 4.
  UINTN starts[3] = {};
  UINTN widths[3] = {};
  UINTN length = 0;
  // text holds at most 11 characters for a date, so the zeroed buffer of 16 stays terminated.
  text[length++] = focused ? kFocusMarker : u' ';
  UINT8 fields = date ? 3 : 2;
  for (UINT8 f = 0; f < fields; ++f) {
    if (f != 0) text[length++] = date ? format.Separator : u':';
    bool year = date && DisplayedField(format.Order, f) == kYear;
    UINTN width = year ? 4 : 2;
    starts[f] = length;
    widths[f] = width;
    PutDigits(&text[length], FieldValue(time, date, f, format.Order), width);
    if (self->Typing != 0 && f == self->Field) {
      // The typed digits replace the field's number, right-aligned.
      for (UINTN i = 0; i < width; ++i) text[length + i] = u' ';
      // Only the last width digits are shown when more were typed.
      UINTN count = self->TypedCount < width ? self->TypedCount : width;
      for (UINTN i = 0; i < count; ++i) text[length + width - count + i] = self->Typed[self->TypedCount - count + i];
    }
    length += width;
  }
  UINTN column = self->Left + self->ValueColumn;
  DrawClipped(column, self->Top, text, self->Width > self->ValueColumn ? self->Width - self->ValueColumn : 0, valueAttr,
              false);
  // The edited field is drawn again over the value in the edit colour; field holds up to four
  // digits and a terminator.
  if (focused && self->Field < fields) {
    CHAR16 field[5] = {};
    __builtin_memcpy(field, &text[starts[self->Field]], widths[self->Field] * sizeof(CHAR16));
    DrawString(column + starts[self->Field], self->Top, field, editAttr);
  }
  // A greyed control reports kConditionGreyed after drawing.
  return greyed ? EFI_STATUS(kConditionGreyed) : EFI_SUCCESS;
}

// +1 or -1 on the edited field, wrapping within it.
EFI_STATUS StepField(DateTimeControl* Self, bool Up) {
  EFI_TIME time{};
  EFI_STATUS status = ReadQuestionTime(Self, &time);
  if (EFI_ERROR(status)) return status;
  bool date = IsDate(Self);
  UINT8 order = CurrentDateFormat().Order;
  UINT16 value = FieldValue(time, date, Self->Field, order);
  UINT16 low = 0;
  UINT16 high = 0;
  bool wraps = true;
  if (!date) {
    // Hours run 0..23 and minutes 0..59, both wrapping.
    high = Self->Field == 0 ? 23 : 59;
  } else {
    switch (DisplayedField(order, Self->Field)) {
      case kDay:
        low = 1;
        // Days wrap between 1 and 31 in every month; a day the month lacks is lowered by
        // WriteWithDayRetry.
        high = 31;
        break;
      case kMonth:
        low = 1;
        high = 12;
        break;
      default:
        // The year does not wrap; it simply moves by one.
        wraps = false;
        break;
    }
  }
  if (!wraps) {
    value = Up ? UINT16(value + 1) : UINT16(value - 1);
  } else if (Up) {
    // For example, minute 59 plus one becomes 0, and month 1 minus one becomes 12.
    value = value >= high ? low : UINT16(value + 1);
  } else {
    value = value <= low ? high : UINT16(value - 1);
  }
  SetFieldValue(&time, date, Self->Field, order, value);
  return WriteWithDayRetry(Self, &time);
}

void TypeDigit(DateTimeControl* Self, CHAR16 Digit) {
  UINT8 order = CurrentDateFormat().Order;
  bool year = IsYearField(Self, order);
  UINT8 width = year ? 4 : 2;
  // The first digit seeds Typed with the field's current number; for example, minute 45 becomes
  // "45".
  if (Self->Typing == 0) {
    // Typing starts from the field's number, so digits roll through it.
    EFI_TIME time{};
    (void)ReadQuestionTime(Self, &time);  // zeros when unreadable
    PutDigits(Self->Typed, FieldValue(time, IsDate(Self), Self->Field, order), width);
    Self->TypedCount = width;
    Self->Typing = 1;
  }
  // Digits shift left and the new one enters at the right: "45" plus 7 becomes "57", and a year
  // 2024 plus 1 becomes "0241".
  for (UINT8 i = 0; i + 1 < width; ++i) Self->Typed[i] = Self->Typed[i + 1];
  Self->Typed[width - 1] = Digit;
  Self->TypedCount = width;
  if (!IsDate(Self)) {
    UINT16 value = UINT16((Self->Typed[0] - u'0') * 10 + (Self->Typed[1] - u'0'));
    // An impossible time restarts from the new digit; for example, minute "57" plus 8 gives 78,
    // which becomes "08", and hour "23" plus 5 becomes "05".
    if ((Self->Field == 0 && value > 23) || (Self->Field == 1 && value >= 60)) {
      Self->Typed[0] = u'0';
      Self->Typed[1] = Digit;
    }
  }
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  DateTimeControl* self = AsDateTime(Obj);
  // A read-only question takes no action, not even the timer.
  if ((self->Record.Flags & kControlFlagReadOnly) != 0) return EFI_UNSUPPORTED;
  if (IsTimerAction(Input)) {
    // The cursor is placed again on each timer tick while the control is focused or typing.
    if (self->Focus != 0 || self->Typing != 0) PlaceDateTimeCursor(self);
    return RefreshCountdownFires(self, &self->RefreshCountdown) ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  // Only keys reach the editing below, and only when the control has focus.
  if (self->Focus == 0 || Input == nullptr || !Input->IsKey()) return EFI_UNSUPPORTED;
  UINT8 fields = IsDate(self) ? 3 : 2;
  // Tab and Shift+Tab move between the fields here, not between controls.
  if (Input->Key.ScanCode == 0 && Input->Key.UnicodeChar == u'\t') {
    (void)StoreTyped(self);  // a refused value leaves the field as it was
    bool back = (Input->Key.KeyShiftState & kShiftStateValid) != 0 && (Input->Key.KeyShiftState & kShiftKeys) != 0;
    // Fields cycle; for example, Shift+Tab from date field 0 goes to (0 + 3 - 1) % 3 = 2.
    self->Field = back ? UINT8((self->Field + fields - 1) % fields) : UINT8((self->Field + 1) % fields);
    (void)self->Draw();
    return EFI_SUCCESS;
  }
  UINT8 code = KeyActionOf(Input);
  switch (code) {
    case kActLeft:
    case kActMinus:
    case kActRight:
    case kActPlus:
      (void)StoreTyped(self);
      (void)StepField(self, code == kActRight || code == kActPlus);  // an unwritable value stays as it was
      (void)self->Draw();
      return EFI_SUCCESS;
    case kActSelect:
      (void)StoreTyped(self);
      // Select stores the digits and moves to the next field, wrapping to the first.
      self->Field = UINT8((self->Field + 1) % fields);
      (void)self->Draw();
      return EFI_SUCCESS;
    case kActDigit:
      TypeDigit(self, Input->Key.UnicodeChar);
      (void)self->Draw();
      return EFI_SUCCESS;
    case kActUp:
    case kActDown:
    case kActPageUp:
    case kActPageDown:
    case kActHome:
    case kActEnd:
    case kActF10:
      (void)StoreTyped(self);
      return EFI_UNSUPPORTED;
    case kActEscape:
      // With a nonzero storage offset, Escape is reported as handled and the typed digits remain.
      if (ControlStorageOffset(self) != 0) return EFI_SUCCESS;
      // Otherwise the typed digits are discarded and Escape goes on to others.
      self->Typing = 0;
      self->TypedCount = 0;
      return EFI_UNSUPPORTED;
    default:
      return EFI_UNSUPPORTED;
  }
}

}  // namespace

// Only the exact strings listed count: day-first strings give 0, year-first ones give 1, and any
// other string or null gives 2.
UINT8 DateOrderOf(const CHAR16* Format) {
  if (Format == nullptr) return 2;
  static constexpr const CHAR16* kDayFirst[] = {u"pv.kk.vvvv", u"dd/mm/yyyy", u"dd.mm.yyyy", u"dd-mm-yyyy"};
  static constexpr const CHAR16* kYearFirst[] = {u"yyyy/mm/dd", u"yyyy-mm-dd", u"yyyy.mm.dd"};
  for (const CHAR16* f : kDayFirst) {
    if (Matches(Format, f)) return 0;
  }
  for (const CHAR16* f : kYearFirst) {
    if (Matches(Format, f)) return 1;
  }
  return 2;
}

// The offsets count from the value column, where column 0 holds the marker, and point at each
// field's last digit. For example, " dd/mm/yyyy" gives 2, 5, 10, " yyyy/mm/dd" gives 4, 7, 10, and
// " hh:mm" gives 2, 5.
void PlaceDateTimeCursor(DateTimeControl* Self) {
  UINTN offset = 0;
  if (IsDate(Self)) {
    bool yearFirst = CurrentDateFormat().Order == 1;
    static constexpr UINT8 kOffsets[] = {2, 5, 10};
    static constexpr UINT8 kYearFirstOffsets[] = {4, 7, 10};
    offset = (yearFirst ? kYearFirstOffsets : kOffsets)[Self->Field < 3 ? Self->Field : 0];
  } else {
    offset = Self->Field == 0 ? 2 : 5;
  }
  ShowEditCursor(Self->Left + Self->ValueColumn + offset, Self->Top, UINT8(Self->Background | 0x0F));
}

// The class records below set only Initialize and SetFocus; this adds Draw and HandleAction to
// both.
void InstallDateTimeTextModeEntries() {
  DateControlClass.Draw = Draw;
  DateControlClass.HandleAction = HandleAction;
  TimeControlClass.Draw = Draw;
  TimeControlClass.HandleAction = HandleAction;
}

// Date and time share one object layout and one Initialize; IsDate tells them apart by the
// record's control type.
constinit ControlClass DateControlClass = [] {
  ControlClass record = DerivedControlClass<&DateControlClass>(&ControlClassRecord, sizeof(DateTimeControl), nullptr);
  record.Initialize = Initialize;
  record.SetFocus = SelectableSetFocus;
  return record;
}();

constinit ControlClass TimeControlClass = [] {
  ControlClass record = DerivedControlClass<&TimeControlClass>(&ControlClassRecord, sizeof(DateTimeControl), nullptr);
  record.Initialize = Initialize;
  record.SetFocus = SelectableSetFocus;
  return record;
}();
