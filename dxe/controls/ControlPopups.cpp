#include "dxe/controls/ControlPopups.h"

#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/ui/Popup.h"

namespace {

EFI_STATUS ChooseInListPopup(const CHAR16* Title, const CHAR16* const* Texts, UINT32 Count, UINT32 Current,
                             UINT32* Chosen) {
  if (Count == 0) return EFI_NOT_FOUND;
  PoolPtr<ListItemRecord> items = PoolPtr<ListItemRecord>::Zeroed(Count);
  if (!items) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < Count; ++i) items[i].Token = 1;  // not a separator
  ListPopup* list = nullptr;
  EFI_STATUS status = CreateObject(&ListPopupClass, &list);
  if (EFI_ERROR(status)) return status;
  status = SetupListPopup(list, Title, items.get(), Texts, Count, 0, nullptr);
  if (!EFI_ERROR(status)) {
    list->Selected = Current < Count ? Current : 0;
    status = RunListPopup(list, Chosen);
  }
  DestroyObject(&list);
  return status;
}

struct EditResult {
  bool Done;
  bool Accepted;
};

EditResult* gEditResult = nullptr;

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
  status = SetupEditPopup(popup, Prompt != nullptr ? Prompt : u" ", MaxLength);
  if (!EFI_ERROR(status)) status = EditPopupClass.SetSecret(popup, Secret ? 1 : 0);
  if (!EFI_ERROR(status) && Initial != nullptr) status = EditPopupClass.SetText(popup, Initial);
  EditResult result = {};
  if (!EFI_ERROR(status)) {
    PopupInput input;
    if (!input) status = EFI_UNSUPPORTED;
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
    UINTN length = 0;
    while (length < popup->MaxLength && popup->Text[length] != 0) ++length;
    *Text = static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16)));
    if (*Text == nullptr)
      status = EFI_OUT_OF_RESOURCES;
    else
      __builtin_memcpy(*Text, popup->Text, length * sizeof(CHAR16));
  } else if (!EFI_ERROR(status)) {
    status = EFI_ABORTED;
  }
  DestroyObject(&popup);  // the popup wipes a secret it held
  return status;
}

void NoticeBox(const CHAR16* Message) {
  MessageBoxText box = {.Title = nullptr, .Message = Message, .Kind = kBoxOk};
  (void)ShowMessageBoxText(box);  // the box only informs
}

}  // namespace

ChooseFromListFunction ChooseFromList = ChooseInListPopup;
ReadTextFunction ReadTextInPopup = ReadInEditPopup;
ShowNoticeFunction ShowNotice = NoticeBox;

void WipeAndFreeText(CHAR16** Text) {
  if (*Text == nullptr) return;
  volatile CHAR16* p = *Text;
  while (*p != 0) *p++ = 0;
  FreeAndClear(Text);
}
