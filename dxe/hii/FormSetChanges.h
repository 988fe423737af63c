// Form sets that arrive, change or leave while the tables exist. The HII
// database tells of every form package that is added to or removed from a
// package list; the notifications are queued (with a copy of each added
// package) and carried out later, outside the database's notification, so
// that the page, control and variable tables and the value cache follow the
// database:
//   NEW_PACK     a new form set: parsed and appended (a root-menu link, its
//                pages after the others),
//   REMOVE_PACK  its pages are marked removed (handle 0xFFFF) and their
//                controls freed (handle 0); a shown page then shows nothing,
//   ADD_PACK     after a removal of the same form set: the new package is
//                parsed and its pages take the removed pages' IDs when the
//                forms are the same, so that the page the user is on stays.
// A removal followed by a NEW_PACK under the same handle cancels out: the
// form set is left as it is.
// "DynamicPageCount" counts the form sets parsed at run time; it never goes
// below 0.
#pragma once

#include "dxe/hii/FormTables.h"

// One queued notification.
struct FormChangeEntry {
  FormChangeEntry* Next;
  FormChangeEntry* Prev;
  EFI_HII_HANDLE Handle;
  EFI_HII_DATABASE_NOTIFY_TYPE Type;
  UINT8* Package;  // NEW_PACK / ADD_PACK: copy of the form package (header included)
  UINTN PackageSize;
};

struct FormChangeQueue {
  FormChangeEntry* Head;
  FormChangeEntry* Tail;
  UINTN Count;
  BOOLEAN FormsChanged;  // set by every notification; cleared by whoever redraws
  BOOLEAN Processing;    // re-entry guard
};
extern FormChangeQueue FormChanges;

// The package-notification handler's work: appends an entry (copying an
// added form package whose first opcode is FORM_SET; others are not queued
// as additions) and sets FormsChanged. Safe at TPL_NOTIFY: it only
// allocates.
void QueueFormPackageChange(const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE Handle,
                            EFI_HII_DATABASE_NOTIFY_TYPE Type);

// Carries out the queue against the active tables (prunes it first, see the
// source). Never called from inside the database's notification (that runs
// at TPL_NOTIFY, where variables cannot be read): a driver callback calls it
// when the owner returns, and the setup session on every pass of its loop. EFI_NOT_FOUND for an empty queue (or no
// tables); pool exhaustion stops with EFI_OUT_OF_RESOURCES and the rest of the queue dropped.
[[nodiscard]] EFI_STATUS ProcessFormChanges();

// Frees every queued entry (SendForm's end, the tables' release).
void DropFormChanges();

// Finishes a removal still waiting for its form set's new package: the
// removed pages nobody took over become absent (handle 0).
void FinishPendingRemoval();

// True once after the queue (or a removal) changed the tables.
bool TakeFormsChanged();

// Forgets the queue without freeing (a host test's fresh driver).
void ResetFormChangesState();

// Takes a freed control slot of exactly Size bytes (aligned) when the tables
// are re-parsing a changed form set; false when there is none.
bool TakeFreedControlSlot(FormTables* Tables, UINTN Size, UINT32* Offset);
