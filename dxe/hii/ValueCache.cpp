#include "dxe/hii/ValueCache.h"

#include "dxe/bootopts/BootOptions.h"
#include "dxe/core/DevicePathWalk.h"
#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/ConfigStrings.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/LanguageList.h"
#include "dxe/hii/SetupDataImage.h"
#include "support/String16.h"
#include "uefi/DevicePath.h"
#include "uefi/protocol/HiiConfigAccess.h"

namespace {

constexpr UINTN kArrayCount = 4;
// Bound on a store grown by SetValue: far above any real store, it keeps a
// bad offset from a control from asking for an absurd allocation.
constexpr UINTN kMaxStoreSize = 0x100000;

struct ValueCacheState {
  CacheEntry* Arrays[kArrayCount];
  UINTN Count;
  bool Changed;
  bool LanguageChanged;
  CurrentStore Store;
};

ValueCacheState Cache;

CacheEntry* ArrayOf(CacheArray Array) {
  return Cache.Arrays[static_cast<UINTN>(Array)];
}

CacheEntry* EntryOf(UINTN Index, CacheArray Array) {
  CacheEntry* array = ArrayOf(Array);
  return array != nullptr && Index < Cache.Count ? &array[Index] : nullptr;
}

void FreeEntry(CacheEntry* Entry) {
  FreeAndClear(&Entry->Buffer);
  Entry->Size = 0;
}

// A pool copy of Size bytes (null for 0 bytes); false on allocation failure.
bool Duplicate(const UINT8* Data, UINTN Size, UINT8** Copy) {
  *Copy = nullptr;
  if (Data == nullptr || Size == 0) return true;
  *Copy = static_cast<UINT8*>(AllocPool(Size));
  if (*Copy == nullptr) return false;
  __builtin_memcpy(*Copy, Data, Size);
  return true;
}

VariableRecord* RecordOf(UINTN Index) {
  return SetupVariable(Index);
}

// Indices that are always EFI variables, whatever their flags.
bool IsEfiVariable(UINTN Index, const VariableRecord& Record) {
  if ((Index >= 1 && Index <= 15) || (Index >= 22 && Index <= 25)) return true;
  return (Record.Flags & kVariableEfiStore) != 0;
}

bool IsNameValueStore(UINTN Index, const VariableRecord& Record) {
  return !IsEfiVariable(Index, Record) && (Record.Flags & kVariableNameValueStore) != 0;
}

// Edits of these variables are not the user's changes to setup values: they
// are bookkeeping stores the browser itself keeps in step.
bool CountsAsEdit(UINTN Index) {
  if (Index == 4 || Index == 22) return false;
  if (Index >= 9 && Index <= 15) return false;
  if (Index >= 17 && Index <= 20) return false;
  if (Index >= 24 && Index <= 30) return false;
  return true;
}

UINT32 AttributesOf(VariableRecord& Record) {
  if (Record.Attributes == 0) Record.Attributes = kVariableDefaultAttributes;
  return Record.Attributes;
}

EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing() {
  if (Driver.HiiConfigRouting == nullptr) (void)LocateProtocol(&Driver.HiiConfigRouting);  // null stays null
  return Driver.HiiConfigRouting;
}

EFI_HII_DATABASE_PROTOCOL* Database() {
  if (Driver.HiiDatabase == nullptr) (void)LocateProtocol(&Driver.HiiDatabase);  // null stays null
  return Driver.HiiDatabase;
}

// The driver handle that published the store's form set.
EFI_HANDLE DriverHandleOf(const VariableRecord& Record) {
  EFI_HII_DATABASE_PROTOCOL* database = Database();
  EFI_HANDLE driver = nullptr;
  if (database == nullptr || Record.HiiHandle == 0 ||
      EFI_ERROR(database->GetPackageListHandle(database, reinterpret_cast<EFI_HII_HANDLE>(Record.HiiHandle), &driver)))
    return nullptr;
  return driver;
}

// <ConfigHdr> of the store: its GUID, its name and the device path of the
// driver handle of its form set.
EFI_STATUS AppendHeaderOf(ConfigText* Text, const VariableRecord& Record, EFI_HANDLE DriverHandle) {
  ScopedProtocol<EFI_DEVICE_PATH_PROTOCOL> path(DriverHandle);
  if (!path) return EFI_NOT_FOUND;
  UINTN pathSize = DevicePathSize(path.get(), kMaxDevicePathSize);
  if (pathSize == 0) return EFI_NOT_FOUND;
  CHAR16 name[kVariableNameChars + 1] = {};
  for (UINTN i = 0; i < kVariableNameChars && Record.Name[i] != 0; ++i) name[i] = Record.Name[i];
  AppendConfigHeader(Text, Record.Guid, name, reinterpret_cast<const UINT8*>(path.get()), pathSize);
  return Text->Failed() ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Marks the browser as inside another driver's configuration call for the
// duration of the scope. A driver may read another store from inside its
// own call; the outer store is current again when that inner call returns.
class StoreCallGuard {
 public:
  StoreCallGuard(UINTN Index, const VariableRecord& Record) : outer_(Cache.Store) {
    Cache.Store = CurrentStore{.Inside = true, .HiiHandle = Record.HiiHandle, .VariableIndex = Index};
  }
  ~StoreCallGuard() { Cache.Store = outer_; }
  StoreCallGuard(const StoreCallGuard&) = delete;
  StoreCallGuard& operator=(const StoreCallGuard&) = delete;

 private:
  CurrentStore outer_;
};

// Some owners keep their store under a name other than the one their
// forms declare, and refuse a request naming the declared one. Asked for
// everything (a null request), such an owner answers with its own
// <ConfigHdr>. When that answer is one store with the same GUID and device
// path, *Answer holds it and *HeaderChars is the length of its <ConfigHdr>;
// otherwise *Answer stays null.
CHAR16 Lower(CHAR16 c) {
  return c >= u'A' && c <= u'Z' ? CHAR16(c - u'A' + u'a') : c;
}

// Position of What in the Length characters of Text, or Length.
UINTN FindIn(const CHAR16* text, UINTN length, const CHAR16* what) {
  for (UINTN at = 0; at < length; ++at) {
    UINTN i = 0;
    while (what[i] != 0 && at + i < length && text[at + i] == what[i]) ++i;
    if (what[i] == 0) return at;
  }
  return length;
}

EFI_STATUS AskOwnerForItsHeader(UINTN Index, const VariableRecord& Record, EFI_HANDLE Owner, PoolPtr<CHAR16>* Answer,
                                UINTN* HeaderChars) {
  ConfigText ours;
  EFI_STATUS status = AppendHeaderOf(&ours, Record, Owner);
  if (EFI_ERROR(status)) return status;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* access = nullptr;
  if (EFI_ERROR(Driver.BootServices->HandleProtocol(Owner, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                    reinterpret_cast<VOID**>(&access))) ||
      access == nullptr || access->ExtractConfig == nullptr)
    return EFI_SUCCESS;
  EFI_STRING progress = nullptr;
  PoolPtr<CHAR16> answer;
  {
    StoreCallGuard guard(Index, Record);
    if (EFI_ERROR(access->ExtractConfig(access, nullptr, &progress, answer.out())) || !answer) return EFI_SUCCESS;
  }
  const CHAR16* text = answer.get();
  UINTN length = StrLen16(text, kMaxConfigChars);
  const CHAR16* mine = ours.Text();
  UINTN mineLength = ours.Length();
  // "GUID=" and 32 digits, then the device path from "&PATH=" on.
  constexpr UINTN kGuidChars = 5 + 32;
  UINTN minePath = FindIn(mine, mineLength, u"&PATH=");
  UINTN path = FindIn(text, length, u"&PATH=");
  if (length == kMaxConfigChars || length < kGuidChars || minePath == mineLength || path == length) return EFI_SUCCESS;
  for (UINTN i = 0; i < kGuidChars; ++i)
    if (Lower(text[i]) != Lower(mine[i])) return EFI_SUCCESS;
  UINTN pathChars = mineLength - minePath;
  if (path + pathChars > length || (path + pathChars < length && text[path + pathChars] != u'&')) return EFI_SUCCESS;
  for (UINTN i = 0; i < pathChars; ++i)
    if (Lower(text[path + i]) != Lower(mine[minePath + i])) return EFI_SUCCESS;
  // One store only: a second header would make the answer ambiguous.
  if (FindIn(text + kGuidChars, length - kGuidChars, u"GUID=") != length - kGuidChars) return EFI_SUCCESS;
  *HeaderChars = path + pathChars;
  *Answer = static_cast<PoolPtr<CHAR16>&&>(answer);
  return EFI_SUCCESS;
}

EFI_STATUS ReadEfiStore(VariableRecord& Record, UINT8** Data, UINTN* Size) {
  UINT32 attributes = AttributesOf(Record);
  UINTN size = 0;
  EFI_STATUS status = Driver.RuntimeServices->GetVariable(Record.Name, &Record.Guid, &attributes, &size, nullptr);
  // Missing or empty: an empty entry. A failing variable store is reported:
  // setup must not start over values it could not read.
  if (status == EFI_NOT_FOUND || status == EFI_SUCCESS) return EFI_SUCCESS;
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  PoolPtr<UINT8> buffer = PoolPtr<UINT8>::Zeroed(size);
  if (!buffer) return EFI_OUT_OF_RESOURCES;
  status = Driver.RuntimeServices->GetVariable(Record.Name, &Record.Guid, &attributes, &size, buffer.get());
  if (EFI_ERROR(status)) return status;
  *Data = buffer.release();
  *Size = size;
  return EFI_SUCCESS;
}

EFI_STATUS ReadBufferStore(UINTN Index, VariableRecord& Record, UINT8** Data, UINTN* Size) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = Routing();
  EFI_HANDLE driver = DriverHandleOf(Record);
  if (routing == nullptr || driver == nullptr || Record.Size == 0) return EFI_SUCCESS;
  ConfigText request;
  EFI_STATUS status = AppendHeaderOf(&request, Record, driver);
  if (status == EFI_OUT_OF_RESOURCES) return status;
  if (EFI_ERROR(status)) return EFI_SUCCESS;
  request.AppendAscii("&OFFSET=0&WIDTH=");
  request.AppendNumber(Record.Size);
  if (request.Failed()) return EFI_OUT_OF_RESOURCES;

  EFI_STRING progress = nullptr;
  PoolPtr<CHAR16> results;
  {
    StoreCallGuard guard(Index, Record);
    status = routing->ExtractConfig(routing, request.Text(), &progress, results.out());
  }
  if (status == EFI_NOT_FOUND) {
    UINTN headerChars = 0;
    status = AskOwnerForItsHeader(Index, Record, driver, &results, &headerChars);
    if (status == EFI_OUT_OF_RESOURCES) return status;
  }
  if (EFI_ERROR(status) || !results) return EFI_SUCCESS;
  PoolPtr<UINT8> buffer = PoolPtr<UINT8>::Zeroed(Record.Size);
  if (!buffer) return EFI_OUT_OF_RESOURCES;
  UINTN size = 0;
  if (EFI_ERROR(ParseBufferResponse(results.get(), kMaxConfigChars, Record.Size, buffer.get(), &size)) || size == 0)
    return EFI_SUCCESS;
  *Data = buffer.release();
  *Size = size;
  return EFI_SUCCESS;
}

EFI_STATUS RouteThroughRouting(UINTN Index, const VariableRecord& Record, const CHAR16* Config) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = Routing();
  if (routing == nullptr) return EFI_NOT_FOUND;
  EFI_STRING progress = nullptr;
  StoreCallGuard guard(Index, Record);
  return routing->RouteConfig(routing, Config, &progress);
}

