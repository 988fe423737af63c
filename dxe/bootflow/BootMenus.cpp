// The boot menus over the boot-now list: the popup this build shows through
// its own selection popup, the built-in BBS MENU screen, and the launchers
// that boot the entry chosen once.
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookDefaults.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Status.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/Popup.h"
#include "dxe/ui/ScreenBuffer.h"
#include "dxe/ui/SetupStyle.h"
#include "support/String16.h"
#include "uefi/platform/PostScreenPopups.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

// The BBS MENU screen.
constexpr UINTN kMenuWindowRows = 8;
// Names start three columns inside the frame, and each name row is cleared 29 cells wide
// (kMaxNameLength + 1).
constexpr UINTN kMenuFrameColumn = 17;
constexpr UINTN kMenuFrameWidth = 35;
constexpr UINTN kMenuNameColumn = 20;
constexpr UINTN kMenuFirstRow = 10;
// A cut name is 25 characters plus "...", so 28 in all: as wide as the longest name shown uncut.
constexpr UINTN kMaxNameLength = 28;
constexpr UINTN kShortNameLength = 25;

// Tokens of the driver's own package list that carry the popup's names, one
// per position: made on the first opening and given the new text on every
// later one (the HII database cannot remove a string, so new tokens on
// every opening would grow it each time the menu is opened). Positions past
// the table get a new string each time.
constexpr UINTN kPopupNameTokens = 64;
// Zero marks a position with no token yet; ResetBootMenuState sets every slot back to zero.
EFI_STRING_ID popupNameTokens[kPopupNameTokens];

// Returns a token for Text at a popup position, or 0 when HII is missing or no string can be made.
// A slot that already holds a token gets its text replaced in every language. If that fails, or
// the slot is empty, a new en-US string is made and the slot takes it. For example, position 3 on
// the second opening reuses the token from the first.
EFI_STRING_ID PopupNameToken(UINTN Position, const CHAR16* Text) {
  EFI_HII_STRING_PROTOCOL* strings = Driver.HiiString;
  if (strings == nullptr || Driver.OwnHiiHandle == nullptr) return 0;
  EFI_STRING_ID* slot = Position < kPopupNameTokens ? &popupNameTokens[Position] : nullptr;
  if (slot != nullptr && *slot != 0 && !EFI_ERROR(SetStringInEveryLanguage(Driver.OwnHiiHandle, *slot, Text)))
    return *slot;
  EFI_STRING_ID token = 0;
  if (EFI_ERROR(strings->NewString(strings, Driver.OwnHiiHandle, &token, "en-US", nullptr, Text, nullptr))) return 0;
  if (slot != nullptr) *slot = token;
  return token;
}

// Reads a key, waiting for one when none is there yet.
bool WaitKey(EFI_INPUT_KEY* Key) {
  // A key already queued is read without waiting. False comes only with no input console or a
  // failed wait, and it ends the built-in menu's loop as Escape does.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  if (in == nullptr) return false;
  while (EFI_ERROR(in->ReadKeyStroke(in, Key))) {
    UINTN index = 0;
    if (EFI_ERROR(Driver.BootServices->WaitForEvent(1, &in->WaitForKey, &index))) return false;
  }
  return true;
}

// The names as the BBS MENU shows them: longer than 28 characters become
// their first 25 and "...".
CHAR16* MenuName(const CHAR16* Name) {
  // A null name shows as empty, and 0x1000 caps the length count. With 40 characters, keep is 25
  // and "..." follows, giving 28 characters; the keep + 4 buffer leaves a zero terminator in both
  // cases.
  const CHAR16* text = Name != nullptr ? Name : u"";
  UINTN length = StrLen16(text, 0x1000);
  bool cut = length > kMaxNameLength;
  UINTN keep = cut ? kShortNameLength : length;
  auto* name = static_cast<CHAR16*>(AllocZeroPool((keep + 4) * sizeof(CHAR16)));
  if (name == nullptr) return nullptr;
  __builtin_memcpy(name, text, keep * sizeof(CHAR16));
  if (cut) __builtin_memcpy(name + keep, u"...", 3 * sizeof(CHAR16));
  return name;
}

