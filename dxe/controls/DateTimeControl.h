// Date and time questions (IFR DATE and TIME): fields edited one at a time
// with +/- (wrapping within the field) or typed digits, each change written
// at once to the real-time clock or to the question's storage.
#pragma once

#include "dxe/controls/ControlCommon.h"
#include "dxe/ui/ControlRegistry.h"

struct DateTimeControl : Control {
  UINT16 ValueColumn;
  UINT8 Field;   // date: displayed field 0..2; time: 0 hours, 1 minutes
  UINT8 Typing;  // digits typed but not yet stored
  UINT32 RefreshCountdown;
  CHAR16 Typed[6];  // the digits typed so far
  UINT8 TypedCount;
};

// Date field order of a format string: 0 day-month-year, 1 year-month-day,
// 2 month-day-year (also for anything unknown).
UINT8 DateOrderOf(const CHAR16* Format);

// The question's date or time now: from the real-time clock when its flags
// say so, else from its storage (year, month, day / hour, minute, second).
[[nodiscard]] EFI_STATUS ReadQuestionTime(const Control* Self, EFI_TIME* Time);
// Writes it back the same way; a date that does not exist is
// EFI_INVALID_PARAMETER and nothing is written.
[[nodiscard]] EFI_STATUS WriteQuestionTime(Control* Self, const EFI_TIME* Time);

// Places the console cursor on the edited field (after each page draw).
void PlaceDateTimeCursor(DateTimeControl* Self);

void InstallDateTimeTextModeEntries();
