// What the setup controls share: their strings, the value column, clipped
// text, the refresh countdown, condition colours and the points where the
// form browser joins in (question callbacks of interactive questions).
#pragma once

#include "dxe/core/PoolPtr.h"
#include "dxe/ui/Action.h"
#include "dxe/ui/ColorScheme.h"
#include "dxe/ui/Control.h"
#include "uefi/hii/Packages.h"

// The focus marker of selected entries and sub-page links.
inline constexpr CHAR16 kFocusMarker = u'\u25BA';

// The column (relative to the control) where values start: 37 on the large
// screen, 24 on the 80-column one.
UINT16 ControlValueColumn();

// String Token of the control's form set in the current language (a new text
// or null).
CHAR16* ControlString(const Control* Self, EFI_STRING_ID Token);
// String Token of the driver's own package (a new text or null).
CHAR16* OwnString(EFI_STRING_ID Token);
// The prompt of the control's statement (its header's prompt token).
CHAR16* ControlPromptText(const Control* Self);

// Draws Text at Column, Row in at most Columns columns; with Ellipsis a text
// that does not fit is cut three columns earlier and followed by "...".
void DrawClipped(UINTN Column, UINTN Row, const CHAR16* Text, UINTN Columns, UINT8 Attribute, bool Ellipsis);

// The refresh interval of the record in ticks (0 = never).
UINT32 ControlRefreshInterval(const Control* Self);
// Counts a timer action down: true (and reloaded) when the countdown reaches
// 1, so the frame redraws the control.
bool RefreshCountdownFires(const Control* Self, UINT32* Countdown);

// Whether the page holding the control is a sub-page (it has a parent page).
bool ControlOnSubPage(const Control* Self);

// Shows the console's cursor at Column, Row in Attribute (edit fields).
void ShowEditCursor(UINTN Column, UINTN Row, UINT8 Attribute);

// The key action code of Input, or kActNone for a timer or empty action.
UINT8 KeyActionOf(const Action* Input);
bool IsTimerAction(const Action* Input);

// The control's condition state as drawing needs it: EFI_UNSUPPORTED when
// hidden, else EFI_SUCCESS with *Greyed set for the greyed state.
EFI_STATUS DrawableState(const Control* Self, bool* Greyed);

// Question callbacks into the form's owner (its configuration-access
// protocol), filled by the form browser; a null entry does nothing.
struct FormCallbackHooks {
  // Runs the owner's callback for the control's question; *ChangeForm is set
  // when the owner asks for the form to be shown again.
  EFI_STATUS (*QuestionCallback)(const Control* Self, BOOLEAN* ChangeForm);
  // The periodic callback of a refreshing ACTION question.
  EFI_STATUS (*PeriodicCallback)(const Control* Self);
  // Forgets what the last callback asked for.
  void (*ResetCallbackState)();
  // The question counts as changed (ACTION pressed).
  void (*MarkQuestionChanged)(const Control* Self);
  // After a callback: the browser's follow-up (refresh, leave, save).
  void (*AfterCallback)();
};
extern FormCallbackHooks FormCallbacks;

// Runs the question callback when the record is interactive (flag 0x20),
// after resetting the callback bookkeeping. *ChangeForm as above.
EFI_STATUS RunInteractiveCallback(const Control* Self, BOOLEAN* ChangeForm);
