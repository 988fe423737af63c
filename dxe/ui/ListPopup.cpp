/*
 * Implements a scrolling list popup whose rows are either the options of a question or
 * caller-supplied items with their own hotkeys. Initialize and InitializeFromList fetch the
 * strings and hand them to SetupListPopup. SetupListPopup copies items and texts into the popup,
 * sizes the window against the screen and picks the first selectable row. Draw keeps the selection
 * in view through FollowSelection, then paints the rows and an optional scroll bar. HandleAction
 * moves the selection or matches hotkeys, and reports a choice through ListResultMessage.
 * RunListPopup drives the key loop and learns the result when StoreChoice writes into its local
 * cookie; FromList is 1 for caller lists and 0 for question options.
 */
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/ui/ColorScheme.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/Popup.h"
#include "support/String16.h"

namespace {

// Replaces the row attribute outright, so the scheme's colours do not apply to the selected row.
constexpr UINT8 kSelectedItem = 0x0F;
// Combined with the popup's Background to paint dimmed caller items.
constexpr UINT8 kDimmedForeground = 0x07;

// Shared by every list popup: Report refills Index and Value before each Notify.
CallbackMessage ListResultMessage = {.Type = kMessageResult, .Size = 12};

ListPopup* AsList(Object* Obj) {
  return static_cast<ListPopup*>(Obj);
}

UINTN Columns(const CHAR16* Text) {
  // Null text measures as zero columns, so width checks on absent strings never grow the popup.
  return Text != nullptr ? UINTN(GetStringWidth(Text) / 19) : 0;
}

// Returns a pool copy holding only the characters FitChars allows within Columns; the zeroed
// allocation supplies the terminator. Null text or a failed allocation gives null, which callers
// treat as out of resources.
CHAR16* CopyCut(const CHAR16* Text, UINTN Columns) {
  if (Text == nullptr) return nullptr;
  UINTN keep = FitChars(Text, Columns);
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((keep + 1) * sizeof(CHAR16)));
  if (copy != nullptr) __builtin_memcpy(copy, Text, keep * sizeof(CHAR16));
  return copy;
}

// Entries past Count - HiddenCount are kept but never drawn, scrolled to or matched against keys;
// HiddenCount above Count yields zero rather than wrapping.
UINT32 ShownCount(const ListPopup* Self) {
  return Self->Count > Self->HiddenCount ? Self->Count - Self->HiddenCount : 0;
}

// The two frame rows cannot hold items; a height of 2 or less leaves no rows.
UINT32 InnerRows(const ListPopup* Self) {
  return Self->Height > 2 ? Self->Height - 2u : 0u;
}

// A row counts as a separator only when it has neither a token nor a text. Question options
// (FromList 0) accept any other row, while caller lists accept only kItemNormal, so the cursor
// skips dimmed and no-move items.
bool Selectable(const ListPopup* Self, UINT32 Index) {
  if (Self->Items[Index].Token == 0 && Self->Texts[Index] == nullptr) return false;  // separator
  return Self->FromList == 0 || Self->Items[Index].Kind == kItemNormal;
}

// Keeps the selection inside the rows shown.
void FollowSelection(ListPopup* Self) {
  UINT32 rows = InnerRows(Self);
  if (rows == 0) return;
  if (Self->Selected < Self->FirstShown) Self->FirstShown = Self->Selected;
  // Scrolls just enough to put Selected on the last visible row: with 5 rows, FirstShown 0 and
  // Selected 7, FirstShown becomes 3.
  if (Self->Selected >= Self->FirstShown + rows) Self->FirstShown = Self->Selected - rows + 1;
  UINT32 shown = ShownCount(Self);
  // LastShown stops at the last shown entry when the list ends before the window does.
  Self->LastShown = Self->FirstShown + rows - 1 < shown ? Self->FirstShown + rows - 1 : shown - 1;
}

