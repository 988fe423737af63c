// Entering and leaving setup.
#include "dxe/setup/SetupRun.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormTables.h"
#include "dxe/setup/Setup.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/Popup.h"
#include "dxe/ui/SetupSession.h"

SetupRunState SetupRun;

namespace {

constexpr UINT32 kResetFlagVarStoreId = 0xF017;
constexpr UINT32 kSetupPagesProgressCode = 0x03050006;
// The boot phase other drivers read while the setup pages run.
constexpr UINT64 kSetupPagesPhase = 5;

void ClearResetFlagStore() {
  for (UINTN i = 0; i < ValueCacheCount(); ++i) {
    const VariableRecord* record = SetupVariable(i);
    if (record == nullptr || record->VarStoreId != kResetFlagVarStoreId) continue;
    const UINT16 zero = 0;
    (void)SetValue(i, 0, sizeof zero, &zero);  // a store that cannot take it has nobody to tell
    ClearValuesChanged();                      // not an edit of the user's
    return;
  }
}

void ShowNoVariables() {
  PoolPtr<CHAR16> text(GetHiiString(kOwnHiiHandle, STR_SETUP_NO_VARIABLES, nullptr));
  PoolPtr<CHAR16> title(GetHiiString(kOwnHiiHandle, STR_WARNING_TITLE, nullptr));
  ShowErrorBox(title ? title.get() : u"Warning",
               text ? text.get() : u"Setup cannot start: no setup variables are defined.");
}

EFI_STATUS SaveAndExitKey(Application&) {
  // A refused question or a failed check keeps the user in setup.
  (void)RunExitAction(9);
  return EFI_SUCCESS;
}

EFI_STATUS LeaveKey(Application&) {
  (void)RunExitAction(2);  // as above
  return EFI_SUCCESS;
}

// The page a flow code asked for, as an index of the page list; -1 for the
// default choice.
INT32 FindStartPage(const SetupStartPage& Start) {
  if (!Start.Chosen) return -1;
  for (UINTN i = 0; i < FormPageCount(); ++i) {
    const PageRecord* page = FormPage(i);
    if (page == nullptr || page->Handle == 0 || page->FormId != Start.FormId) continue;
    const FormSetIdentity* identity = FormIdentity(page->Identity);
    if (identity != nullptr && identity->Class == Start.Class && identity->Subclass == Start.Subclass) return INT32(i);
  }
  return -1;
}

}  // namespace

void ResetSetupRunState() {
  SetupRun = SetupRunState{};
}

EFI_STATUS PrepareSetupRun() {
  FormScanRequest request{.Mode = FormEntryMode::Setup, .Handles = nullptr, .HandleCount = 0, .FormSetGuid = nullptr};
  EFI_STATUS status = BuildFormTables(&request);
  if (EFI_ERROR(status)) return status;
  // Without a single store there is nothing setup could show or keep.
  if (SetupVariableCount() == 0) {
    ReleaseFormTables();
    ShowNoVariables();
    return EFI_NOT_FOUND;
  }
  status = LoadValueCache();
  if (!EFI_ERROR(status)) status = BuildDefaultCaches();
  if (!EFI_ERROR(status)) status = CompletePasswordStore();
  if (EFI_ERROR(status)) {
    EndSetupRun();
    return status;
  }
  ClearValuesChanged();
  RunHook(BeforeSetupStartHook);
  ClearResetFlagStore();
  return EFI_SUCCESS;
}

void EndSetupRun() {
  ReleaseValueCache();
  ReleaseFormTables();
}

EFI_STATUS RunSetupFrom(const SetupStartPage& Start) {
  if (SetupRun.Active) return EFI_ALREADY_STARTED;
  EFI_STATUS status = PrepareSetupRun();
  if (EFI_ERROR(status)) return status;
  SetupSession* session = nullptr;
  status = SetupSession::Begin(&session);
  if (EFI_ERROR(status)) {
    EndSetupRun();
    return status;
  }
  session->hotKeyHandlers.SaveAndExit = SaveAndExitKey;
  session->hotKeyHandlers.Leave = LeaveKey;
  SetupRun = SetupRunState{.Active = TRUE};
  Ui.ResetRequired = FALSE;
  Ui.ControlClassFor = SpecialControlClassFor;
  InstallBrowserCallbacks(*session);
  BeginTemplateControls();

  (void)ReportProgress(EFI_PROGRESS_CODE, kSetupPagesProgressCode);  // without a status-code service nobody listens
  Driver.BootPhase = kSetupPagesPhase;
  // Other drivers' SendForm is refused while the pages run.
  BrowserRun.SetupRunning = TRUE;
  // Questions that follow an event group are read again when it is signalled.
  ArmRefreshEvents();
  status = session->Run(ActiveFormPages(), FindStartPage(Start));
  BrowserRun.SetupRunning = FALSE;
  RemoveBrowserCallbacks();
  CloseRefreshEvents(0);
  session->End();
  Ui.ControlClassFor = nullptr;
  EndTemplateControls();
  EndSetupRun();
  SetupRun = SetupRunState{};
  return status;
}

EFI_STATUS RunSetup() {
  return RunSetupFrom(SetupStartPage{});
}
