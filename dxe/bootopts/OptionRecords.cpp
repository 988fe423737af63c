/*
 * Keeps the boot and driver option lists of the global BootOpts as pool arrays of
 * BootOptionRecord, and each record owns copies of its description, device path, optional data and
 * legacy device names. Records enter through AppendOptionRecord and leave through
 * RemoveOptionRecord or FreeOptionList, which free what they own. ShrinkOptionList trims spare
 * capacity, and lookups go by option number.
 */
#include "dxe/bootopts/OptionRecords.h"

#include "dxe/core/DevicePathWalk.h"
#include "dxe/core/FormatText.h"
#include "dxe/core/Pool.h"
#include "support/String16.h"

// Both disabled markers start at 0xFFFF, the same value ResetBootOptionState sets again.
BootOptionState BootOpts = {{}, {}, {}, 0xFFFF, 0xFFFF};

namespace {

constexpr UINTN kListGrowth = 10;

// Zeroing after freeing leaves no pointer to freed memory in the record.
void FreeRecord(BootOptionRecord* record) {
  FreeAndClear(&record->Description);
  FreeAndClear(&record->FilePath);
  FreeAndClear(&record->OptionalData);
  FreeAndClear(&record->LegacyDeviceNames);
  *record = BootOptionRecord{};
}

}  // namespace

// Value-initialising drops the lists without freeing their records; ReleaseBootOptions is what
// frees them.
void ResetBootOptionState() {
  BootOpts = BootOptionState{};
  BootOpts.DisabledBootMarker = 0xFFFF;
  BootOpts.DisabledDriverMarker = 0xFFFF;
}

void FreeOptionList(OptionList* List) {
  for (UINTN i = 0; i < List->Count; ++i) FreeRecord(&List->Records[i]);
  FreeAndClear(&List->Records);
  List->Count = 0;
  List->Capacity = 0;
}

void ReleaseBootOptions() {
  FreeOptionList(&BootOpts.BootOptions);
  FreeOptionList(&BootOpts.DriverOptions);
  FreeAndClear(&BootOpts.HotKeyOptions.Entries);
  BootOpts.HotKeyOptions.Count = 0;
  BootOpts.HotKeyOptions.Capacity = 0;
}

bool IsBbsOption(const BootOptionRecord& Record) {
  return IsBbsDevicePath(Record.FilePath, Record.FilePathSize);
}

// A full list is reallocated before any buffer is allocated, so a later allocation failure leaves
// the count and the records as they were, with only the capacity grown.
EFI_STATUS AppendOptionRecord(OptionList* List, UINT16 Number, const CHAR16* Name, const LoadOptionParts& Parts) {
  if (List->Count == List->Capacity) {
    UINTN capacity = List->Capacity + kListGrowth;
    auto* grown = static_cast<BootOptionRecord*>(
        ReallocPool(List->Records, List->Capacity * sizeof(BootOptionRecord), capacity * sizeof(BootOptionRecord)));
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    List->Records = grown;
    List->Capacity = capacity;
  }
  BootOptionRecord record{};
  record.Number = Number;
  StrCopy16(record.VariableName, kOptionNameChars, Name);
  record.Attributes = Parts.Attributes;
  // One extra zeroed character gives the copy its terminator: DescriptionLength 5 takes 12 bytes,
  // and the last two are zero.
  record.Description = static_cast<CHAR16*>(AllocZeroPool((Parts.DescriptionLength + 1) * sizeof(CHAR16)));
  record.FilePath = static_cast<UINT8*>(AllocPool(Parts.FilePathSize));
  if (Parts.OptionalDataSize != 0) record.OptionalData = static_cast<UINT8*>(AllocPool(Parts.OptionalDataSize));
  if (record.Description == nullptr || record.FilePath == nullptr ||
      (Parts.OptionalDataSize != 0 && record.OptionalData == nullptr)) {
    FreeRecord(&record);
    return EFI_OUT_OF_RESOURCES;
  }
  // The description is not necessarily CHAR16-aligned inside the variable.
  for (UINTN i = 0; i < Parts.DescriptionLength; ++i)
    record.Description[i] = CHAR16(Parts.Description[2 * i] | (Parts.Description[2 * i + 1] << 8));
  __builtin_memcpy(record.FilePath, Parts.FilePath, Parts.FilePathSize);
  record.FilePathSize = Parts.FilePathSize;
  if (Parts.OptionalDataSize != 0) __builtin_memcpy(record.OptionalData, Parts.OptionalData, Parts.OptionalDataSize);
  record.OptionalDataSize = Parts.OptionalDataSize;
  List->Records[List->Count++] = record;
  return EFI_SUCCESS;
}

// Later records move down one place, and the vacated last slot is zeroed so that it keeps no
// second copy of pointers the moved record now owns.
void RemoveOptionRecord(OptionList* List, UINTN Index) {
  if (Index >= List->Count) return;
  FreeRecord(&List->Records[Index]);
  for (UINTN i = Index + 1; i < List->Count; ++i) List->Records[i - 1] = List->Records[i];
  --List->Count;
  List->Records[List->Count] = BootOptionRecord{};
}

void ShrinkOptionList(OptionList* List) {
  if (List->Capacity == List->Count) return;
  if (List->Count == 0) {
    FreeAndClear(&List->Records);
    List->Capacity = 0;
    return;
  }
  auto* exact = static_cast<BootOptionRecord*>(
      ReallocPool(List->Records, List->Capacity * sizeof(BootOptionRecord), List->Count * sizeof(BootOptionRecord)));
  if (exact == nullptr) return;  // keeping the larger block is harmless
  List->Records = exact;
  List->Capacity = List->Count;
}

// Counts down from 0xFFFF with a full scan of the list for each candidate: with 0xFFFF and 0xFFFE
// in use it returns 0xFFFD. When every number down to 1 is taken, 0 is returned without being
// checked.
UINT16 UnusedOptionNumber(const OptionList& List) {
  UINT16 candidate = 0xFFFF;
  for (;;) {
    bool used = false;
    for (UINTN i = 0; i < List.Count && !used; ++i) used = List.Records[i].Number == candidate;
    if (!used || candidate == 0) return candidate;
    --candidate;
  }
}

BootOptionRecord* FindOption(const OptionList& List, UINT16 Number) {
  for (UINTN i = 0; i < List.Count; ++i)
    if (List.Records[i].Number == Number) return &List.Records[i];
  return nullptr;
}

BootOptionRecord* FindBootOption(UINT16 Number) {
  return FindOption(BootOpts.BootOptions, Number);
}

BootOptionRecord* FindDriverOption(UINT16 Number) {
  return FindOption(BootOpts.DriverOptions, Number);
}

// The digits are uppercase and zero-padded to four: Prefix "Boot" and Number 10 give "Boot000A".
void OptionVariableName(const CHAR16* Prefix, UINT16 Number, CHAR16* Name, UINTN NameChars) {
  FormatText(Name, NameChars, u"%s%04X", Prefix, UINT32(Number));
}
