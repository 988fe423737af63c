// The popup operations of the POST screen protocol: message, information,
// selection, edit, progress and keyed text boxes for other drivers.
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Status.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/Popup.h"
#include "support/String16.h"
#include "uefi/platform/PostScreenPopups.h"
#include "uefi/protocol/SimpleTextIn.h"

// The caller's selection items are read as ListItemRecord arrays, so the size and the Kind offset
// of the two records must agree.
static_assert(sizeof(POST_SELECTION_ITEM) == sizeof(ListItemRecord));
static_assert(offsetof(POST_SELECTION_ITEM, Kind) == offsetof(ListItemRecord, Kind));

namespace {

// Boxes for other drivers use the plain blue scheme.
constexpr UINT8 kPostBoxCategory = 2;
// Timer periods count 100 ns units. Example: a 3-second timeout becomes 30,000,000.
constexpr UINT64 kSecond = 10000000;
// Texts other drivers hand over are read up to this length.
constexpr UINTN kMaxText = 4096;

// Every operation here needs the console output and the screen buffer. Without them it returns
// EFI_NOT_READY.
bool ConsoleReady() {
  return Driver.SystemTable != nullptr && Driver.SystemTable->ConOut != nullptr && Screen.Buffer != nullptr;
}

// Null parts count as empty, and each part is read up to kMaxText characters. Example: ("ab",
// null, "c") allocates 4 characters and gives "abc". The caller frees the result.
CHAR16* Concat(const CHAR16* A, const CHAR16* B, const CHAR16* C) {
  UINTN a = A != nullptr ? StrLen16(A, kMaxText) : 0;
  UINTN b = B != nullptr ? StrLen16(B, kMaxText) : 0;
  UINTN c = C != nullptr ? StrLen16(C, kMaxText) : 0;
  auto* out = static_cast<CHAR16*>(AllocZeroPool((a + b + c + 1) * sizeof(CHAR16)));
  if (out == nullptr) return nullptr;
  if (a != 0) __builtin_memcpy(out, A, a * sizeof(CHAR16));
  if (b != 0) __builtin_memcpy(out + a, B, b * sizeof(CHAR16));
  if (c != 0) __builtin_memcpy(out + a + b, C, c * sizeof(CHAR16));
  return out;
}

// Context holds the info box number from when the timer was made. A later box has a higher number,
// so a timer left over from box 3 does not remove box 4.
VOID EFIAPI RemoveInfoBox(EFI_EVENT, VOID* Context) {
  if (Ui.InfoBox != nullptr && Ui.InfoBoxNumber == reinterpret_cast<UINTN>(Context)) DestroyObject(&Ui.InfoBox);
}

// A null handle matches nothing. A match returns the slot itself, so the caller can destroy the
// box and clear the slot in one step.
MessageBox** FindProgressBox(const VOID* Handle) {
  if (Handle == nullptr) return nullptr;
  for (MessageBox*& box : Ui.ProgressBoxes) {
    if (box == Handle) return &box;
  }
  return nullptr;
}

// The next key, if one is waiting (no wait).
bool PendingKey(POST_PROGRESS_KEY* Key) {
  // ReadKeyStroke does not wait. Any error, including no key waiting, gives false. The shift state
  // is reported as 0.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  EFI_INPUT_KEY key{};
  if (in == nullptr || EFI_ERROR(in->ReadKeyStroke(in, &key))) return false;
  *Key = {key.ScanCode, key.UnicodeChar, 0};
  return true;
}

// Sender->Cookie is the UINT8 given to SetCallback. The chosen button's index goes there, and
// other message types are refused.
EFI_STATUS EFIAPI StoreButton(Object*, Object* Sender, VOID* Message) {
  const auto* message = static_cast<const CallbackMessage*>(Message);
  if (message == nullptr || message->Type != kMessageResult) return EFI_UNSUPPORTED;
  *static_cast<UINT8*>(Sender->Cookie) = UINT8(message->Index);
  return EFI_SUCCESS;
}

// Draws Box and waits for its next key or mouse action in Input: the status
// of reading one (never EFI_NOT_READY, which only means "wait again").
[[nodiscard]] EFI_STATUS NextBoxInput(MessageBox* Box, PopupInput& Input) {
  // The action is cleared before each draw, so the previous key is not handled again.
  for (;;) {
    Input.get()->Clear();
    IgnoreStatus(Box->Draw(), "a box too small to draw still takes keys");
    EFI_STATUS status = Input.get()->Get();
    if (status != EFI_NOT_READY) return status;
  }
}

}  // namespace