EFI_STATUS WriteBufferStore(UINTN Index, const VariableRecord& Record, const UINT8* Data, UINTN Size) {
  EFI_HANDLE driver = DriverHandleOf(Record);
  if (driver == nullptr) return EFI_NOT_FOUND;
  ConfigText config;
  EFI_STATUS status = AppendHeaderOf(&config, Record, driver);
  if (EFI_ERROR(status)) return status;
  AppendBufferConfig(&config, 0, Data, Size);
  if (config.Failed()) return EFI_OUT_OF_RESOURCES;
  status = RouteThroughRouting(Index, Record, config.Text());
  if (status != EFI_NOT_FOUND) return status;
  // An owner that keeps the store under its own name takes it under that.
  PoolPtr<CHAR16> answer;
  UINTN headerChars = 0;
  EFI_STATUS asked = AskOwnerForItsHeader(Index, Record, driver, &answer, &headerChars);
  if (EFI_ERROR(asked)) return asked;
  if (!answer) return status;
  answer.get()[headerChars] = 0;
  ConfigText own;
  own.Append(answer.get());
  AppendBufferConfig(&own, 0, Data, Size);
  if (own.Failed()) return EFI_OUT_OF_RESOURCES;
  return RouteThroughRouting(Index, Record, own.Text());
}

