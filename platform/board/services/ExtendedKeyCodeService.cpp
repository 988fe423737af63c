/*
 * Puts EXTENDED_KEY_CODE_PROTOCOL on the console-input handle and serves it from that handle's
 * Simple Text Input Ex or, failing that, from ConIn. InstallExtendedKeyCode allocates one pool
 * block that holds the protocol table, the chosen input and the last toggle state. The EFIAPI
 * entries recover that block from This because the table is its first member. ReadKey reads one
 * keystroke and FillKeyRecord turns it into a record, tracking lock changes in the block's toggle
 * byte. UninstallExtendedKeyCode frees the block through the interface pointer it finds on the
 * handle.
 */
#include "platform/board/services/ExtendedKeyCodeService.h"

namespace board {
namespace {

struct ExtendedKeyCodeService {
  EXTENDED_KEY_CODE_PROTOCOL protocol;  // first: This points here
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* inputEx;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input;
  // Toggle state of the last key record that carried EFI_TOGGLE_STATE_VALID; SetMem starts it at
  // 0.
  UINT8 toggle;
};

ExtendedKeyCodeService* FromThis(EXTENDED_KEY_CODE_PROTOCOL* p) {
  return reinterpret_cast<ExtendedKeyCodeService*>(p);
}

EFI_STATUS EFIAPI Reset(EXTENDED_KEY_CODE_PROTOCOL* This, BOOLEAN ExtendedVerification) {
  if (!This) return EFI_INVALID_PARAMETER;
  ExtendedKeyCodeService* self = FromThis(This);
  // InstallExtendedKeyCode sets only one of inputEx and input, so the reset goes to whichever
  // source keys are read from.
  if (self->inputEx) return self->inputEx->Reset(self->inputEx, ExtendedVerification);
  return self->input->Reset(self->input, ExtendedVerification);
}

EFI_STATUS EFIAPI ReadKey(EXTENDED_KEY_CODE_PROTOCOL* This, EXTENDED_KEY_DATA* KeyData) {
  if (!This || !KeyData) return EFI_INVALID_PARAMETER;
  ExtendedKeyCodeService* self = FromThis(This);
  EFI_KEY_DATA key{};
  EFI_STATUS status;
  if (self->inputEx) {
    status = self->inputEx->ReadKeyStrokeEx(self->inputEx, &key);
  } else {
    // ConIn yields only the EFI_INPUT_KEY, so KeyState stays zero and FillKeyRecord finds no valid
    // toggle state.
    status = self->input->ReadKeyStroke(self->input, &key.Key);
  }
  // Errors such as EFI_NOT_READY pass through unchanged, and the stored toggle state is left as it
  // was.
  if (EFI_ERROR(status)) return status;
  FillKeyRecord(key, &self->toggle, KeyData);
  return EFI_SUCCESS;
}

}  // namespace

void FillKeyRecord(const EFI_KEY_DATA& key, UINT8* previousToggle, EXTENDED_KEY_DATA* record) {
  *record = EXTENDED_KEY_DATA{};
  record->ScanCode = key.Key.ScanCode;
  record->UnicodeChar = key.Key.UnicodeChar;
  record->KeyShiftState = key.KeyState.KeyShiftState;
  record->KeyToggleState = key.KeyState.KeyToggleState;
  UINT8 toggle = key.KeyState.KeyToggleState;
  // Records without a valid toggle state neither report a lock key nor update *previousToggle.
  if ((toggle & EFI_TOGGLE_STATE_VALID) != 0) {
    // Only the three lock bits are compared: a stored valid state with caps off and a new one with
    // caps on gives changed = the caps bit. The first valid record after install names no key,
    // because the stored state starts without the valid bit.
    UINT8 changed =
        UINT8((toggle ^ *previousToggle) & (EFI_CAPS_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE | EFI_SCROLL_LOCK_ACTIVE));
    // Only a record that carries no key of its own reports a lock key: it is
    // the press of that lock key.
    if (changed && key.Key.ScanCode == 0 && key.Key.UnicodeChar == 0 && (*previousToggle & EFI_TOGGLE_STATE_VALID)) {
      // When several locks change in one record, caps lock is named before num lock, and num lock
      // before scroll lock.
      if (changed & EFI_CAPS_LOCK_ACTIVE)
        record->EfiKey = kEfiKeyCapsLock;
      else if (changed & EFI_NUM_LOCK_ACTIVE)
        record->EfiKey = kEfiKeyNumLock;
      else
        record->EfiKey = kEfiKeyScrollLock;
    }
    *previousToggle = toggle;
  }
}

EFI_STATUS InstallExtendedKeyCode(EFI_SYSTEM_TABLE* st) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  if (!st->ConsoleInHandle) return EFI_NOT_READY;
  ExtendedKeyCodeService* self = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, sizeof(*self), reinterpret_cast<void**>(&self));
  if (EFI_ERROR(status)) return status;
  // Zeroing leaves both input pointers null and the toggle byte 0; Reset and ReadKey test inputEx
  // to pick their source.
  bs->SetMem(self, sizeof(*self), 0);
  void* inputEx = nullptr;
  if (!EFI_ERROR(bs->HandleProtocol(st->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &inputEx)) &&
      inputEx) {
    self->inputEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(inputEx);
    // WaitForKey reuses the source's own event, so waiting on it waits on the console input
    // itself.
    self->protocol.WaitForKey = self->inputEx->WaitForKeyEx;
  } else if (st->ConIn) {
    self->input = st->ConIn;
    self->protocol.WaitForKey = st->ConIn->WaitForKey;
  } else {
    bs->FreePool(self);
    return EFI_NOT_READY;
  }
  self->protocol.Reset = Reset;
  self->protocol.ReadKey = ReadKey;
  // A copy, because InstallProtocolInterface takes the handle by pointer; a non-null handle gets
  // the protocol added to it.
  EFI_HANDLE handle = st->ConsoleInHandle;
  status =
      bs->InstallProtocolInterface(&handle, &EXTENDED_KEY_CODE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &self->protocol);
  if (EFI_ERROR(status)) bs->FreePool(self);
  return status;
}

EFI_STATUS UninstallExtendedKeyCode(EFI_SYSTEM_TABLE* st) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  void* interface = nullptr;
  EFI_STATUS status = bs->HandleProtocol(st->ConsoleInHandle, &EXTENDED_KEY_CODE_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status)) return status;
  status = bs->UninstallProtocolInterface(st->ConsoleInHandle, &EXTENDED_KEY_CODE_PROTOCOL_GUID, interface);
  // The interface is &self->protocol, the first member of the pool block, so this frees the whole
  // block.
  if (!EFI_ERROR(status)) bs->FreePool(interface);
  return status;
}

}  // namespace board