// The screen is checked before the arguments. Result is written only when a box was shown.
EFI_STATUS EFIAPI ShowMessageBox(const CHAR16* Title, const CHAR16* Message, UINT8 Type, UINT8* Result) {
  if (!ConsoleReady()) return EFI_NOT_READY;
  if (Message == nullptr) return EFI_INVALID_PARAMETER;
  // Before the POST screen is complete the boxes must not leave traces on it.
  ScreenSnapshot* saved = Driver.BootPhase == 1 ? SaveScreen() : nullptr;
  UINT8 chosen = ShowMessageBoxText({.Title = Title, .Message = Message, .Kind = Type, .Category = kPostBoxCategory});
  // The saved screen is put back after the box is gone.
  if (saved != nullptr) RestoreScreen(saved);
  // 255 means no box could be made, and Result is left alone.
  if (chosen == kBoxResultFailed) return EFI_OUT_OF_RESOURCES;
  if (Result != nullptr) *Result = chosen;
  return EFI_SUCCESS;
}

// Only one information box exists at a time. A timeout of 0 keeps the box until the next call
// replaces it.
EFI_STATUS EFIAPI ShowTimedInfoBox(const CHAR16* Title, const CHAR16* Message, UINTN TimeoutSeconds, EFI_EVENT* Event) {
  if (!ConsoleReady()) return EFI_NOT_READY;
  if (Message == nullptr || (TimeoutSeconds != 0 && Event == nullptr)) return EFI_INVALID_PARAMETER;
  DestroyObject(&Ui.InfoBox);
  Ui.InfoBox =
      OpenMessageBox({.Title = Title, .Message = Message, .Kind = kBoxNoButtons, .Category = kPostBoxCategory});
  if (Ui.InfoBox == nullptr) return EFI_OUT_OF_RESOURCES;
  // The new number makes any pending timer of an earlier box a no-op.
  ++Ui.InfoBoxNumber;
  (void)Ui.InfoBox->Draw();  // a box too small to draw is still removed by its timer
  if (TimeoutSeconds == 0) return EFI_SUCCESS;
  EFI_STATUS status = CreateTimer(Event, RemoveInfoBox, reinterpret_cast<VOID*>(Ui.InfoBoxNumber), TimerRelative,
                                  UINT64(TimeoutSeconds) * kSecond, TPL_CALLBACK);
  // If the timer cannot be made, the box stays shown and the caller gets no event.
  if (EFI_ERROR(status)) *Event = nullptr;
  return status;
}