// The order variables are kept in the cache as setup shows them.
void ApplyOrderView(UINTN Index, UINT8* Buffer, UINTN Size) {
  ApplyOrderCacheView(Index, Buffer, Size);
}

EFI_STATUS ReadInto(UINTN Index, CacheEntry* Entry) {
  UINT8* data = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadStore(Index, &data, &size);
  if (EFI_ERROR(status)) return status;
  FreeEntry(Entry);
  Entry->Buffer = data;
  Entry->Size = size;
  return EFI_SUCCESS;
}

// Fills entries From..Count-1 of every array: read into the snapshot, copied
// into the others.
EFI_STATUS FillEntries(UINTN From) {
  for (UINTN i = From; i < Cache.Count; ++i) {
    CacheEntry* snapshot = EntryOf(i, CacheArray::Snapshot);
    EFI_STATUS status = ReadInto(i, snapshot);
    if (EFI_ERROR(status)) return status;
    constexpr CacheArray kCopies[] = {CacheArray::Current, CacheArray::FailSafe, CacheArray::Optimized};
    for (CacheArray array : kCopies) {
      CacheEntry* entry = EntryOf(i, array);
      FreeEntry(entry);
      if (!Duplicate(snapshot->Buffer, UINTN(snapshot->Size), &entry->Buffer)) return EFI_OUT_OF_RESOURCES;
      entry->Size = entry->Buffer != nullptr ? snapshot->Size : 0;
    }
  }
  return EFI_SUCCESS;
}

