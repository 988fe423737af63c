/*
 * Reads and writes BootOrder and DriverOrder under the global variable GUID as arrays of 16-bit
 * option numbers. Small helpers over such arrays test membership, move hidden options down and
 * write the setup pages' counters.
 */
#include "dxe/bootopts/OrderVariables.h"

#include "dxe/bootopts/OptionRecords.h"
#include "dxe/core/Status.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Variable.h"

UINT16* ReadOrderVariable(const CHAR16* Name, UINTN* Count) {
  UINTN size = 0;
  auto* entries = static_cast<UINT16*>(ReadVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &size));
  *Count = entries != nullptr ? size / sizeof(UINT16) : 0;
  if (entries != nullptr && *Count == 0) FreeAndClear(&entries);
  return entries;
}

[[nodiscard]] EFI_STATUS WriteOrderVariable(const CHAR16* Name, const UINT16* Entries, UINTN Count) {
  if (Count == 0) {
    EFI_STATUS status =
        Driver.RuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, kBootVariableAttributes, 0, nullptr);
    // Deleting an order that does not exist counts as success.
    return status == EFI_NOT_FOUND ? EFI_SUCCESS : status;
  }
  // The orders are rebuilt at every boot and mostly come out as they were:
  // an unchanged order is not written again, which spares the flash a write
  // and the boot the time a write takes.
  UINT32 attributes = 0;
  UINTN size = 0;
  PoolPtr<UINT8> stored(static_cast<UINT8*>(ReadVariable(Name, &EFI_GLOBAL_VARIABLE, &attributes, &size)));
  // The same entries stored with other attributes are written again, so the stored attributes
  // become kBootVariableAttributes.
  if (stored && attributes == kBootVariableAttributes && size == Count * sizeof(UINT16) &&
      __builtin_memcmp(stored.get(), Entries, size) == 0)
    return EFI_SUCCESS;
  return Driver.RuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                                             Count * sizeof(UINT16), const_cast<UINT16*>(Entries));
}

bool OrderContains(const UINT16* Entries, UINTN Count, UINT16 Number) {
  for (UINTN i = 0; i < Count; ++i)
    if (Entries[i] == Number) return true;
  return false;
}

void SinkHidden(UINT16* Entries, UINTN Count, const OptionList& Records) {
  // Numbers with no record count as not hidden and stay in place.
  auto hidden = [&](UINT16 number) {
    const BootOptionRecord* record = FindOption(Records, number);
    return record != nullptr && IsHidden(*record);
  };
  for (UINTN i = 0; i + 1 < Count; ++i) {
    if (!hidden(Entries[i])) continue;
    for (UINTN j = i + 1; j < Count; ++j) {
      if (hidden(Entries[j])) continue;
      UINT16 swap = Entries[i];
      Entries[i] = Entries[j];
      Entries[j] = swap;
      // The walk continues after j. For example, entries H, A, B with only H hidden become A, H,
      // B, and the walk then ends.
      i = j;
      break;
    }
  }
}

void WriteCounter(const CHAR16* Name, const EFI_GUID* Guid, UINT16 Value) {
  IgnoreStatus(Driver.RuntimeServices->SetVariable(Name, Guid, kCounterVariableAttributes, sizeof Value, &Value),
               "the counters only inform other drivers; the options and orders do not depend on them");
}
