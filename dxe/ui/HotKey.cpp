/*
 * Implements the hot key object. CreateHotKey first stores the handler, container and cookie with
 * SetCallback, then copies the key fields from the record. If Initialize fails, the object is
 * destroyed and *Out stays null. HandleAction then checks each key action against the stored scan
 * code, character and shift state. On a match it runs the handler and clears the action.
 */
#include "dxe/ui/HotKey.h"

namespace {

EFI_STATUS EFIAPI Initialize(Object* Obj, const VOID* Data) {
  const auto* record = static_cast<const HotKeyRecord*>(Data);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  auto* self = static_cast<HotKey*>(Obj);
  self->ScanCode = record->ScanCode;
  self->UnicodeChar = record->UnicodeChar;
  self->ShiftState = record->ShiftState;
  self->Tag = record->Tag;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleAction(Object* Obj, Action* Input) {
  auto* self = static_cast<HotKey*>(Obj);
  // A null input or a non-key action returns EFI_UNSUPPORTED, leaving it for other handlers.
  if (Input == nullptr || !Input->IsKey()) return EFI_UNSUPPORTED;
  const KeyRecord& key = Input->Key;
  if (key.ScanCode != self->ScanCode || key.UnicodeChar != self->UnicodeChar ||
      !ShiftStateMatches(key.KeyShiftState, self->ShiftState)) {
    return EFI_UNSUPPORTED;
  }
  // The handler's status is ignored. Once the key matches, the action counts as consumed, even if
  // no handler is set or the handler fails.
  if (self->Callback != nullptr) (void)self->Callback(self->Container, self, self->Cookie);  // the key is taken
  Input->Clear();
  return EFI_SUCCESS;
}

}  // namespace

constinit ObjectClass HotKeyClass = {
    .Parent = &ObjectClassRecord,
    .ObjectSize = sizeof(HotKey),
    .SetDefaults = nullptr,
    .Create = CreateEntry<&HotKeyClass>,
    .Destroy = ForwardDestroy<&HotKeyClass>,
    .Initialize = Initialize,
    .Draw = SucceedDraw,
    .HandleAction = HandleAction,
    .SetCallback = ForwardSetCallback<&HotKeyClass>,
};

EFI_STATUS CreateHotKey(const HotKeyRecord* Record, Object* Container, VOID* Cookie, HotKey** Out) {
  *Out = nullptr;
  HotKey* key = nullptr;
  EFI_STATUS status = CreateObject(&HotKeyClass, &key);
  if (EFI_ERROR(status)) return status;
  (void)key->SetCallback(Container, Record->Handler, Cookie);  // storing cannot fail
  status = key->Initialize(Record);
  if (EFI_ERROR(status)) {
    DestroyObject(&key);
    return status;
  }
  *Out = key;
  return EFI_SUCCESS;
}
