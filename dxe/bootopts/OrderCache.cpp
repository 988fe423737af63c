// The orders as the setup pages see and edit them in the setup value cache,
// and saving the edits back to the options and orders.
#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/bootopts/OptionRecords.h"
#include "dxe/bootopts/OrderVariables.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/ValueCache.h"
#include "support/String16.h"

namespace {

struct OrderKind {
  UINTN VariableIndex;
  const CHAR16* OrderName;
  const CHAR16* OptionPrefix;
  OptionList* Records;
  UINT16* Marker;
  bool SignalChange;
};

OrderKind BootOrderKind() {
  return {.VariableIndex = kBootOrderVariable,
          .OrderName = u"BootOrder",
          .OptionPrefix = u"Boot",
          .Records = &BootOpts.BootOptions,
          .Marker = &BootOpts.DisabledBootMarker,
          .SignalChange = true};
}
OrderKind DriverOrderKind() {
  return {.VariableIndex = kDriverOrderVariable,
          .OrderName = u"DriverOrder",
          .OptionPrefix = u"Driver",
          .Records = &BootOpts.DriverOptions,
          .Marker = &BootOpts.DisabledDriverMarker,
          .SignalChange = false};
}

UINT16 Entry(const UINT8* Buffer, UINTN Index) {
  return UINT16(Buffer[2 * Index] | (Buffer[2 * Index + 1] << 8));
}
void SetEntry(UINT8* Buffer, UINTN Index, UINT16 Value) {
  Buffer[2 * Index] = UINT8(Value);
  Buffer[2 * Index + 1] = UINT8(Value >> 8);
}

bool ShownAsMarker(const BootOptionRecord& Record) {
  return !IsActive(Record) && !IsHidden(Record);
}

// Disabled (inactive, not hidden) options read as the kind's marker.
void ApplyDisabledView(const OrderKind& Kind, UINT8* Buffer, UINTN Size) {
  for (UINTN i = 0; i < Size / sizeof(UINT16); ++i) {
    const BootOptionRecord* record = FindOption(*Kind.Records, Entry(Buffer, i));
    if (record != nullptr && ShownAsMarker(*record)) SetEntry(Buffer, i, *Kind.Marker);
  }
}

// Writes an option's value under its standard name ("Boot000A") and, once
// that is stored, deletes the variable it was read from, so that one option
// keeps one variable. Nothing moves when the standard name is taken (the
// refusal, EFI_INVALID_PARAMETER, stands then).
[[nodiscard]] EFI_STATUS MoveToStandardName(const CHAR16* Prefix, BootOptionRecord& Record, UINT8* Data, UINTN Size) {
  CHAR16 standard[kOptionNameChars];
  OptionVariableName(Prefix, Record.Number, standard, kOptionNameChars);
  if (StrEq16(standard, Record.VariableName)) return EFI_INVALID_PARAMETER;
  UINTN existing = 0;
  if (Driver.RuntimeServices->GetVariable(standard, &EFI_GLOBAL_VARIABLE, nullptr, &existing, nullptr) ==
      EFI_BUFFER_TOO_SMALL)
    return EFI_INVALID_PARAMETER;
  EFI_STATUS status =
      Driver.RuntimeServices->SetVariable(standard, &EFI_GLOBAL_VARIABLE, kBootVariableAttributes, Size, Data);
  if (EFI_ERROR(status)) return status;
  (void)Driver.RuntimeServices->SetVariable(Record.VariableName, &EFI_GLOBAL_VARIABLE, kBootVariableAttributes, 0,
                                            nullptr);  // a leftover copy would only be skipped as a conflict
  StrCopy16(Record.VariableName, kOptionNameChars, standard);
  return EFI_SUCCESS;
}

// Stores the option's attributes in its variable (the first 32 bits).
// EFI_SUCCESS when the option has no variable (there is nothing to keep). A
// variable store that checks the names under the global GUID refuses a
// "Boot000a" (only a lenient store can have made one): the option then
// moves to its standard name instead of losing the change.
[[nodiscard]] EFI_STATUS WriteOptionAttributes(const OrderKind& Kind, BootOptionRecord& Record) {
  const CHAR16* name = Record.VariableName;
  UINTN size = 0;
  auto* data = static_cast<UINT8*>(ReadVariable(name, &EFI_GLOBAL_VARIABLE, nullptr, &size));
  if (data == nullptr) return EFI_SUCCESS;
  UINT32 stored = 0;
  if (size >= sizeof stored) __builtin_memcpy(&stored, data, sizeof stored);
  // Unchanged options are not rewritten: each write wears the flash.
  EFI_STATUS status = EFI_SUCCESS;
  if (size >= sizeof stored && stored != Record.Attributes) {
    __builtin_memcpy(data, &Record.Attributes, sizeof Record.Attributes);
    status = Driver.RuntimeServices->SetVariable(const_cast<CHAR16*>(name), &EFI_GLOBAL_VARIABLE,
                                                 kBootVariableAttributes, size, data);
    if (status == EFI_INVALID_PARAMETER) status = MoveToStandardName(Kind.OptionPrefix, Record, data, size);
  }
  FreeAndClear(&data);
  return status;
}

bool DiffersFromStored(const CHAR16* Name, const UINT16* Entries, UINTN Count) {
  UINTN storedCount = 0;
  UINT16* stored = ReadOrderVariable(Name, &storedCount);
  bool differs = storedCount != Count;
  for (UINTN i = 0; !differs && i < Count; ++i) differs = stored[i] != Entries[i];
  FreeAndClear(&stored);
  return differs;
}

// The options that the disabled-option view showed as markers, in the order
// it showed them: the disabled entries of the stored order, which is what
// the setup value cache copied.
PoolPtr<UINT16> StandInsOf(const OrderKind& Kind, UINTN* Count) {
  *Count = 0;
  UINTN storedCount = 0;
  PoolPtr<UINT16> stored(ReadOrderVariable(Kind.OrderName, &storedCount));
  for (UINTN i = 0; i < storedCount; ++i) {
    const BootOptionRecord* record = FindOption(*Kind.Records, stored[i]);
    if (record != nullptr && ShownAsMarker(*record)) stored[(*Count)++] = stored[i];
  }
  return stored;
}

// Setup edits an order by moving entries; each marker goes back to the
// option it stood for (the k-th marker of the edited list to the k-th
// stand-in), so a reordered list saves the same options it showed. Only the
// options the list names change their active bit: a number listed as
// itself is switched on. An option the list does not show at all (a legacy
// option without a group this boot, say) keeps its attributes, so saving an
// unedited setup never switches anything off.
// The status of the first write that failed; every write is attempted.
[[nodiscard]] EFI_STATUS SaveOrder(const OrderKind& Kind) {
  Span<const UINT8> edited = CachedValue(Kind.VariableIndex);
  // Without a cached order setup showed no list, so there is no edit to save.
  if (edited.empty()) return EFI_SUCCESS;
  UINTN count = edited.size() / sizeof(UINT16);
  auto order = PoolPtr<UINT16>::Zeroed(count + 1);
  if (!order) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < count; ++i) order[i] = Entry(edited.data(), i);

