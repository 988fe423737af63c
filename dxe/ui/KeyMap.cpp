// From keys to action codes: the default of KeyToActionHook, and the shift
// state rule hot keys and direct-selection keys share.
#include "dxe/core/HookDefaults.h"
#include "dxe/ui/Action.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

// One row of the default map. Both Char and Scan must equal the key's, so character rows carry
// Scan 0 and scan-code rows carry Char 0.
struct KeyMapEntry {
  UINT8 Code;
  UINT8 Reserved;
  CHAR16 Char;
  UINT16 Scan;
  UINT16 Reserved2;
  UINT32 Shift;
};
static_assert(sizeof(KeyMapEntry) == 12);

// Tried in order; the first match wins.
constexpr KeyMapEntry kDefaultKeyMap[] = {
    {kActSelect, 0, u'\r', 0, 0, 0},
    {kActDown, 0, u'\t', 0, 0, 0},
    {kActUp, 0, u'\t', 0, 0, kShiftStateValid | kShiftKeys},
    {kActBackspace, 0, 0x08, 0, 0, 0},
    {kActMinus, 0, u'-', 0, 0, 0},
    {kActPlus, 0, u' ', 0, 0, 0},
    {kActPlus, 0, u'+', 0, 0, 0},
    {kActLeft, 0, 0, SCAN_LEFT, 0, 0},
    {kActRight, 0, 0, SCAN_RIGHT, 0, 0},
    {kActUp, 0, 0, SCAN_UP, 0, 0},
    {kActDown, 0, 0, SCAN_DOWN, 0, 0},
    {kActEscape, 0, 0, SCAN_ESC, 0, 0},
    {kActPageUp, 0, 0, SCAN_PAGE_UP, 0, 0},
    {kActPageDown, 0, 0, SCAN_PAGE_DOWN, 0, 0},
    {kActScrollUp, 0, u'k', 0, 0, 0},
    {kActScrollDown, 0, u'm', 0, 0, 0},
    {kActHome, 0, 0, SCAN_HOME, 0, 0},
    {kActEnd, 0, 0, SCAN_END, 0, 0},
    {kActF10, 0, 0, SCAN_F10, 0, 0},
    {kActF5, 0, 0, SCAN_F5, 0, 0},
};
static_assert(sizeof(kDefaultKeyMap) / sizeof(kDefaultKeyMap[0]) == 20);

}  // namespace

// Compares shift states without the valid bit. For a required left-and-right pair, either side
// being down is enough; every other bit must be equal. Example: Required is both Shift bits and
// Actual is left Shift only. The pair is met and removed, leaving 0 == 0, so the result is true.
bool ShiftStateMatches(UINT32 Actual, UINT32 Required) {
  Actual &= ~kShiftStateValid;
  Required &= ~kShiftStateValid;
  if (Actual == Required) return true;
  // Pairs of left and right keys; the logo keys last.
  static constexpr UINT32 kPairs[] = {kShiftKeys, kControlKeys, kAltKeys, kLogoKeys};
  for (UINT32 pair : kPairs) {
    if ((Required & pair) != pair) continue;
    if ((Actual & pair) == 0) return false;
    Required &= ~pair;
    Actual &= ~pair;
  }
  return Actual == Required;
}

// Letters and digits are only a fallback after no row matches, so 'k' and 'm' give scroll actions
// rather than kActLetter. A null key gives kActNone.
UINTN EFIAPI KeyToActionDefault(VOID* Key, UINT64) {
  if (Key == nullptr) return kActNone;
  const auto* key = static_cast<const KeyRecord*>(Key);
  // Shift+Tab fails the plain Tab row, whose required shift is 0, and so reaches the kActUp row.
  for (const KeyMapEntry& entry : kDefaultKeyMap) {
    if (entry.Char == key->UnicodeChar && entry.Scan == key->ScanCode &&
        ShiftStateMatches(key->KeyShiftState, entry.Shift)) {
      return entry.Code;
    }
  }
  CHAR16 c = key->UnicodeChar;
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return kActLetter;
  if (c >= u'0' && c <= u'9') return kActDigit;
  return kActNone;
}

// Goes through RunKeyToActionHook rather than the table directly; the UINTN result is cut to
// UINT8.
UINT8 KeyToAction(const KeyRecord* Key) {
  return UINT8(RunKeyToActionHook(Key));
}