// Makes Entry at least Size bytes long, keeping its bytes.
bool GrowEntry(CacheEntry* Entry, UINTN Size) {
  if (Entry->Size >= Size) return true;
  auto* grown = static_cast<UINT8*>(ReallocPool(Entry->Buffer, UINTN(Entry->Size), Size));
  if (grown == nullptr) return false;
  Entry->Buffer = grown;
  Entry->Size = Size;
  return true;
}

UINT64 LittleEndian(const UINT8* Bytes, UINTN Width) {
  UINT64 value = 0;
  for (UINTN i = Width < 8 ? Width : 8; i > 0; --i) value = value << 8 | Bytes[i - 1];
  return value;
}

// The language variable holds the code of the chosen entry of the language
// list, with its NUL; pages see the entry's position.
EFI_STATUS SetLanguage(UINTN Width, const UINT8* Value) {
  char code[kLanguageCodeChars];
  if (!LanguageCodeAt(UINTN(LittleEndian(Value, Width)), code, sizeof code)) return EFI_INVALID_PARAMETER;
  UINTN length = 0;
  while (code[length] != 0) ++length;
  PoolPtr<UINT8> stored = PoolPtr<UINT8>::Zeroed(length + 1);
  if (!stored) return EFI_OUT_OF_RESOURCES;
  __builtin_memcpy(stored.get(), code, length + 1);
  // Chosen languages take effect at once, not at save: the strings of the
  // whole browser are reloaded in the new language.
  EFI_STATUS status = WriteStore(kLanguageVariable, stored.get(), length + 1);
  if (EFI_ERROR(status)) return status;
  // Strings are fetched in the new language from now on; the page redraws.
  Driver.CurrentLanguageCached = FALSE;
  Cache.LanguageChanged = true;
  CacheEntry* entry = EntryOf(kLanguageVariable, CacheArray::Current);
  if (entry != nullptr && entry->Buffer == nullptr) {
    entry->Buffer = stored.release();
    entry->Size = length + 1;
  }
  return EFI_SUCCESS;
}

