/*
 * Holds helpers shared by the setup controls: the hook table through which the form owner gets
 * callbacks, layout and string fetching, clipped drawing, refresh countdowns, the edit cursor,
 * input classification and condition state. Controls reach their owner only through FormCallbacks,
 * and the hooks used here are checked for null before each call.
 */
#include "dxe/controls/ControlCommon.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/hii/FormTables.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/ScreenBuffer.h"
#include "support/String16.h"

FormCallbackHooks FormCallbacks = {};

UINT16 ControlValueColumn() {
  // The value column is 24 on screens narrower than kLargeScreenColumns and 37 otherwise.
  return Screen.ScreenColumns < kLargeScreenColumns ? 24 : 37;
}

CHAR16* ControlString(const Control* Self, EFI_STRING_ID Token) {
  // Token 0 means no string and never reaches HII.
  if (Token == 0) return nullptr;
  EFI_HII_HANDLE handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(Self->Record.Handle));
  return GetHiiString(handle, Token, nullptr);
}

CHAR16* OwnString(EFI_STRING_ID Token) {
  return GetHiiString(kOwnHiiHandle, Token, nullptr);
}

CHAR16* ControlPromptText(const Control* Self) {
  return ControlString(Self, Self->Record.Prompt);
}

void DrawClipped(UINTN Column, UINTN Row, const CHAR16* Text, UINTN Columns, UINT8 Attribute, bool Ellipsis) {
  if (Text == nullptr || Columns == 0) return;
  UINTN length = StrLen16(Text, 0x10000);
  UINTN fit = FitChars(Text, Columns);
  bool cut = fit < length;
  // With Columns 10 and a text of 20 single-width characters, 7 characters plus "..." are drawn.
  // At 3 columns or fewer, a cut text is drawn as an empty string.
  if (cut && Ellipsis) fit = Columns > 3 ? FitChars(Text, Columns - 3) : 0;
  // The four extra characters leave room for the three dots and the terminator.
  PoolPtr<CHAR16> copy = PoolPtr<CHAR16>::Zeroed(fit + 4);
  if (!copy) return;
  __builtin_memcpy(copy.get(), Text, fit * sizeof(CHAR16));
  if (cut && Ellipsis && Columns > 3) {
    for (UINTN i = 0; i < 3; ++i) copy.get()[fit + i] = u'.';
  }
  DrawString(Column, Row, copy.get(), Attribute);
}

UINT32 ControlRefreshInterval(const Control* Self) {
  return ControlRefreshTicks(Self->Record.Flags);
}

bool RefreshCountdownFires(const Control* Self, UINT32* Countdown) {
  UINT32 interval = ControlRefreshInterval(Self);
  if (interval == 0) return false;
  // Reaching 1 fires and reloads the interval. With interval 3 and countdown 3, the second tick
  // fires and then every second tick after it; a countdown of 0 or 1 fires at once.
  if (*Countdown > 1) --*Countdown;
  if (*Countdown > 1) return false;
  *Countdown = interval;
  return true;
}

bool ControlOnSubPage(const Control* Self) {
  const PageRecord* page = FormPage(Self->Record.PageId);
  return page != nullptr && page->ParentPageId != 0;
}

// Column and Row are relative to the drawing area, and the screen origin is added when the cursor
// is placed.
void ShowEditCursor(UINTN Column, UINTN Row, UINT8 Attribute) {
  if (Driver.SystemTable == nullptr || Driver.SystemTable->ConOut == nullptr) return;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable->ConOut;
  // Placed again at every tick while a field has the focus: a cursor that is
  // already there, visible and in its colours costs a serial terminal a
  // cursor move per tick for nothing.
  const SIMPLE_TEXT_OUTPUT_MODE* mode = out->Mode;
  if (mode != nullptr && mode->CursorVisible && mode->Attribute == INT32(Attribute) &&
      mode->CursorColumn == INT32(Column) && mode->CursorRow == INT32(Row))
    return;
  // The cursor only helps the user; a console without one is fine.
  (void)out->SetAttribute(out, Attribute);
  (void)out->SetCursorPosition(out, Column + Screen.OriginColumn, Row + Screen.OriginRow);
  (void)out->EnableCursor(out, TRUE);
}

UINT8 KeyActionOf(const Action* Input) {
  if (Input == nullptr || Input->Kind != kActionKey) return kActNone;
  return KeyToAction(&Input->Key);
}

bool IsTimerAction(const Action* Input) {
  return Input != nullptr && Input->Kind == kActionTimer;
}

EFI_STATUS DrawableState(const Control* Self, bool* Greyed) {
  UINT8 state = ControlConditionState(Self);
  *Greyed = state == kConditionGreyed;
  return ConditionVisible(state) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS RunInteractiveCallback(const Control* Self, BOOLEAN* ChangeForm) {
  *ChangeForm = FALSE;
  if ((Self->Record.Flags & kControlFlagInteractive) == 0) return EFI_SUCCESS;
  // The callback state is reset even when no question callback is installed.
  if (FormCallbacks.ResetCallbackState != nullptr) FormCallbacks.ResetCallbackState();
  if (FormCallbacks.QuestionCallback == nullptr) return EFI_SUCCESS;
  return FormCallbacks.QuestionCallback(Self, ChangeForm);
}
