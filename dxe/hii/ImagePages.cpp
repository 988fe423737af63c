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
  UINT16 FindEntry(const FormSetIdentity& identity, UINT16 formId) const;
  [[nodiscard]] EFI_STATUS CopyControl(UINT32 imageOffset, UINT32* offset, bool* copied);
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
};

UINT16 ImageMatcher::FindEntry(const FormSetIdentity& identity, UINT16 formId) const {
  // The last entry is the root menu's.
  for (UINTN e = 0; e + 1 < t_->FormSetCount; ++e) {
    const HiiFormSetEntry& entry = t_->FormSets[e];
    if (entry.Package == nullptr || PackageOf(entry).size() <= kEmptyPackage) continue;
    if (entry.Class != identity.Class || entry.Subclass != identity.Subclass) continue;
    EFI_GUID guid = FormSetGuidOf(PackageOf(entry));
    if (!CompareGuid(&guid, &identity.Guid)) continue;
    for (UINTN f = 0, n = FormCount(e); f < n; ++f)
      if (FormIdAt(e, f) == formId) return UINT16(e);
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
    const FormSetIdentity* identity = record ? ImageFormSetIdentity(image_, record->Identity) : nullptr;
    if (identity != nullptr) page.Entry = FindEntry(*identity, record->FormId);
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

// One image control record copied to the end of the control area. Its
// place and size are checked once against the image (records of a
// malformed image are left out); the copy needs no clearing first.
[[nodiscard]] EFI_STATUS ImageMatcher::CopyControl(UINT32 imageOffset, UINT32* offset, bool* copied) {
  *copied = false;
  const UINT64 record = UINT64(controlArea_) + imageOffset;
  if (record % kControlRecordAlignment != 0 || record > image_.ImageSize ||
      image_.ImageSize - record < kControlRecordHeaderSize)
    return EFI_SUCCESS;
  auto* source = reinterpret_cast<const ControlRecord*>(image_.Image + record);
  const UINTN size = ControlRecordSize(source->Width, source->DefaultCount);
  if (size > image_.ImageSize - record) return EFI_SUCCESS;
  *copied = true;
  GrowBuffer& area = t_->ControlArea;
  const UINTN total = (size + kControlRecordAlignment - 1) & ~(kControlRecordAlignment - 1);
  // Records always end on the alignment, so the next one starts at Used.
  if (t_->Reparse || area.Used % kControlRecordAlignment != 0 || total > area.Capacity - area.Used ||
      area.Used + total > 0xFFFFFFFFu)
    return AppendControlCopy(t_, source, size, offset);
  UINT8* at = area.Data + area.Used;
  // The padding (under 8 bytes) is cleared by one word the copy then
  // partly overwrites.
  const UINT64 zero = 0;
  __builtin_memcpy(at + total - sizeof zero, &zero, sizeof zero);
  __builtin_memcpy(at, source, size);
  *offset = UINT32(area.Used);
  area.Used += total;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ImageMatcher::CopyPage(UINTN index, const PageRecord* image, UINT64 handle,
                                                Span<const UINT8> package) {
  UINT32 count = image->ControlCount;
  if (count > controlsCapacity_) {
    controls_.reset(static_cast<UINT32*>(AllocPool(count * sizeof(UINT32))));
    if (!controls_) return EFI_OUT_OF_RESOURCES;
    controlsCapacity_ = count;
  }
  UINT32 kept = 0;
  const UINT16 newIndex = plan_[index].NewIndex;
  // ImagePage checked that the page's control list lies inside the image.
  const UINT8* list = reinterpret_cast<const UINT8*>(image) + kPageRecordHeaderSize;
  const UINTN packageSize = handle != 0 ? package.size() : 0;
  const UINT32 variables = VariableCountOf(*t_);
  for (UINT32 c = 0; c < count; ++c) {
    UINT32 imageOffset;
    __builtin_memcpy(&imageOffset, list + 4 * UINTN(c), sizeof imageOffset);
    UINT32 offset;
    bool copied;
    EFI_STATUS status = CopyControl(imageOffset, &offset, &copied);
    if (EFI_ERROR(status)) return status;
    if (!copied) continue;  // a control outside the image is left out
    auto* control = reinterpret_cast<ControlRecord*>(t_->ControlArea.Data + offset);
    control->Handle = handle;
    control->PageId = newIndex;
    if (control->DestPageId != kNoDestPage) control->DestPageId = Remap(control->DestPageId);
    // Offsets into the form package become pointers into our copy of it.
    const UINT64 ifr = control->Ifr, condition = control->Condition;
    control->Ifr = ifr != 0 && ifr < packageSize ? UINT64(UINTN(package.data() + ifr)) : 0;
    control->Condition = condition != 0 && condition < packageSize ? UINT64(UINTN(package.data() + condition)) : 0;
    if (control->Ifr != 0 && package[ifr] == EFI_IFR_CHECKBOX_OP)
      control->ControlType = ImageCheckboxType(package, UINTN(ifr));
    if (control->Width != 0 && control->Variable < variables) {
      VariableRecord* variable = VariableAt(t_, control->Variable);
      if (variable != nullptr && variable->HiiHandle == 0) variable->HiiHandle = handle;
    }
    controls_[kept++] = offset;
  }
  PageRecord header = *image;
  header.Handle = handle;
  header.PageId = newIndex;
  header.ParentPageId = image->ParentPageId == 0 ? 0 : Remap(image->ParentPageId);
  return AppendPage(t_, header, controls_.get(), kept);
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
