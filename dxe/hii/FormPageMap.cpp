#include "dxe/hii/FormPageMap.h"

#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/IfrWalker.h"
#include "support/Guid.h"
#include "uefi/hii/Ifr.h"

namespace {

constexpr UINTN kRefFormIdAt = 13;
constexpr UINTN kRefFormSetAt = 17;
constexpr UINTN kRef3Length = 33;
constexpr UINT16 kNoEntry = 0xFFFF;

// Walks the opcodes of the form set proper: a second FORM_SET inside the
// package is not this form set's and is passed over with its scope.
template <typename Visit>
bool WalkFormSet(Span<const UINT8> package, Visit visit) {
  IfrCursor cursor(package);
  IfrOp op;
  bool first = true;
  while (cursor.Next(&op)) {
    if (op.OpCode == EFI_IFR_FORM_SET_OP && !first) {
      if (!cursor.SkipScope(op)) return false;
      continue;
    }
    first = false;
    if (!visit(op)) return false;
  }
  return true;
}

}  // namespace

bool RefTargetForm(const IfrOp& ref, const EFI_GUID& formSetGuid, UINT16 currentForm, UINT16* formId) {
  if (!ref.Has(kRefFormIdAt, 2)) return false;
  if (ref.Length >= kRef3Length) {
    EFI_GUID target = ref.Guid(kRefFormSetAt);
    if (!IsZeroGuid(target) && !CompareGuid(&target, &formSetGuid)) return false;
  }
  *formId = ref.U16(kRefFormIdAt);
  if (*formId == 0) *formId = currentForm;
  return true;
}