// Draws the popup frame first and stops on its error; FollowSelection runs before any row is
// painted, so FirstShown already includes the selection.
EFI_STATUS EFIAPI Draw(Object* Obj) {
  ListPopup* self = AsList(Obj);
  EFI_STATUS status = PopupWindowClass.Draw(Obj);
  if (EFI_ERROR(status)) return status;
  FollowSelection(self);
  UINT8 attribute = self->Attribute();
  UINT32 rows = InnerRows(self);
  UINTN width = self->ContentWidth;
  for (UINT32 r = 0; r < rows; ++r) {
    UINT32 index = self->FirstShown + r;
    if (index >= ShownCount(self)) break;
    UINTN row = self->Top + 1 + r;
    const CHAR16* text = self->Texts[index];
    // Null text marks a separator, drawn across the full popup width rather than the content
    // width.
    if (text == nullptr) {
      DrawSeparator(self->Left, row, self->Width);
      continue;
    }
    bool dimmed = self->FromList != 0 && self->Items[index].Kind == kItemDimmed;
    UINT8 itemAttribute = attribute;
    if (dimmed) itemAttribute = UINT8(kDimmedForeground | self->Background);
    // Dimmed rows keep the dimmed colour even when selected; any other selected row takes
    // kSelectedItem.
    if (index == self->Selected && !dimmed) itemAttribute = kSelectedItem;
    // Each row is copied into a fresh buffer of ContentWidth characters plus terminator, freed by
    // PoolPtr at the end of the iteration. A failed allocation stops drawing midway.
    PoolPtr<CHAR16> line(static_cast<CHAR16*>(AllocZeroPool((width + 1) * sizeof(CHAR16))));
    if (!line) return EFI_OUT_OF_RESOURCES;
    UINTN keep = FitChars(text, width);
    __builtin_memcpy(line.get(), text, keep * sizeof(CHAR16));
    // Pads with one space per remaining column so the row paints over what was there: kept text
    // covering 6 of 10 columns gets 4 spaces.
    for (UINTN c = UINTN(GetStringWidthN(text, keep) / 19); c < width; ++c) line[keep++] = u' ';
    line[keep] = 0;
    DrawString(self->Left + 2, row, line.get(), itemAttribute);
  }
  // The bar takes the rightmost column reserved by SetupListPopup; with fewer than 3 inner rows
  // there is no room for both arrows and a track.
  if (self->ScrollBar && rows >= 3) {
    UINTN column = self->Left + self->Width - 1;
    UINTN top = self->Top + 1;
    PutCell(column, top, u'\u25B2', attribute);
    PutCell(column, top + rows - 1, u'\u25BC', attribute);
    UINT32 track = rows - 2;
    UINT32 shown = ShownCount(self);
    // Scales Selected onto the track: 10 rows give a track of 8, and with 21 shown entries
    // Selected 10 gives 10 * 7 / 20 = 3. The 64-bit product keeps the multiplication from
    // overflowing.
    UINT32 thumb = shown > 1 ? UINT32(UINT64(self->Selected) * (track - 1) / (shown - 1)) : 0;
    for (UINT32 i = 0; i < track; ++i) PutCell(column, top + 1 + i, i == thumb ? u'\u2588' : u'\u2591', attribute);
  }
  FlushScreen();
  return EFI_SUCCESS;
}

// A null Index reports ~0u and a null Value, which StoreChoice turns into the escape result;
// otherwise Value points at the chosen index for the callback to read.
EFI_STATUS Report(ListPopup* Self, UINT32* Index) {
  ListResultMessage.Index = Index != nullptr ? *Index : ~0u;
  ListResultMessage.Value = Index;
  return Self->Notify(&ListResultMessage);
}

// Steps with wrap-around and tries each shown entry at most once: with 4 shown entries and
// Selected 0, moving up tries 3 first. When nothing is selectable, Selected stays put.
void Move(ListPopup* Self, bool Down) {
  UINT32 shown = ShownCount(Self);
  if (shown == 0) return;
  UINT32 index = Self->Selected;
  for (UINT32 step = 0; step < shown; ++step) {
    index = Down ? (index + 1) % shown : (index + shown - 1) % shown;
    if (Selectable(Self, index)) {
      Self->Selected = index;
      return;
    }
  }
}

