// Option selection (IFR ONE_OF and CHECKBOX): the option whose value the
// question holds, stepped with Left/Right/+/- or chosen from a list popup.
#pragma once

#include "dxe/controls/ControlCommon.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/ui/ControlRegistry.h"

inline constexpr UINTN kMaxSelectOptions = 256;

struct PopupSelControl : Control {
  UINT64 OptionHandle;
  UINT16 PromptToken;
  QuestionOption* Options;  // owned; the options shown (SUPPRESS_IF left out)
  UINT16 OptionCount;
  UINT16 Selected;
  UINT8 Interactive;
  UINT16 QuestionId;
  UINT16 ValueColumn;
  UINT32 RefreshCountdown;
  UINT64 DefaultValue;  // the record's standard default
  UINT64 Value;         // the value last committed
};

// Reads the options again and selects the one holding the question's value
// (replacing a value no option has by the default or the smallest option).
[[nodiscard]] EFI_STATUS RefreshSelection(PopupSelControl* Self);

void InstallPopupSelTextModeEntries();
