// The exit actions of setup: save, discard, defaults and user defaults,
// each behind its Yes/No question.
#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookDefaults.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormRecords.h"
#include "dxe/setup/SetupRun.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/ControlRegistry.h"
#include "dxe/ui/Popup.h"
#include "dxe/ui/SetupSession.h"

namespace {

struct Confirmation {
  EFI_STRING_ID Title;
  EFI_STRING_ID Message;
};

constexpr Confirmation kSaveAndExit = {STR_EXIT_SAVE_CHANGES, STR_EXIT_SAVE_CHANGES_QUESTION};
constexpr Confirmation kIgnoreAndExit = {STR_EXIT_IGNORE_CHANGES, STR_EXIT_IGNORE_CHANGES_QUESTION};
constexpr Confirmation kSaveValues = {STR_EXIT_SAVE_SETUP_VALUES, STR_EXIT_SAVE_CONFIGURATION_QUESTION};
constexpr Confirmation kApplyDefaults = {STR_EXIT_APPLY_DEFAULTS, STR_EXIT_APPLY_DEFAULTS_QUESTION};
constexpr Confirmation kSaveUserDefaults = {STR_EXIT_SAVE_USER_DEFAULTS, STR_EXIT_SAVE_CONFIGURATION_QUESTION};
constexpr Confirmation kRestoreUserDefaults = {STR_EXIT_RESTORE_USER_DEFAULTS, STR_EXIT_RESTORE_USER_DEFAULTS_QUESTION};

// Yes/No: true only for Yes. Anything else (No, Escape, a box that cannot
// be shown) cancels the action.
bool Confirm(const Confirmation* Record) {
  if (Record == nullptr) return true;
  MessageBoxDescriptor descriptor{};
  descriptor.Title = Record->Title;
  descriptor.Handle = kOwnHiiHandle;
  descriptor.Message = Record->Message;
  return ShowMessageBox(&descriptor, kBoxYesNo) == 0;
}

void RequestExit() {
  SetupRun.ExitRequested = TRUE;
  SetupSession* session = ActiveSetupSession();
  if (session != nullptr && session->app != nullptr) session->app->Exit = 1;
}

// The values behind every page changed: the pages are built again on the
// loop's next pass, so that each control shows its new value.
void RequestRedraw() {
  SetupRun.Redraw = TRUE;
  SetupSession* session = ActiveSetupSession();
  if (session != nullptr && session->app != nullptr) {
    session->app->Redraw = 1;
    session->app->Rebuild = 1;
  }
}

EFI_STATUS Save(const Confirmation* Record, bool Exit, bool Reset) {
  if (!Confirm(Record)) return EFI_ABORTED;
  SaveResult result = SaveSetupValues(Reset || Ui.ResetRequired);
  if (result == SaveResult::Refused) return EFI_ABORTED;
  // Some settings went to storage either way.
  SetupRun.Saved = TRUE;
  // With settings left unsaved the user stays in setup to decide what to
  // do about them; leaving would lose them without a choice.
  if (result == SaveResult::Incomplete) return EFI_DEVICE_ERROR;
  if (Reset) Ui.ResetRequired = TRUE;
  if (Exit) RequestExit();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LoadPreviousValues() {
  UINTN count = ValueCacheCount();
  // The boot manager's selection is this boot's, not a setting.
  UINT8* selection = nullptr;
  UINTN selectionSize = 0;
  if (count > kBootManagerOptionVariable) (void)CopyCurrent(kBootManagerOptionVariable, &selectionSize, &selection);
  EFI_STATUS status = RestoreSnapshot();
  if (!EFI_ERROR(status) && count > kLanguageVariable) {
    // The language is written the moment it is chosen; going back means
    // writing the one setup was entered with.
    Span<const UINT8> language = CachedValue(kLanguageVariable, CacheArray::Snapshot);
    if (!language.empty()) (void)WriteStore(kLanguageVariable, language.data(), language.size());  // best effort
  }
  RunHook(ValuesReloadedHook);
  // Interactive questions take their values from their owners again.
  RetrievePass();
  if (count > kBootManagerOptionVariable) {
    (void)ReplaceCachedValue(kBootManagerOptionVariable, selection, selectionSize);  // the index exists
  } else {
    FreeAndClear(&selection);
  }
  ClearValuesChanged();
  RequestRedraw();
  return status;
}

// Default handler of LoadDefaultsHook: Argument names the defaults array
// (a CacheArray), Value the question to ask first (a Confirmation, 0 =
// none).
UINTN EFIAPI LoadDefaultsDefault(VOID* Argument, UINT64 Value) {
  const auto* record = reinterpret_cast<const Confirmation*>(UINTN(Value));
  if (!Confirm(record)) return 0;
  CacheArray array = Argument != nullptr ? *static_cast<const CacheArray*>(Argument) : CacheArray::Optimized;
  LoadDefaultValues(array);
  Ui.ResetRequired = TRUE;
  RunHook(DefaultsLoadedHook);
  RequestRedraw();
  return 1;
}

namespace {

EFI_STATUS DiscardAndExit() {
  // A reset is owed only to settings that were saved.
  if (!SetupRun.Saved) Ui.ResetRequired = FALSE;
  EFI_STATUS status = LoadPreviousValues();
  SetupRun.Saved = FALSE;
  RequestExit();
  return status;
}

}  // namespace

EFI_STATUS RunRequestedExit(bool Submit) {
  return Submit ? Save(nullptr, true, false) : DiscardAndExit();
}

EFI_STATUS RunExitAction(UINTN Code) {
  switch (Code) {
    case 1:
      return Save(&kSaveAndExit, true, false);
    case 2:
      if (!Confirm(&kIgnoreAndExit)) return EFI_ABORTED;
      return DiscardAndExit();
    case 3:
      return Save(&kSaveValues, false, false);
    case 4:
      return LoadPreviousValues();
    case 5: {
      CacheArray array = CacheArray::Optimized;
      RunHook2(LoadDefaultsHook, &array, UINT64(UINTN(&kApplyDefaults)));
      return EFI_SUCCESS;
    }
    case 6:
      if (!Confirm(&kSaveUserDefaults)) return EFI_ABORTED;
      return SaveUserDefaults();
    case 7: {
      if (!Confirm(&kRestoreUserDefaults)) return EFI_ABORTED;
      EFI_STATUS status = RestoreUserDefaults();
      RunHook(SavedValuesRestoredHook);
      Ui.ResetRequired = TRUE;
      RequestRedraw();
      return status;
    }
    case 9:
      return Save(&kSaveAndExit, true, true);
    case 10:
      if (!Confirm(&kIgnoreAndExit)) return EFI_ABORTED;
      SetupRun.Saved = FALSE;
      Ui.ResetRequired = TRUE;
      RequestExit();
      return EFI_SUCCESS;
    default:
      // Code 8 and codes outside the table have no action.
      return EFI_UNSUPPORTED;
  }
}
