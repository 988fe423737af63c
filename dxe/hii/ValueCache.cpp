#include "dxe/hii/ValueCache.h"

#include "dxe/core/DriverState.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/SetupDataImage.h"

SetupValueCache ValueCache;

namespace {

constexpr UINT32 kDefaultAttributes = 7;

// Indices that are always EFI variables, whatever their flags.
bool IsEfiVariable(UINTN index, const VariableRecord& record) {
  if ((index >= 1 && index <= 15) || (index >= 22 && index <= 25)) return true;
  return (record.Flags & kVariableEfiStore) != 0;
}

}  // namespace

void ResetValueCache() {
  ValueCache = SetupValueCache{};
  ResetFormTablesState();
}

EFI_STATUS ReadStore(UINTN Index, UINT8** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  VariableRecord* record = SetupVariable(Index);
  if (record == nullptr || !IsEfiVariable(Index, *record)) return EFI_SUCCESS;
  if (record->Attributes == 0) record->Attributes = kDefaultAttributes;

  UINTN size = 0;
  UINT32 attributes = 0;
  EFI_STATUS status = Driver.RuntimeServices->GetVariable(record->Name, &record->Guid, &attributes, &size, nullptr);
  if (status == EFI_NOT_FOUND || status == EFI_SUCCESS) return EFI_SUCCESS;
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  auto* buffer = static_cast<UINT8*>(AllocZeroPool(size));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  status = Driver.RuntimeServices->GetVariable(record->Name, &record->Guid, &attributes, &size, buffer);
  if (EFI_ERROR(status)) {
    FreeAndClear(&buffer);
    return status;
  }
  // The order variables are shown with their disabled options in place.
  ApplyOrderCacheView(Index, buffer, size);
  *Data = buffer;
  *Size = size;
  return EFI_SUCCESS;
}

EFI_STATUS LoadValueCache() {
  ReleaseValueCache();
  UINTN count = SetupVariableCount();
  if (count == 0) return EFI_SUCCESS;
  ValueCache.Current = static_cast<CacheEntry*>(AllocZeroPool(count * sizeof(CacheEntry)));
  if (ValueCache.Current == nullptr) return EFI_OUT_OF_RESOURCES;
  ValueCache.Count = count;
  for (UINTN i = 0; i < count; ++i) {
    UINTN size = 0;
    EFI_STATUS status = ReadStore(i, &ValueCache.Current[i].Buffer, &size);
    if (EFI_ERROR(status)) {
      ReleaseValueCache();
      return status;
    }
    ValueCache.Current[i].Size = size;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ResizeValueCache(UINTN Count) {
  if (ValueCache.Current == nullptr || Count <= ValueCache.Count) return EFI_SUCCESS;
  auto* grown = static_cast<CacheEntry*>(
      ReallocPool(ValueCache.Current, ValueCache.Count * sizeof(CacheEntry), Count * sizeof(CacheEntry)));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  ValueCache.Current = grown;
  for (UINTN i = ValueCache.Count; i < Count; ++i) {
    UINTN size = 0;
    EFI_STATUS status = ReadStore(i, &ValueCache.Current[i].Buffer, &size);
    ValueCache.Current[i].Size = size;
    ValueCache.Count = i + 1;
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

void ReleaseValueCache() {
  if (ValueCache.Current != nullptr)
    for (UINTN i = 0; i < ValueCache.Count; ++i) FreeAndClear(&ValueCache.Current[i].Buffer);
  FreeAndClear(&ValueCache.Current);
  ValueCache.Count = 0;
}