  UINTN standInCount = 0;
  PoolPtr<UINT16> standIns = StandInsOf(Kind, &standInCount);

  OptionList& records = *Kind.Records;
  UINTN nextStandIn = 0;
  UINTN kept = 0;
  for (UINTN i = 0; i < count; ++i) {
    if (order[i] == *Kind.Marker) {
      // Markers beyond the options they stood for have nothing to name.
      if (nextStandIn < standInCount) order[kept++] = standIns[nextStandIn++];
      continue;
    }
    BootOptionRecord* record = FindOption(records, order[i]);
    if (record != nullptr && !IsHidden(*record)) record->Attributes |= LOAD_OPTION_ACTIVE;
    order[kept++] = order[i];
  }
  EFI_STATUS status = EFI_SUCCESS;
  for (UINTN i = 0; i < records.Count; ++i) {
    EFI_STATUS attributesWritten = WriteOptionAttributes(Kind, records.Records[i]);
    if (!EFI_ERROR(status)) status = attributesWritten;
  }

  // Other drivers hear of a change only once it is stored.
  bool changed = Kind.SignalChange && DiffersFromStored(Kind.OrderName, order.get(), kept);
  EFI_STATUS written = WriteOrderVariable(Kind.OrderName, order.get(), kept);
  if (!EFI_ERROR(written) && changed) SignalNotification(&kBootOrderChangedNotifyGuid);
  return EFI_ERROR(status) ? status : written;
}

}  // namespace

void ApplyOrderCacheView(UINTN VariableIndex, UINT8* Buffer, UINTN Size) {
  if (Buffer == nullptr) return;
  if (VariableIndex == kBootOrderVariable) ApplyDisabledView(BootOrderKind(), Buffer, Size);
  if (VariableIndex == kDriverOrderVariable) ApplyDisabledView(DriverOrderKind(), Buffer, Size);
  if (VariableIndex == kLegacyDevOrderVariable) ApplyLegacyOrderCacheView(Buffer, Size);
}

void RefreshOrderCacheCopy(UINTN VariableIndex) {
  if (VariableIndex >= ValueCacheCount()) return;
  const CHAR16* name = VariableIndex == kBootOrderVariable        ? u"BootOrder"
                       : VariableIndex == kDriverOrderVariable    ? u"DriverOrder"
                       : VariableIndex == kLegacyDevOrderVariable ? u"LegacyDevOrder"
                                                                  : nullptr;
  if (name == nullptr) return;
  const EFI_GUID* guid = VariableIndex == kLegacyDevOrderVariable ? &kLegacyDevOrderGuid : &EFI_GLOBAL_VARIABLE;
  UINTN size = 0;
  auto* copy = static_cast<UINT8*>(ReadVariable(name, guid, nullptr, &size));
  ApplyOrderCacheView(VariableIndex, copy, size);
  // The index was checked above, so the entry exists and takes the copy.
  (void)ReplaceCachedValue(VariableIndex, copy, copy != nullptr ? size : 0);
}

[[nodiscard]] EFI_STATUS SaveOptionChanges() {
  EFI_STATUS status = SaveOrder(BootOrderKind());
  EFI_STATUS driverStatus = SaveOrder(DriverOrderKind());
  if (!EFI_ERROR(status)) status = driverStatus;
  // The legacy groups follow the BootOrder just written.
  EFI_STATUS legacyStatus = SaveLegacyOrder(CachedValue(kLegacyDevOrderVariable));
  return EFI_ERROR(status) ? status : legacyStatus;
}