// Cursor indexes Names, and Top is its row in the window, so the first name shown is Cursor - Top.
// The key loop keeps Top below kMenuWindowRows.
struct BuiltInMenu {
  CHAR16** Names;
  UINTN Count;
  UINTN Cursor;  // the highlighted entry
  UINTN Top;     // the highlight's row inside the window
};

// Redraws only the visible names, clearing each row first so that a shorter name leaves no tail;
// the highlight row uses 0x0F. With Cursor 10 and Top 7, rows 0 to 7 show entries 3 to 10. The
// console cursor is then put on the highlight.
void DrawMenuRows(const BuiltInMenu& Menu) {
  UINTN shown = Menu.Count < kMenuWindowRows ? Menu.Count : kMenuWindowRows;
  UINTN first = Menu.Cursor - Menu.Top;
  for (UINTN row = 0; row < shown; ++row) {
    FillRect(kMenuNameColumn, kMenuFirstRow + row, kMaxNameLength + 1, 1, 0x07);
    const CHAR16* name = Menu.Names[first + row];
    if (name != nullptr) DrawString(kMenuNameColumn, kMenuFirstRow + row, name, row == Menu.Top ? 0x0F : 0x07);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable->ConOut;
  if (out != nullptr)
    IgnoreStatus(out->SetCursorPosition(out, kMenuNameColumn, kMenuFirstRow + Menu.Top), "the cursor only points");
}

// A three-row title frame at row 7 and the list frame from row 9, shown + 2 rows high, share row
// 9. The glyphs at columns 17 and 51 (17 + 35 - 1) join the two frames there. A down-arrow marks
// that there are more entries than fit, drawn only when its row is on screen.
void DrawBuiltInMenu(const BuiltInMenu& Menu) {
  UINTN shown = Menu.Count < kMenuWindowRows ? Menu.Count : kMenuWindowRows;
  PoolPtr<CHAR16> title(GetHiiString(kOwnHiiHandle, STR_BBS_MENU_TITLE, nullptr));
  DrawString(30, 8, title ? title.get() : u"BBS MENU", 0x0F);
  DrawFrame(kMenuFrameColumn, 7, kMenuFrameWidth, 3);
  DrawFrame(kMenuFrameColumn, 9, kMenuFrameWidth, shown + 2);
  if (Screen.ScreenRows > 9) {
    PutGlyph(9 * Screen.ScreenColumns + 51, 0x2524);
    PutGlyph(9 * Screen.ScreenColumns + kMenuFrameColumn, 0x251C);
  }
  if (Menu.Count > kMenuWindowRows && shown + 9 < Screen.ScreenRows)
    PutGlyph((shown + 9) * Screen.ScreenColumns + 50, 0x25BC);
  DrawMenuRows(Menu);
  FlushScreen();
}

// Boots only a choice that a menu made and that no setup request overrides. The flag is cleared
// before booting so the same choice is not launched twice.
[[nodiscard]] EFI_STATUS LaunchChoice() {
  if (Flow.SetupRequested || !Flow.BootMenuChoiceMade) return EFI_NOT_STARTED;
  Flow.BootMenuChoiceMade = FALSE;
  return BootBootNowEntry(Flow.BootMenuSelection, TRUE);
}

}  // namespace

void ResetBootMenuState() {
  for (EFI_STRING_ID& token : popupNameTokens) token = 0;
}

