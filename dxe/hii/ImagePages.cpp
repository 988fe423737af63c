#include "dxe/hii/ImagePages.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormPageMap.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/IfrWalker.h"
#include "dxe/hii/RootMenu.h"
#include "dxe/hii/RuntimeParse.h"
#include "dxe/hii/SetupDataImage.h"
#include "support/Guid.h"
#include "uefi/hii/Ifr.h"

namespace {

constexpr UINT16 kNoEntry = 0xFFFF;
constexpr UINTN kEmptyPackage = 4;

enum class SetState : UINT8 { Unknown, FromImage, Reparse };

// What becomes of each image page, decided before anything is copied so
// that every page reference can be given its new index.
struct PagePlan {
  UINT16 Entry;     // form-set entry, kNoEntry when the form set is absent
  UINT16 NewIndex;  // index in the run-time page list
  bool Reparsed;    // its form set is parsed at run time instead
};

struct SetPlan {
  SetState State;
  UINT16 FirstPage;  // reparsed: page ID its first parsed page gets
};

class ImageMatcher {
 public:
  explicit ImageMatcher(FormTables* tables) : t_(tables), image_(SetupImage.Tables) {}
  [[nodiscard]] EFI_STATUS Run();

 private:
  [[nodiscard]] EFI_STATUS Plan();
  UINTN FormCount(UINTN entry) const { return t_->FormIds[entry].Used / sizeof(UINT16); }
  UINT16 FormIdAt(UINTN entry, UINTN index) const {
    UINT16 id;
    __builtin_memcpy(&id, t_->FormIds[entry].Data + index * sizeof(UINT16), sizeof id);
    return id;
  }
  UINT16 FindEntry(UINT16 identityIndex, const FormSetIdentity& identity, UINT16 formId);
  [[nodiscard]] EFI_STATUS CopyPage(UINTN index, const PageRecord* image, UINT64 handle, Span<const UINT8> package);
  UINT16 Remap(UINT16 imagePage) const {
    return imagePage < image_.PageCount ? plan_[imagePage].NewIndex : kNoDestPage;
  }

