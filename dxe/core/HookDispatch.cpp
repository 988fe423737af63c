/*
 * Finds and runs hooks. FindHook matches a marker to a record in a table and yields its registered
 * functions. DispatchHook runs those functions in order, or the default when there are none. The
 * Run wrappers look up the record in HookTable by id so its default is used. Two hooks get special
 * handling: the post-password hook merges results, and the key-to-action hook gives each function
 * its own copy of the key record.
 */
#include "dxe/core/HookTable.h"

bool FindHook(const HookTableView& Table, UINT32 Marker, HookList* Functions) {
  // A marker without all base bits set never matches.
  if ((Marker & kHookMarkerBase) != kHookMarkerBase) return false;
  for (UINTN i = 0; i < Table.Count; ++i) {
    const HookRecord& record = Table.Records[i];
    if (HookMarker(record.Id) != Marker) continue;
    // A record with no registered functions counts as not found, so the default runs instead.
    if (record.Registered.Count == 0) return false;
    *Functions = record.Registered;
    return true;
  }
  return false;
}

const HookRecord* FindHookRecord(UINT16 Id) {
  for (UINTN i = 0; i < HookTable.Count; ++i)
    if (HookTable.Records[i].Id == Id) return &HookTable.Records[i];
  return nullptr;
}

UINTN DispatchHook(const HookTableView& Table, UINT32 Marker, HookFunction Default, VOID* Argument, UINT64 Value) {
  const bool orOfLowBytes = Marker == HookMarker(PostPasswordHook);
  const bool privateKeyCopy = Marker == HookMarker(KeyToActionHook);
  HookList functions;
  if (!FindHook(Table, Marker, &functions)) {
    if (Default == nullptr) return 0;
    UINTN result = Default(Argument, Value);
    // For the key-to-action hook, the result is cut to 32 bits whether it comes from the default
    // or a registered function.
    return privateKeyCopy ? UINT32(result) : result;
  }
  UINTN result = 0;
  UINT8 lowBytes = 0;
  for (UINTN i = 0; i < functions.Count; ++i) {
    // Each function gets its own copy of kHookKeyRecordSize bytes, so changes one function makes
    // are not seen by the next or by the caller.
    if (privateKeyCopy && Argument != nullptr) {
      UINT8 key[kHookKeyRecordSize];
      __builtin_memcpy(key, Argument, sizeof(key));
      result = UINT32(functions.Functions[i](key, Value));
    } else {
      result = functions.Functions[i](Argument, Value);
    }
    lowBytes |= UINT8(result);
  }
  // The post-password hook returns the last function's upper bits and the OR of every low byte.
  // Results 0x01 then 0x102 give 0x103.
  if (orOfLowBytes) result = (result & ~UINTN(0xFF)) | lowBytes;
  return result;
}

namespace {

UINTN RunFromTable(HookId Id, VOID* Argument, UINT64 Value) {
  const HookRecord* record = FindHookRecord(Id);
  // An id with no record runs with no default, so an unregistered hook returns 0.
  return DispatchHook(HookTable, HookMarker(Id), record != nullptr ? record->Default : nullptr, Argument, Value);
}

}  // namespace

void RunHook(HookId Id) {
  RunFromTable(Id, nullptr, 0);
}

void RunHook2(HookId Id, VOID* Pointer, UINT64 Value) {
  RunFromTable(Id, Pointer, Value);
}

UINTN RunHookWithResult(HookId Id, VOID* Pointer) {
  return RunFromTable(Id, Pointer, 0);
}

UINTN RunPostPasswordHook() {
  return RunFromTable(PostPasswordHook, nullptr, 0);
}

UINT32 RunKeyToActionHook(const VOID* KeyRecord) {
  return UINT32(RunFromTable(KeyToActionHook, const_cast<VOID*>(KeyRecord), 0));
}

UINTN RunColorSchemeHook(UINT8* const Targets[kColorSchemeTargetCount]) {
  return RunFromTable(GetColorSchemeHook, const_cast<UINT8**>(Targets), 0);
}

UINT32 RunPointerToActionHook(const VOID* PointerEvent) {
  return UINT32(RunFromTable(PointerToActionHook, const_cast<VOID*>(PointerEvent), 0));
}

UINTN EFIAPI EmptyHook(VOID*, UINT64) {
  return 0;
}
