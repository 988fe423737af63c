// The firmware's own POST key check (hook 0x0008 when the platform
// registers none) and the feedback line the platform's key functions use.
// Runs from the half-second poll timer at TPL_CALLBACK as well as from the
// handshake's wait loop: it only sets the flow's requests, and draws the
// text POST screen when Tab takes the logo down.
#include "dxe/bootflow/PostScreen.h"
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookDefaults.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Status.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Action.h"
#include "dxe/ui/ScreenBuffer.h"
#include "support/String16.h"
#include "uefi/platform/ExtendedKeyCode.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

// The held-back feedback text and whether "Entering Boot Menu..." was shown.
constinit struct {
  BOOLEAN BootMenuLineShown;
  UINT16 HeldBackToken;
} Keys = {};

// A key record that only reports the toggle state is no key.
EFI_STATUS ReadPostKey(EXTENDED_KEY_CODE_PROTOCOL* Input, EXTENDED_KEY_DATA* Key) {
  EFI_STATUS status = Input->ReadKey(Input, Key);
  if (EFI_ERROR(status)) return status;
  if ((Key->KeyToggleState & kToggleStateExposed) != 0 && Key->ScanCode == 0 && Key->UnicodeChar == 0)
    return EFI_NOT_READY;
  return EFI_SUCCESS;
}

const HotKeyOption* MatchingHotKeyOption(const EXTENDED_KEY_DATA& Key) {
  const HotKeyList& keys = BootOpts.HotKeyOptions;
  for (UINTN i = 0; i < keys.Count; ++i) {
    const HotKeyOption& entry = keys.Entries[i];
    if (entry.Character == Key.UnicodeChar && entry.ScanCode == Key.ScanCode &&
        ShiftStateMatches(Key.KeyShiftState, entry.ShiftState))
      return &entry;
  }
  return nullptr;
}

// Tab on the logo: the logo goes and the text POST screen takes its place.
void ShowTextPostScreen() {
  PostScreen.QuietBootShown = FALSE;
  ClearGraphicsScreen();
  MarkLogoNotDisplayed();
  RunHook(LogoRemovedHook);
  DrawTextPostScreen();
}

void ActOnKey(const EXTENDED_KEY_DATA& Key) {
  if (Key.UnicodeChar == 0 && ShiftStateMatches(Key.KeyShiftState, 0)) {
    if (Key.ScanCode == SCAN_DELETE || Key.ScanCode == SCAN_F2) {
      Flow.SetupRequested = TRUE;
      return;
    }
    if (Key.ScanCode == SCAN_F7) {
      if (!Keys.BootMenuLineShown) {
        Keys.BootMenuLineShown = TRUE;
        PoolPtr<CHAR16> text(GetHiiString(kOwnHiiHandle, STR_POST_ENTERING_BOOT_MENU, nullptr));
        IgnoreStatus(ShowPostLine(text ? text.get() : u"Entering Boot Menu..."),
                     "the line is feedback only; the boot menu opens without it");
      }
      Flow.BootFlowValue = kFlowBootMenu;
      return;
    }
  }
  if (const HotKeyOption* option = MatchingHotKeyOption(Key)) {
    Flow.BootFlowValue = kFlowHotKeyOption;
    Flow.HotKeyBootOption = option->BootOption;
    return;
  }
  // A keyboard that cannot tell its shift state must not boot the recovery
  // path from a modified F9.
  if (Key.ScanCode == SCAN_F9 && (Key.KeyShiftState & kShiftStateValid) != 0 &&
      ShiftStateMatches(Key.KeyShiftState, 0)) {
    Flow.BootFlowValue = kFlowRecovery;
    return;
  }
  if (Key.UnicodeChar == CHAR_TAB && Key.ScanCode == 0 && PostScreen.QuietBootShown) ShowTextPostScreen();
}

}  // namespace

void ResetPostKeyCheckState() {
  Keys.BootMenuLineShown = FALSE;
  Keys.HeldBackToken = 0;
}

UINTN EFIAPI PostKeyCheckDefault(VOID*, UINT64) {
  EFI_SYSTEM_TABLE* st = Driver.SystemTable;
  if (st == nullptr || st->ConIn == nullptr) return EFI_NOT_READY;
  ScopedProtocol<EXTENDED_KEY_CODE_PROTOCOL> input(st->ConsoleInHandle);
  if (!input) return input.Status();
  if (Flow.SetupRequested || Flow.BootFlowValue != 0) return EFI_SUCCESS;
  EXTENDED_KEY_DATA key{};
  while (!EFI_ERROR(ReadPostKey(input.get(), &key))) {
    // Keys typed ahead while POST was busy are dropped: one burst, one action.
    EXTENDED_KEY_DATA extra{};
    while (!EFI_ERROR(ReadPostKey(input.get(), &extra))) {
    }
    ActOnKey(key);
  }
  return EFI_SUCCESS;
}

void WithdrawFeedbackTexts() {
  Keys.HeldBackToken = 0;
}

UINT16 HeldBackFeedbackToken() {
  return Keys.HeldBackToken;
}

void ShowFeedbackText(UINT16 Token) {
  if (Token == kHeldBackFeedbackToken) {
    Keys.HeldBackToken = Token;
    return;
  }
  if (Token == 0) return;
  // Feedback ends the POST wait: the platform acts on the key it reported.
  if (Flow.BootFlowValue != kFlowSingleOption)
    Flow.BootFlowValue = Flow.BootFlowValue == kFlowPage0040 ? kFlowPage0040 : kFlowFeedbackShown;
  if (Token == kNoFeedbackText) return;
  PoolPtr<CHAR16> text(GetHiiString(kOwnHiiHandle, Token, nullptr));
  if (!text || Screen.ScreenColumns == 0 || Screen.ScreenRows == 0) return;
  UINTN length = StrLen16(text.get(), Screen.ScreenColumns);
  UINTN column = 0, row = 0;
  IgnoreStatus(GetPostTextPosition(&column, &row), "both pointers are given");
  // The text ends one column before the right edge of the last row.
  UINTN start = length + 1 < Screen.ScreenColumns ? Screen.ScreenColumns - 1 - length : 0;
  if (!EFI_ERROR(SetPostTextPosition(start, Screen.ScreenRows - 1u)))
    IgnoreStatus(ShowPostText(text.get(), 1), "feedback only");
  IgnoreStatus(SetPostTextPosition(column, row), "the position came from the same screen");
}
