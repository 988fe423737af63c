// User defaults: the current values kept in a variable of their own and
// put back on request. The stored records are outside data (the variable
// may come from an older firmware or another form set layout), so every
// length is checked before use and a record only goes to a variable of the
// same name, GUID and size.
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormTables.h"
#include "dxe/setup/SetupRun.h"
#include "dxe/setup/UserDefaults.h"
#include "support/ByteReader.h"

namespace {

// Each stored record's fixed header is a 4-byte variable index, a 2-byte value size and a 16-byte
// GUID, followed by the name field; with the 80-byte name that is 4 + 2 + 16 + 80 = 102 bytes
// before the value bytes.
constexpr UINTN kRecordHeaderSize = 4 + 2 + 16 + kUserDefaultsNameBytes;

// Variables whose values are this boot's and not a setting to keep.
bool NotKept(UINTN Index) {
  // The user defaults variable is excluded, so a save never stores the previous save inside itself
  // and a restore never overwrites it.
  return Index == kUserDefaultsVariable || Index == kDeviceSecurityTableVariable || Index == kBootOrderVariable ||
         Index == kLegacyDevOrderVariable || Index == 11 || Index == 12;
}

// Lowest byte first, the same order NamesEqual uses to read the stored name back.
void PutU16(UINT8* p, UINT16 v) {
  p[0] = UINT8(v);
  p[1] = UINT8(v >> 8);
}
void PutU32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = UINT8(v >> (8 * i));
}

// Compares stored UTF-16 characters, low byte first, until both sides reach the same terminator;
// any differing character fails.
bool NamesEqual(const UINT8* Stored, const CHAR16* Name) {
  for (UINTN i = 0; i < kUserDefaultsNameBytes / 2; ++i) {
    CHAR16 ch = CHAR16(Stored[2 * i] | Stored[2 * i + 1] << 8);
    if (ch != Name[i]) return false;
    if (ch == 0) return true;
  }
  return false;  // the stored name has no terminator
}

// A record may go only to an index that exists, is kept, has the same GUID and name, and whose
// current cached value has exactly the record's size.
bool Matches(UINTN Index, const UserDefaultsRecord& Record) {
  const VariableRecord* variable = SetupVariable(Index);
  if (variable == nullptr || NotKept(Index)) return false;
  if (__builtin_memcmp(&variable->Guid, &Record.Guid, sizeof Record.Guid) != 0) return false;
  if (!NamesEqual(Record.Name, variable->Name)) return false;
  return CachedValue(Index).size() == Record.Value.size();
}

}  // namespace

// The record is reset first so that a false return leaves no pointers from an earlier record; Take
// fails through Ok when the declared size runs past the end of the data.
bool NextUserDefaultsRecord(ByteReader* Reader, UserDefaultsRecord* Record) {
  *Record = UserDefaultsRecord{};
  if (Reader->Remaining() < kRecordHeaderSize) return false;
  Record->Index = Reader->U32();
  UINT16 size = Reader->U16();
  Record->Guid = Reader->Guid();
  Span<const UINT8> name = Reader->Take(kUserDefaultsNameBytes);
  Record->Value = Reader->Take(size);
  if (!Reader->Ok()) return false;
  // Name points into the reader's bytes and is valid only while those bytes live.
  Record->Name = name.data();
  return true;
}

// Both passes must skip exactly the same indexes, or the bytes written would not match total; for
// example, two kept values of 4 and 2 bytes give 4 + 102 + 4 + 102 + 2 = 214.
EFI_STATUS SaveUserDefaults() {
  UINTN count = ValueCacheCount();
  if (count <= kUserDefaultsVariable) return EFI_NOT_FOUND;
  UINTN total = 4;
  UINT32 records = 0;
  for (UINTN i = 0; i < count; ++i) {
    Span<const UINT8> value = CachedValue(i);
    // Values longer than 0xFFFF cannot be described by the 16-bit size field and are left out.
    if (NotKept(i) || value.empty() || value.size() > 0xFFFF || SetupVariable(i) == nullptr) continue;
    total += kRecordHeaderSize + value.size();
    ++records;
  }
  // Zeroed, so any bytes of the name field not written below stay 0.
  auto store = PoolPtr<UINT8>::Zeroed(total);
  if (!store) return EFI_OUT_OF_RESOURCES;
  UINT8* p = store.get();
  PutU32(p, records);
  p += 4;
  for (UINTN i = 0; i < count; ++i) {
    Span<const UINT8> value = CachedValue(i);
    const VariableRecord* variable = SetupVariable(i);
    if (NotKept(i) || value.empty() || value.size() > 0xFFFF || variable == nullptr) continue;
    PutU32(p, UINT32(i));
    PutU16(p + 4, UINT16(value.size()));
    __builtin_memcpy(p + 6, &variable->Guid, sizeof variable->Guid);
    __builtin_memcpy(p + 22, variable->Name, sizeof variable->Name);
    __builtin_memcpy(p + kRecordHeaderSize, value.data(), value.size());
    p += kRecordHeaderSize + value.size();
  }
  return WriteStore(kUserDefaultsVariable, store.get(), total);
}

EFI_STATUS RestoreUserDefaults() {
  if (ValueCacheCount() <= kUserDefaultsVariable) return EFI_NOT_FOUND;
  UINT8* raw = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadStore(kUserDefaultsVariable, &raw, &size);
  if (EFI_ERROR(status)) return status;
  PoolPtr<UINT8> stored(raw);
  // An empty store, or one too short for the count, means nothing was saved.
  if (!stored || size < 4) return EFI_NOT_FOUND;
  ByteReader reader(stored.get(), size);
  // The stored count is only an upper bound: the loop ends at the first incomplete record.
  UINT32 records = reader.U32();
  UserDefaultsRecord record{};
  for (UINT32 r = 0; r < records && NextUserDefaultsRecord(&reader, &record); ++r) {
    // The saved index is tried first; if the variable layout moved, the first index that matches
    // by name, GUID and size is used, and a record with no match is skipped.
    UINTN target = record.Index;
    if (!Matches(target, record)) {
      target = ValueCacheCount();
      for (UINTN i = 0; i < ValueCacheCount(); ++i) {
        if (Matches(i, record)) {
          target = i;
          break;
        }
      }
      if (target == ValueCacheCount()) continue;
    }
    // The value is copied because record.Value points into stored, which is freed on return.
    auto* copy = static_cast<UINT8*>(AllocPool(record.Value.size()));
    if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
    __builtin_memcpy(copy, record.Value.data(), record.Value.size());
    status = ReplaceCachedValue(target, copy, record.Value.size());
    // On failure, records restored before this one keep their new values.
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}
