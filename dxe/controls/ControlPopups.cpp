/*
 * Opens the popups that controls use and binds them to the function pointers declared in the
 * header. MakeListPopup builds a list popup shared by choosing and reordering. ChooseInListPopup
 * lets RunListPopup do the input loop. ReorderInListPopup and ReadInEditPopup run their own input
 * loops, clearing the input, drawing, getting a key and handing it on until a popup callback
 * records an outcome. That outcome goes into a local UINT64 for lists and into the struct
 * gEditResult points at for edits. Every path destroys the popup before returning its status.
 */
#include "dxe/controls/ControlPopups.h"

#include "dxe/controls/ControlCommon.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/ui/Popup.h"

namespace {

// A list popup of Count plain entries with Current highlighted; Items
// (which the popup reads while it lives) is the caller's to keep, and so is
// *List, even when setting it up failed.
EFI_STATUS MakeListPopup(const CHAR16* Title, const CHAR16* const* Texts, UINT32 Count, UINT32 Current,
                         PoolPtr<ListItemRecord>& Items, ListPopup** List) {
  // An empty list has nothing to choose, so no popup is created.
  if (Count == 0) return EFI_NOT_FOUND;
  Items = PoolPtr<ListItemRecord>::Zeroed(Count);
  if (!Items) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < Count; ++i) Items[i].Token = 1;  // not a separator
  EFI_STATUS status = CreateObject(&ListPopupClass, List);
  if (EFI_ERROR(status)) return status;
  status = SetupListPopup(*List, Title, Items.get(), Texts, Count, 0, nullptr);
  // A Current outside the list falls back to the first entry; for example, Current 5 with Count 3
  // highlights entry 0.
  if (!EFI_ERROR(status)) (*List)->Selected = Current < Count ? Current : 0;
  return status;
}

EFI_STATUS ChooseInListPopup(const CHAR16* Title, const CHAR16* const* Texts, UINT32 Count, UINT32 Current,
                             UINT32* Chosen) {
  // items is declared before list, so it is released only after DestroyObject has run, and the
  // popup never reads freed entries.
  PoolPtr<ListItemRecord> items;
  ListPopup* list = nullptr;
  EFI_STATUS status = MakeListPopup(Title, Texts, Count, Current, items, &list);
  if (!EFI_ERROR(status)) status = RunListPopup(list, Chosen);
  DestroyObject(&list);
  return status;
}

// Chosen indices are UINT32, so neither 64-bit sentinel can be mistaken for a real choice.
constexpr UINT64 kChoicePending = ~0ull;
constexpr UINT64 kChoiceEscaped = ~0ull - 1;

// Result callback for ReorderInListPopup: it writes the chosen index, or kChoiceEscaped when the
// message carries no value, into the UINT64 the sender's Cookie points at. ReorderInListPopup
// passes &result to SetCallback.
EFI_STATUS EFIAPI NoteChoice(Object*, Object* Sender, VOID* Message) {
  const auto* message = static_cast<const CallbackMessage*>(Message);
  // Any other message, or a sender without a target, is left to others as EFI_UNSUPPORTED.
  if (message == nullptr || message->Type != kMessageResult || Sender->Cookie == nullptr) return EFI_UNSUPPORTED;
  *static_cast<UINT64*>(Sender->Cookie) =
      message->Value != nullptr ? *static_cast<const UINT32*>(message->Value) : kChoiceEscaped;
  return EFI_SUCCESS;
}

// The list popup run here rather than by RunListPopup: "+" and "-" are the
// caller's while the popup stays open.
EFI_STATUS ReorderInListPopup(const CHAR16* Title, const CHAR16* const* Texts, UINT32 Count, UINT32 Current,
                              ListMoveFunction Move, VOID* Context, UINT32* Chosen) {
  PoolPtr<ListItemRecord> items;
  ListPopup* list = nullptr;
  EFI_STATUS status = MakeListPopup(Title, Texts, Count, Current, items, &list);
  // Stays kChoicePending until NoteChoice fires, which is what ends the loop below.
  UINT64 result = kChoicePending;
  if (!EFI_ERROR(status)) {
    PopupInput input;
    // Without input the loop never runs, and the error is returned after the popup is destroyed.
    if (!input) status = EFI_UNSUPPORTED;
    (void)list->SetCallback(nullptr, NoteChoice, &result);  // storing cannot fail
    while (!EFI_ERROR(status) && result == kChoicePending) {
      input.get()->Clear();
      (void)list->Draw();  // a list too small to draw still takes keys
      EFI_STATUS got = input.get()->Get();
      // No key yet: the loop polls again, drawing each time.
      if (got == EFI_NOT_READY) continue;
      if (EFI_ERROR(got)) {
        status = got;
        break;
      }
      UINT8 code = KeyActionOf(input.get());
      if (code == kActPlus || code == kActMinus) {
        BOOLEAN up = code == kActPlus;
        UINT32 at = list->Selected;
        // The highlighted entry can move up only if it is not first, and down only if it is not
        // last; for example, with Count 4, "-" on entry 3 does nothing.
        bool room = up ? at > 0 : at + 1 < list->Count;
        // The caller's Move runs first, and the popup's texts are swapped only when it reports
        // success, so both orders stay the same.
        if (room && Move(Context, at, up)) {
          UINT32 other = up ? at - 1 : at + 1;
          CHAR16* moved = list->Texts[at];
          list->Texts[at] = list->Texts[other];
          list->Texts[other] = moved;
          // The highlight follows the moved entry; for example, "+" on entry 2 swaps texts 1 and 2
          // and selects 1.
          list->Selected = other;
        }
      } else {
        (void)list->HandleAction(input.get());  // unconsumed actions are dropped
      }
      FlushScreen();
    }
    if (input) input.get()->Clear();
  }
  DestroyObject(&list);
  if (EFI_ERROR(status)) return status;
  // Escape reaches here with no error but with the escaped sentinel, so it becomes EFI_ABORTED and
  // *Chosen is left untouched.
  if (result == kChoiceEscaped) return EFI_ABORTED;
  *Chosen = UINT32(result);
  return EFI_SUCCESS;
}