EFI_STATUS EFIAPI ShowSelectionPopup(VOID* TitleData, UINT32 Option1, UINT32 Option2, VOID* Items, UINTN ItemCount,
                                     UINTN* Result) {
  // Selection popups are refused until the boot phase passes 2.
  if (!ConsoleReady() || Driver.BootPhase <= 2) return EFI_NOT_READY;
  const auto* title = static_cast<const POST_SELECTION_TITLE*>(TitleData);
  if (title == nullptr || Result == nullptr || ItemCount == 0 || Items == nullptr || ItemCount > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  // The item texts come either from the caller's package or from its own array, so one of the two
  // is required.
  if (title->Handle == nullptr && title->ItemTexts == nullptr) return EFI_INVALID_PARAMETER;
  const auto* items = static_cast<const ListItemRecord*>(Items);
  ListPopup* list = nullptr;
  EFI_STATUS status = CreateObject(&ListPopupClass, &list);
  if (EFI_ERROR(status)) return status;
  if (title->Handle != nullptr) {
    // The item texts from the caller's package; the title and help go in
    // with them, so that the popup is made wide enough for both.
    PoolPtr<CHAR16*> texts(static_cast<CHAR16**>(AllocZeroPool((ItemCount + 1) * sizeof(CHAR16*))));
    status = texts ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    for (UINTN i = 0; !EFI_ERROR(status) && i < ItemCount; ++i) {
      if (items[i].Token == 0) continue;
      texts[i] = GetHiiString(static_cast<EFI_HII_HANDLE>(title->Handle), items[i].Token, nullptr);
      // A string that cannot be fetched becomes a single space. The item then stays an item rather
      // than turning into a separator.
      if (texts[i] == nullptr) texts[i] = Concat(u" ", nullptr, nullptr);
      if (texts[i] == nullptr) status = EFI_OUT_OF_RESOURCES;
    }
    if (!EFI_ERROR(status))
      status = SetupListPopup(list, title->Title, items, texts.get(), UINT32(ItemCount), Option2, title->Help);
    // The fetched texts are freed here whether or not the setup succeeded. PoolPtr frees the array
    // itself.
    for (UINTN i = 0; texts && i < ItemCount; ++i) FreeAndClear(&texts[i]);
  } else {
    status = SetupListPopup(list, title->Title, items, title->ItemTexts, UINT32(ItemCount), Option2, title->Help);
  }
  if (!EFI_ERROR(status)) {
    // Option1 is taken only for a visible, normal item. Example: Count 5 with HiddenCount 2
    // accepts 0 to 2.
    if (Option1 < list->Count - list->HiddenCount && list->Items[Option1].Kind == kItemNormal) list->Selected = Option1;
    UINT32 chosen = 0;
    // Result is written only on a choice. Escape gives EFI_ABORTED.
    status = RunListPopup(list, &chosen);
    if (!EFI_ERROR(status)) *Result = chosen;
  }
  DestroyObject(&list);
  return status;
}

EFI_STATUS EFIAPI ShowEditPopup(const CHAR16* Title, const CHAR16* Message, const CHAR16* Label, UINTN, UINTN Type,
                                CHAR16* Buffer, UINTN BufferLength, VOID* Items, UINTN ItemCount, UINTN* Result,
                                VOID* Item) {
  if (!ConsoleReady()) return EFI_NOT_READY;
  if (Title == nullptr || Message == nullptr) return EFI_INVALID_PARAMETER;
  if ((Type == kBoxCallerButtons || BufferLength != 0) && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (ItemCount != 0 && Items == nullptr) return EFI_INVALID_PARAMETER;
  // Caller buttons need button texts this interface does not carry.
  if (Type == kBoxCallerButtons) return EFI_UNSUPPORTED;
  if (BufferLength > kMaxText) return EFI_INVALID_PARAMETER;

  // The edit text, at most BufferLength - 1 characters plus the terminator.
  UINTN capacity = BufferLength != 0 ? BufferLength - 1 : 0;
  PoolPtr<CHAR16> text(static_cast<CHAR16*>(AllocZeroPool((capacity + 1) * sizeof(CHAR16))));
  if (!text) return EFI_OUT_OF_RESOURCES;
  if (BufferLength != 0) __builtin_memcpy(text.get(), Buffer, StrLen16(Buffer, capacity) * sizeof(CHAR16));

  // Example: Message "Name", Label "Value:" and text "ab" give "Name\nValue: ab". With no label
  // and no buffer the body is the message alone.
  auto bodyText = [&]() -> CHAR16* {
    if (Label == nullptr && BufferLength == 0) return Concat(Message, nullptr, nullptr);
    PoolPtr<CHAR16> line(Concat(u"\n", Label, Label != nullptr ? u" " : nullptr));
    return line ? Concat(Message, line.get(), text.get()) : nullptr;
  };
  PoolPtr<CHAR16> body(bodyText());
  if (!body) return EFI_OUT_OF_RESOURCES;
  MessageBox* box =
      OpenMessageBox({.Title = Title, .Message = body.get(), .Kind = UINT8(Type), .Category = kPostBoxCategory});
  if (box == nullptr) return EFI_OUT_OF_RESOURCES;
  // Room for the longest text the field takes.
  if (BufferLength != 0 && box->Width < capacity + 8 && capacity + 8 <= Screen.ScreenColumns - 2u) {
    box->Width = UINT16(capacity + 8);
    (void)box->Body->SetDimensions(UINT16(box->Width - 4), box->Body->Height);  // a failed blank line is redrawn
  }
  // 255 stays until StoreButton records a button, which ends the loop.
  UINT8 result = kBoxResultFailed;
  const auto* endKeys = static_cast<const POST_PROGRESS_KEY*>(Items);
  EFI_STATUS status = EFI_SUCCESS;
  {
    PopupInput input;
    if (!input) status = EFI_OUT_OF_RESOURCES;
    (void)box->SetCallback(nullptr, StoreButton, &result);  // storing cannot fail
    while (!EFI_ERROR(status) && result == kBoxResultFailed) {
      status = NextBoxInput(box, input);
      if (EFI_ERROR(status)) break;
      const KeyRecord& key = input.get()->Key;
      if (input.get()->IsKey()) {
        bool ended = false;
        for (UINTN i = 0; i < ItemCount; ++i) {
          // A key matching an end key by scan code, character and shift state is copied to Item.
          // The loop then ends with result still 255, so neither Result nor Buffer is written.
          if (endKeys[i].ScanCode == key.ScanCode && endKeys[i].UnicodeChar == key.UnicodeChar &&
              ShiftStateMatches(key.KeyShiftState, endKeys[i].ShiftState)) {
            if (Item != nullptr) *static_cast<POST_PROGRESS_KEY*>(Item) = endKeys[i];
            ended = true;
            break;
          }
        }
        if (ended) break;
        UINTN length = StrLen16(text.get(), capacity);
        CHAR16 c = key.UnicodeChar;
        bool edited = false;
        // Backspace drops the last character. A printable character other than DEL is appended
        // while there is room. Each edit rebuilds the body and skips HandleAction, so the box does
        // not also take the key.
        if (BufferLength != 0 && c == CHAR_BACKSPACE && length != 0) {
          text[length - 1] = 0;
          edited = true;
        } else if (BufferLength != 0 && c >= u' ' && c != 0x7F && length < capacity) {
          text[length] = c;
          text[length + 1] = 0;
          edited = true;
        }
        if (edited) {
          body.reset(bodyText());
          if (!body || EFI_ERROR(SetMemoText(box->Body, body.get()))) status = EFI_OUT_OF_RESOURCES;
          continue;
        }
      }
      (void)box->HandleAction(input.get());  // unconsumed actions are dropped
    }
    // The action is cleared, so the key that ended the box is not read again by the next user of
    // the action.
    if (input) input.get()->Clear();
  }
  DestroyObject(&box);
  if (EFI_ERROR(status)) return status;
  if (result != kBoxResultFailed && Result != nullptr) *Result = result;
  // Buffer receives the edited text only when a button was chosen.
  if (result != kBoxResultFailed && BufferLength != 0) {
    UINTN length = StrLen16(text.get(), capacity);
    __builtin_memcpy(Buffer, text.get(), length * sizeof(CHAR16));
    Buffer[length] = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShowProgressBox(UINTN Action, const CHAR16* Title, const CHAR16* Message, const CHAR16* Detail,
                                  UINTN Percent, VOID** Handle, VOID* Result) {
  if (!ConsoleReady()) return EFI_NOT_READY;
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  switch (Action) {
    case kProgressBoxOpen: {
      // The slot starts null and takes the first free entry of Ui.ProgressBoxes. When all entries
      // are taken, the call returns EFI_UNSUPPORTED.
      MessageBox** slot = FindProgressBox(nullptr);
      for (MessageBox*& box : Ui.ProgressBoxes) {
        if (box == nullptr) {
          slot = &box;
          break;
        }
      }
      if (slot == nullptr || Message == nullptr) return EFI_UNSUPPORTED;
      *slot = OpenMessageBox({.Title = Title != nullptr ? Title : u"ORB Progress Box",
                              .Message = Message,
                              .Kind = kBoxProgress,
                              .Category = kPostBoxCategory,
                              .Extra = Detail});
      if (*slot == nullptr) return EFI_UNSUPPORTED;
      (void)(*slot)->Draw();  // drawn again on every update
      *Handle = *slot;
      return EFI_SUCCESS;
    }
    case kProgressBoxUpdate: {
      MessageBox** box = FindProgressBox(*Handle);
      if (box == nullptr) return EFI_UNSUPPORTED;
      // The percent is capped at 100, and a null Message keeps the current text.
      EFI_STATUS status = SetMessageBoxProgress(*box, Percent, Message);
      if (EFI_ERROR(status)) return status;
      (void)(*box)->Draw();  // a box too small to draw keeps its progress
      POST_PROGRESS_KEY key{};
      // Result receives one waiting key, or zeros when none is waiting.
      if (Result != nullptr) {
        (void)PendingKey(&key);  // no key leaves the record zero
        *static_cast<POST_PROGRESS_KEY*>(Result) = key;
      }
      return EFI_SUCCESS;
    }
    case kProgressBoxClose: {
      MessageBox** box = FindProgressBox(*Handle);
      if (box == nullptr) return EFI_UNSUPPORTED;
      // Destroying through the slot clears it, so the slot is free for the next open.
      DestroyObject(box);
      *Handle = nullptr;
      return EFI_SUCCESS;
    }
    // Unknown actions do nothing and succeed.
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI ShowKeyedTextBox(UINTN Owner, VOID* TitleData, VOID* Items, UINTN ItemCount, VOID* KeyCallback) {
  if (!ConsoleReady()) return EFI_NOT_READY;
  if (Owner == 0) return EFI_UNSUPPORTED;
  if (KeyCallback == nullptr || (ItemCount != 0 && Items == nullptr)) return EFI_INVALID_PARAMETER;
  const auto* lines = static_cast<const CHAR16* const*>(Items);
  // The lines are joined with "\n": {"a", "b"} gives "a\nb". A failed join leaves text null, which
  // ends the loop and returns EFI_OUT_OF_RESOURCES.
  PoolPtr<CHAR16> text(Concat(u"", nullptr, nullptr));
  for (UINTN i = 0; text && i < ItemCount; ++i) {
    text.reset(Concat(text.get(), i == 0 ? nullptr : u"\n", lines[i]));
  }
  if (!text) return EFI_OUT_OF_RESOURCES;
  // The box has no buttons, and its text is left-aligned through the high four bits of the kind.
  MessageBox* box = OpenMessageBox({.Title = static_cast<const CHAR16*>(TitleData),
                                    .Message = text.get(),
                                    .Kind = UINT8(kBoxNoButtons | (AlignLeft << kBoxAlignShift)),
                                    .Category = kPostBoxCategory});
  if (box == nullptr) return EFI_OUT_OF_RESOURCES;
  auto callback = reinterpret_cast<POST_KEYED_TEXT_CALLBACK>(KeyCallback);
  EFI_STATUS status = EFI_SUCCESS;
  {
    PopupInput input;
    if (!input) status = EFI_OUT_OF_RESOURCES;
    bool closed = false;
    // Only keys reach the callback, and mouse actions are skipped. The box closes when the
    // callback returns anything but FALSE.
    while (!EFI_ERROR(status) && !closed) {
      status = NextBoxInput(box, input);
      if (EFI_ERROR(status)) break;
      if (!input.get()->IsKey()) continue;
      const KeyRecord& key = input.get()->Key;
      closed = callback(Owner, key.ScanCode, key.UnicodeChar, key.KeyShiftState) != FALSE;
    }
    if (input) input.get()->Clear();
  }
  DestroyObject(&box);
  return status;
}
