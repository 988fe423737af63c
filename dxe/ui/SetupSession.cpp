#include "dxe/ui/SetupSession.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/ValueCache.h"
#include "support/New.h"

// The session lives in pool memory like everything else of a run.
struct SessionAllocation {
  static SetupSession* New() {
    VOID* block = AllocZeroPool(sizeof(SetupSession));
    return block != nullptr ? new (block) SetupSession() : nullptr;
  }
  static void Delete(SetupSession* Session) {
    Session->~SetupSession();
    VOID* block = Session;
    FreeAndClear(&block);
  }
};

namespace {

SetupSession* active = nullptr;

EFI_STATUS ExitSetup(Application& App) {
  App.Exit = 1;
  return EFI_SUCCESS;
}

}  // namespace

void ResetSetupSessionState() {
  active = nullptr;
  ResetSetupLayout();
  ForgetSetupStyle();
}

EFI_STATUS UseValueCacheForRun(SetupSession& Session) {
  EFI_STATUS status = LoadValueCache();
  if (EFI_ERROR(status)) return status;
  Session.values = SetupValueView{.Context = nullptr, .Release = [](VOID*) { ReleaseValueCache(); }};
  return EFI_SUCCESS;
}

SetupSession* ActiveSetupSession() {
  return active;
}

EFI_STATUS SetupSession::Begin(SetupSession** Out) {
  *Out = nullptr;
  if (active != nullptr) return EFI_ALREADY_STARTED;
  SetupSession* session = SessionAllocation::New();
  if (session == nullptr) return EFI_OUT_OF_RESOURCES;
  session->style.KeyHint = DefaultKeyHint;
  // Escape on a top-level page leaves; saving (F10) is the setup run's to
  // install, so that no key claims to save what it does not.
  session->hotKeyHandlers.Leave = ExitSetup;
  active = session;
  *Out = session;
  return EFI_SUCCESS;
}

void SetupSession::End() {
  // Popups first: they restore the screen of the page beneath them.
  while (popupCount != 0) DestroyObject(&popups[--popupCount]);
  FreeAndClear(&popups);
  DestroyObject(&app);
  EndSetupStyle();
  if (values.Release != nullptr) values.Release(values.Context);
  values = SetupValueView{};
  if (active == this) active = nullptr;
  SessionAllocation::Delete(this);
}

EFI_STATUS SetupSession::Run(SetupPageTable& Table, INT32 StartPage) {
  return RunSetupLoop(*this, Table, StartPage);
}

EFI_STATUS SetupSession::AddPopup(Object* Popup) {
  auto* grown =
      static_cast<Object**>(ReallocPool(popups, popupCount * sizeof(Object*), (popupCount + 1) * sizeof(Object*)));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  popups = grown;
  popups[popupCount++] = Popup;
  return EFI_SUCCESS;
}

void SetupSession::RemovePopup(Object* Popup) {
  for (UINT32 i = 0; i < popupCount; ++i) {
    if (popups[i] != Popup) continue;
    for (UINT32 j = i + 1; j < popupCount; ++j) popups[j - 1] = popups[j];
    --popupCount;
    return;
  }
}