// BootOrder and DriverOrder are edited as the list shown: one u16 option
// number (or the disabled marker) per option, whatever width the list's
// question declares; the save turns markers back into disabled options.
UINTN OrderWidth(UINTN Index, UINTN Width) {
  const OptionList& options = Index == kBootOrderVariable ? BootOpts.BootOptions : BootOpts.DriverOptions;
  UINTN full = options.Count * sizeof(UINT16);
  return Width < full ? Width & ~UINTN(1) : full;
}

}  // namespace

void ResetValueCache() {
  Cache = ValueCacheState{};
  ResetFormTablesState();
}

UINTN ValueCacheCount() {
  return Cache.Count;
}

bool ValueCacheLoaded() {
  return ArrayOf(CacheArray::Current) != nullptr;
}

EFI_STATUS ReadStore(UINTN Index, UINT8** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  VariableRecord* record = RecordOf(Index);
  if (record == nullptr) return EFI_SUCCESS;
  EFI_STATUS status = EFI_SUCCESS;
  if ((record->Flags & kVariableCacheOnly) != 0) {
    // Kept by the browser alone: its "stored" value is what the pages hold.
    CacheEntry* current = EntryOf(Index, CacheArray::Current);
    if (current != nullptr && !Duplicate(current->Buffer, UINTN(current->Size), Data)) return EFI_OUT_OF_RESOURCES;
    if (*Data != nullptr) *Size = UINTN(current->Size);
    return EFI_SUCCESS;
  }
  if (IsEfiVariable(Index, *record))
    status = ReadEfiStore(*record, Data, Size);
  else if (!IsNameValueStore(Index, *record))
    status = ReadBufferStore(Index, *record, Data, Size);
  // A name/value store has no whole-store read: its elements are read by
  // name (ReadNameValue).
  if (EFI_ERROR(status)) return status;
  ApplyOrderView(Index, *Data, *Size);
  return EFI_SUCCESS;
}

EFI_STATUS WriteStore(UINTN Index, const UINT8* Data, UINTN Size) {
  VariableRecord* record = RecordOf(Index);
  if (Data == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  if ((record->Flags & kVariableNeverWritten) != 0) return EFI_SUCCESS;
  EFI_STATUS status;
  if (IsEfiVariable(Index, *record))
    status = Driver.RuntimeServices->SetVariable(record->Name, &record->Guid, AttributesOf(*record), Size,
                                                 const_cast<UINT8*>(Data));
  else if (IsNameValueStore(Index, *record))
    status = EFI_UNSUPPORTED;  // written element by element (WriteNameValue)
  else
    status = WriteBufferStore(Index, *record, Data, Size);
  if (EFI_ERROR(status)) return status;
  return RefreshEntry(Index);
}

namespace {

EFI_STATUS GrowArrays(UINTN Count) {
  UINTN old = Cache.Count;
  for (UINTN a = 0; a < kArrayCount; ++a) {
    auto* grown =
        static_cast<CacheEntry*>(ReallocPool(Cache.Arrays[a], old * sizeof(CacheEntry), Count * sizeof(CacheEntry)));
    if (grown == nullptr) {
      ReleaseValueCache();
      return EFI_OUT_OF_RESOURCES;
    }
    Cache.Arrays[a] = grown;
  }
  Cache.Count = Count;
  EFI_STATUS status = FillEntries(old);
  if (EFI_ERROR(status)) ReleaseValueCache();
  return status;
}

}  // namespace

EFI_STATUS LoadValueCache() {
  ReleaseValueCache();
  UINTN count = SetupVariableCount();
  return count != 0 ? GrowArrays(count) : EFI_SUCCESS;
}

EFI_STATUS ResizeValueCache(UINTN Count) {
  if (!ValueCacheLoaded() || Count <= Cache.Count) return EFI_SUCCESS;
  return GrowArrays(Count);
}

void ReleaseValueCache() {
  for (UINTN a = 0; a < kArrayCount; ++a) {
    if (Cache.Arrays[a] != nullptr)
      for (UINTN i = 0; i < Cache.Count; ++i) FreeEntry(&Cache.Arrays[a][i]);
    FreeAndClear(&Cache.Arrays[a]);
  }
  Cache.Count = 0;
}

EFI_STATUS GetValue(UINTN Index, UINTN Offset, UINTN Width, VOID* Out, bool UseDefaults) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  auto* out = static_cast<UINT8*>(Out);
  for (UINTN i = 0; i < Width; ++i) out[i] = 0;
  const CacheEntry* entry =
      EntryOf(Index, UseDefaults || !ValueCacheLoaded() ? CacheArray::Optimized : CacheArray::Current);
  if (entry == nullptr) return EFI_INVALID_PARAMETER;
  if (Index == kLanguageVariable) {
    UINT64 position = LanguagePosition(entry->Buffer, UINTN(entry->Size));
    for (UINTN i = 0; i < Width && i < 8; ++i) out[i] = UINT8(position >> (8 * i));
    return EFI_SUCCESS;
  }
  for (UINTN i = 0; i < Width && Offset < entry->Size && i < entry->Size - Offset; ++i)
    out[i] = entry->Buffer[Offset + i];
  return EFI_SUCCESS;
}