// Shows the boot-now list through the post screen protocol's selection popup, in the setup style.
// It returns the locate status when the protocol is missing and EFI_NOT_FOUND when no name could
// be shown; otherwise it returns the popup's status. EFI_ABORTED runs ProceedToBootHook, and a
// valid choice is kept for LaunchPopupChoice.
UINTN EFIAPI ShowBootDevicePopup(VOID*, UINT64) {
  POST_SCREEN_PROTOCOL* post = nullptr;
  EFI_STATUS status = Driver.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&kPostScreenProtocolGuid), nullptr,
                                                          reinterpret_cast<VOID**>(&post));
  if (EFI_ERROR(status) || post == nullptr) return status;
  ClearBuffer(0x07);
  SetupStyleState style{};
  RunSetupStyle(&style);

  // Hidden entries go to the end of the popup's items, where it does not
  // show them; Map takes a popup position back to the boot-now index.
  const UINTN count = Flow.BootNowList != nullptr ? Flow.BootNowCount : 0;
  // count + 1 so that a count of zero still allocates. If either allocation fails, the loop does
  // not run and the result is EFI_NOT_FOUND.
  PoolPtr<ListItemRecord> items(static_cast<ListItemRecord*>(AllocZeroPool((count + 1) * sizeof(ListItemRecord))));
  PoolPtr<UINTN> map(static_cast<UINTN*>(AllocZeroPool((count + 1) * sizeof(UINTN))));
  UINTN shown = 0, hidden = 0;
  for (UINTN i = 0; items && map && i < count; ++i) {
    const CHAR16* name = BootNowName(Flow.BootNowList[i].Index, TRUE);
    EFI_STRING_ID token = name != nullptr ? PopupNameToken(shown, name) : 0;
    // Entries without a name or token fill from the back: with count 5 and two such entries, they
    // take positions 4 and 3, with Token 1 as a placeholder.
    if (token == 0) {
      ++hidden;
      UINTN at = count - hidden;
      items[at].Token = 1;
      map[at] = Flow.BootNowList[i].Index;
      continue;
    }
    items[shown].Token = token;
    map[shown++] = Flow.BootNowList[i].Index;
  }

  Flow.BootMenuSelection = 0;
  Flow.BootMenuChoiceMade = FALSE;
  status = EFI_NOT_FOUND;
  if (items && map && shown != 0) {
    POST_SELECTION_TITLE title{};
    PoolPtr<CHAR16> titleText(GetHiiString(kOwnHiiHandle, STR_BOOT_MENU_TITLE, nullptr));
    PoolPtr<CHAR16> legend(GetHiiString(kOwnHiiHandle, STR_BOOT_MENU_LEGEND, nullptr));
    title.Title = titleText.get();
    title.Help = legend.get();
    title.Handle = Driver.OwnHiiHandle;
    UINTN chosen = 0;
    // chosen < shown keeps a position at the back from being taken as a choice.
    status = post->ShowSelectionPopup(&title, 0, UINT32(hidden), items.get(), count, &chosen);
    if (status == EFI_ABORTED) {
      RunHook(ProceedToBootHook);
    } else if (!EFI_ERROR(status) && chosen < shown) {
      Flow.BootMenuSelection = UINT16(map[chosen]);
      Flow.BootMenuChoiceMade = TRUE;
    }
  }
  EndSetupStyle();
  return status;
}

