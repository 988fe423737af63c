// The setup value cache: one byte buffer per variable of the variable list,
// holding the whole store. Controls read and write the cache; only an
// explicit save writes it back to storage.
#pragma once

#include "uefi/Base.h"

struct CacheEntry {
  UINT8* Buffer;
  UINT64 Size;
};

struct SetupValueCache {
  CacheEntry* Current;  // what the pages show and edit
  UINTN Count;          // entries, one per variable
};

extern SetupValueCache ValueCache;

void ResetValueCache();

// A new copy of the store of variable Index read from storage; null with
// *Size 0 when the index is out of range, the store is missing or empty, or
// it is not kept in an EFI variable. Fails (with a null copy) only on a
// storage or allocation error, with that status.
EFI_STATUS ReadStore(UINTN Index, UINT8** Data, UINTN* Size);

// Reads every variable of the list into the current array. A store that
// does not exist gives an empty entry; a storage or allocation error ends
// the load with its status and leaves the cache released.
EFI_STATUS LoadValueCache();

// Grows a loaded cache to Count entries (the variable list grew): existing
// entries are kept, new ones are read from storage. Nothing when no cache
// is loaded or it is already that big.
EFI_STATUS ResizeValueCache(UINTN Count);

// Frees every buffer of the cache, then the cache itself.
void ReleaseValueCache();