  FormTables* t_;
  const SetupDataTables& image_;
  PoolPtr<PagePlan> plan_;
  PoolPtr<SetPlan> sets_;
  PoolPtr<UINT32> controls_;
  UINTN controlsCapacity_ = 0;
  UINTN controlArea_ = 0;  // the image's control area, from the image start
  UINTN pageBytes_ = 0;    // the image pages' records, for the page area
  // The last match of FindEntry. Pages of a form set mostly follow its
  // forms' order, so the next page's form is looked for from there.
  UINT16 hintIdentity_ = kNoEntry;
  UINT16 hintEntry_ = kNoEntry;
  UINTN hintForm_ = 0;
};

UINT16 ImageMatcher::FindEntry(UINT16 identityIndex, const FormSetIdentity& identity, UINT16 formId) {
  // The hint stands only for an entry that is the first with its identity,
  // so it finds what the full search below would.
  if (identityIndex == hintIdentity_) {
    for (UINTN n = FormCount(hintEntry_), i = 0, f = hintForm_; i < n; ++i, f = f + 1 < n ? f + 1 : 0)
      if (FormIdAt(hintEntry_, f) == formId) {
        hintForm_ = f;
        return hintEntry_;
      }
  }
  bool first = true;
  // The last entry is the root menu's.
  for (UINTN e = 0; e + 1 < t_->FormSetCount; ++e) {
    const HiiFormSetEntry& entry = t_->FormSets[e];
    if (entry.Package == nullptr || PackageOf(entry).size() <= kEmptyPackage) continue;
    if (entry.Class != identity.Class || entry.Subclass != identity.Subclass) continue;
    EFI_GUID guid = FormSetGuidOf(PackageOf(entry));
    if (!CompareGuid(&guid, &identity.Guid)) continue;
    for (UINTN f = 0, n = FormCount(e); f < n; ++f)
      if (FormIdAt(e, f) == formId) {
        hintIdentity_ = first ? identityIndex : kNoEntry;
        hintEntry_ = UINT16(e);
        hintForm_ = f;
        return UINT16(e);
      }
    first = false;
  }
  return kNoEntry;
}

[[nodiscard]] EFI_STATUS ImageMatcher::Plan() {
  UINTN pages = image_.PageCount;
  plan_.reset(static_cast<PagePlan*>(AllocZeroPool((pages + 1) * sizeof(PagePlan))));
  sets_.reset(static_cast<SetPlan*>(AllocZeroPool((t_->FormSetCount + 1) * sizeof(SetPlan))));
  if (!plan_ || !sets_) return EFI_OUT_OF_RESOURCES;
  plan_[0] = PagePlan{.Entry = kNoEntry, .NewIndex = 0, .Reparsed = false};
  UINTN next = 1;
  for (UINTN i = 1; i < pages; ++i) {
    PagePlan& page = plan_[i];
    page = PagePlan{.Entry = kNoEntry, .NewIndex = 0, .Reparsed = false};
    auto* record = reinterpret_cast<const PageRecord*>(ImagePage(image_, i));
    if (record != nullptr) pageBytes_ += PageRecordSize(record->ControlCount);
    const FormSetIdentity* identity = record ? ImageFormSetIdentity(image_, record->Identity) : nullptr;
    if (identity != nullptr) page.Entry = FindEntry(record->Identity, *identity, record->FormId);
    if (page.Entry == kNoEntry) {
      page.NewIndex = UINT16(next++);
      continue;
    }
    SetPlan& set = sets_[page.Entry];
    if (set.State == SetState::Unknown) {
      UINT32 expected = 0;
      bool known = ImagePackageLength(image_, record->Identity, &expected);
      if (known && expected == PackageOf(t_->FormSets[page.Entry]).size()) {
        set.State = SetState::FromImage;
      } else {
        set.State = SetState::Reparse;
        set.FirstPage = UINT16(next);
        next += FormCount(page.Entry);
      }
    }
    if (set.State == SetState::FromImage) {
      page.NewIndex = UINT16(next++);
    } else {
      // References to a page that is parsed instead lead to the parsed page
      // of the same form.
      page.Reparsed = true;
      UINTN at = 0, forms = FormCount(page.Entry);
      while (at < forms && FormIdAt(page.Entry, at) != record->FormId) ++at;
      page.NewIndex = UINT16(set.FirstPage + (at < forms ? at : 0));
    }
    if (next >= kNoDestPage) return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Copies the records of one image page to the end of the control area, fixes
// them up for the run-time tables and appends the page. Each record's place
// and size are checked once against the image (records of a malformed image
// are left out).
[[nodiscard]] EFI_STATUS ImageMatcher::CopyPage(UINTN index, const PageRecord* image, UINT64 handle,
                                                Span<const UINT8> package) {
  const UINT32 count = image->ControlCount;
  if (count > controlsCapacity_) {
    controls_.reset(static_cast<UINT32*>(AllocPool(count * sizeof(UINT32))));
    if (!controls_) return EFI_OUT_OF_RESOURCES;
    controlsCapacity_ = count;
  }
  UINT32* const kept = controls_.get();
  UINT32 keptCount = 0;
  const UINT16 newIndex = plan_[index].NewIndex;
  // ImagePage checked that the page's control list lies inside the image.
  const UINT8* const list = reinterpret_cast<const UINT8*>(image) + kPageRecordHeaderSize;
  // Ifr and Condition offsets in 1 .. package size - 1 point into the
  // package; 0 is none, and so is anything when the form set is absent.
  const UINT8* const packageData = package.data();
  const UINT64 lastIfr = handle != 0 && package.size() > 0 ? package.size() - 1 : 0;
  const UINT32 variables = VariableCountOf(*t_);
  // The variable whose owning handle was last looked at: records of a page
  // mostly share one, and once set the handle does not change.
  UINT32 seenVariable = 0xFFFFFFFFu;
  const UINT8* const imageData = image_.Image;
  const UINT64 imageSize = image_.ImageSize;
  const UINT64 controlArea = controlArea_;

  // Records are appended here directly while the area has room; Used is
  // kept in a local and written back before anything else touches the area.
  GrowBuffer& area = t_->ControlArea;
  const bool direct = !t_->Reparse && area.Used % kControlRecordAlignment == 0;
  UINT8* areaData = area.Data;
  UINTN used = area.Used;
  UINTN room = (area.Capacity < 0xFFFFFFFFu ? area.Capacity : 0xFFFFFFFFu) - used;

  for (UINT32 c = 0; c < count; ++c) {
    UINT32 imageOffset;
    __builtin_memcpy(&imageOffset, list + 4 * UINTN(c), sizeof imageOffset);
    const UINT64 at = controlArea + imageOffset;
    if (at % kControlRecordAlignment != 0 || at > imageSize || imageSize - at < kControlRecordHeaderSize)
      continue;  // a control outside the image is left out
    const UINT8* const source = imageData + at;
    // The image is 8-byte aligned and so is the record.
    const auto* in = reinterpret_cast<const ControlRecord*>(source);
    const UINTN size = ControlRecordSize(in->Width, in->DefaultCount);
    if (size > imageSize - at) continue;
    const UINTN total = (size + kControlRecordAlignment - 1) & ~(kControlRecordAlignment - 1);
    UINT32 offset;
    ControlRecord* control;
    // A rebuild reusing freed slots, or a record met twice once the area is
    // full, goes the careful way.
    if (direct && total <= room) {
      offset = UINT32(used);
      UINT8* const to = areaData + used;
      used += total;
      room -= total;
      // The padding (under 8 bytes) is cleared by one word the copy then
      // partly overwrites. Only the record's own bytes are read: whole
      // words, then one word ending at the record's end, overlapping bytes
      // already copied.
      const UINT64 zero = 0;
      __builtin_memcpy(to + total - sizeof zero, &zero, sizeof zero);
      __builtin_memcpy(to, source, kControlRecordHeaderSize);
      // The defaults after the header are a few words at most: a plain
      // loop, not the set-up of a vector copy.
      UINTN w = kControlRecordHeaderSize;
#pragma clang loop vectorize(disable) unroll(disable)
      for (; w + sizeof(UINT64) <= size; w += sizeof(UINT64)) {
        UINT64 word;
        __builtin_memcpy(&word, source + w, sizeof word);
        __builtin_memcpy(to + w, &word, sizeof word);
      }
      if (w != size) {
        UINT64 word;
        __builtin_memcpy(&word, source + size - sizeof word, sizeof word);
        __builtin_memcpy(to + size - sizeof word, &word, sizeof word);
      }
      control = reinterpret_cast<ControlRecord*>(to);
    } else {
      area.Used = used;
      EFI_STATUS status = AppendControlCopy(t_, source, size, &offset);
      if (EFI_ERROR(status)) return status;
      // The area may have moved.
      areaData = area.Data;
      used = area.Used;
      room = (area.Capacity < 0xFFFFFFFFu ? area.Capacity : 0xFFFFFFFFu) - used;
      control = reinterpret_cast<ControlRecord*>(areaData + offset);
    }
    control->Handle = handle;
    control->PageId = newIndex;
    if (control->DestPageId != kNoDestPage) control->DestPageId = Remap(control->DestPageId);
    // Offsets into the form package become pointers into our copy of it.
    const UINT64 ifr = control->Ifr, condition = control->Condition;
    control->Ifr = ifr - 1 < lastIfr ? UINT64(UINTN(packageData + ifr)) : 0;
    control->Condition = condition - 1 < lastIfr ? UINT64(UINTN(packageData + condition)) : 0;
    // Only a checkbox with a scope can hold the GUID opcode that makes it a
    // switch; one without is a plain checkbox.
    if (ifr - 1 < lastIfr && packageData[ifr] == EFI_IFR_CHECKBOX_OP)
      control->ControlType = ifr < lastIfr && (packageData[ifr + 1] & 0x80) == 0
                                 ? kControlCheckbox
                                 : ImageCheckboxType(package, UINTN(ifr));
    const UINT32 variable = control->Variable;
    if (variable != seenVariable && control->Width != 0 && variable < variables) {
      seenVariable = variable;
      VariableRecord* record = VariableAt(t_, variable);
      if (record != nullptr && record->HiiHandle == 0) record->HiiHandle = handle;
    }
    kept[keptCount++] = offset;
  }
  area.Used = used;
  PageRecord header = *image;
  header.Handle = handle;
  header.PageId = newIndex;
  header.ParentPageId = image->ParentPageId == 0 ? 0 : Remap(image->ParentPageId);
  return AppendPage(t_, header, kept, keptCount);
}

[[nodiscard]] EFI_STATUS ImageMatcher::Run() {
  EFI_STATUS status = Plan();
  if (EFI_ERROR(status)) return status;
  // Room for every image control at once: the area then grows only for
  // the form sets parsed at run time (or for an image whose pages share
  // records). The image's own control area bounds what its pages hold.
  controlArea_ = UINTN(image_.ControlArea - image_.Image);
  status = GrowBy(&t_->ControlArea, image_.ImageSize - controlArea_, 4096);
  if (EFI_ERROR(status)) return status;
  // Likewise for the page area: one block instead of a growth step every
  // few pages, each copying what came before.
  status = GrowBy(&t_->PageArea, pageBytes_, 4096);
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 1; i < image_.PageCount; ++i) {
    const PagePlan& page = plan_[i];
    auto* record = reinterpret_cast<const PageRecord*>(ImagePage(image_, i));
    if (page.Reparsed) {
      HiiFormSetEntry& entry = t_->FormSets[page.Entry];
      if (entry.Handled) continue;
      if (OffsetCount(t_->PageList) != sets_[page.Entry].FirstPage) return EFI_VOLUME_CORRUPTED;
      status = ParseFormSet(t_, &entry);
      if (EFI_ERROR(status)) return status;
      continue;
    }
    if (record == nullptr) {
      // A page the image lists but cannot hold still takes its place.
      PageRecord empty = {.PageId = page.NewIndex};
      status = AppendPage(t_, empty, nullptr, 0);
      if (EFI_ERROR(status)) return status;
      continue;
    }
    UINT64 handle = 0;
    Span<const UINT8> package;
    if (page.Entry != kNoEntry) {
      HiiFormSetEntry& entry = t_->FormSets[page.Entry];
      entry.Handled = 1;
      handle = entry.Handle;
      package = PackageOf(entry);
    }
    status = CopyPage(i, record, handle, package);
    if (EFI_ERROR(status)) return status;
    if (handle == 0) continue;
    if (record->ParentPageId == 0) FillRootMenuRef(t_, i, package, record->FormId);
    const FormSetIdentity* identity = ImageFormSetIdentity(image_, record->Identity);
    if (identity != nullptr && IsAnchorPage(*identity, record->FormId)) {
      status = AddAnchorLink(t_, handle, page.NewIndex, record->Title, record->FormId);
      if (EFI_ERROR(status)) return status;
    }
  }

  // The root page's own controls that stand for the root menu's REFs lead
  // to those pages' form sets; the page reaches them through its links.
  UINT32 own = image_.PageCount > 0 ? t_->RootOwnControls : 0;
  for (UINT32 c = 0; c < own; ++c) {
    ControlRecord* control = ControlAt(t_, OffsetAt(t_->RootControls, c));
    if (control == nullptr || control->Ifr == 0) continue;
    UINTN at = UINTN(control->Ifr) - UINTN(t_->RootMenu);
    if (at < kRootMenuHeaderSize || (at - kRootMenuHeaderSize) % kRootMenuRefSize != 0) continue;
    UINTN target = (at - kRootMenuHeaderSize) / kRootMenuRefSize;
    if (target == 0 || target >= image_.PageCount || t_->RootMenu[at] != EFI_IFR_REF_OP) continue;
    PageRecord* page = PageAt(t_, plan_[target].NewIndex);
    if (page == nullptr) continue;
    control->Handle = page->Handle;
    control->Flags &= ~kControlFlagUsable;
  }
  return EFI_SUCCESS;
}

}  // namespace

UINT16 ImageCheckboxType(Span<const UINT8> package, UINTN offset) {
  IfrCursor cursor(package, offset);
  IfrOp checkbox;
  if (!cursor.Next(&checkbox) || checkbox.OpCode != EFI_IFR_CHECKBOX_OP) return kControlCheckbox;
  if (!checkbox.Scope) return kControlCheckbox;
  UINTN depth = 1;
  IfrOp op;
  while (depth > 0 && cursor.Next(&op)) {
    if (op.OpCode == EFI_IFR_END_OP) {
      --depth;
      continue;
    }
    if (op.OpCode == EFI_IFR_GUID_OP) {
      EFI_GUID guid = op.Guid(2);
      if (CompareGuid(&guid, &kCheckboxSwitchGuid)) return kControlSwitch;
    }
    if (op.Scope) ++depth;
  }
  return kControlCheckbox;
}

[[nodiscard]] EFI_STATUS SeedTablesFromImage(FormTables* tables) {
  const SetupDataTables& image = SetupImage.Tables;
  // Control offset 0 is the image's first record: an empty entry on the
  // root page shows it.
  UINTN size = 0;
  const ControlRecord* first = ImageControl(image, 0, &size);
  UINT32 offset;
  EFI_STATUS status = AppendControl(tables, first != nullptr ? size : kControlRecordHeaderSize, &offset);
  if (EFI_ERROR(status)) return status;
  if (first != nullptr) __builtin_memcpy(ControlAt(tables, offset), first, size);

  for (UINTN i = 0; i < image.VariableCount; ++i) {
    const VariableRecord* variable = ImageVariable(image, i);
    VariableRecord copy = variable != nullptr ? *variable : VariableRecord{};
    UINT32 index;
    status = AppendVariable(tables, copy, &index);
    if (EFI_ERROR(status)) return status;
  }
  for (UINTN i = 0; i < image.FormSetIdentityCount; ++i) {
    const FormSetIdentity* identity = ImageFormSetIdentity(image, i);
    // Kept at their image index even when two are alike.
    status = GrowBy(&tables->IdentityArea, sizeof(FormSetIdentity), 256);
    if (EFI_ERROR(status)) return status;
    UINT32 at = UINT32(tables->IdentityArea.Used);
    status = AppendOffset(&tables->IdentityList, at, 128, 128);
    if (EFI_ERROR(status)) return status;
    FormSetIdentity copy = identity != nullptr ? *identity : FormSetIdentity{};
    __builtin_memcpy(tables->IdentityArea.Data + at, &copy, sizeof copy);
    tables->IdentityArea.Used += sizeof copy;
  }

  // The root page's slot; it is written last, when its links are known.
  status = AppendOffset(&tables->PageList, 0, 512, 128);
  if (EFI_ERROR(status)) return status;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS BuildPagesFromImage(FormTables* tables) {
  // The root page's own controls come first in its list.
  const SetupDataTables& image = SetupImage.Tables;
  auto* root = reinterpret_cast<const PageRecord*>(ImagePage(image, 0));
  tables->RootOwnControls = 0;
  if (root != nullptr) {
    Span<const UINT8> menu(tables->RootMenu, tables->RootMenuSize);
    for (UINT32 c = 0; c < root->ControlCount; ++c) {
      UINTN size;
      const ControlRecord* source = ImageControl(image, FormPageControlOffset(root, c), &size);
      if (source == nullptr) continue;
      UINT32 offset;
      EFI_STATUS status = AppendControl(tables, size, &offset);
      if (EFI_ERROR(status)) return status;
      ControlRecord* control = ControlAt(tables, offset);
      __builtin_memcpy(control, source, size);
      control->Handle = RootMenuHandle();
      control->PageId = 0;
      UINT64 ifr = control->Ifr, condition = control->Condition;
      control->Ifr = ifr != 0 && ifr < menu.size() ? UINT64(UINTN(menu.data() + ifr)) : 0;
      control->Condition = condition != 0 && condition < menu.size() ? UINT64(UINTN(menu.data() + condition)) : 0;
      status = AppendRootControl(tables, offset);
      if (EFI_ERROR(status)) return status;
      ++tables->RootOwnControls;
    }
  }
  ImageMatcher matcher(tables);
  return matcher.Run();
}

[[nodiscard]] EFI_STATUS FinishRootPage(FormTables* tables) {
  auto* image = reinterpret_cast<const PageRecord*>(ImagePage(SetupImage.Tables, 0));
  PageRecord header = image != nullptr ? *image : PageRecord{};
  header.Handle = RootMenuHandle();
  header.PageId = 0;
  header.ParentPageId = 0;
  UINT32 count = OffsetCount(tables->RootControls);
  PoolPtr<UINT32> controls(count > 0 ? static_cast<UINT32*>(AllocZeroPool(count * sizeof(UINT32))) : nullptr);
  if (count > 0 && !controls) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < count; ++i) controls[i] = OffsetAt(tables->RootControls, i);
  EFI_STATUS status = AppendPage(tables, header, controls.get(), count);
  if (EFI_ERROR(status)) return status;
  // Move the page just appended into slot 0.
  GrowBuffer& list = tables->PageList;
  UINT32 pages = OffsetCount(list);
  __builtin_memcpy(list.Data + 4, list.Data + 4 + 4 * (pages - 1), 4);
  UINT32 shorter = pages - 1;
  __builtin_memcpy(list.Data, &shorter, 4);
  list.Used -= 4;
  return EFI_SUCCESS;
}
