#include "dxe/ui/Action.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/Protocol.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

constexpr UINT64 kTickPeriod = 1000000;  // 100 ms in 100 ns units
constexpr UINT64 kKeyWait = 500000;      // 50 ms
constexpr UINTN kPollStep = 1000;        // microseconds

Action* AsAction(Object* Obj) {
  return static_cast<Action*>(Obj);
}

VOID EFIAPI CountTick(EFI_EVENT, VOID* Context) {
  static_cast<Action*>(Context)->TickCounter = static_cast<Action*>(Context)->TickCounter + 1;
}

// The keyboard as the action reads it: the extended key-code protocol of the
// console-input handle, else its standard extended input (same key and
// state, no physical key code), else the simple input (no state at all).
class Keyboard {
 public:
  Keyboard()
      : handle_(Driver.SystemTable != nullptr ? Driver.SystemTable->ConsoleInHandle : nullptr),
        extended_(handle_),
        standardEx_(extended_ ? nullptr : handle_) {}

  EFI_EVENT WaitEvent() const {
    if (extended_) return extended_->WaitForKey;
    if (standardEx_) return standardEx_->WaitForKeyEx;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = SimpleIn();
    return in != nullptr ? in->WaitForKey : nullptr;
  }

  EFI_STATUS Read(KeyRecord* Key) const {
    *Key = KeyRecord{};
    if (extended_) return extended_->ReadKey(extended_.get(), Key);
    if (standardEx_) {
      EFI_KEY_DATA data{};
      EFI_STATUS status = standardEx_->ReadKeyStrokeEx(standardEx_.get(), &data);
      if (EFI_ERROR(status)) return status;
      Key->ScanCode = data.Key.ScanCode;
      Key->UnicodeChar = data.Key.UnicodeChar;
      Key->KeyShiftState = data.KeyState.KeyShiftState;
      Key->KeyToggleState = data.KeyState.KeyToggleState;
      return EFI_SUCCESS;
    }
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = SimpleIn();
    if (in == nullptr) return EFI_UNSUPPORTED;
    EFI_INPUT_KEY key{};
    EFI_STATUS status = in->ReadKeyStroke(in, &key);
    if (EFI_ERROR(status)) return status;
    Key->ScanCode = key.ScanCode;
    Key->UnicodeChar = key.UnicodeChar;
    return EFI_SUCCESS;
  }

 private:
  static EFI_SIMPLE_TEXT_INPUT_PROTOCOL* SimpleIn() {
    return Driver.SystemTable != nullptr ? Driver.SystemTable->ConIn : nullptr;
  }

  EFI_HANDLE handle_;
  ScopedProtocol<EXTENDED_KEY_CODE_PROTOCOL> extended_;
  ScopedProtocol<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> standardEx_;
};

// A toggle-state report without a key (Caps Lock and the like) is no key.
bool IsStateOnly(const KeyRecord& Key) {
  return (Key.KeyToggleState & kToggleStateExposed) != 0 && Key.ScanCode == 0 && Key.UnicodeChar == 0;
}

EFI_STATUS ReadKey(KeyRecord* Key) {
  Keyboard keyboard;
  EFI_EVENT keyEvent = keyboard.WaitEvent();
  if (keyEvent == nullptr) return EFI_UNSUPPORTED;
  EFI_EVENT timer = nullptr;
  EFI_STATUS status = CreateTimer(&timer, nullptr, nullptr, TimerRelative, kKeyWait, TPL_CALLBACK);
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  UINTN index = 1;
  EFI_EVENT events[2] = {keyEvent, timer};
  status = Driver.BootServices->WaitForEvent(2, events, &index);
  CloseTimer(&timer);
  if (status == EFI_UNSUPPORTED) {
    // Waiting is refused above TPL_APPLICATION (a popup opened from a
    // notification): poll for the same time instead.
    for (UINTN waited = 0; waited < kKeyWait / 10; waited += kPollStep) {
      status = keyboard.Read(Key);
      if (status != EFI_NOT_READY) break;
      Driver.BootServices->Stall(kPollStep);
    }
    if (status == EFI_NOT_READY) return EFI_NOT_READY;
  } else {
    if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
    if (index != 0) return EFI_NOT_READY;
    status = keyboard.Read(Key);
  }
  if (status == EFI_NOT_READY) return EFI_NOT_READY;
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  if (IsStateOnly(*Key)) return EFI_NOT_READY;
  // Keys typed while a slow screen was drawn are dropped, so that a held
  // key does not run on after it is released.
  KeyRecord extra;
  while (!EFI_ERROR(keyboard.Read(&extra))) {
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetAction(Action* Self) {
  if (Self->Kind != kActionNone) return EFI_SUCCESS;
  // The tick notification runs at TPL_CALLBACK: take and reset the count
  // without it running in between.
  EFI_TPL old = Driver.BootServices->RaiseTPL(TPL_CALLBACK);
  UINT32 ticks = Self->TickCounter;
  Self->TickCounter = 0;
  Driver.BootServices->RestoreTPL(old);
  if (ticks != 0) {
    Self->Kind = kActionTimer;
    Self->Key = KeyRecord{};
    Self->Ticks = ticks;
    return EFI_SUCCESS;
  }
  KeyRecord key;
  EFI_STATUS status = ReadKey(&key);
  if (EFI_ERROR(status)) return status;
  Self->Kind = kActionKey;
  Self->Key = key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearAction(Action* Self) {
  Self->Kind = kActionNone;
  Self->Key = KeyRecord{};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Create(Object** Obj) {
  bool allocated = false;
  if (*Obj == nullptr) {
    *Obj = static_cast<Object*>(AllocZeroPool(sizeof(Action)));
    if (*Obj == nullptr) return EFI_OUT_OF_RESOURCES;
    allocated = true;
  }
  Action* self = AsAction(*Obj);
  self->Class = &ActionClassRecord;
  EFI_STATUS status = CreateTimer(&self->Timer, CountTick, self, TimerPeriodic, kTickPeriod, TPL_CALLBACK);
  if (EFI_ERROR(status)) {
    if (allocated) FreeAndClear(Obj);
    return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Destroy(Object* Obj, BOOLEAN Free) {
  CloseTimer(&AsAction(Obj)->Timer);
  return ObjectDestroy(Obj, Free);
}

}  // namespace

constinit ActionClass ActionClassRecord = [] {
  ActionClass record{};
  record.Parent = &ObjectClassRecord;
  record.ObjectSize = sizeof(Action);
  record.Create = Create;
  record.Destroy = Destroy;
  record.Initialize = SucceedInitialize;
  record.Draw = SucceedDraw;
  record.HandleAction = UnsupportedHandleAction;
  record.SetCallback = ObjectSetCallback;
  record.GetAction = GetAction;
  record.ClearAction = ClearAction;
  return record;
}();

EFI_STATUS CreateAction(Action** Out) {
  *Out = nullptr;
  return CreateObject(&ActionClassRecord, Out);
}

bool IsLockOrEmptyKey(const KeyRecord* Key) {
  if (Key->EfiKey == kEfiKeyCapsLock || Key->EfiKey == kEfiKeyNumLock || Key->EfiKey == kEfiKeyScrollLock) return true;
  return Key->ScanCode == 0 && Key->UnicodeChar == 0;
}