EFI_STATUS SetValue(UINTN Index, UINTN Offset, UINTN Width, const VOID* Value) {
  CacheEntry* entry = EntryOf(Index, CacheArray::Current);
  if (entry == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  const auto* value = static_cast<const UINT8*>(Value);
  if (Index == kLanguageVariable) {
    EFI_STATUS status = SetLanguage(Width, value);
    if (EFI_ERROR(status)) return status;
  } else {
    if (Index == kBootOrderVariable || Index == kDriverOrderVariable) Width = OrderWidth(Index, Width);
    if (Offset > kMaxStoreSize || Width > kMaxStoreSize - Offset) return EFI_INVALID_PARAMETER;
    if (!GrowEntry(entry, Offset + Width)) return EFI_OUT_OF_RESOURCES;
    __builtin_memcpy(entry->Buffer + Offset, value, Width);
    // Devices switched off in a legacy group show as the marker, as when read.
    if (Index == kLegacyDevOrderVariable) ApplyOrderView(Index, entry->Buffer, UINTN(entry->Size));
  }
  if (CountsAsEdit(Index)) {
    RunHook(VariableUpdatedHook);
    Cache.Changed = true;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RefreshEntry(UINTN Index) {
  CacheEntry* entry = EntryOf(Index, CacheArray::Current);
  if (entry == nullptr) return ValueCacheLoaded() ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  return ReadInto(Index, entry);
}

EFI_STATUS CopyCurrent(UINTN Index, UINTN* Size, UINT8** Copy) {
  *Copy = nullptr;
  const CacheEntry* entry = EntryOf(Index, CacheArray::Current);
  if (entry == nullptr) {
    *Size = 0;
    return EFI_INVALID_PARAMETER;
  }
  UINTN size = *Size == 0 || *Size > entry->Size ? UINTN(entry->Size) : *Size;
  if (!Duplicate(entry->Buffer, size, Copy)) {
    *Size = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  *Size = *Copy != nullptr ? size : 0;
  return EFI_SUCCESS;
}

Span<const UINT8> CachedValue(UINTN Index, CacheArray Array) {
  const CacheEntry* entry = EntryOf(Index, Array);
  if (entry == nullptr) return {};
  return Span<const UINT8>(entry->Buffer, UINTN(entry->Size));
}

EFI_STATUS ReplaceCachedValue(UINTN Index, UINT8* Buffer, UINTN Size, CacheArray Array) {
  CacheEntry* entry = EntryOf(Index, Array);
  if (entry == nullptr) {
    FreeAndClear(&Buffer);
    return EFI_INVALID_PARAMETER;
  }
  FreeEntry(entry);
  entry->Buffer = Buffer;
  entry->Size = Buffer != nullptr ? Size : 0;
  return EFI_SUCCESS;
}

EFI_STATUS RestoreSnapshot() {
  for (UINTN i = 0; i < Cache.Count; ++i) {
    const CacheEntry* snapshot = EntryOf(i, CacheArray::Snapshot);
    UINT8* copy = nullptr;
    if (!Duplicate(snapshot->Buffer, UINTN(snapshot->Size), &copy)) return EFI_OUT_OF_RESOURCES;
    EFI_STATUS status = ReplaceCachedValue(i, copy, UINTN(snapshot->Size), CacheArray::Current);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

bool TakeLanguageChange() {
  bool changed = Cache.LanguageChanged;
  Cache.LanguageChanged = false;
  return changed;
}

bool ValuesChanged() {
  return Cache.Changed;
}

void ClearValuesChanged() {
  Cache.Changed = false;
}

EFI_STATUS ReadNameValue(UINTN Index, const CHAR16* Name, UINTN Width, UINT8* Out) {
  VariableRecord* record = RecordOf(Index);
  if (record == nullptr || Name == nullptr || Out == nullptr || !IsNameValueStore(Index, *record))
    return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < Width; ++i) Out[i] = 0;
  EFI_HANDLE driver = DriverHandleOf(*record);
  if (driver == nullptr) return EFI_NOT_FOUND;
  // Name/value stores are asked of their owner directly, not through the
  // routing, which would need a request per element anyway.
  ScopedProtocol<EFI_HII_CONFIG_ACCESS_PROTOCOL> access(driver);
  if (!access) return EFI_NOT_FOUND;
  ConfigText request;
  EFI_STATUS status = AppendHeaderOf(&request, *record, driver);
  if (EFI_ERROR(status)) return status;
  request.AppendChar(u'&');
  request.Append(Name);
  if (request.Failed()) return EFI_OUT_OF_RESOURCES;
  EFI_STRING progress = nullptr;
  PoolPtr<CHAR16> results;
  {
    StoreCallGuard guard(Index, *record);
    status = access->ExtractConfig(access.get(), request.Text(), &progress, results.out());
  }
  if (EFI_ERROR(status)) return status;
  if (!results) return EFI_NOT_FOUND;
  PoolPtr<UINT8> value = PoolPtr<UINT8>::Zeroed(Width == 0 ? 1 : Width);
  if (!value) return EFI_OUT_OF_RESOURCES;
  status = ParseNameValueResponse(results.get(), kMaxConfigChars, Name, Width, value.get());
  if (EFI_ERROR(status)) return status;
  __builtin_memcpy(Out, value.get(), Width);
  return EFI_SUCCESS;
}

EFI_STATUS WriteNameValue(UINTN Index, const CHAR16* Name, const UINT8* Data, UINTN Width) {
  VariableRecord* record = RecordOf(Index);
  if (record == nullptr || Name == nullptr || Data == nullptr || !IsNameValueStore(Index, *record))
    return EFI_INVALID_PARAMETER;
  if ((record->Flags & kVariableNeverWritten) != 0) return EFI_SUCCESS;
  EFI_HANDLE driver = DriverHandleOf(*record);
  if (driver == nullptr) return EFI_NOT_FOUND;
  ConfigText config;
  EFI_STATUS status = AppendHeaderOf(&config, *record, driver);
  if (EFI_ERROR(status)) return status;
  AppendNameValueConfig(&config, Name, Data, Width);
  if (config.Failed()) return EFI_OUT_OF_RESOURCES;
  return RouteThroughRouting(Index, *record, config.Text());
}

EFI_STATUS BlockToConfigForStore(UINTN Index, const CHAR16* Request, const UINT8* Block, UINTN BlockSize,
                                 CHAR16** Config) {
  *Config = nullptr;
  VariableRecord* record = RecordOf(Index);
  if (record == nullptr || Request == nullptr || Block == nullptr) return EFI_INVALID_PARAMETER;
  if (IsNameValueStore(Index, *record)) return EFI_UNSUPPORTED;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = Routing();
  if (routing == nullptr) return EFI_NOT_FOUND;
  ConfigText request;
  request.Append(Request);
  request.AppendAscii("&OFFSET=0&WIDTH=");
  request.AppendNumber(BlockSize);
  if (request.Failed()) return EFI_OUT_OF_RESOURCES;
  EFI_STRING progress = nullptr;
  return routing->BlockToConfig(routing, request.Text(), Block, BlockSize, Config, &progress);
}

EFI_STATUS AppendStoreConfigHeader(UINTN Index, ConfigText* Out) {
  VariableRecord* record = RecordOf(Index);
  if (record == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HANDLE driver = DriverHandleOf(*record);
  if (driver == nullptr) return EFI_NOT_FOUND;
  return AppendHeaderOf(Out, *record, driver);
}

CurrentStore CurrentDriverStore() {
  return Cache.Store;
}