EFI_STATUS BuildFormPageMap(Span<const UINT8> package, UINT16 firstPageId, FormPageMap* map) {
  *map = FormPageMap{};
  EFI_GUID formSetGuid = {};
  {
    IfrCursor cursor(package);
    IfrOp op;
    if (cursor.Next(&op)) formSetGuid = op.Guid(2);
  }

  // Entry index + 1 of every form ID: lookups stay constant-time however
  // many forms a package declares.
  PoolPtr<UINT16> index(static_cast<UINT16*>(AllocZeroPool(0x10000 * sizeof(UINT16))));
  if (!index) return EFI_OUT_OF_RESOURCES;

  // Room for every form and REF target, then the distinct form IDs in
  // order of forms and REF targets.
  UINTN candidates = 0;
  WalkFormSet(package, [&](const IfrOp& op) {
    if (op.OpCode == EFI_IFR_FORM_OP || op.OpCode == EFI_IFR_FORM_MAP_OP || op.OpCode == EFI_IFR_REF_OP) ++candidates;
    return true;
  });
  if (candidates == 0) return EFI_SUCCESS;
  PoolPtr<FormPageMapEntry> entries(
      static_cast<FormPageMapEntry*>(AllocZeroPool(candidates * sizeof(FormPageMapEntry))));
  if (!entries) return EFI_OUT_OF_RESOURCES;
  UINTN distinct = 0;
  bool tooMany = false;
  UINT16 currentForm = 0;
  auto note = [&](UINT16 formId) {
    if (index[formId] != 0) return;
    if (distinct >= 0xFFFE || distinct >= candidates) {
      tooMany = true;
      return;
    }
    entries[distinct] = FormPageMapEntry{.FormId = formId, .ParentPageId = 0, .PageId = kNoDestPage};
    index[formId] = UINT16(++distinct);
  };
  WalkFormSet(package, [&](const IfrOp& op) {
    if (op.OpCode == EFI_IFR_FORM_OP || op.OpCode == EFI_IFR_FORM_MAP_OP) {
      currentForm = op.U16(2);
      note(currentForm);
    } else if (op.OpCode == EFI_IFR_REF_OP) {
      UINT16 target;
      if (RefTargetForm(op, formSetGuid, currentForm, &target)) note(target);
    }
    return true;
  });
  if (tooMany) return EFI_OUT_OF_RESOURCES;
  if (distinct == 0) return EFI_SUCCESS;

  // Second pass: page IDs for forms, parents from REFs.
  UINTN pages = 0;
  UINT16 firstEntry = kNoEntry;
  UINT16 currentEntry = kNoEntry;
  bool overflow = false;
  WalkFormSet(package, [&](const IfrOp& op) {
    if (op.OpCode == EFI_IFR_FORM_OP || op.OpCode == EFI_IFR_FORM_MAP_OP) {
      currentForm = op.U16(2);
      currentEntry = UINT16(index[currentForm] - 1);
      if (firstEntry == kNoEntry) firstEntry = currentEntry;
      if (UINTN(firstPageId) + pages >= kNoDestPage) {
        overflow = true;
        return false;
      }
      // A form ID declared twice keeps the page of its first form.
      if (entries[currentEntry].PageId == kNoDestPage) entries[currentEntry].PageId = UINT16(firstPageId + pages);
      ++pages;
    } else if (op.OpCode == EFI_IFR_REF_OP && currentEntry != kNoEntry) {
      UINT16 target;
      if (!RefTargetForm(op, formSetGuid, currentForm, &target)) return true;
      FormPageMapEntry& t = entries[index[target] - 1];
      if (index[target] - 1 != firstEntry && t.ParentPageId == 0) t.ParentPageId = entries[currentEntry].PageId;
    }
    return true;
  });
  if (overflow) return EFI_OUT_OF_RESOURCES;

  // Parents that are forms never declared lead nowhere; and a chain that
  // closes on itself is cut at its first page in form order. Each page is
  // visited once (state 1 while on the chain being followed, 2 when done).
  UINT16 firstPage = firstEntry != kNoEntry ? entries[firstEntry].PageId : 0;
  PoolPtr<UINT8> state(static_cast<UINT8*>(AllocZeroPool(pages + 1)));
  PoolPtr<UINT16> entryOfPage(static_cast<UINT16*>(AllocZeroPool((pages + 1) * sizeof(UINT16))));
  if (!state || !entryOfPage) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < pages; ++i) entryOfPage[i] = kNoEntry;
  for (UINTN e = 0; e < distinct; ++e)
    if (entries[e].PageId != kNoDestPage) entryOfPage[entries[e].PageId - firstPageId] = UINT16(e);
  auto parentSlot = [&](UINT16 page) -> UINTN {  // page slot of the parent of a page slot, or pages
    UINT16 e = entryOfPage[page];
    UINT16 parent = e == kNoEntry ? 0 : entries[e].ParentPageId;
    if (parent < firstPageId || UINTN(parent - firstPageId) >= pages) return pages;
    return parent - firstPageId;
  };
  for (UINTN start = 0; start < pages; ++start) {
    if (state[start] != 0 || entryOfPage[start] == kNoEntry) continue;
    UINTN slot = start;
    while (slot < pages && state[slot] == 0) {
      state[slot] = 1;
      slot = parentSlot(UINT16(slot));
    }
    if (slot < pages && state[slot] == 1) {
      // A cycle through slot: cut it at its lowest page.
      UINTN lowest = slot;
      for (UINTN s = parentSlot(UINT16(slot)); s != slot; s = parentSlot(UINT16(s)))
        if (s < lowest) lowest = s;
      entries[entryOfPage[lowest]].ParentPageId = firstPage;
    }
    for (slot = start; slot < pages && state[slot] == 1; slot = parentSlot(UINT16(slot))) state[slot] = 2;
  }

  map->Entries = entries.release();
  map->Index = index.release();
  map->Count = UINT16(distinct);
  map->FirstPageId = firstPage;
  map->PageCount = UINT16(pages);
  return EFI_SUCCESS;
}

void FreeFormPageMap(FormPageMap* map) {
  FreeAndClear(&map->Entries);
  FreeAndClear(&map->Index);
  *map = FormPageMap{};
}

const FormPageMapEntry* FindFormPage(const FormPageMap& map, UINT16 formId) {
  if (map.Index == nullptr || map.Index[formId] == 0 || map.Index[formId] > map.Count) return nullptr;
  return &map.Entries[map.Index[formId] - 1];
}
