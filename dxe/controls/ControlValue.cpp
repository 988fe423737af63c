#include "dxe/controls/ControlValue.h"

#include "dxe/core/Pool.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/ui/ControlRegistry.h"

EFI_STATUS ReadCachedValue(UINT32 Index, UINT32 Offset, UINT32 Width, VOID* Out) {
  __builtin_memset(Out, 0, Width);
  if (ValueCache.Current == nullptr || Index >= ValueCache.Count) return EFI_NOT_FOUND;
  const CacheEntry& entry = ValueCache.Current[Index];
  for (UINT32 i = 0; i < Width; ++i) {
    UINT64 at = UINT64(Offset) + i;
    if (at < entry.Size && entry.Buffer != nullptr) static_cast<UINT8*>(Out)[i] = entry.Buffer[at];
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteCachedValue(UINT32 Index, UINT32 Offset, UINT32 Width, const VOID* Value) {
  if (ValueCache.Current == nullptr || Index >= ValueCache.Count || Value == nullptr) return EFI_INVALID_PARAMETER;
  CacheEntry& entry = ValueCache.Current[Index];
  UINT64 end = UINT64(Offset) + Width;
  if (end > entry.Size) {
    auto* grown = static_cast<UINT8*>(ReallocPool(entry.Buffer, UINTN(entry.Size), UINTN(end)));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    entry.Buffer = grown;
    entry.Size = end;
  }
  __builtin_memcpy(entry.Buffer + Offset, Value, Width);
  return EFI_SUCCESS;
}

UINT32 ControlStorageOffset(const Control* Self) {
  return QuestionVarOffset(&Self->Record);
}

EFI_STATUS CommitValue(Control* Self, UINT32 Offset, UINT32 Width, VOID* Value) {
  auto* message = static_cast<CallbackMessage*>(Self->Cookie);
  if (message == nullptr) return EFI_UNSUPPORTED;
  if (message->Type != kMessageSetValue && message->Type != kMessageSetString) return EFI_UNSUPPORTED;
  message->Index = Self->Record.Variable;
  message->Offset = Offset;
  message->Width = Width;
  message->Value = Value;
  return Self->Notify(message);
}
