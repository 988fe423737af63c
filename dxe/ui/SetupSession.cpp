#include "dxe/ui/SetupSession.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/Protocol.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

SetupSession* active = nullptr;

EFI_STATUS ExitSetup(Application& App) {
  App.RequestExit();
  return EFI_SUCCESS;
}

}  // namespace

SetupSession* ActiveSetupSession() {
  return active;
}

EFI_STATUS SetupSession::Begin(SetupSession** Out) {
  *Out = nullptr;
  if (active != nullptr) return EFI_ALREADY_STARTED;
  SetupSession* session = NewPoolObject<SetupSession>();
  if (session == nullptr) return EFI_OUT_OF_RESOURCES;
  session->style.KeyHint = DefaultKeyHint;
  session->hooks.GetAction = ReadKeyAction;
  session->hotKeyHandlers.SaveAndExit = ExitSetup;
  session->hotKeyHandlers.Leave = ExitSetup;
  active = session;
  *Out = session;
  return EFI_SUCCESS;
}

void SetupSession::End() {
  while (popupCount != 0) {
    Control* popup = popups[--popupCount];
    if (popup != nullptr) popup->Destroy();
  }
  FreeAndClear(&popups);
  if (app != nullptr) {
    app->Destroy();
    app = nullptr;
  }
  EndSetupStyle();
  if (values.Release != nullptr) values.Release(values.Context);
  values = SetupValueView{};
  if (active == this) active = nullptr;
  DeletePoolObject(this);
}

EFI_STATUS SetupSession::Run(SetupPageTable& Table, INT32 StartPage) {
  return RunSetupLoop(*this, Table, StartPage);
}

EFI_STATUS SetupSession::AddPopup(Control* Popup) {
  auto* grown = static_cast<Control**>(
      ReallocPool(popups, popupCount * sizeof(Control*), (popupCount + 1) * sizeof(Control*)));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  popups = grown;
  popups[popupCount++] = Popup;
  return EFI_SUCCESS;
}

void SetupSession::RemovePopup(Control* Popup) {
  for (UINT32 i = 0; i < popupCount; ++i) {
    if (popups[i] != Popup) continue;
    for (UINT32 j = i + 1; j < popupCount; ++j) popups[j - 1] = popups[j];
    --popupCount;
    return;
  }
}

EFI_STATUS ReadKeyAction(Action* A) {
  if (A->Kind != ActionNone) return EFI_SUCCESS;
  if (Driver.SystemTable == nullptr) return EFI_UNSUPPORTED;
  ScopedProtocol<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> input(Driver.SystemTable->ConsoleInHandle);
  if (!input) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* bs = Driver.BootServices;
  EFI_EVENT timer = nullptr;
  if (EFI_ERROR(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer))) return EFI_UNSUPPORTED;
  EFI_STATUS status = bs->SetTimer(timer, TimerRelative, 500000);
  UINTN index = 1;
  if (!EFI_ERROR(status)) {
    EFI_EVENT events[2] = {input->WaitForKeyEx, timer};
    status = bs->WaitForEvent(2, events, &index);
  }
  (void)bs->CloseEvent(timer);  // a one-shot timer; nothing to recover if closing fails
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  if (index != 0) return EFI_NOT_READY;
  EFI_KEY_DATA key = {};
  status = input->ReadKeyStrokeEx(input.get(), &key);
  if (status == EFI_NOT_READY) return EFI_NOT_READY;
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  A->Kind = ActionKey;
  A->Key = KeyRecord{};
  A->Key.ScanCode = key.Key.ScanCode;
  A->Key.UnicodeChar = key.Key.UnicodeChar;
  A->Key.ShiftState = key.KeyState.KeyShiftState;
  A->Key.ToggleState = key.KeyState.KeyToggleState;
  return EFI_SUCCESS;
}
