/*
 * Keeps the form tables in step with HII database changes once they are built.
 * QueueFormPackageChange records each new, added or removed form package in the FormChanges queue,
 * with a private copy of its bytes, and ProcessFormChanges later prunes that queue and applies
 * what is left in order. A removal marks the form set's pages removed, frees its control slots and
 * root links and leaves a reparse pending. An add-pack for the same handle then parses the new
 * package into the same entry, whose new pages take over the old page IDs when the forms match.
 * FinishPendingRemoval closes a pending reparse and runs before each other form set is added or
 * removed.
 */
#include "dxe/hii/FormSetChanges.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/ControlState.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/FormSetLinks.h"
#include "dxe/hii/ImagePages.h"
#include "dxe/hii/IfrWalker.h"
#include "dxe/hii/QuestionAccess.h"
#include "dxe/hii/RuntimeParse.h"
#include "dxe/hii/ValueCache.h"
#include "uefi/RuntimeServices.h"
#include "uefi/hii/Ifr.h"

// The queue shared by the notification side and the processing side: Head and Tail form a doubly
// linked list in arrival order, Processing guards against nested processing, and FormsChanged
// stays set until TakeFormsChanged reads it.
FormChangeQueue FormChanges;

namespace {

constexpr EFI_GUID kDynamicPageCountGuid = {
    0xb63bf800, 0xf267, 0x4f55, {0x92, 0x17, 0xe9, 0x7f, 0xb3, 0xb6, 0x98, 0x46}};

constexpr UINTN kListStep = 128;

// A control slot given up by a removed form set: its offset in the control area and its size
// rounded up to the 8-byte record alignment, so that a later record of exactly that size can reuse
// it.
struct FreedSlot {
  UINT32 Offset;
  UINT32 Size;
};

// Example: 69 with alignment 8 gives (69 + 7) / 8 * 8 = 72.
UINTN AlignUp(UINTN value, UINTN alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

UINT64 H(EFI_HII_HANDLE handle) {
  return UINT64(UINTN(handle));
}

// Fixes Head or Tail when E sits at an end, then frees the entry and any package copy it still
// owns; TakePackage nulls Package when it keeps the bytes, so they survive this.
void Unlink(FormChangeEntry* e) {
  if (e->Prev != nullptr)
    e->Prev->Next = e->Next;
  else
    FormChanges.Head = e->Next;
  if (e->Next != nullptr)
    e->Next->Prev = e->Prev;
  else
    FormChanges.Tail = e->Prev;
  --FormChanges.Count;
  FreeAndClear(&e->Package);
  FreeAndClear(&e);
}

// Unlinks E and returns the entry after it.
FormChangeEntry* Drop(FormChangeEntry* e) {
  FormChangeEntry* next = e->Next;
  Unlink(e);
  return next;
}

// Index of Handle among the form sets (the root menu excluded), or -1.
INTN ListedIndex(FormTables* t, UINT64 handle) {
  // Handle 0 marks refused or removed entries, so it never matches one.
  if (handle == 0) return -1;
  // The root menu is always the last entry, hence the i + 1 bound.
  for (UINTN i = 0; i + 1 < t->FormSetCount; ++i)
    if (t->FormSets[i].Handle == handle) return INTN(i);
  return -1;
}

// Searches the half-open range from From up to but not including To; a null To searches to the
// end.
bool HasEntry(FormChangeEntry* from, FormChangeEntry* to, EFI_HII_HANDLE handle, EFI_HII_DATABASE_NOTIFY_TYPE type) {
  for (FormChangeEntry* e = from; e != nullptr && e != to; e = e->Next)
    if (e->Handle == handle && e->Type == type) return true;
  return false;
}

void WriteDynamicPageCount(FormTables* t) {
  UINT64 count = t->ParsedFormSets;
  (void)Driver.RuntimeServices->SetVariable(u"DynamicPageCount", &kDynamicPageCountGuid,
                                            EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof count,
                                            &count);  // a counter for other drivers; setup goes on without it
  // The cached copy is refreshed only when the cache already holds that fixed index.
  if (ValueCacheLoaded() && ValueCacheCount() > kDynamicPageCountVariable)
    (void)RefreshEntry(kDynamicPageCountVariable);  // only a mirror of what was just written
}

// Marks the record free by zeroing its Handle and lists its slot; an offset of 0, or one that does
// not resolve, has nothing to free. Example: width 1 with one default is 64 + 2 + 3 = 69 bytes,
// listed as 72.
EFI_STATUS FreeControlSlot(FormTables* t, UINT32 offset) {
  ControlRecord* c = ControlAt(t, offset);
  if (offset == 0 || c == nullptr) return EFI_SUCCESS;
  c->Handle = 0;
  FreedSlot slot = {.Offset = offset,
                    .Size = UINT32(AlignUp(ControlRecordSize(c->Width, c->DefaultCount), kControlRecordAlignment))};
  return Append(&t->FreedControls, &slot, sizeof slot, kListStep * sizeof slot);
}

// Takes the root-page links to Handle off the root page (each with the empty
// entry before it) and frees their slots.
EFI_STATUS DropRootLinks(FormTables* t, UINT64 handle) {
  UINT32 count = OffsetCount(t->RootControls);
  UINT32 kept = 0;
  // The list is a u32 count followed by the offsets; it is compacted in place, Kept being the
  // write position.
  auto* offsets = reinterpret_cast<UINT32*>(t->RootControls.Data + 4);
  for (UINT32 i = 0; i < count; ++i) {
    UINT32 offset = offsets[i];
    ControlRecord* c = offset != 0 ? ControlAt(t, offset) : nullptr;
    // Only REF links at or after RootOwnControls are dropped; the root page's own controls before
    // them stay even when they carry the handle.
    if (c != nullptr && c->Handle == handle && c->ControlType == kControlRef && i >= t->RootOwnControls) {
      EFI_STATUS status = FreeControlSlot(t, offset);
      if (EFI_ERROR(status)) return status;
      while (kept > t->RootOwnControls && offsets[kept - 1] == 0) --kept;  // its empty entries
      if (t->RootLinkCount > 0) --t->RootLinkCount;
      continue;
    }
    offsets[kept++] = offset;
  }
  // Writes the new count into the list header and trims Used to match.
  __builtin_memcpy(t->RootControls.Data, &kept, 4);
  t->RootControls.Used = 4 + 4 * UINTN(kept);
  return EFI_SUCCESS;
}

// Validates Package and makes it the package of entry Index.
EFI_STATUS TakePackage(FormTables* t, UINTN index, FormChangeEntry* e) {
  HiiFormSetEntry& entry = t->FormSets[index];
  FormPackageInfo info;
  // The old form-ID list goes first because validation fills the same buffer; on failure the
  // partial list is freed and the entry keeps its old package.
  FreeGrowBuffer(&t->FormIds[index]);
  EFI_STATUS status = ValidateFormPackage(Span<const UINT8>(e->Package, e->PackageSize), &info, &t->FormIds[index]);
  if (EFI_ERROR(status)) {
    FreeGrowBuffer(&t->FormIds[index]);
    RecordRefusal(t, e->Handle, status);
    return status;
  }
  ForgetControlStateWalk();  // it may know the package going now
  FreeFormSetPackage(&entry, t->RootMenu);
  entry.Package = e->Package;
  // Ownership moves to the entry; nulling it keeps Unlink from freeing the bytes.
  e->Package = nullptr;
  entry.Handle = H(e->Handle);
  entry.Size = e->PackageSize;
  entry.Class = info.Class;
  entry.Subclass = info.Subclass;
  // Handled 0 leaves the entry to be parsed again.
  entry.Handled = 0;
  return EFI_SUCCESS;
}

// Every new control of a new variable brings its defaults into both default
// arrays (mfg into fail-safe, standard into optimized).
void ApplyNewDefaults(FormTables* t, UINT32 firstPage, UINT32 firstVariable) {
  if (!ValueCacheLoaded()) return;
  for (UINT32 p = firstPage, n = OffsetCount(t->PageList); p < n; ++p) {
    PageRecord* page = PageAt(t, p);
    for (UINT32 i = 0; page != nullptr && i < page->ControlCount; ++i) {
      ControlRecord* c = ControlAt(t, FormPageControlOffset(page, i));
      // Only controls of variables created by this parse (index at or past FirstVariable) with
      // storage get defaults, so stores that already existed keep their cached values.
      if (c == nullptr || c->Variable < firstVariable || c->Width == 0) continue;
      const UINT8* record = reinterpret_cast<const UINT8*>(c);
      // A control without IFR is written at offset 0 of its store.
      UINTN offset = c->Ifr != 0 ? QuestionVarOffset(c) : 0;
      const CacheArray arrays[2] = {CacheArray::FailSafe, CacheArray::Optimized};
      const UINTN from[2] = {ControlMfgDefaultOffset(), ControlStdDefaultOffset(c->Width)};
      for (UINTN a = 0; a < 2; ++a) {
        Span<const UINT8> old = CachedValue(c->Variable, arrays[a]);
        // The value grows to cover the question: old size 4, offset 6 and width 2 give 8 bytes,
        // with bytes 4 and 5 zero.
        UINTN size = old.size() > offset + c->Width ? old.size() : offset + c->Width;
        auto* copy = static_cast<UINT8*>(AllocZeroPool(size));
        if (copy == nullptr) return;  // the defaults stay as read from storage
        if (old.size() > 0) __builtin_memcpy(copy, old.data(), old.size());
        __builtin_memcpy(copy + offset, record + from[a], c->Width);
        (void)ReplaceCachedValue(c->Variable, copy, size, arrays[a]);  // the entry exists: the cache was resized
      }
    }
  }
}

// The refresh events of a form set that arrived while setup shows it.
void ArmEventsOf(FormTables* t, UINT64 handle) {
  // Page 0 is left out here as in RemoveFormSet; only controls of this handle in a refresh group
  // are armed.
  for (UINT32 p = 1, n = OffsetCount(t->PageList); p < n; ++p) {
    PageRecord* page = PageAt(t, p);
    for (UINT32 i = 0; page != nullptr && page->Handle == handle && i < page->ControlCount; ++i) {
      ControlRecord* c = ControlAt(t, FormPageControlOffset(page, i));
      if (c != nullptr && c->Handle == handle && (c->Flags & kControlFlagRefreshGroup) != 0)
        (void)ArmRefreshEvent(c);  // the control is shown without refresh then
    }
  }
}

// Maps an ID in the new range [FirstPage, PageCount) to the removed page at the same position;
// with FirstPage 40, PageCount 43 and removed {12, 13, 14}, 41 becomes 13 while 7 stays 7.
UINT16 Remap(UINT16 id, UINT32 firstPage, UINT32 pageCount, const UINT16* removed) {
  return id >= firstPage && id < pageCount ? removed[id - firstPage] : id;
}

// The pages just parsed (from FirstPage on) take the IDs of the removed
// pages when they are the same forms in the same order.
void TakeOverRemovedPages(FormTables* t, UINT32 firstPage, UINT64 handle) {
  UINT32 count = OffsetCount(t->PageList);
  UINTN removedCount = t->RemovedPages.Used / sizeof(UINT16);
  const auto* removed = reinterpret_cast<const UINT16*>(t->RemovedPages.Data);
  // Takes over only when the counts match and each new page has the form ID of the removed page at
  // its position (RemoveFormSet listed them in increasing order); otherwise the new pages keep
  // their fresh IDs.
  if (removedCount == 0 || count - firstPage != removedCount) return;
  for (UINTN k = 0; k < removedCount; ++k) {
    PageRecord* old = PageAt(t, removed[k]);
    PageRecord* now = PageAt(t, firstPage + k);
    if (old == nullptr || now == nullptr || old->Handle != kPageHandleRemoved || old->FormId != now->FormId) return;
  }
  auto fix = [&](ControlRecord* c) {
    c->PageId = Remap(c->PageId, firstPage, count, removed);
    if (c->DestPageId != kNoDestPage) c->DestPageId = Remap(c->DestPageId, firstPage, count, removed);
  };
  // Page IDs, parents, and the page IDs and destinations of this handle's controls are remapped,
  // so REFs between the new pages follow too.
  for (UINT32 p = firstPage; p < count; ++p) {
    PageRecord* page = PageAt(t, p);
    page->PageId = Remap(page->PageId, firstPage, count, removed);
    page->ParentPageId = Remap(page->ParentPageId, firstPage, count, removed);
    for (UINT32 i = 0; i < page->ControlCount; ++i) {
      UINT32 offset = FormPageControlOffset(page, i);
      ControlRecord* c = offset != 0 ? ControlAt(t, offset) : nullptr;
      if (c != nullptr && c->Handle == handle) fix(c);
    }
  }
  // Root links live on page 0, which Remap leaves alone, so for them only the destination changes.
  for (UINT32 i = t->RootOwnControls, n = OffsetCount(t->RootControls); i < n; ++i) {
    ControlRecord* c = ControlAt(t, OffsetAt(t->RootControls, i));
    if (c != nullptr && c->Handle == handle && c->PageId == 0) fix(c);
  }
  auto* list = reinterpret_cast<UINT32*>(t->PageList.Data + 4);
  // The removed slots now point at the new records and the list is cut back to FirstPage entries,
  // so no page is listed twice; RemovedPages is emptied since none of its pages is removed any
  // more.
  for (UINTN k = 0; k < removedCount; ++k) list[removed[k]] = list[firstPage + k];
  __builtin_memcpy(t->PageList.Data, &firstPage, 4);
  t->PageList.Used = 4 + 4 * UINTN(firstPage);
  t->RemovedPages.Used = 0;
}

// Parses entry Index into the tables and merges it: pages, root link,
// cache entries, counter.
EFI_STATUS ParseEntry(FormTables* t, UINTN index) {
  HiiFormSetEntry& entry = t->FormSets[index];
  UINTN forms = t->FormIds[index].Used / sizeof(UINT16);
  // New pages are appended, so the current page count is the first new page ID.
  UINT32 firstPage = OffsetCount(t->PageList);
  // Page IDs are 16-bit; the form set is refused but processing goes on, hence success.
  if (firstPage + forms >= kNoDestPage) {
    RecordRefusal(t, reinterpret_cast<EFI_HII_HANDLE>(UINTN(entry.Handle)), EFI_BAD_BUFFER_SIZE);
    return EFI_SUCCESS;
  }
  // Taken before parsing so ApplyNewDefaults can tell which variables are new.
  UINT32 firstVariable = VariableCountOf(*t);
  EFI_STATUS status = ParseFormSet(t, &entry);
  if (EFI_ERROR(status)) return status;
  if (t->Reparse && entry.Handle == t->PendingRemoval) TakeOverRemovedPages(t, firstPage, entry.Handle);
  status = FinishRootPage(t);
  if (EFI_ERROR(status)) return status;
  // The cache must cover the new variables before ApplyNewDefaults replaces their values.
  status = ResizeValueCache(VariableCountOf(*t));
  if (EFI_ERROR(status)) return status;
  ApplyNewDefaults(t, firstPage, firstVariable);
  if (BrowserRun.SetupRunning) ArmEventsOf(t, entry.Handle);
  WriteDynamicPageCount(t);
  FormChanges.FormsChanged = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS AddFormSet(FormTables* t, FormChangeEntry* e) {
  UINTN n = t->FormSetCount;  // the root menu is entry n - 1
  // Each array gets one more entry; the new form set goes at n - 1, just before the root menu,
  // which moves to n.
  auto* sets = static_cast<HiiFormSetEntry*>(AllocZeroPool((n + 1) * sizeof(HiiFormSetEntry)));
  auto* ids = static_cast<GrowBuffer*>(AllocZeroPool((t->HandleCount + 2) * sizeof(GrowBuffer)));
  auto* handles = static_cast<EFI_HII_HANDLE*>(AllocZeroPool((t->HandleCount + 1) * sizeof(EFI_HII_HANDLE)));
  if (sets == nullptr || ids == nullptr || handles == nullptr) {
    FreeAndClear(&sets);
    FreeAndClear(&ids);
    FreeAndClear(&handles);
    return EFI_OUT_OF_RESOURCES;
  }
  // Entries and their form-ID lists stay paired; the root menu stays last.
  for (UINTN i = 0; i + 1 < n; ++i) sets[i] = t->FormSets[i];
  sets[n] = t->FormSets[n - 1];
  // Form-ID lists from the root menu's position on move up one, leaving slot n - 1 zero for the
  // new entry; the buffers themselves are handed over, so only the old arrays are freed below.
  for (UINTN i = 0; i <= t->HandleCount; ++i) ids[i < n - 1 ? i : i + 1] = t->FormIds[i];
  if (t->HandleCount > 0) __builtin_memcpy(handles, t->Handles, t->HandleCount * sizeof(EFI_HII_HANDLE));
  handles[t->HandleCount] = e->Handle;
  FreeAndClear(&t->FormSets);
  FreeAndClear(&t->FormIds);
  FreeAndClear(&t->Handles);
  t->FormSets = sets;
  t->FormIds = ids;
  t->Handles = handles;
  ++t->HandleCount;
  ++t->FormSetCount;
  UINTN index = n - 1;
  EFI_STATUS status = TakePackage(t, index, e);
  // Only lack of memory stops processing; a package that fails validation is refused and the queue
  // goes on.
  if (status == EFI_OUT_OF_RESOURCES) return status;
  if (EFI_ERROR(status)) {
    sets[index].Handle = 0;  // a malformed package is refused; the entry stays empty
    return EFI_SUCCESS;
  }
  return ParseEntry(t, index);
}

EFI_STATUS RemoveFormSet(FormTables* t, UINTN index) {
  HiiFormSetEntry& entry = t->FormSets[index];
  UINT64 handle = entry.Handle;
  // RemovedPages collects this form set's page IDs in increasing order for TakeOverRemovedPages.
  t->RemovedPages.Used = 0;
  CloseRefreshEvents(handle);
  for (UINT32 p = 1, n = OffsetCount(t->PageList); p < n; ++p) {
    PageRecord* page = PageAt(t, p);
    if (page == nullptr || page->Handle != handle) continue;
    // The page keeps its place in the list, marked removed, until an add-pack reuses its ID or
    // FinishPendingRemoval marks it absent.
    page->Handle = kPageHandleRemoved;
    UINT16 id = UINT16(p);
    EFI_STATUS status = Append(&t->RemovedPages, &id, sizeof id, kListStep);
    if (EFI_ERROR(status)) return status;
    for (UINT32 i = 0; i < page->ControlCount; ++i) {
      UINT32 offset = FormPageControlOffset(page, i);
      ControlRecord* c = offset != 0 ? ControlAt(t, offset) : nullptr;
      if (c == nullptr || c->Handle != handle) continue;
      status = FreeControlSlot(t, offset);
      if (EFI_ERROR(status)) return status;
    }
  }
  EFI_STATUS status = DropRootLinks(t, handle);
  if (!EFI_ERROR(status)) status = FinishRootPage(t);
  if (EFI_ERROR(status)) return status;
  if (t->ParsedFormSets > 0) --t->ParsedFormSets;
  WriteDynamicPageCount(t);
  ForgetControlStateWalk();  // it may know the package going now
  FreeFormSetPackage(&entry, t->RootMenu);
  FreeGrowBuffer(&t->FormIds[index]);
  entry.Handle = 0;
  entry.Class = 0;
  entry.Subclass = 0;
  entry.Size = 0;
  entry.Handled = 0;
  // Handle and index are kept so an add-pack for the same handle can refill this entry through
  // UpdateFormSet.
  t->PendingRemoval = handle;
  t->PendingEntry = index;
  t->Reparse = TRUE;
  FormChanges.FormsChanged = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS UpdateFormSet(FormTables* t, FormChangeEntry* e) {
  // Refills the entry RemoveFormSet emptied; only lack of memory is returned, and
  // FinishPendingRemoval runs whether or not the parse worked.
  UINTN index = t->PendingEntry;
  EFI_STATUS status = TakePackage(t, index, e);
  if (status == EFI_OUT_OF_RESOURCES) return status;
  if (!EFI_ERROR(status)) status = ParseEntry(t, index);
  FinishPendingRemoval();
  return status == EFI_OUT_OF_RESOURCES ? status : EFI_SUCCESS;
}

// Reduces the queue to what changes the tables (see the header and below).
void Prune(FormTables* t) {
  // A shown form set's list removed and a new list announced under the same
  // handle: the form set stays as it is, so the entries of that handle up to
  // the new one go. A removal after them still counts.
  for (FormChangeEntry* e = FormChanges.Head; e != nullptr;) {
    FormChangeEntry* announced = nullptr;
    if (e->Type == EFI_HII_DATABASE_NOTIFY_REMOVE_PACK && ListedIndex(t, H(e->Handle)) >= 0)
      for (FormChangeEntry* n = e->Next; n != nullptr && announced == nullptr; n = n->Next)
        if (n->Handle == e->Handle && n->Type == EFI_HII_DATABASE_NOTIFY_NEW_PACK) announced = n;
    if (announced == nullptr) {
      e = e->Next;
      continue;
    }
    const EFI_HII_HANDLE handle = e->Handle;
    FormChangeEntry* after = announced->Next;
    // Every entry of the handle from Head through the new-pack goes: REMOVE h, ADD h, NEW h,
    // REMOVE h keeps only the last REMOVE h. The scan starts again at Head since drops may reach
    // behind E.
    for (FormChangeEntry* p = FormChanges.Head; p != after;) p = p->Handle == handle ? Drop(p) : p->Next;
    e = FormChanges.Head;
  }
  // Several packages of one kind for one handle: a removal counts once, an
  // addition is the list's first form package; a later removal supersedes
  // the additions before it.
  for (FormChangeEntry* e = FormChanges.Head; e != nullptr;) {
    bool drop = false;
    if (e->Type == EFI_HII_DATABASE_NOTIFY_REMOVE_PACK || e->Type == EFI_HII_DATABASE_NOTIFY_NEW_PACK) {
      // A second removal or new-pack of one handle adds nothing, so only the first of each stays.
      drop = HasEntry(FormChanges.Head, e, e->Handle, e->Type);
    } else if (e->Type == EFI_HII_DATABASE_NOTIFY_ADD_PACK) {
      FormChangeEntry* lastRemove = nullptr;
      for (FormChangeEntry* p = FormChanges.Head; p != e; p = p->Next)
        if (p->Handle == e->Handle && p->Type == EFI_HII_DATABASE_NOTIFY_REMOVE_PACK) lastRemove = p;
      // An add-pack goes when a later removal supersedes it, or when an add-pack for the handle
      // already came since its last removal, so at most one stays per removal.
      drop = HasEntry(e->Next, nullptr, e->Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK) ||
             HasEntry(lastRemove != nullptr ? lastRemove->Next : FormChanges.Head, e, e->Handle, e->Type);
    } else {
      // Any other type is dropped.
      drop = true;
    }
    e = drop ? Drop(e) : e->Next;
  }
  for (FormChangeEntry* e = FormChanges.Head; e != nullptr;) {
    bool listed = ListedIndex(t, H(e->Handle)) >= 0;
    bool announced = HasEntry(FormChanges.Head, e, e->Handle, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
    // A reparse still pending from an earlier round also lets an add-pack for that handle through.
    bool removedBefore = HasEntry(FormChanges.Head, e, e->Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK) ||
                         (t->Reparse && t->PendingRemoval == H(e->Handle));
    bool drop = false;
    switch (e->Type) {
      case EFI_HII_DATABASE_NOTIFY_REMOVE_PACK:
        drop = !listed && !announced;  // a form set we never showed
        break;
      case EFI_HII_DATABASE_NOTIFY_NEW_PACK:
        drop = listed;  // a second form package of a list: only its first counts
        break;
      default:  // ADD_PACK: only as the new package of a removed form set
        drop = !removedBefore;
        break;
    }
    e = drop ? Drop(e) : e->Next;
  }
}

}  // namespace

void QueueFormPackageChange(const EFI_HII_PACKAGE_HEADER* package, EFI_HII_HANDLE handle,
                            EFI_HII_DATABASE_NOTIFY_TYPE type) {
  FormChanges.FormsChanged = TRUE;
  // FormsChanged is set even for changes that are not queued.
  if (handle == nullptr) return;
  if (type != EFI_HII_DATABASE_NOTIFY_NEW_PACK && type != EFI_HII_DATABASE_NOTIFY_REMOVE_PACK &&
      type != EFI_HII_DATABASE_NOTIFY_ADD_PACK)
    return;
  PoolPtr<UINT8> copy;
  UINTN size = 0;
  // A removal carries no package.
  if (type != EFI_HII_DATABASE_NOTIFY_REMOVE_PACK) {
    if (package == nullptr) return;
    const auto* bytes = reinterpret_cast<const UINT8*>(package);
    // The package header holds a 24-bit length in its first three bytes and the type in the
    // fourth; only form packages whose first opcode is FORM_SET are queued.
    size = UINTN(bytes[0]) | UINTN(bytes[1]) << 8 | UINTN(bytes[2]) << 16;
    if (bytes[3] != EFI_HII_PACKAGE_FORMS || size < kFormPackageHeaderSize + 2 ||
        bytes[kFormPackageHeaderSize] != EFI_IFR_FORM_SET_OP)
      return;
    copy.reset(static_cast<UINT8*>(AllocPool(size)));
    if (!copy) return;  // without memory the change cannot be followed; the next setup entry sees it
    __builtin_memcpy(copy.get(), bytes, size);
  }
  auto* e = static_cast<FormChangeEntry*>(AllocZeroPool(sizeof(FormChangeEntry)));
  if (e == nullptr) return;
  *e = FormChangeEntry{
      .Prev = FormChanges.Tail, .Handle = handle, .Type = type, .Package = copy.release(), .PackageSize = size};
  if (FormChanges.Tail != nullptr)
    FormChanges.Tail->Next = e;
  else
    FormChanges.Head = e;
  FormChanges.Tail = e;
  ++FormChanges.Count;
}

EFI_STATUS ProcessFormChanges() {
  FormTables* t = ActiveFormTables;
  // A nested call, such as one from a notification raised while processing, leaves the queue to
  // the outer call.
  if (FormChanges.Processing) return EFI_SUCCESS;
  // With no tables or nothing queued, leftovers are dropped and NOT_FOUND says nothing was
  // applied.
  if (t == nullptr || FormChanges.Head == nullptr) {
    DropFormChanges();
    return EFI_NOT_FOUND;
  }
  FormChanges.Processing = TRUE;
  Prune(t);
  EFI_STATUS status = EFI_SUCCESS;
  while (FormChanges.Head != nullptr && !EFI_ERROR(status)) {
    FormChangeEntry* e = FormChanges.Head;
    switch (e->Type) {
      case EFI_HII_DATABASE_NOTIFY_NEW_PACK:
        // Closing a pending reparse first keeps RemovedPages and the pending fields about one form
        // set at a time.
        FinishPendingRemoval();
        status = AddFormSet(t, e);
        break;
      case EFI_HII_DATABASE_NOTIFY_REMOVE_PACK: {
        FinishPendingRemoval();
        INTN index = ListedIndex(t, H(e->Handle));
        if (index >= 0) status = RemoveFormSet(t, UINTN(index));
        break;
      }
      default:
        // An add-pack is applied only to the form set whose removal is pending.
        if (t->Reparse && t->PendingRemoval == H(e->Handle)) status = UpdateFormSet(t, e);
        break;
    }
    Unlink(e);
  }
  // After an error the rest of the queue is discarded.
  DropFormChanges();
  FormChanges.Processing = FALSE;
  // A form set parsed again lost what its links from other form sets gave it.
  ResolveFormSetLinks();
  return status;
}

void FinishPendingRemoval() {
  FormTables* t = ActiveFormTables;
  if (t == nullptr || !t->Reparse) return;
  // Removed pages no add-pack took over are marked absent (Handle 0), and the stores the removed
  // form set declared are read again.
  const auto* removed = reinterpret_cast<const UINT16*>(t->RemovedPages.Data);
  for (UINTN k = 0; k < t->RemovedPages.Used / sizeof(UINT16); ++k) {
    PageRecord* page = PageAt(t, removed[k]);
    if (page != nullptr && page->Handle == kPageHandleRemoved) page->Handle = 0;
  }
  t->RemovedPages.Used = 0;
  if (ValueCacheLoaded())
    for (UINT32 i = 0, n = VariableCountOf(*t); i < n && i < ValueCacheCount(); ++i)
      if (VariableAt(t, i)->HiiHandle == t->PendingRemoval)
        (void)RefreshEntry(i);  // a store that cannot be read stays as it was
  t->PendingRemoval = 0;
  t->Reparse = FALSE;
  FormChanges.FormsChanged = TRUE;
}

void DropFormChanges() {
  while (FormChanges.Head != nullptr) Unlink(FormChanges.Head);
}

// Reads and clears the flag, so each change is reported once.
bool TakeFormsChanged() {
  bool changed = FormChanges.FormsChanged;
  FormChanges.FormsChanged = FALSE;
  return changed;
}

void ResetFormChangesState() {
  // Zeroes the queue's fields without unlinking or freeing entries.
  FormChanges = FormChangeQueue{};
}

bool TakeFreedControlSlot(FormTables* t, UINTN size, UINT32* offset) {
  auto* slots = reinterpret_cast<FreedSlot*>(t->FreedControls.Data);
  UINTN count = t->FreedControls.Used / sizeof(FreedSlot);
  for (UINTN i = 0; i < count; ++i) {
    ControlRecord* c = ControlAt(t, slots[i].Offset);
    // Reuse needs an exact size match and a record whose Handle is still 0; a slot written again
    // since is skipped.
    if (slots[i].Size != size || c == nullptr || c->Handle != 0) continue;
    *offset = slots[i].Offset;
    // The last slot fills the gap, so list order is not kept.
    slots[i] = slots[count - 1];
    t->FreedControls.Used -= sizeof(FreedSlot);
    return true;
  }
  return false;
}
