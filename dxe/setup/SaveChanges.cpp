// The save sequence of setup.
#include "dxe/bootopts/BootOptions.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/FormTables.h"
#include "dxe/setup/SetupRun.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Popup.h"
#include "dxe/ui/SetupSession.h"
#include "support/String16.h"

namespace {

// The store with this varstore ID tells the platform whether the save is
// followed by a reset.
constexpr UINT32 kResetFlagVarStoreId = 0xF017;
constexpr UINTN kFailedListChars = 400;

VOID EFIAPI IgnoreSignal(EFI_EVENT, VOID*) {}

void SignalConfigSaved() {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(Driver.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr,
                                                   &kConfigSavedNotifyGuid, &event)))
    return;  // nobody can be told without an event; the save itself stands
  Driver.BootServices->SignalEvent(event);
  Driver.BootServices->CloseEvent(event);
}

void SetResetFlagStore(UINT16 Value) {
  for (UINTN i = 0; i < ValueCacheCount(); ++i) {
    const VariableRecord* record = SetupVariable(i);
    if (record == nullptr || record->VarStoreId != kResetFlagVarStoreId) continue;
    (void)SetValue(i, 0, sizeof Value, &Value);  // a store that cannot take it has nobody to tell
    return;
  }
}

// True when the current value of variable Index differs from storage.
bool Changed(UINTN Index, Span<const UINT8> Current) {
  UINT8* stored = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadStore(Index, &stored, &size))) return true;
  bool differs = size != Current.size() || (size != 0 && __builtin_memcmp(stored, Current.data(), size) != 0);
  FreeAndClear(&stored);
  return differs;
}

bool Writable(UINTN Index) {
  const VariableRecord* record = SetupVariable(Index);
  if (record == nullptr) return false;
  return (record->Flags & (kVariableNeverWritten | kVariableCacheOnly | kVariableNameValueStore)) == 0;
}

// The name of a store shown to the user: its variable name, or its index.
void AppendFailed(CHAR16* List, UINTN Index) {
  const VariableRecord* record = SetupVariable(Index);
  CHAR16 name[kVariableNameChars + 1] = {};
  if (record != nullptr && record->Name[0] != 0) {
    (void)StrCopyN16(name, kVariableNameChars + 1, record->Name, kVariableNameChars);  // bounded by the record
  } else {
    name[0] = u'#';
    (void)UintToDec16(Index, name + 1, kVariableNameChars);
  }
  // A long list is cut; the user still learns that the save failed.
  (void)StrAppend16(List, kFailedListChars, u"\r\n");
  (void)StrAppend16(List, kFailedListChars, name);
}

void TellNotSaved(const CHAR16* Failed) {
  PoolPtr<CHAR16> title(GetHiiString(kOwnHiiHandle, STR_SAVE_INCOMPLETE_TITLE, nullptr));
  PoolPtr<CHAR16> text(GetHiiString(kOwnHiiHandle, STR_SAVE_INCOMPLETE_TEXT, nullptr));
  CHAR16 message[kFailedListChars + 80] = {};
  (void)StrCopy16(message, kFailedListChars + 80, text ? text.get() : u"These settings could not be saved:");
  (void)StrAppend16(message, kFailedListChars + 80, Failed);
  ShowErrorBox(title ? title.get() : u"Settings Not Saved", message);
}

const PageRecord* CurrentPageRecord() {
  SetupSession* session = ActiveSetupSession();
  if (session == nullptr || session->app == nullptr || session->app->CurrentPage < 0) return nullptr;
  return FormPage(UINTN(session->app->CurrentPage));
}

}  // namespace

SaveResult SaveSetupValues(bool ResetFlagSet) {
  // Every page's submit checks, then the current page's consistency.
  if (!CheckSubmit()) return SaveResult::Refused;
  const PageRecord* page = CurrentPageRecord();
  if (page != nullptr && !CheckPageConsistency(page)) return SaveResult::Refused;

  if (ResetFlagSet) SetResetFlagStore(1);

  CHAR16 failed[kFailedListChars] = {};
  bool anyFailed = false;
  for (UINTN i = 0; i < ValueCacheCount(); ++i) {
    if (i == kBootOrderVariable) {
      // The boot option writer takes BootOrder, the legacy order and
      // DriverOrder together: each depends on the options it rewrites.
      if (EFI_ERROR(SaveOptionChanges())) {
        anyFailed = true;
        AppendFailed(failed, i);
      }
      continue;
    }
    if (i == kLegacyDevOrderVariable || i == kDriverOrderVariable) continue;
    if (!Writable(i)) continue;
    Span<const UINT8> current = CachedValue(i);
    // A store that does not exist and was never edited stays absent, and
    // an unchanged one is not rewritten (each write wears the flash).
    if (current.empty() || !Changed(i, current)) continue;
    UINT8* copy = nullptr;
    UINTN size = 0;
    EFI_STATUS status = CopyCurrent(i, &size, &copy);
    if (!EFI_ERROR(status)) status = WriteStore(i, copy, size);
    FreeAndClear(&copy);
    if (EFI_ERROR(status)) {
      anyFailed = true;
      AppendFailed(failed, i);
    }
  }
  RunHook(ConfigSavedHook);
  SignalConfigSaved();
  if (anyFailed) {
    TellNotSaved(failed);
    return SaveResult::Incomplete;
  }
  ClearValuesChanged();
  return SaveResult::Saved;
}
