// The page, control and variable tables of a setup run, built from the setup
// data image and from the IFR of every form set in the HII database. One
// FormTables object owns everything a build allocates (areas, lists, the
// copies of the form packages, the root menu form set); releasing it frees
// all of it, and the variable list falls back to the image's own.
#pragma once

#include "dxe/hii/FormRecords.h"
#include "dxe/hii/GrowBuffer.h"
#include "uefi/protocol/HiiDatabase.h"

// How setup was entered: it decides which parsed pages are offered as
// top-level tabs and which among the device configuration entries.
enum class FormEntryMode : UINT8 {
  Setup,             // the setup utility entered from POST
  SendFormWithGuid,  // SendForm naming a form set
  SendFormAll,       // SendForm without a form set GUID
  // Not a setup entry: the setup data image's records being made at build
  // time from the same IFR. Pages keep their forms' titles, only pages
  // reached through a REF are marked as not being top-level tabs, and
  // CHECKBOX controls keep their checkbox kind.
  SetupDataImage,
};

struct FormScanRequest {
  FormEntryMode Mode;
  const EFI_HII_HANDLE* Handles;  // SendForm's handle list; null = every package list
  UINTN HandleCount;
  const EFI_GUID* FormSetGuid;  // SendForm's form set (SendFormWithGuid)
  // Of Handles (and of the tables' copy), the first GivenCount are
  // SendForm's own; the ones after them are form sets those lead into, never
  // offered as top-level pages.
  UINTN GivenCount;
};

// A form set refused during the scan, and why.
struct RefusedFormSet {
  EFI_HII_HANDLE Handle;
  EFI_STATUS Status;
};

struct FormTables {
  FormScanRequest Request;

  // Offset lists (u32 count + u32 offsets relative to their area).
  GrowBuffer PageList;
  GrowBuffer PageArea;
  GrowBuffer ControlArea;  // offset 0 holds the image's first control record
  GrowBuffer VariableList;
  GrowBuffer VariableArea;
  GrowBuffer IdentityList;
  GrowBuffer IdentityArea;
  GrowBuffer RootControls;  // u32 control offsets of the root page while it grows
  UINT32 RootOwnControls;   // of those, the image's own (they come first)

  EFI_HII_HANDLE* Handles;
  UINTN HandleCount;
  HiiFormSetEntry* FormSets;  // one per usable handle, the root menu last
  GrowBuffer* FormIds;        // per entry: u16 IDs of its forms, in order
  UINTN FormSetCount;
  RefusedFormSet* Refused;
  UINTN RefusedCount;

  UINT8* RootMenu;  // the root menu form set (package header + FORM_SET + REFs)
  UINTN RootMenuSize;
  UINT8* AnchorRefs;  // REF opcodes synthesized for the anchor links
  UINTN AnchorRefCount;
  UINT32 RootLinkCount;  // links appended to the root page so far

  EFI_HANDLE Notifications[3];
  UINT32 ParsedFormSets;  // form sets parsed at run time ("DynamicPageCount")
  BOOLEAN VariableLimitShown;

  // Form sets changing while the tables exist (FormSetChanges): control
  // slots freed by a removal ({u32 offset, u32 size} pairs), the pages of a
  // removal still waiting for the form set's new package (u16 page IDs) and
  // its form-set entry, and whether a changed form set is being re-parsed
  // (freed slots are then reused before the control area grows).
  GrowBuffer FreedControls;
  GrowBuffer RemovedPages;
  UINT64 PendingRemoval;
  UINTN PendingEntry;
  BOOLEAN Reparse;
};

// The tables of the running setup (null outside setup).
extern FormTables* ActiveFormTables;

// Frees the active tables (if any), then scans the HII database (or the
// handles of Request) and builds new ones, which become active. Fails with
// the status of the first step that fails (package notifications, the
// handle list, pool exhaustion); form sets with malformed IFR are left out
// and listed in Refused. On failure nothing stays allocated.
[[nodiscard]] EFI_STATUS BuildFormTables(const FormScanRequest* Request);

// Unregisters the package notifications and frees everything the active
// tables own; the variable list falls back to the image's.
void ReleaseFormTables();

// Frees tables that never became active (their notifications, lists and
// package copies, and the object itself).
void DestroyFormTables(FormTables* Tables);

// Forgets the active tables without freeing (a new driver in host tests).
void ResetFormTablesState();

// Records of the active tables (or of the image when there are none for
// variables). Null when out of range.
UINTN FormPageCount();
PageRecord* FormPage(UINTN Index);
UINT32 FormPageControlOffset(const PageRecord* Page, UINTN Index);
ControlRecord* FormControl(UINT32 Offset);
UINTN SetupVariableCount();
VariableRecord* SetupVariable(UINTN Index);
const FormSetIdentity* FormIdentity(UINTN Index);
// The form-set entry holding Handle, or null.
const HiiFormSetEntry* FormSetOfHandle(EFI_HII_HANDLE Handle);

// ---- Building blocks shared by the scan's parts.

// Appends Value to an offset list (creating its count on first use).
[[nodiscard]] EFI_STATUS AppendOffset(GrowBuffer* List, UINT32 Value, UINTN FirstSize, UINTN Step);
UINT32 OffsetCount(const GrowBuffer& List);
UINT32 OffsetAt(const GrowBuffer& List, UINTN Index);

// A new zeroed control record of Size bytes in the control area; its offset.
[[nodiscard]] EFI_STATUS AppendControl(FormTables* Tables, UINTN Size, UINT32* Offset);
// The same, holding a copy of the Size bytes at Source (the padding to the
// record alignment zeroed).
[[nodiscard]] EFI_STATUS AppendControlCopy(FormTables* Tables, const VOID* Source, UINTN Size, UINT32* Offset);
ControlRecord* ControlAt(FormTables* Tables, UINT32 Offset);
// A new page (copied from Header, with Count control offsets) appended to the
// page area and list; its index in the list.
[[nodiscard]] EFI_STATUS AppendPage(FormTables* Tables, const PageRecord& Header, const UINT32* Controls, UINT32 Count);
PageRecord* PageAt(FormTables* Tables, UINTN Index);
// A new variable record (copy of Record) at the end of the list; shows the
// limit message when the count reaches the supported maximum.
[[nodiscard]] EFI_STATUS AppendVariable(FormTables* Tables, const VariableRecord& Record, UINT32* Index);
VariableRecord* VariableAt(FormTables* Tables, UINTN Index);
UINT32 VariableCountOf(const FormTables& Tables);
// Index of Identity in the identity list, appended when missing.
[[nodiscard]] EFI_STATUS FindOrAddIdentity(FormTables* Tables, const FormSetIdentity& Identity, UINT16* Index);
// Root-page control list.
[[nodiscard]] EFI_STATUS AppendRootControl(FormTables* Tables, UINT32 Offset);
void RecordRefusal(FormTables* Tables, EFI_HII_HANDLE Handle, EFI_STATUS Status);

// The limits and their message.
inline constexpr UINT32 kMaxSupportedVariables = 300;
inline constexpr UINT32 kMaxPageControls = 0xFFFE;
enum class FormLimit : UINT8 { Variables, Controls };
void ShowFormLimitMessage(FormLimit Limit);