// Handles only keys. Up, down and paging redraw at once, while selecting and escaping only report,
// leaving the owner's callback to end the loop.
EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  ListPopup* self = AsList(Obj);
  if (Input == nullptr || !Input->IsKey()) return EFI_UNSUPPORTED;
  switch (KeyToAction(&Input->Key)) {
    case kActUp:
      Move(self, false);
      return Obj->Draw();
    case kActDown:
      Move(self, true);
      return Obj->Draw();
    case kActPageUp:
    case kActPageDown:
      if (self->FromList != 0) break;  // caller lists match the key below
      // Pages by InnerRows - 1 single moves, so one row of context stays on screen; Move steps
      // over separators and unselectable items.
      for (UINT32 i = 1; i < InnerRows(self); ++i) Move(self, KeyToAction(&Input->Key) == kActPageDown);
      return Obj->Draw();
    case kActSelect:
      (void)Report(self, &self->Selected);  // the owner decides what choosing means
      return EFI_SUCCESS;
    case kActEscape:
      (void)Report(self, nullptr);
      // Clearing the input stops later readers of this Action from acting on the escape again.
      Input->Clear();
      return EFI_SUCCESS;
    default:
      break;
  }
  // Any other key is tried against the hotkeys of caller lists only; for question lists the loop
  // is empty and the key still counts as handled.
  const KeyRecord& key = Input->Key;
  for (UINT32 i = 0; self->FromList != 0 && i < ShownCount(self); ++i) {
    const ListItemRecord& item = self->Items[i];
    // Only normal and no-move items carry hotkeys, and an item with neither scan code nor
    // character has none.
    if (item.Kind != kItemNormal && item.Kind != kItemNoMove) continue;
    if (item.ScanCode == 0 && item.UnicodeChar == 0) continue;
    if (item.ScanCode != key.ScanCode || item.UnicodeChar != key.UnicodeChar ||
        !ShiftStateMatches(key.KeyShiftState, item.ShiftState)) {
      continue;
    }
    UINT32 chosen = i;
    // A normal item also moves the cursor to itself; a no-move item reports its index while the
    // selection stays where it was.
    if (item.Kind == kItemNormal) self->Selected = i;
    (void)Report(self, &chosen);
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

// Frees each text before the arrays holding them and resets Count so SetupListPopup can refill the
// popup.
void FreeItems(ListPopup* Self) {
  if (Self->Texts != nullptr) {
    for (UINT32 i = 0; i < Self->Count; ++i) FreeAndClear(&Self->Texts[i]);
  }
  FreeAndClear(&Self->Texts);
  FreeAndClear(&Self->Items);
  Self->Count = 0;
}

// Releases the items and help before the parent class tears down the popup window.
EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  ListPopup* self = AsList(Obj);
  FreeItems(self);
  FreeAndClear(&self->Help);
  return ListPopupClass.Parent->Destroy(Obj, Free);
}

// Items with token 0 keep a null text and become separators, and a string that cannot be fetched
// becomes a single space so its row stays selectable. A source without its own handle takes its
// strings from the driver's own package.
EFI_STATUS EFIAPI InitializeFromList(ListPopup* Self, const ListPopupSource* Source) {
  if (Source == nullptr || (Source->Count != 0 && Source->Items == nullptr)) return EFI_INVALID_PARAMETER;
  EFI_HII_HANDLE handle = Source->Handle != nullptr ? Source->Handle : kOwnHiiHandle;
  // One extra zeroed slot keeps the array valid even when Count is 0.
  PoolPtr<CHAR16*> texts(static_cast<CHAR16**>(AllocZeroPool((Source->Count + 1) * sizeof(CHAR16*))));
  if (!texts) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < Source->Count; ++i) {
    if (Source->Items[i].Token == 0) continue;
    texts[i] = GetHiiString(handle, Source->Items[i].Token, nullptr);
    if (texts[i] == nullptr) texts[i] = CopyCut(u" ", 1);
  }
  PoolPtr<CHAR16> title(Source->Title != 0 ? GetHiiString(handle, Source->Title, nullptr) : nullptr);
  PoolPtr<CHAR16> help(Source->Help != 0 ? GetHiiString(handle, Source->Help, nullptr) : nullptr);
  EFI_STATUS status =
      SetupListPopup(Self, title.get(), Source->Items, texts.get(), Source->Count, Source->HiddenCount, help.get());
  // SetupListPopup keeps its own copies, so the fetched strings are freed whatever its status.
  for (UINT32 i = 0; i < Source->Count; ++i) FreeAndClear(&texts[i]);
  return status;
}