// Draws the BBS MENU in text mode and runs its own key loop: Up and Down move the highlight, Enter
// picks the entry under it when there is one, and Escape or a failed key read leaves. A pick is
// kept for LaunchMenuChoice and returns EFI_SUCCESS; otherwise ProceedToBootHook runs and
// EFI_ABORTED is returned.
UINTN EFIAPI ShowBuiltInBootMenu(VOID*, UINT64) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable->ConOut;
  if (out == nullptr) return EFI_NOT_READY;
  SelectTextMode();
  ClearGraphicsScreen();
  ClearBuffer(0x07);
  IgnoreStatus(ScreenInit(), "without the images nothing is drawn, and Escape still boots");

  Flow.BootMenuSelection = 0;
  Flow.BootMenuChoiceMade = FALSE;
  BuiltInMenu menu{};
  menu.Count = Flow.BootNowList != nullptr ? Flow.BootNowCount : 0;
  PoolPtr<CHAR16*> names(static_cast<CHAR16**>(AllocZeroPool((menu.Count + 1) * sizeof(CHAR16*))));
  // Without the name array the menu is drawn empty and Enter is ignored, because Count is 0.
  if (!names) menu.Count = 0;
  menu.Names = names.get();
  for (UINTN i = 0; i < menu.Count; ++i) menu.Names[i] = MenuName(Flow.BootNowList[i].Name);
  DrawBuiltInMenu(menu);

  bool chosen = false;
  EFI_INPUT_KEY key{};
  while (WaitKey(&key)) {
    if (key.ScanCode == SCAN_ESC) break;
    if (key.UnicodeChar == CHAR_CARRIAGE_RETURN && menu.Count != 0) {
      chosen = true;
      break;
    }
    // Top stays 0 while Up scrolls at the window's top; Down raises Top to 7 and then scrolls.
    // With 12 entries, Cursor 9 and Top 7, Down gives Cursor 10 with Top still 7, so entries 3 to
    // 10 are shown.
    if (key.ScanCode == SCAN_UP && menu.Cursor != 0) {
      --menu.Cursor;
      if (menu.Top != 0) --menu.Top;
    } else if (key.ScanCode == SCAN_DOWN && menu.Cursor + 1 < menu.Count) {
      ++menu.Cursor;
      if (menu.Top + 1 < kMenuWindowRows) ++menu.Top;
    }
    DrawMenuRows(menu);
    FlushScreen();
  }
  // The names are freed before the choice is taken; the choice uses the boot-now entry's Index,
  // not its name.
  for (UINTN i = 0; i < menu.Count; ++i) FreeAndClear(&menu.Names[i]);
  if (chosen) {
    Flow.BootMenuSelection = UINT16(Flow.BootNowList[menu.Cursor].Index);
    Flow.BootMenuChoiceMade = TRUE;
    return EFI_SUCCESS;
  }
  RunHook(ProceedToBootHook);
  return EFI_ABORTED;
}

UINTN EFIAPI LaunchPopupChoice(VOID*, UINT64) {
  // The marker is written whether or not a choice was made; LaunchChoice decides the rest.
  UINT32 marker = kBbsPopupCalledMarker;
  IgnoreStatus(Driver.RuntimeServices->SetVariable(u"BbsPopupCalled", &kBbsPopupCalledGuid,
                                                   EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(marker), &marker),
               "the marker only tells the loader; the choice boots without it");
  return LaunchChoice();
}

UINTN EFIAPI LaunchMenuChoice(VOID*, UINT64) {
  return LaunchChoice();
}

// Boots boot-now entry Index, running BeforeBootOptionHook first even when nothing boots. A BBS
// option is first made first through MakeDeviceFirst. BootCurrent holds the option number only
// while LaunchOption runs and is deleted after it with size 0. An empty list gives EFI_NOT_FOUND,
// and an entry that cannot be had gives EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS BootBootNowEntry(UINTN Index, BOOLEAN FromBootOrder) {
  RunHook(BeforeBootOptionHook);
  UINTN device = 0;
  const BootOptionRecord* record = BootNowEntry(Index, FromBootOrder, &device);
  if (record == nullptr) return BootNowCount() == 0 ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  if (IsBbsOption(*record)) {
    if (EFI_ERROR(MakeDeviceFirst(*record, device))) return EFI_UNSUPPORTED;
  } else {
    // A failed launch hands the BootOrder loop on to the options after it.
    Flow.ResumeAfterOption = record->Number;
  }
  UINT16 number = record->Number;
  constexpr UINT32 kBootCurrentAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  Driver.RuntimeServices->SetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE, kBootCurrentAttributes, sizeof(number),
                                      &number);
  EFI_STATUS status = LaunchOption(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(record->FilePath),
                                   record->OptionalData, UINTN(record->OptionalDataSize), TRUE);
  Driver.RuntimeServices->SetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE, kBootCurrentAttributes, 0, nullptr);
  return status;
}
