// The setup value cache: one byte buffer per variable of the variable list,
// holding the whole store. Controls read and write the cache by (variable
// index, byte offset, width); only an explicit save writes it back to
// storage. Four arrays are kept, all indexed by variable index:
//   current    what the pages show and edit,
//   fail-safe  and optimized defaults (filled by the defaults handling),
//   snapshot   the values read from storage when setup was entered.
// Nothing outside this module touches the arrays: it reads and writes them
// through the functions below.
//
// Variables 1-15 and 22-25, and every variable flagged as an EFI variable
// store, live in EFI variables; all others are HII stores reached through
// configuration strings.
#pragma once

#include "support/Span.h"
#include "uefi/Base.h"

// A store's bytes: owned pool memory when it belongs to a cache array or is
// handed to a caller.
struct CacheEntry {
  UINT8* Buffer;
  UINT64 Size;
};

enum class CacheArray : UINT8 { Current, FailSafe, Optimized, Snapshot };

// Forgets the cache without freeing (a host test's fresh driver).
void ResetValueCache();

// Builds the cache for the variable list: every store is read once into the
// snapshot and copied into the current array and both default arrays; the
// order variables are shown with disabled options as their markers. A
// missing store gives an empty entry; an allocation or variable-store
// failure ends the load with its status and the cache released.
[[nodiscard]] EFI_STATUS LoadValueCache();

// Grows a loaded cache to Count entries (the variable list grew): every
// array keeps its entries, each new entry is read from storage at once and
// copied into all arrays. Nothing when no cache is loaded or it is already
// that big. A failure releases the cache.
[[nodiscard]] EFI_STATUS ResizeValueCache(UINTN Count);

// Frees every buffer of every array, then the arrays.
void ReleaseValueCache();

// Entries per array (0 when no cache exists).
UINTN ValueCacheCount();
bool ValueCacheLoaded();

// A new copy of the store of variable Index read from storage (EFI variable,
// or ExtractConfig of the whole store); null with *Size 0 when the index is
// out of range or the store is missing, or an HII store's owner cannot
// answer. Fails on an allocation error and on a failing variable store, with
// that status.
[[nodiscard]] EFI_STATUS ReadStore(UINTN Index, UINT8** Data, UINTN* Size);

// Writes Size bytes of Data to the storage of variable Index (SetVariable
// with the record's attributes, or RouteConfig), then re-reads the current
// entry from storage. EFI_INVALID_PARAMETER for a null buffer or bad index;
// a variable flagged never-written is left alone (EFI_SUCCESS). A failed
// write leaves the cache untouched and returns the status.
[[nodiscard]] EFI_STATUS WriteStore(UINTN Index, const UINT8* Data, UINTN Size);

// Copies Width bytes at Offset of the current entry (of the optimized
// defaults with UseDefaults, or when no current array exists) into Out,
// which is zeroed first: bytes past the end of the store read as 0. The
// language variable reads as the position of its code in the language list.
[[nodiscard]] EFI_STATUS GetValue(UINTN Index, UINTN Offset, UINTN Width, VOID* Out, bool UseDefaults);

// Writes Width bytes at Offset into the current entry, growing it when
// needed. The language variable takes a position in the language list and is
// written to storage at once; BootOrder and DriverOrder take the list in
// display order (only as many entries as there are options); LegacyDevOrder
// takes the groups as shown. Then VariableUpdatedHook runs and the
// values-changed flag is set, except for the variables that do not count as
// an edit (4, 9-15, 17-20, 22, 24-30).
[[nodiscard]] EFI_STATUS SetValue(UINTN Index, UINTN Offset, UINTN Width, const VOID* Value);

// Re-reads the store of variable Index into the current array.
[[nodiscard]] EFI_STATUS RefreshEntry(UINTN Index);

// A new copy of the current entry, at most *Size bytes (0 = all); *Size
// receives the bytes copied. Null with *Size 0 for an empty entry.
[[nodiscard]] EFI_STATUS CopyCurrent(UINTN Index, UINTN* Size, UINT8** Copy);

// Read-only view of an entry (empty when there is none). Valid until the
// entry is next changed.
Span<const UINT8> CachedValue(UINTN Index, CacheArray Array = CacheArray::Current);

// Replaces an entry with Buffer (pool memory, taken over; null empties it).
// EFI_INVALID_PARAMETER (Buffer freed) when no such entry exists.
[[nodiscard]] EFI_STATUS ReplaceCachedValue(UINTN Index, UINT8* Buffer, UINTN Size,
                                            CacheArray Array = CacheArray::Current);

// Rebuilds the current array from the snapshot ("Load Previous Values").
[[nodiscard]] EFI_STATUS RestoreSnapshot();

// True once after the language was changed through SetValue: the page is
// then redrawn with every string in the new language.
bool TakeLanguageChange();

// Set by every counted SetValue; cleared by whoever consumes it (the save
// and exit handling).
bool ValuesChanged();
void ClearValuesChanged();

// Element Name of the name/value store of variable Index: Width bytes read
// through the store owner's config access (Out zero-filled first), or
// written through configuration routing.
[[nodiscard]] EFI_STATUS ReadNameValue(UINTN Index, const CHAR16* Name, UINTN Width, UINT8* Out);
[[nodiscard]] EFI_STATUS WriteNameValue(UINTN Index, const CHAR16* Name, const UINT8* Data, UINTN Width);

// Raw buffer of a buffer store turned into a <ConfigResp>: Request +
// "&OFFSET=0&WIDTH=%x" through BlockToConfig. EFI_UNSUPPORTED for a
// name/value store. *Config is pool memory for the caller.
[[nodiscard]] EFI_STATUS BlockToConfigForStore(UINTN Index, const CHAR16* Request, const UINT8* Block, UINTN BlockSize,
                                               CHAR16** Config);

// The <ConfigHdr> of the store of variable Index (its GUID, name and the
// device path of its form set's driver handle), appended to Out.
[[nodiscard]] EFI_STATUS AppendStoreConfigHeader(UINTN Index, class ConfigText* Out);

// The store being read or written through another driver while its
// ExtractConfig or RouteConfig runs (for the browser callback, and to refuse
// a nested SendForm): Inside is false outside such a call.
struct CurrentStore {
  bool Inside;
  UINT64 HiiHandle;
  UINTN VariableIndex;
};
CurrentStore CurrentDriverStore();
