// Finding the form sets of the HII database: the package notifications that
// tell of changes, the handle list, a private copy of the first form package
// of each package list, and its class and subclass.
#pragma once

#include "dxe/core/Pool.h"
#include "dxe/hii/FormTables.h"

// Registers NEW_PACK, REMOVE_PACK and ADD_PACK notifications for form
// packages (queued for FormSetChanges); on failure the ones registered are unregistered again.
[[nodiscard]] EFI_STATUS RegisterFormNotifications(FormTables* Tables);
void UnregisterFormNotifications(FormTables* Tables);

// Fills Tables->Handles (Request's handles, else every package list) and one
// HiiFormSetEntry per handle whose first form package starts with FORM_SET
// and passes validation; malformed ones are recorded as refused. Room for
// one more entry (the root menu) is left at the end.
[[nodiscard]] EFI_STATUS CollectFormSets(FormTables* Tables);

// The form set GUID (FORM_SET +2), title (+18) and help (+20) of a package
// whose first opcode is FORM_SET.
EFI_GUID FormSetGuidOf(Span<const UINT8> Package);
UINT16 FormSetTitleOf(Span<const UINT8> Package);
UINT16 FormSetHelpOf(Span<const UINT8> Package);

// Frees Entry's package (the buffer it was allocated in) unless it is
// Keep (the root menu's package, which the tables own elsewhere).
inline void FreeFormSetPackage(HiiFormSetEntry* Entry, const UINT8* Keep) {
  if (Entry->Package != nullptr && Entry->Package != Keep) {
    UINT8* buffer = Entry->Package - Entry->PackageOffset;
    FreeAndClear(&buffer);
  }
  Entry->Package = nullptr;
  Entry->PackageOffset = 0;
}

inline Span<const UINT8> PackageOf(const HiiFormSetEntry& Entry) {
  if (Entry.Package == nullptr) return {};
  UINT32 length = UINT32(Entry.Package[0]) | UINT32(Entry.Package[1]) << 8 | UINT32(Entry.Package[2]) << 16;
  return Span<const UINT8>(Entry.Package, length);
}
