// The table build as a whole: collect the form sets, take what the image
// prepared, parse the rest, merge, and publish the count of parsed form sets.
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormSetChanges.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/ImagePages.h"
#include "dxe/hii/RootMenu.h"
#include "dxe/hii/RuntimeParse.h"
#include "dxe/hii/ValueCache.h"
#include "uefi/RuntimeServices.h"

namespace {

constexpr EFI_GUID kDynamicPageCountGuid = {
    0xb63bf800, 0xf267, 0x4f55, {0x92, 0x17, 0xe9, 0x7f, 0xb3, 0xb6, 0x98, 0x46}};

}  // namespace

void DestroyFormTables(FormTables* tables) {
  if (tables == nullptr) return;
  UnregisterFormNotifications(tables);
  ForgetControlStateWalk();  // it may know one of these packages
  for (UINTN i = 0; i < tables->FormSetCount; ++i) FreeFormSetPackage(&tables->FormSets[i], tables->RootMenu);
  FreeAndClear(&tables->FormSets);
  if (tables->FormIds != nullptr)
    for (UINTN i = 0; i <= tables->HandleCount; ++i) FreeGrowBuffer(&tables->FormIds[i]);
  FreeAndClear(&tables->FormIds);
  FreeAndClear(&tables->Handles);
  FreeAndClear(&tables->Refused);
  FreeAndClear(&tables->RootMenu);
  FreeAndClear(&tables->AnchorRefs);
  GrowBuffer* buffers[] = {&tables->PageList,      &tables->PageArea,     &tables->ControlArea,  &tables->VariableList,
                           &tables->VariableArea,  &tables->IdentityList, &tables->IdentityArea, &tables->RootControls,
                           &tables->FreedControls, &tables->RemovedPages};
  for (GrowBuffer* buffer : buffers) FreeGrowBuffer(buffer);
  FreeAndClear(&tables);
}

namespace {

// Form sets no image page stood for, in handle order.
[[nodiscard]] EFI_STATUS ParseRemaining(FormTables* tables) {
  for (UINTN i = 0; i + 1 < tables->FormSetCount; ++i) {
    HiiFormSetEntry& entry = tables->FormSets[i];
    if (entry.Handled) continue;
    // Page IDs are 16-bit: a form set whose forms do not fit is left out.
    UINTN forms = tables->FormIds[i].Used / sizeof(UINT16);
    if (OffsetCount(tables->PageList) + forms >= kNoDestPage) {
      RecordRefusal(tables, reinterpret_cast<EFI_HII_HANDLE>(UINTN(entry.Handle)), EFI_BAD_BUFFER_SIZE);
      continue;
    }
    EFI_STATUS status = ParseFormSet(tables, &entry);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Build(FormTables* tables) {
  EFI_STATUS status = RegisterFormNotifications(tables);
  if (!EFI_ERROR(status)) status = CollectFormSets(tables);
  if (!EFI_ERROR(status)) status = SeedTablesFromImage(tables);
  if (!EFI_ERROR(status)) status = BuildRootMenu(tables);
  if (!EFI_ERROR(status)) status = BuildPagesFromImage(tables);
  if (!EFI_ERROR(status)) status = ParseRemaining(tables);
  if (!EFI_ERROR(status)) status = FinishRootPage(tables);
  return status;
}

}  // namespace

[[nodiscard]] EFI_STATUS BuildFormTables(const FormScanRequest* request) {
  ReleaseFormTables();
  if (Driver.HiiDatabase == nullptr) return EFI_NOT_READY;
  auto* tables = static_cast<FormTables*>(AllocZeroPool(sizeof(FormTables)));
  if (tables == nullptr) return EFI_OUT_OF_RESOURCES;
  tables->Request = request != nullptr ? *request : FormScanRequest{.Mode = FormEntryMode::Setup};
  EFI_STATUS status = Build(tables);
  if (EFI_ERROR(status)) {
    DestroyFormTables(tables);
    return status;
  }
  tables->Request.Handles = nullptr;  // the caller's; our copy is tables->Handles
  ActiveFormTables = tables;

  UINT64 parsed = tables->ParsedFormSets;
  (void)Driver.RuntimeServices->SetVariable(u"DynamicPageCount", &kDynamicPageCountGuid,
                                            EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof parsed,
                                            &parsed);  // a counter for other drivers; setup runs without it
  return ResizeValueCache(VariableCountOf(*tables));
}

void ReleaseFormTables() {
  DropFormChanges();
  CloseRefreshEvents(0);
  FormTables* tables = ActiveFormTables;
  ActiveFormTables = nullptr;
  DestroyFormTables(tables);
}