// A list of the options of a ONE_OF (or a parsed CHECKBOX) question.
EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  EFI_STATUS status = ListPopupClass.Parent->Initialize(Obj, Data);
  if (EFI_ERROR(status)) return status;
  ListPopup* self = AsList(Obj);
  UINTN count = 0;
  // QuestionOptions is called twice: first with no buffer to learn the count, where
  // EFI_BUFFER_TOO_SMALL is expected, then to fill the buffer.
  status = QuestionOptions(&self->Record, nullptr, 0, &count);
  if (status != EFI_BUFFER_TOO_SMALL && EFI_ERROR(status)) return status;
  // A list with zero options leaves nothing to choose, and a count above 0xFFFF is refused.
  if (count == 0 || count > 0xFFFF) return EFI_UNSUPPORTED;
  PoolPtr<QuestionOption> options(static_cast<QuestionOption*>(AllocZeroPool(count * sizeof(QuestionOption))));
  PoolPtr<ListItemRecord> items(static_cast<ListItemRecord*>(AllocZeroPool(count * sizeof(ListItemRecord))));
  PoolPtr<CHAR16*> texts(static_cast<CHAR16**>(AllocZeroPool(count * sizeof(CHAR16*))));
  if (!options || !items || !texts) return EFI_OUT_OF_RESOURCES;
  status = QuestionOptions(&self->Record, options.get(), count, &count);
  EFI_HII_HANDLE handle = reinterpret_cast<EFI_HII_HANDLE>(static_cast<UINTN>(self->Record.Handle));
  for (UINTN i = 0; !EFI_ERROR(status) && i < count; ++i) {
    // A zero prompt is stored as token 1 so the row is never taken for a separator.
    items[i].Token = options[i].Prompt != 0 ? options[i].Prompt : 1;
    // Options flagged OwnString take their prompt from the driver's package instead of the form's.
    texts[i] = GetHiiString(options[i].OwnString ? kOwnHiiHandle : handle, options[i].Prompt, nullptr);
    if (texts[i] == nullptr) texts[i] = CopyCut(u" ", 1);
    if (texts[i] == nullptr) status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(status)) {
    PoolPtr<CHAR16> title(GetHiiString(handle, QuestionPrompt(&self->Record), nullptr));
    status = SetupListPopup(self, title.get(), items.get(), texts.get(), UINT32(count), 0, nullptr);
    // Setup marks every list as a caller list; resetting FromList makes every non-separator option
    // selectable, lets page keys scroll and turns off hotkey matching.
    self->FromList = 0;
  }
  for (UINTN i = 0; i < count; ++i) FreeAndClear(&texts[i]);
  return status;
}

// Writes into the UINT64 cookie that RunListPopup registered: the index read through Value, or
// ~0ull - 1 when Value is null, which RunListPopup reads as escape.
EFI_STATUS EFIAPI StoreChoice(Object*, Object* Sender, VOID* Message) {
  const auto* message = static_cast<const CallbackMessage*>(Message);
  if (message == nullptr || message->Type != kMessageResult || Sender->Cookie == nullptr) return EFI_UNSUPPORTED;
  *static_cast<UINT64*>(Sender->Cookie) =
      message->Value != nullptr ? *static_cast<const UINT32*>(message->Value) : ~0ull - 1;
  return EFI_SUCCESS;
}

}  // namespace

// Derives from the popup window class and replaces five entries; everything else is inherited.
constinit ListPopupClassRecord ListPopupClass = [] {
  ListPopupClassRecord record{};
  static_cast<ControlClass&>(record) =
      DerivedControlClass<&ListPopupClass>(&PopupWindowClass, sizeof(ListPopup), nullptr);
  record.Destroy = Destroy;
  record.Initialize = Initialize;
  record.Draw = Draw;
  record.HandleAction = HandleAction;
  record.InitializeFromList = InitializeFromList;
  return record;
}();

