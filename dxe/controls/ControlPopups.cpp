#include "dxe/controls/ControlPopups.h"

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

}  // namespace

ChooseFromListFunction ChooseFromList = ChooseInListPopup;
