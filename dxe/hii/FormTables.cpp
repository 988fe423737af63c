/*
 * Builds and reads the offset-addressed tables of a setup run. Records live in grow buffers
 * (control, page, variable and identity areas) and are reached by u32 offsets rather than
 * pointers, so they stay reachable after an area is reallocated. Each offset list holds a u32
 * count followed by u32 offsets into its area. The append helpers grow an area and, for pages,
 * variables and identities, also record the new offset in the matching list. The accessors read
 * whichever tables ActiveFormTables points at, and give 0 or null when out of range or when there
 * are none; variable lookups then fall back to the setup image.
 */
#include "dxe/hii/FormTables.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormSetChanges.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/strings/DriverStrings.h"
#include "support/Guid.h"

FormTables* ActiveFormTables;

namespace {

// Reads byte by byte in little-endian order, so a list entry needs no 4-byte alignment in its
// buffer.
UINT32 LoadU32(const UINT8* p) {
  return UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16 | UINT32(p[3]) << 24;
}
void StoreU32(UINT8* p, UINT32 v) {
  p[0] = UINT8(v);
  p[1] = UINT8(v >> 8);
  p[2] = UINT8(v >> 16);
  p[3] = UINT8(v >> 24);
}

// Growth steps of the areas and lists.
constexpr UINTN kControlAreaStep = 4096;
constexpr UINTN kPageAreaStep = 4096;
constexpr UINTN kPageListFirst = 512;
constexpr UINTN kListStep = 128;
constexpr UINTN kVariableAreaStep = 256;
constexpr UINTN kVariableListFirst = 128;
constexpr UINTN kIdentityAreaStep = 256;

UINTN AlignUp(UINTN value, UINTN alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// On first use the list gets firstSize bytes with a zero count word, so Used starts at 4. Each
// value then goes at Used and the count is bumped; after three appends Used is 16 and the count
// word reads 3. The count is re-read after GrowBy because growth may move Data.
EFI_STATUS AppendOffset(GrowBuffer* list, UINT32 value, UINTN firstSize, UINTN step) {
  if (list->Data == nullptr) {
    EFI_STATUS status = GrowBy(list, firstSize, firstSize);
    if (EFI_ERROR(status)) return status;
    StoreU32(list->Data, 0);
    list->Used = 4;
  }
  EFI_STATUS status = GrowBy(list, 4, step);
  if (EFI_ERROR(status)) return status;
  StoreU32(list->Data + list->Used, value);
  list->Used += 4;
  StoreU32(list->Data, LoadU32(list->Data) + 1);
  return EFI_SUCCESS;
}

// A list never created (null Data) counts as empty.
UINT32 OffsetCount(const GrowBuffer& list) {
  return list.Data == nullptr ? 0 : LoadU32(list.Data);
}

// An out-of-range index yields 0, which is also a valid stored offset, so callers must check the
// count themselves.
UINT32 OffsetAt(const GrowBuffer& list, UINTN index) {
  return index < OffsetCount(list) ? LoadU32(list.Data + 4 + 4 * index) : 0;
}

EFI_STATUS AppendControl(FormTables* tables, UINTN size, UINT32* offset) {
  GrowBuffer& area = tables->ControlArea;
  // Both the start and the size are rounded up to kControlRecordAlignment, so every record begins
  // aligned, as ControlAt requires.
  UINTN start = AlignUp(area.Used, kControlRecordAlignment);
  UINTN total = AlignUp(size, kControlRecordAlignment);
  // During a re-parse, a slot handed back by TakeFreedControlSlot is reused before the area grows;
  // it is zeroed because it still holds an old record.
  if (tables->Reparse && TakeFreedControlSlot(tables, total, offset)) {
    __builtin_memset(area.Data + *offset, 0, total);
    return EFI_SUCCESS;
  }
  // Offsets are stored in 32 bits, so the area may not reach past 0xFFFFFFFF.
  if (start + total > 0xFFFFFFFFu) return EFI_OUT_OF_RESOURCES;
  // Requests the alignment gap plus the record. If the alignment were 8, Used 10 and size 5 would
  // give start 16 and total 8, so 14 bytes.
  EFI_STATUS status = GrowBy(&area, start - area.Used + total, kControlAreaStep);
  if (EFI_ERROR(status)) return status;
  // Clears both the gap and the new record, so the caller starts from zeros.
  __builtin_memset(area.Data + area.Used, 0, start + total - area.Used);
  area.Used = start + total;
  *offset = UINT32(start);
  return EFI_SUCCESS;
}

EFI_STATUS AppendControlCopy(FormTables* tables, const VOID* source, UINTN size, UINT32* offset) {
  GrowBuffer& area = tables->ControlArea;
  UINTN start = AlignUp(area.Used, kControlRecordAlignment);
  UINTN total = AlignUp(size, kControlRecordAlignment);
  UINT8* at;
  if (tables->Reparse && TakeFreedControlSlot(tables, total, offset)) {
    at = area.Data + *offset;
  } else {
    if (start + total > 0xFFFFFFFFu) return EFI_OUT_OF_RESOURCES;
    EFI_STATUS status = GrowBy(&area, start - area.Used + total, kControlAreaStep);
    if (EFI_ERROR(status)) return status;
    // Only the gap before the record is cleared here; the record bytes are handled below.
    __builtin_memset(area.Data + area.Used, 0, start - area.Used);
    area.Used = start + total;
    *offset = UINT32(start);
    at = area.Data + start;
  }
  // Only the padding is cleared: the copy writes the rest.
  __builtin_memcpy(at, source, size);
  __builtin_memset(at + size, 0, total - size);
  return EFI_SUCCESS;
}

ControlRecord* ControlAt(FormTables* tables, UINT32 offset) {
  const GrowBuffer& area = tables->ControlArea;
  // Only the header is bounds-checked, so the caller must trust the record's own size for anything
  // past it.
  if (UINTN(offset) + kControlRecordHeaderSize > area.Used || offset % kControlRecordAlignment != 0) return nullptr;
  return reinterpret_cast<ControlRecord*>(area.Data + offset);
}

EFI_STATUS AppendPage(FormTables* tables, const PageRecord& header, const UINT32* controls, UINT32 count) {
  GrowBuffer& area = tables->PageArea;
  UINTN size = PageRecordSize(count);
  // A page larger than one step grows the area by a multiple of kPageAreaStep, so a single GrowBy
  // covers it.
  UINTN step = size > kPageAreaStep ? AlignUp(size, kPageAreaStep) : kPageAreaStep;
  EFI_STATUS status = GrowBy(&area, size, step);
  if (EFI_ERROR(status)) return status;
  // The page's offset must fit in the u32 list. The area is grown before the list, so if the list
  // fails, Used is unchanged and the space is simply unused.
  if (area.Used > 0xFFFFFFFFu) return EFI_OUT_OF_RESOURCES;
  UINT32 at = UINT32(area.Used);
  status = AppendOffset(&tables->PageList, at, kPageListFirst, kListStep);
  if (EFI_ERROR(status)) return status;
  UINT8* record = area.Data + at;
  __builtin_memcpy(record, &header, sizeof(PageRecord));
  // The header's ControlCount is overwritten with the count of offsets actually copied.
  reinterpret_cast<PageRecord*>(record)->ControlCount = count;
  StoreU32(record + kPageRecordHeaderSize, 0);  // the one slot of a page without controls
  // The list is in memory order already (the driver runs little-endian).
  if (count > 0) __builtin_memcpy(record + kPageRecordHeaderSize, controls, 4 * UINTN(count));
  area.Used += size;
  return EFI_SUCCESS;
}

PageRecord* PageAt(FormTables* tables, UINTN index) {
  if (index >= OffsetCount(tables->PageList)) return nullptr;
  // The returned pointer is valid only until the page area next grows.
  return reinterpret_cast<PageRecord*>(tables->PageArea.Data + OffsetAt(tables->PageList, index));
}

EFI_STATUS AppendVariable(FormTables* tables, const VariableRecord& record, UINT32* index) {
  UINT32 count = OffsetCount(tables->VariableList);
  // Controls and bindings keep a variable index in 16 bits.
  if (count >= 0xFFFF) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = GrowBy(&tables->VariableArea, sizeof(VariableRecord), kVariableAreaStep);
  if (EFI_ERROR(status)) return status;
  UINT32 at = UINT32(tables->VariableArea.Used);
  status = AppendOffset(&tables->VariableList, at, kVariableListFirst, kListStep);
  if (EFI_ERROR(status)) return status;
  __builtin_memcpy(tables->VariableArea.Data + at, &record, sizeof(VariableRecord));
  tables->VariableArea.Used += sizeof(VariableRecord);
  *index = count;
  // The message is shown once, when the 300th variable (index 299) is added. Later appends still
  // succeed up to the 16-bit limit.
  if (count + 1 == kMaxSupportedVariables && !tables->VariableLimitShown) {
    tables->VariableLimitShown = TRUE;
    ShowFormLimitMessage(FormLimit::Variables);
  }
  return EFI_SUCCESS;
}

VariableRecord* VariableAt(FormTables* tables, UINTN index) {
  if (index >= OffsetCount(tables->VariableList)) return nullptr;
  return reinterpret_cast<VariableRecord*>(tables->VariableArea.Data + OffsetAt(tables->VariableList, index));
}

UINT32 VariableCountOf(const FormTables& tables) {
  return OffsetCount(tables.VariableList);
}

EFI_STATUS FindOrAddIdentity(FormTables* tables, const FormSetIdentity& identity, UINT16* index) {
  UINT32 count = OffsetCount(tables->IdentityList);
  // A linear search; an identity matches only when its GUID, class and subclass are all equal.
  for (UINT32 i = 0; i < count; ++i) {
    auto* known =
        reinterpret_cast<const FormSetIdentity*>(tables->IdentityArea.Data + OffsetAt(tables->IdentityList, i));
    if (CompareGuid(&known->Guid, &identity.Guid) && known->Class == identity.Class &&
        known->Subclass == identity.Subclass) {
      *index = UINT16(i);
      return EFI_SUCCESS;
    }
  }
  if (count >= 0xFFFF) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = GrowBy(&tables->IdentityArea, sizeof(FormSetIdentity), kIdentityAreaStep);
  if (EFI_ERROR(status)) return status;
  UINT32 at = UINT32(tables->IdentityArea.Used);
  // The identity list reuses the variable list's first size and step.
  status = AppendOffset(&tables->IdentityList, at, kVariableListFirst, kListStep);
  if (EFI_ERROR(status)) return status;
  __builtin_memcpy(tables->IdentityArea.Data + at, &identity, sizeof identity);
  tables->IdentityArea.Used += sizeof identity;
  *index = UINT16(count);
  return EFI_SUCCESS;
}

EFI_STATUS AppendRootControl(FormTables* tables, UINT32 offset) {
  return AppendOffset(&tables->RootControls, offset, kListStep, kListStep);
}

void RecordRefusal(FormTables* tables, EFI_HII_HANDLE handle, EFI_STATUS status) {
  // The array grows by exactly one entry per refusal, through ReallocPool.
  auto* grown = static_cast<RefusedFormSet*>(ReallocPool(tables->Refused, tables->RefusedCount * sizeof(RefusedFormSet),
                                                         (tables->RefusedCount + 1) * sizeof(RefusedFormSet)));
  if (grown == nullptr) return;  // the refusal itself still holds; only the record of it is lost
  tables->Refused = grown;
  tables->Refused[tables->RefusedCount++] = RefusedFormSet{.Handle = handle, .Status = status};
}

void ShowFormLimitMessage(FormLimit limit) {
  EFI_STRING_ID token = limit == FormLimit::Variables ? STR_TOO_MANY_VARIABLES : STR_TOO_MANY_CONTROLS;
  // English fallbacks are used when the HII string lookup returns null; both looked-up strings are
  // freed after the box is shown.
  const CHAR16* fallback = limit == FormLimit::Variables ? u"Reached LUM Maximum supported variables"
                                                         : u"Reached LUM Maximum supported Controls";
  CHAR16* title = GetHiiString(kOwnHiiHandle, STR_UNRECOVERABLE_ERROR, nullptr);
  CHAR16* text = GetHiiString(kOwnHiiHandle, token, nullptr);
  ShowCheckErrorBox(title != nullptr ? title : u" Unrecoverable Error", text != nullptr ? text : fallback);
  FreeAndClear(&title);
  FreeAndClear(&text);
}

// ---- Accessors of the active tables.

UINTN FormPageCount() {
  return ActiveFormTables != nullptr ? OffsetCount(ActiveFormTables->PageList) : 0;
}

PageRecord* FormPage(UINTN index) {
  return ActiveFormTables != nullptr ? PageAt(ActiveFormTables, index) : nullptr;
}

UINT32 FormPageControlOffset(const PageRecord* page, UINTN index) {
  if (page == nullptr || index >= page->ControlCount) return 0;
  // A page's control offsets follow its header as u32 values; an index at or past ControlCount
  // gives 0.
  return LoadU32(reinterpret_cast<const UINT8*>(page) + kPageRecordHeaderSize + 4 * index);
}

ControlRecord* FormControl(UINT32 offset) {
  return ActiveFormTables != nullptr ? ControlAt(ActiveFormTables, offset) : nullptr;
}

UINTN SetupVariableCount() {
  // With no active tables, the variable count and records come from the setup image's tables.
  return ActiveFormTables != nullptr ? VariableCountOf(*ActiveFormTables) : SetupImage.Tables.VariableCount;
}

VariableRecord* SetupVariable(UINTN index) {
  if (ActiveFormTables != nullptr) return VariableAt(ActiveFormTables, index);
  return ImageVariable(SetupImage.Tables, index);
}

const FormSetIdentity* FormIdentity(UINTN index) {
  if (ActiveFormTables == nullptr || index >= OffsetCount(ActiveFormTables->IdentityList)) return nullptr;
  return reinterpret_cast<const FormSetIdentity*>(ActiveFormTables->IdentityArea.Data +
                                                  OffsetAt(ActiveFormTables->IdentityList, index));
}

const HiiFormSetEntry* FormSetOfHandle(EFI_HII_HANDLE handle) {
  if (ActiveFormTables == nullptr || handle == nullptr) return nullptr;
  // The entry stores its handle as a UINT64, so the pointer is widened before comparing.
  for (UINTN i = 0; i < ActiveFormTables->FormSetCount; ++i)
    if (ActiveFormTables->FormSets[i].Handle == UINT64(UINTN(handle))) return &ActiveFormTables->FormSets[i];
  return nullptr;
}

void ResetFormTablesState() {
  // Only forgets the pointer; nothing is freed, and the browser and change-tracking state are
  // reset with it.
  ActiveFormTables = nullptr;
  ResetFormChangesState();
  ResetBrowserState();
}
