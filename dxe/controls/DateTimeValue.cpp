// Where a date or time question keeps its value.
#include "dxe/controls/ControlValue.h"
#include "dxe/controls/DateTimeControl.h"
#include "dxe/core/DriverState.h"
#include "dxe/hii/QuestionAccess.h"
#include "uefi/hii/Ifr.h"

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(UINT16 Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

UINT8 DaysInMonth(UINT16 Year, UINT8 Month) {
  static constexpr UINT8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // An invalid month yields 0 days, so WriteQuestionTime refuses any day in it.
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && LeapYear(Year) ? 29 : kDays[Month - 1];
}

bool IsDate(const Control* Self) {
  return (Self->Record.ControlType & kControlTypeMask) == kControlDate;
}

// The question's storage flags (QF_DATE_STORAGE / QF_TIME_STORAGE).
UINT8 StorageKind(const Control* Self) {
  Span<const UINT8> package;
  IfrOp op;
  // No IFR opcode found means no storage flags, which gives 0.
  if (!ControlIfr(&Self->Record, &package, &op)) return 0;
  return UINT8(op.U8(13) & EFI_QF_DATE_STORAGE);
}

bool UsesClock(const Control* Self) {
  // The clock is used when the flags ask for it or when the question has no variable (index 0).
  return StorageKind(Self) == QF_DATE_STORAGE_TIME || Self->Record.Variable == 0;
}

}  // namespace

EFI_STATUS ReadQuestionTime(const Control* Self, EFI_TIME* Time) {
  *Time = EFI_TIME{};
  if (UsesClock(Self)) {
    if (Driver.RuntimeServices == nullptr) return EFI_NOT_READY;
    return Driver.RuntimeServices->GetTime(Time, nullptr);
  }
  // Stored dates take 4 bytes: a little-endian year, the month and the day. For example, bytes E8
  // 07 05 1F read as 2024-05-31. Times take 3 bytes: hour, minute and second.
  UINT8 bytes[4] = {};
  EFI_STATUS status = ReadCachedValue(Self->Record.Variable, ControlStorageOffset(Self), IsDate(Self) ? 4 : 3, bytes);
  if (EFI_ERROR(status)) return status;
  if (IsDate(Self)) {
    Time->Year = UINT16(bytes[0] | bytes[1] << 8);
    Time->Month = bytes[2];
    Time->Day = bytes[3];
  } else {
    Time->Hour = bytes[0];
    Time->Minute = bytes[1];
    Time->Second = bytes[2];
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteQuestionTime(Control* Self, const EFI_TIME* Time) {
  if (IsDate(Self)) {
    // A month with no days, or a day of 0 or past the month's end, is refused before anything is
    // written.
    if (Time->Day < 1 || Time->Day > DaysInMonth(Time->Year, Time->Month)) return EFI_INVALID_PARAMETER;
  } else if (Time->Hour > 23 || Time->Minute > 59 || Time->Second > 59) {
    return EFI_INVALID_PARAMETER;
  }
  if (UsesClock(Self)) {
    if (Driver.RuntimeServices == nullptr) return EFI_NOT_READY;
    // The clock takes the whole time: keep the fields this question does
    // not edit as the clock has them now.
    EFI_TIME now{};
    // The clock's current time is read first, so a failed read leaves the clock as it was.
    EFI_STATUS status = Driver.RuntimeServices->GetTime(&now, nullptr);
    if (EFI_ERROR(status)) return status;
    if (IsDate(Self)) {
      now.Year = Time->Year;
      now.Month = Time->Month;
      now.Day = Time->Day;
    } else {
      now.Hour = Time->Hour;
      now.Minute = Time->Minute;
      now.Second = Time->Second;
    }
    return Driver.RuntimeServices->SetTime(&now);
  }
  UINT8 bytes[4] = {};
  UINT32 width = 3;
  if (IsDate(Self)) {
    bytes[0] = UINT8(Time->Year);
    bytes[1] = UINT8(Time->Year >> 8);
    bytes[2] = Time->Month;
    bytes[3] = Time->Day;
    width = 4;
  } else {
    bytes[0] = Time->Hour;
    bytes[1] = Time->Minute;
    bytes[2] = Time->Second;
  }
  // The same layouts as ReadQuestionTime, written at the question's offset.
  return WriteCachedValue(Self->Record.Variable, ControlStorageOffset(Self), width, bytes);
}