// Outcome of one edit popup: Done ends the input loop, and Accepted tells confirm from escape.
struct EditResult {
  bool Done;
  bool Accepted;
};

// NoteEditResult is registered with a null cookie, so the struct it fills is reached through this
// pointer while ReadInEditPopup runs.
EditResult* gEditResult = nullptr;

// Marks the current edit finished; a non-null message counts as accepted.
EFI_STATUS EFIAPI NoteEditResult(Object*, Object*, VOID* Message) {
  if (gEditResult != nullptr) {
    gEditResult->Done = true;
    gEditResult->Accepted = Message != nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadInEditPopup(const CHAR16* Prompt, UINT16 MaxLength, BOOLEAN Secret, const CHAR16* Initial,
                           CHAR16** Text) {
  *Text = nullptr;
  EditPopup* popup = nullptr;
  EFI_STATUS status = CreateObject(&EditPopupClass, &popup);
  if (EFI_ERROR(status)) return status;
  // A null prompt becomes a single blank.
  status = SetupEditPopup(popup, Prompt != nullptr ? Prompt : u" ", MaxLength);
  if (!EFI_ERROR(status)) status = EditPopupClass.SetSecret(popup, Secret ? 1 : 0);
  if (!EFI_ERROR(status) && Initial != nullptr) status = EditPopupClass.SetText(popup, Initial);
  EditResult result = {};
  if (!EFI_ERROR(status)) {
    PopupInput input;
    if (!input) status = EFI_UNSUPPORTED;
    // The previous target is kept and restored after the loop, so an edit popup opened while
    // another is reading does not leave the global pointing at a dead local.
    EditResult* outer = gEditResult;
    gEditResult = &result;
    (void)popup->SetCallback(nullptr, NoteEditResult, nullptr);  // storing cannot fail
    while (!EFI_ERROR(status) && !result.Done) {
      input.get()->Clear();
      (void)popup->Draw();  // a popup too small to draw still edits
      EFI_STATUS got = input.get()->Get();
      if (got == EFI_NOT_READY) continue;
      if (EFI_ERROR(got)) {
        status = got;
        break;
      }
      (void)popup->HandleAction(input.get());  // every key is the popup's
      FlushScreen();
    }
    if (input) input.get()->Clear();
    gEditResult = outer;
  }
  if (!EFI_ERROR(status) && result.Accepted) {
    // The copy stops at the first terminator or at MaxLength; for example, "abc" in an 8-character
    // popup gives 3 characters plus a zeroed terminator from AllocZeroPool.
    UINTN length = 0;
    while (length < popup->MaxLength && popup->Text[length] != 0) ++length;
    *Text = static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16)));
    if (*Text == nullptr)
      status = EFI_OUT_OF_RESOURCES;
    else
      __builtin_memcpy(*Text, popup->Text, length * sizeof(CHAR16));
  } else if (!EFI_ERROR(status)) {
    // Closed without acceptance: Escape is reported as EFI_ABORTED.
    status = EFI_ABORTED;
  }
  DestroyObject(&popup);  // the popup wipes a secret it held
  return status;
}

// Shows Message in an OK box with no title.
void NoticeBox(const CHAR16* Message) {
  MessageBoxText box = {.Title = nullptr, .Message = Message, .Kind = kBoxOk};
  (void)ShowMessageBoxText(box);  // the box only informs
}

}  // namespace

// The defaults behind the header's function pointers; a platform or test can assign others.
ChooseFromListFunction ChooseFromList = ChooseInListPopup;
ReorderInListFunction ReorderInList = ReorderInListPopup;
ReadTextFunction ReadTextInPopup = ReadInEditPopup;
ShowNoticeFunction ShowNotice = NoticeBox;

void WipeAndFreeText(CHAR16** Text) {
  // Nothing to wipe or free.
  if (*Text == nullptr) return;
  // Writing through a volatile pointer keeps the compiler from dropping stores to a buffer that is
  // freed right after.
  volatile CHAR16* p = *Text;
  while (*p != 0) *p++ = 0;
  FreeAndClear(Text);
}
