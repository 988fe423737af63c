// Rebuilding BootOrder and DriverOrder from the option records at every
// handshake.
#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/bootopts/OptionRecords.h"
#include "dxe/bootopts/OrderVariables.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/SetupDataImage.h"
#include "support/String16.h"

namespace {

constexpr CHAR16 kWindowsBootManager[] = u"Windows Boot Manager";

UINTN ActiveEntries(const UINT16* Entries, UINTN Count) {
  UINTN active = 0;
  for (UINTN i = 0; i < Count; ++i) {
    const BootOptionRecord* record = FindBootOption(Entries[i]);
    if (record != nullptr && IsActive(*record)) ++active;
  }
  return active;
}

void DeleteBootVariable(const BootOptionRecord& Record) {
  Driver.RuntimeServices->SetVariable(const_cast<CHAR16*>(Record.VariableName), &EFI_GLOBAL_VARIABLE,
                                      kBootVariableAttributes, 0, nullptr);
}

bool SameBytes(const UINT8* A, UINTN ASize, const UINT8* B, UINTN BSize) {
  return ASize == BSize && (ASize == 0 || __builtin_memcmp(A, B, ASize) == 0);
}

// Another record that boots the same thing: same device path, same optional
// data.
bool HasDuplicate(const BootOptionRecord& Record) {
  const OptionList& records = BootOpts.BootOptions;
  for (UINTN i = 0; i < records.Count; ++i) {
    const BootOptionRecord& other = records.Records[i];
    if (&other == &Record) continue;
    if (SameBytes(other.FilePath, other.FilePathSize, Record.FilePath, Record.FilePathSize) &&
        SameBytes(other.OptionalData, UINTN(other.OptionalDataSize), Record.OptionalData,
                  UINTN(Record.OptionalDataSize)))
      return true;
  }
  return false;
}

// Installers of the OS in the description leave a second copy of its entry
// at the end of BootOrder; that copy is dropped and its variable deleted.
// A "Windows Boot Manager" that nothing else duplicates stays wherever it is:
// on a dual-boot machine the user may well have put another system first,
// and the entry is the only way to start the other one. Nor is the last
// active option dropped, duplicate or not.
void DropTrailingWindowsBootManager(UINT16* Entries, UINTN* Count) {
  const BootOptionRecord* last = FindBootOption(Entries[*Count - 1]);
  if (last == nullptr || !StrEq16(last->Description, kWindowsBootManager) || !HasDuplicate(*last)) return;
  if (IsActive(*last) && ActiveEntries(Entries, *Count) == 1) return;
  DeleteBootVariable(*last);
  --*Count;
}

}  // namespace

[[nodiscard]] EFI_STATUS RebuildBootOrder() {
  OptionList& records = BootOpts.BootOptions;
  UINTN storedCount = 0;
  PoolPtr<UINT16> stored(ReadOrderVariable(u"BootOrder", &storedCount));
  auto order = PoolPtr<UINT16>::Zeroed(records.Count + 1);
  if (!order) return EFI_OUT_OF_RESOURCES;

  UINTN count = 0;
  for (UINTN i = 0; i < storedCount; ++i)
    if (FindBootOption(stored[i]) != nullptr && !OrderContains(order.get(), count, stored[i]))
      order[count++] = stored[i];
  stored.reset();
  for (UINTN i = 0; i < records.Count; ++i)
    if (IsActive(records.Records[i]) && !OrderContains(order.get(), count, records.Records[i].Number))
      order[count++] = records.Records[i].Number;
  SinkHidden(order.get(), count, records);

  // With an empty order nothing is removed: there is nothing to keep them for
  // and nothing to lose by waiting.
  if (count != 0) {
    DropTrailingWindowsBootManager(order.get(), &count);
    for (UINTN i = 0; i < records.Count;) {
      if (OrderContains(order.get(), count, records.Records[i].Number)) {
        ++i;
        continue;
      }
      DeleteBootVariable(records.Records[i]);
      RemoveOptionRecord(&records, i);
    }
  }

  EFI_STATUS status = WriteOrderVariable(u"BootOrder", order.get(), count);
  order.reset();

  EFI_STATUS legacyStatus = RebuildLegacyGroups();
  if (!EFI_ERROR(status)) status = legacyStatus;
  RefreshOrderCacheCopy(kBootOrderVariable);
  RefreshOrderCacheCopy(kLegacyDevOrderVariable);
  WriteCounter(u"BootManager", &kBootManagerCountGuid, UINT16(records.Count));
  WriteCounter(u"BootNowCount", &kBootNowCountGuid, BootNowCount());
  return status;
}

[[nodiscard]] EFI_STATUS RebuildDriverOrder() {
  OptionList& records = BootOpts.DriverOptions;
  UINTN storedCount = 0;
  PoolPtr<UINT16> stored(ReadOrderVariable(u"DriverOrder", &storedCount));
  auto order = PoolPtr<UINT16>::Zeroed(records.Count + 1);
  if (!order) return EFI_OUT_OF_RESOURCES;

  UINTN count = 0;
  for (UINTN i = 0; i < storedCount; ++i) {
    const BootOptionRecord* record = FindDriverOption(stored[i]);
    if (record != nullptr && IsActive(*record) && !OrderContains(order.get(), count, stored[i]))
      order[count++] = stored[i];
  }
  stored.reset();
  // Active options first, then every inactive one: each driver option stays
  // in the order so that setup can enable it again.
  for (int pass = 0; pass < 2; ++pass)
    for (UINTN i = 0; i < records.Count; ++i) {
      const BootOptionRecord& record = records.Records[i];
      if (IsActive(record) == (pass == 0) && !OrderContains(order.get(), count, record.Number))
        order[count++] = record.Number;
    }
  SinkHidden(order.get(), count, records);

  EFI_STATUS status = WriteOrderVariable(u"DriverOrder", order.get(), count);
  order.reset();
  WriteCounter(u"DriverManager", &kDriverManagerCountGuid, UINT16(records.Count));
  RefreshOrderCacheCopy(kDriverOrderVariable);
  return status;
}