// Items and texts are copied into fresh arrays with one spare zeroed slot. If a copy fails
// part-way, Count is already set, so FreeItems in Destroy releases what was copied.
EFI_STATUS SetupListPopup(ListPopup* Self, const CHAR16* Title, const ListItemRecord* Items, const CHAR16* const* Texts,
                          UINT32 Count, UINT32 HiddenCount, const CHAR16* Help) {
  if (Count != 0 && (Items == nullptr || Texts == nullptr)) return EFI_INVALID_PARAMETER;
  // HiddenCount is clamped so ShownCount never exceeds Count.
  if (HiddenCount > Count) HiddenCount = Count;
  FreeItems(Self);
  Self->FromList = 1;
  Self->Items = static_cast<ListItemRecord*>(AllocZeroPool((Count + 1) * sizeof(ListItemRecord)));
  Self->Texts = static_cast<CHAR16**>(AllocZeroPool((Count + 1) * sizeof(CHAR16*)));
  if (Self->Items == nullptr || Self->Texts == nullptr) return EFI_OUT_OF_RESOURCES;
  Self->Count = Count;
  Self->HiddenCount = HiddenCount;
  // Content width is capped at ScreenColumns - 6. It grows to the widest item text, the title plus
  // 7 and the help plus 4.
  UINTN cap = Screen.ScreenColumns - 6u;
  UINTN content = 0;
  for (UINT32 i = 0; i < Count; ++i) {
    Self->Items[i] = Items[i];
    if (Texts[i] == nullptr) continue;
    Self->Texts[i] = CopyCut(Texts[i], 0x10000);
    if (Self->Texts[i] == nullptr) return EFI_OUT_OF_RESOURCES;
    // Only kinds up to kItemDimmed widen the content; wider texts of other kinds are cut when
    // drawn.
    if (Items[i].Kind <= kItemDimmed && Columns(Texts[i]) > content) content = Columns(Texts[i]);
  }
  if (content > cap) content = cap;
  // An empty title counts as none.
  PoolPtr<CHAR16> title(Title != nullptr && Title[0] != 0 ? CopyCut(Title, Screen.ScreenColumns - 9u) : nullptr);
  if (title && Columns(title.get()) + 7 > content) content = Columns(title.get()) + 7;
  FreeAndClear(&Self->Help);
  FreeAndClear(&Self->Footer);
  Self->Style = 0;
  if (Help != nullptr && Help[0] != 0) {
    Self->Help = CopyCut(Help, 0x10000);
    if (Self->Help == nullptr) return EFI_OUT_OF_RESOURCES;
    if (Columns(Help) + 4 > content) content = Columns(Help) + 4;
    // The help goes in a footer bar under the items (and the title in a
    // title bar above them).
    Self->Footer = CopyCut(Help, 0x10000);
    if (Self->Footer == nullptr) return EFI_OUT_OF_RESOURCES;
    // Style 1 selects the footer layout; a popup without help is reset to 0 so an earlier help bar
    // does not remain.
    Self->Style = 1;
  }
  // Clamps again after the title and help widened the content.
  if (content > cap) content = cap;
  EFI_STATUS status = SetPopupTitle(Self, title.get());
  if (EFI_ERROR(status)) return status;

  Self->ContentWidth = UINT16(content);
  UINTN width = content + 4;
  // Two frame rows surround the shown entries. Past ScreenRows - 10 the window is clipped and one
  // extra column holds the scroll bar: with 25 screen rows and 20 entries, height 22 becomes 15
  // with 13 inner rows.
  UINTN height = ShownCount(Self) + 2;
  UINTN maxHeight = Screen.ScreenRows - 10u;
  Self->ScrollBar = 0;
  if (height > maxHeight) {
    height = maxHeight;
    width += 1;
    Self->ScrollBar = 1;
  }
  Self->Width = UINT16(width);
  Self->Height = UINT16(height);
  Self->Foreground = SchemeColor(kSchemeListFg);
  Self->Background = SchemeColor(kSchemeListBg);
  Self->Selected = 0;
  Self->FirstShown = 0;
  // When entry 0 cannot be selected, starting from the last entry and moving down wraps to 0 and
  // then advances to the first selectable entry.
  if (ShownCount(Self) != 0 && !Selectable(Self, 0)) {
    Self->Selected = ShownCount(Self) - 1;
    Move(Self, true);
  }
  Self->Initialised = 1;
  SavePopupScreen(Self);
  return EFI_SUCCESS;
}

// Runs the popup until a choice or escape arrives. It returns EFI_SUCCESS with *Chosen set,
// EFI_ABORTED on escape, and EFI_UNSUPPORTED when there is no input or reading keys fails.
EFI_STATUS RunListPopup(ListPopup* List, UINT32* Chosen) {
  constexpr UINT64 kPending = ~0ull;
  constexpr UINT64 kEscaped = ~0ull - 1;
  // kPending stays in result until StoreChoice overwrites it from within the report made by
  // HandleAction.
  UINT64 result = kPending;
  PopupInput input;
  if (!input) return EFI_UNSUPPORTED;
  (void)List->SetCallback(nullptr, StoreChoice, &result);  // storing cannot fail
  while (result == kPending) {
    input.get()->Clear();
    (void)List->Draw();  // a list too small to draw still takes keys
    EFI_STATUS status = input.get()->Get();
    // With no key yet, the loop runs again and redraws before the next read.
    if (status == EFI_NOT_READY) continue;
    if (EFI_ERROR(status)) break;
    (void)List->HandleAction(input.get());  // unconsumed actions are dropped
    FlushScreen();
  }
  input.get()->Clear();
  if (result == kPending) return EFI_UNSUPPORTED;
  if (result == kEscaped) return EFI_ABORTED;
  *Chosen = UINT32(result);
  return EFI_SUCCESS;
}
