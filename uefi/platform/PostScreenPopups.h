// Argument records of the popup operations of the setup browser's POST
// screen protocol (selection popup, progress box, keyed text box). It is not
// a UEFI standard interface; the layout here is the one the setup browser and
// the platform agree on.
#pragma once

#include "../Base.h"

// Slot 13, TitleData. Item texts come either from the items' string tokens
// in Handle or, when Handle is null, from ItemTexts (one per item; a null
// text is a separator line).
struct POST_SELECTION_TITLE {
  const CHAR16* Title;  // null: no title
  const CHAR16* Help;   // null: no help line
  void* Handle;         // EFI_HII_HANDLE of the item tokens, or null
  const CHAR16* const* ItemTexts;
};

// Slot 13, each item (40 bytes): a string token, a key that chooses the item
// directly, the owner's handler and its argument, and the item's kind.
struct POST_SELECTION_ITEM {
  UINT16 Token;  // 0 = separator
  UINT16 Reserved;
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
  UINT32 Reserved2;
  void* Handler;
  void* HandlerArgument;
  UINT8 Kind;  // 0 normal, 1 dimmed, 2 chosen without moving the selection, 3 not selectable
  UINT8 Reserved3[7];
};
static_assert(sizeof(POST_SELECTION_ITEM) == 40);

// Slot 13: Option1 is the item selected first, Option2 the number of items at
// the end of the array that are not shown. Result receives the index of the
// item chosen; Escape returns EFI_ABORTED.

// Slot 15, Action.
inline constexpr UINTN kProgressBoxOpen = 1;
inline constexpr UINTN kProgressBoxUpdate = 2;
inline constexpr UINTN kProgressBoxClose = 3;

// Slot 15, Result of an update: the key pressed meanwhile (all zero when
// none).
struct POST_PROGRESS_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
};

// Slot 17: TitleData is the title text (CHAR16*), Items an array of ItemCount
// text lines (CHAR16*), KeyCallback a function that is given every key and
// returns TRUE when the box is to close.
typedef BOOLEAN(EFIAPI* POST_KEYED_TEXT_CALLBACK)(UINTN Owner, UINT16 ScanCode, CHAR16 UnicodeChar, UINT32 ShiftState);

// Slot 14: Items are POST_PROGRESS_KEY records of keys that end the box; the
// key that did is written to Item (a POST_PROGRESS_KEY).
