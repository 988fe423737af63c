/*
 * Connects controls to the setup value cache. Reads and direct writes go to the cache by variable
 * index. CommitValue instead fills the control's own callback message and leaves the store to
 * whatever handles Notify.
 */
#include "dxe/controls/ControlValue.h"

#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/ui/ControlRegistry.h"

EFI_STATUS ReadCachedValue(UINT32 Index, UINT32 Offset, UINT32 Width, VOID* Out) {
  return GetValue(Index, Offset, Width, Out, false);
}

EFI_STATUS WriteCachedValue(UINT32 Index, UINT32 Offset, UINT32 Width, const VOID* Value) {
  // An index past the cache or a null value is refused before SetValue is called.
  if (Index >= ValueCacheCount() || Value == nullptr) return EFI_INVALID_PARAMETER;
  return SetValue(Index, Offset, Width, Value);
}

UINT32 ControlStorageOffset(const Control* Self) {
  return QuestionVarOffset(&Self->Record);
}

EFI_STATUS CommitValue(Control* Self, UINT32 Offset, UINT32 Width, VOID* Value) {
  // The cookie must be a set-value or set-string message; any other type leaves the message
  // unchanged.
  auto* message = static_cast<CallbackMessage*>(Self->Cookie);
  if (message == nullptr) return EFI_UNSUPPORTED;
  if (message->Type != kMessageSetValue && message->Type != kMessageSetString) return EFI_UNSUPPORTED;
  message->Index = Self->Record.Variable;
  message->Offset = Offset;
  message->Width = Width;
  message->Value = Value;
  return Self->Notify(message);
}
