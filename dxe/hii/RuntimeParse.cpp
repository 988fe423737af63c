/*
 * Turns one HII form set's IFR opcode stream into page records, control records and variable
 * entries in the shared FormTables. ParseFormSet builds a Parser, and its Run walks the package
 * once. BeginFormSet records the set's identity, its default Setup store, its page map and its
 * root link. Varstore opcodes become variables plus sorted ID bindings, and each FORM or FORM_MAP
 * opens a page that collects control offsets until its scope END, when EndPage appends it. A scope
 * stack lets each END close outer conditions, form conditions and the page at the right depth.
 * Each question is scanned twice, once to size its record and once to fill its defaults, and its
 * checks follow it as separate controls.
 */
#include "dxe/hii/RuntimeParse.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormPageMap.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/IfrWalker.h"
#include "dxe/hii/ImagePages.h"
#include "dxe/hii/RootMenu.h"
#include "dxe/hii/SetupDataImage.h"
#include "support/Guid.h"
#include "support/String16.h"
#include "uefi/hii/Ifr.h"

namespace {

// Offsets inside question opcodes (from the opcode start).
constexpr UINTN kPromptAt = 2;
constexpr UINTN kHelpAt = 4;
constexpr UINTN kQuestionIdAt = 6;
constexpr UINTN kVarStoreIdAt = 8;
constexpr UINTN kVarStoreInfoAt = 10;
constexpr UINTN kQuestionFlagsAt = 12;
constexpr UINTN kOpFlagsAt = 13;  // ONE_OF, NUMERIC, CHECKBOX, DATE, TIME flags; ORDERED_LIST MaxContainers
// REF's question ID and PASSWORD's maximum share offset 15 because they belong to different
// opcodes; each offset is read only for its own opcode.
constexpr UINTN kRefQuestionIdAt = 15;
constexpr UINTN kPasswordMaxAt = 15;
constexpr UINTN kStringMaxAt = 14;

constexpr UINT16 kSwitchActionValue = 11;  // ACTION refreshed every tick under this condition
// Date and time questions kept in RTC storage refresh every kRtcRefreshTicks ticks, which is one
// second at kTicksPerSecond, unless the question declares its own REFRESH.
constexpr UINT32 kRtcRefreshTicks = 5;
constexpr UINT32 kTicksPerSecond = 5;
// REFRESH seconds become ticks clamped to this; e.g. 60 seconds gives 300 ticks, which is stored
// as 255.
constexpr UINT32 kMaxRefreshTicks = 255;
// QuestionWidth clamps to this so the width fits a UINT16; e.g. a PASSWORD maximum of 65535
// characters gives 131070 bytes, cut to 0xFFFE.
constexpr UINTN kMaxWidth = 0xFFFE;
// The record's default count is a UINT8; defaults beyond 255 are counted but get no entry.
constexpr UINTN kMaxDefaults = 255;

constexpr UINTN kListStep = 128;

// Bounds on the work one form set can ask for: far beyond what real form
// sets declare, low enough that a hostile package cannot make the scan
// crawl (each of these searches the variable list).
constexpr UINTN kMaxStoreDeclarations = 4096;
constexpr UINTN kMaxNamedValues = 4096;
constexpr UINT32 kMaxVariables = 4096;

// One entry of the parser's scope stack; Data keeps the opener's bytes.
struct Scope {
  UINT8 OpCode;
  bool Switch;  // a SUPPRESS_IF whose expression compares with kSwitchActionValue
  const UINT8* Data;
};

// Filled by Question's first pass over the question's scope and used to size and flag its control.
struct QuestionInfo {
  UINTN DefaultCount;
  UINT32 Flags;
  UINT32 RefreshTicks;
  BOOLEAN HasRefresh;
  UINT16 DevicePathToken;
};

bool Contains(const EFI_GUID& guid, const EFI_GUID* list, UINTN count) {
  for (UINTN i = 0; i < count; ++i)
    if (CompareGuid(&guid, &list[i])) return true;
  return false;
}

// Writes value into a width-byte field in the given byte order, zero-filling past valueSize and
// dropping bytes past width; e.g. width 4 with the 1-byte value 07 gives 07 00 00 00.
void StoreLe(UINT8* out, UINTN width, const UINT8* value, UINTN valueSize) {
  for (UINTN i = 0; i < width; ++i) out[i] = i < valueSize ? value[i] : 0;
}

// Visits every opcode inside Opener's scope (nested ones too) with its depth
// below Opener (1 = directly inside); stops at the END of the scope and
// leaves Cursor after it. False when the END is missing.
template <typename Visit>
bool ForEachInScope(IfrCursor* cursor, const IfrOp& opener, Visit visit) {
  // An opener without a scope has no children, so the cursor is left where it is.
  if (!opener.Scope) return true;
  UINTN depth = 1;
  IfrOp op;
  while (cursor->Next(&op)) {
    if (op.OpCode == EFI_IFR_END_OP) {
      // An END that closes a nested scope is never passed to visit.
      if (--depth == 0) return true;
      continue;
    }
    // The opener is visited before depth grows, so a nested opener is reported at its own depth
    // and its children one deeper.
    visit(op, depth);
    if (op.Scope) ++depth;
  }
  // The stream ran out before the matching END.
  return false;
}

// Holds the per-form-set state that Run's opcode handlers share; one instance parses one form set.
class Parser {
 public:
  // pkg_ is the package bytes that every IFR pointer stored in a control record points into.
  Parser(FormTables* tables, HiiFormSetEntry* entry) : t_(tables), set_(entry), pkg_(PackageOf(*entry)) {}
  // Frees only the parser's scratch buffers and page map; records appended to the tables stay
  // there.
  ~Parser() {
    FreeFormPageMap(&map_);
    FreeGrowBuffer(&bindings_);
    FreeGrowBuffer(&pageControls_);
    FreeGrowBuffer(&checks_);
  }

  [[nodiscard]] EFI_STATUS Run();

 private:
  [[nodiscard]] EFI_STATUS BeginFormSet(const IfrOp& op);
  [[nodiscard]] EFI_STATUS DeclareStore(const IfrOp& op);
  [[nodiscard]] EFI_STATUS BeginPage(const IfrOp& op);
  [[nodiscard]] EFI_STATUS EndPage();
  [[nodiscard]] EFI_STATUS InForm(const IfrOp& op, IfrCursor* cursor, bool* consumed);
  [[nodiscard]] EFI_STATUS Question(const IfrOp& op, IfrCursor* cursor);
  [[nodiscard]] EFI_STATUS Simple(const IfrOp& op, UINT16 type, UINT16 questionId, const UINT8* ifr,
                                  const UINT8* condition, UINT16 prompt, UINT16 help);
  [[nodiscard]] EFI_STATUS AddToPage(UINT32 offset);
  // Binary search of the bindings: true with its slot, or false with the
  // slot where it would go.
  bool FindBinding(UINT16 storeId, UINTN* slot) const {
    auto* bindings = reinterpret_cast<const VarStoreBinding*>(bindings_.Data);
    // Lower-bound search over the sorted bindings; e.g. with IDs {2,5,9}, ID 5 gives slot 1 and
    // true, ID 6 gives slot 2 and false.
    UINTN low = 0, high = bindings_.Used / sizeof(VarStoreBinding);
    while (low < high) {
      UINTN mid = (low + high) / 2;
      if (bindings[mid].VarStoreId < storeId)
        low = mid + 1;
      else
        high = mid;
    }
    *slot = low;
    return low < bindings_.Used / sizeof(VarStoreBinding) && bindings[low].VarStoreId == storeId;
  }
  [[nodiscard]] EFI_STATUS VariableOfQuestion(const IfrOp& op, UINT16 width, UINT32* index, bool* unbound);
  void Push(const IfrOp& op);
  [[nodiscard]] EFI_STATUS Pop();
  // A condition open outside any form takes precedence over one opened inside the form; null when
  // neither is open.
  const UINT8* Condition() const { return outsideCondition_ != nullptr ? outsideCondition_ : formCondition_; }
  bool UnderSwitchCondition() const;
  UINT32 PageFlags() const;

  FormTables* t_;
  HiiFormSetEntry* set_;
  Span<const UINT8> pkg_;
  EFI_GUID guid_ = {};
  FormPageMap map_ = {};
  GrowBuffer pageControls_ = {};
  GrowBuffer checks_ = {};
  // The form set's varstore bindings, sorted by varstore ID.
  GrowBuffer bindings_ = {};
  // Counted per form set against kMaxStoreDeclarations and kMaxNamedValues.
  UINTN storeDeclarations_ = 0;
  UINTN namedValues_ = 0;
  UINT16 identity_ = 0;
  bool dynamic_ = false;  // not among the image's form sets
  bool healthOrCredential_ = false;
  bool requested_ = false;   // the form set SendForm asked for
  bool linked_ = false;      // reached through another form set's link, not given to SendForm
  bool seenLocked_ = false;  // a LOCKED met earlier in this form set

  // Scopes deeper than kMaxIfrScopeDepth still count in depth_ but are not recorded.
  Scope stack_[kMaxIfrScopeDepth + 1] = {};
  UINTN depth_ = 0;
  const UINT8* outsideCondition_ = nullptr;
  // The depth_ value while the outside condition's scope is open; popping below it clears the
  // condition.
  UINTN outsideConditionDepth_ = 0;
  const UINT8* formCondition_ = nullptr;
  UINTN formConditionDepth_ = 0;

  bool inForm_ = false;
  // depth_ just after the form opener was pushed; popping below it ends the page.
  UINTN formDepth_ = 0;
  PageRecord page_ = {};
  // Set once the page holds kMaxPageControls controls; later controls of that page are dropped.
  bool pageCut_ = false;
  // Only the first page of a form set may take the form set's title.
  bool firstPage_ = true;
  bool standardMap_ = false;
  UINT16 formId_ = 0;
};

void Parser::Push(const IfrOp& op) {
  // Each expression is looked at once, when its condition opens.
  bool switchCondition = op.OpCode == EFI_IFR_SUPPRESS_IF_OP && ConditionComparesWith(pkg_, op, kSwitchActionValue);
  // With the stack full, depth_ still grows so END pairing stays balanced, but no entry is kept.
  if (depth_ < kMaxIfrScopeDepth)
    stack_[depth_] = Scope{.OpCode = op.OpCode, .Switch = switchCondition, .Data = op.Data};
  ++depth_;
}

[[nodiscard]] EFI_STATUS Parser::Pop() {
  if (depth_ == 0) return EFI_SUCCESS;  // validation refuses this; never trust it twice
  --depth_;
  // A condition opened at depth_ 2 is stored with depth 3; its END brings depth_ from 3 to 2, and
  // 2 < 3 clears it.
  if (outsideCondition_ != nullptr && depth_ < outsideConditionDepth_) outsideCondition_ = nullptr;
  if (formCondition_ != nullptr && depth_ < formConditionDepth_) formCondition_ = nullptr;
  // The END that closes the form drops below formDepth_ and appends the finished page.
  if (inForm_ && depth_ < formDepth_) return EndPage();
  return EFI_SUCCESS;
}

bool Parser::UnderSwitchCondition() const {
  // Only recorded entries are scanned, so a SUPPRESS_IF beyond the stack's capacity is not seen.
  UINTN top = depth_ < kMaxIfrScopeDepth ? depth_ : kMaxIfrScopeDepth;
  for (UINTN i = 0; i < top; ++i)
    if (stack_[i].Switch) return true;
  return false;
}

UINT32 Parser::PageFlags() const {
  // Chooses which pages stay off the top level, by entry mode.
  switch (t_->Request.Mode) {
    case FormEntryMode::Setup:
      return kPageNotTopLevel | (healthOrCredential_ ? 0 : kPageDeviceConfig);
    case FormEntryMode::SendFormWithGuid:
      // With a GUID, only the requested form set, when given to SendForm directly, is top-level.
      return requested_ && !linked_ ? 0 : kPageNotTopLevel;
    case FormEntryMode::SendFormAll:
      return healthOrCredential_ || linked_ ? kPageNotTopLevel : 0;
    case FormEntryMode::SetupDataImage:
      return 0;  // BeginPage marks the pages a REF leads to
  }
  return kPageNotTopLevel;
}

[[nodiscard]] EFI_STATUS Parser::Run() {
  IfrCursor cursor(pkg_);
  IfrOp op;
  bool sawFormSet = false;
  EFI_STATUS status = EFI_SUCCESS;
  // Every opcode of the package passes through here once, unless a handler moves the cursor past a
  // whole scope.
  while (cursor.Next(&op)) {
    bool consumed = false;
    switch (op.OpCode) {
      // END returns through Pop, which may close a condition or the page.
      case EFI_IFR_END_OP:
        status = Pop();
        if (EFI_ERROR(status)) return status;
        continue;
      case EFI_IFR_FORM_SET_OP:
        if (sawFormSet) {
          // Another form set's opcodes are not this one's.
          if (!cursor.SkipScope(op)) return EFI_VOLUME_CORRUPTED;
          continue;
        }
        sawFormSet = true;
        status = BeginFormSet(op);
        break;
      case EFI_IFR_VARSTORE_OP:
      case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      case EFI_IFR_VARSTORE_EFI_OP:
        status = DeclareStore(op);
        break;
      case EFI_IFR_FORM_OP:
      case EFI_IFR_FORM_MAP_OP:
        // A form inside a form is refused.
        if (inForm_) return EFI_VOLUME_CORRUPTED;
        status = BeginPage(op);
        // A scoped form is pushed here and consumed set so the push at the loop's end does not
        // repeat it.
        if (!EFI_ERROR(status) && op.Scope) {
          Push(op);
          formDepth_ = depth_;
          consumed = true;
        } else if (!EFI_ERROR(status)) {
          // A form without a scope has no content, so its page ends at once.
          status = EndPage();
        }
        break;
      default:
        if (inForm_) {
          status = InForm(op, &cursor, &consumed);
        } else if (IsConditionOpcode(op.OpCode) && outsideCondition_ == nullptr && op.Scope) {
          outsideCondition_ = op.Data;
          outsideConditionDepth_ = depth_ + 1;
        }
        break;
    }
    if (EFI_ERROR(status)) return status;
    // Every other scoped opcode is pushed so its END pops the matching depth.
    if (op.Scope && !consumed) Push(op);
  }
  if (inForm_) return EndPage();  // validation makes this unreachable
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Parser::BeginFormSet(const IfrOp& op) {
  // The form set GUID sits at offset 2.
  guid_ = op.Guid(2);

  // Pages of form sets the image knows keep the titles the image gives
  // them; the driver-health and user-credential form sets are not device
  // configuration entries.
  dynamic_ = t_->Request.Mode != FormEntryMode::SetupDataImage;
  // Image pages are checked from page 1 on; a match makes the form set one the image knows.
  for (UINTN i = 1; i < SetupImage.Tables.PageCount && dynamic_; ++i) {
    auto* page = reinterpret_cast<const PageRecord*>(ImagePage(SetupImage.Tables, i));
    const FormSetIdentity* identity = page ? ImageFormSetIdentity(SetupImage.Tables, page->Identity) : nullptr;
    if (identity != nullptr && CompareGuid(&identity->Guid, &guid_)) dynamic_ = false;
  }
  const EFI_GUID special[2] = {EFI_HII_DRIVER_HEALTH_FORMSET_GUID, EFI_HII_USER_CREDENTIAL_FORMSET_GUID};
  healthOrCredential_ = Contains(guid_, special, 2);
  // The class GUID count is in byte 22 and the GUIDs follow from byte 23, 16 bytes each; op.Has
  // stops at a truncated one.
  UINTN classGuids = op.U8(22) & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK;
  for (UINTN i = 0; i < classGuids && op.Has(23 + 16 * i, 16); ++i)
    if (Contains(op.Guid(23 + 16 * i), special, 2)) healthOrCredential_ = true;
  requested_ = t_->Request.FormSetGuid != nullptr && CompareGuid(t_->Request.FormSetGuid, &guid_);
  linked_ = false;
  // linked_ is true when this form set's handle is not among the first GivenCount handles.
  if ((t_->Request.Mode == FormEntryMode::SendFormAll || t_->Request.Mode == FormEntryMode::SendFormWithGuid) &&
      t_->Request.GivenCount != 0) {
    // The tables keep SendForm's own handles in front.
    linked_ = true;
    for (UINTN i = 0; i < t_->Request.GivenCount && i < t_->HandleCount; ++i)
      if (UINT64(UINTN(t_->Handles[i])) == set_->Handle) linked_ = false;
  }

  FormSetIdentity identity = {.Guid = guid_, .Class = set_->Class, .Subclass = set_->Subclass};
  EFI_STATUS status = FindOrAddIdentity(t_, identity, &identity_);
  if (EFI_ERROR(status)) return status;

  // The form set's default store: "Setup" under the form set's GUID.
  bool haveSetup = false;
  // Looks for a variable named "Setup" or "setup" under the form set's GUID.
  for (UINT32 i = 0, n = VariableCountOf(*t_); i < n && !haveSetup; ++i) {
    VariableRecord* v = VariableAt(t_, i);
    haveSetup = CompareGuid(&v->Guid, &guid_) && (StrCmp16(v->Name, u"Setup") == 0 || StrCmp16(v->Name, u"setup") == 0);
  }
  // The image describes the stores the forms declare; the default store is
  // added when a form set is parsed at setup entry.
  if (t_->Request.Mode == FormEntryMode::SetupDataImage) haveSetup = true;
  // The Setup store is added only while the variable list is below kMaxVariables.
  if (!haveSetup && VariableCountOf(*t_) < kMaxVariables) {
    VariableRecord setup = {.Guid = guid_, .Attributes = kVariableDefaultAttributes, .HiiHandle = set_->Handle};
    StrCopy16(setup.Name, kVariableNameChars, u"Setup");
    UINT32 index;
    status = AppendVariable(t_, setup, &index);
    if (EFI_ERROR(status)) return status;
  }

  // The map numbers this form set's pages from the next free page slot; a value at or above
  // kNoDestPage cannot be a page ID.
  UINT32 firstPage = OffsetCount(t_->PageList);
  if (firstPage >= kNoDestPage) return EFI_OUT_OF_RESOURCES;
  status = BuildFormPageMap(pkg_, UINT16(firstPage), &map_);
  if (EFI_ERROR(status)) return status;
  // The root link points at the map's first page and takes the form set's title and help string
  // IDs at offsets 18 and 20.
  if (map_.PageCount > 0) {
    status = AddRootLink(t_, set_->Handle, map_.FirstPageId, nullptr, op.U16(18), op.U16(20));
    if (EFI_ERROR(status)) return status;
  }
  // Counts the set and marks the entry handled once its identity, store and map are in place.
  ++t_->ParsedFormSets;
  set_->Handled = 1;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Parser::DeclareStore(const IfrOp& op) {
  // Counted first, so every declaration past the cap gets no binding and its questions end up
  // unbound.
  if (++storeDeclarations_ > kMaxStoreDeclarations) return EFI_SUCCESS;  // its questions stay read-only
  VariableRecord record = {};
  UINT16 storeId = 0;
  UINTN nameAt = 0;
  // Each varstore opcode keeps its ID, GUID, size and attributes at different offsets; only
  // VARSTORE and VARSTORE_EFI carry a name.
  switch (op.OpCode) {
    case EFI_IFR_VARSTORE_OP:
      record.Guid = op.Guid(2);
      storeId = op.U16(18);
      record.Size = op.U16(20);
      record.Attributes = 0;
      nameAt = 22;
      break;
    case EFI_IFR_VARSTORE_NAME_VALUE_OP:
      storeId = op.U16(2);
      record.Guid = op.Guid(4);
      record.Flags = kVariableNameValueStore;
      break;
    default:  // VARSTORE_EFI
      storeId = op.U16(2);
      record.Guid = op.Guid(4);
      record.Attributes = op.U32(20);
      record.Size = op.U16(24);
      record.Flags = kVariableEfiStore;
      // The EFI varstore's name is present only when the opcode is longer than 26 bytes.
      nameAt = op.Length > 26 ? 26 : 0;
      break;
  }
  record.VarStoreId = storeId;
  record.HiiHandle = set_->Handle;
  if (nameAt != 0) {
    UINTN n = 0;
    // Each name byte is widened to one CHAR16; copying stops at a NUL or at the end of the opcode.
    while (nameAt + n < op.Length && op.Data[nameAt + n] != 0) {
      // A name the record cannot hold would name another variable.
      if (n + 1 >= kVariableNameChars) return EFI_SUCCESS;
      record.Name[n] = op.Data[nameAt + n];
      ++n;
    }
  }

  UINT32 index = 0;
  bool found = false;
  // A variable with the same GUID and name is reused; a name/value store matches only another
  // name/value store owned by no handle or by this one.
  for (UINT32 i = 0, n = VariableCountOf(*t_); i < n && !found; ++i) {
    VariableRecord* v = VariableAt(t_, i);
    if (!CompareGuid(&v->Guid, &record.Guid) || StrCmp16(v->Name, record.Name) != 0) continue;
    bool nameValue = (record.Flags & kVariableNameValueStore) != 0;
    if (nameValue && ((v->Flags & kVariableNameValueStore) == 0 || (v->HiiHandle != 0 && v->HiiHandle != set_->Handle)))
      continue;
    // An unowned variable is taken over by this form set's handle.
    if (v->HiiHandle == 0) v->HiiHandle = set_->Handle;
    index = i;
    found = true;
  }
  if (!found) {
    // Past the variable cap the store gets no binding, so its questions are unbound.
    if (VariableCountOf(*t_) >= kMaxVariables) return EFI_SUCCESS;
    EFI_STATUS status = AppendVariable(t_, record, &index);
    if (EFI_ERROR(status)) return status;
  }

  // The first declaration of a varstore ID holds.
  UINTN at;
  if (FindBinding(storeId, &at)) return EFI_SUCCESS;
  EFI_STATUS status = GrowBy(&bindings_, sizeof(VarStoreBinding), kListStep * sizeof(VarStoreBinding));
  if (EFI_ERROR(status)) return status;
  auto* bindings = reinterpret_cast<VarStoreBinding*>(bindings_.Data);
  UINTN count = bindings_.Used / sizeof(VarStoreBinding);
  // Shifts later entries up to keep the bindings sorted; e.g. IDs {2,9} with 5 inserted at slot 1
  // moves 9 to slot 2.
  for (UINTN i = count; i > at; --i) bindings[i] = bindings[i - 1];
  bindings[at] = VarStoreBinding{.VarStoreId = storeId, .VariableIndex = UINT16(index), .Handle = set_->Handle};
  bindings_.Used += sizeof(VarStoreBinding);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Parser::BeginPage(const IfrOp& op) {
  // The form ID sits at offset 2 for both FORM and FORM_MAP.
  formId_ = op.U16(2);
  standardMap_ = false;
  UINT16 title = 0;
  if (op.OpCode == EFI_IFR_FORM_OP) {
    title = op.U16(4);
  } else {
    // FORM_MAP methods are 18 bytes each, a title string ID then a method GUID; the first standard
    // method gives the title and sets standardMap_.
    for (UINTN at = 4; op.Has(at, 18); at += 18) {
      EFI_GUID method = op.Guid(at + 2);
      if (CompareGuid(&method, &EFI_HII_STANDARD_FORM_GUID)) {
        title = op.U16(at);
        standardMap_ = true;
        break;
      }
    }
  }
  // The page's ID is the next free page slot.
  UINT32 pageId = OffsetCount(t_->PageList);
  if (pageId >= kNoDestPage) return EFI_OUT_OF_RESOURCES;
  const FormPageMapEntry* entry = FindFormPage(map_, formId_);
  // The map's parent is used only when the map gave this very page ID; otherwise the page has no
  // parent.
  UINT16 parent = entry != nullptr && entry->PageId == pageId ? entry->ParentPageId : 0;
  // For a form set the image does not know, its first parentless page is titled with the form set
  // title.
  if (dynamic_ && parent == 0 && firstPage_) title = FormSetTitleOf(pkg_);
  firstPage_ = false;

  page_ = PageRecord{.Handle = set_->Handle,
                     .Identity = identity_,
                     .FormId = formId_,
                     .MainTitle = 0,
                     .Title = title,
                     .PageId = UINT16(pageId),
                     .ParentPageId = parent,
                     .Flags = PageFlags() | (standardMap_ ? kPageStandardFormMap : 0)};
  if (t_->Request.Mode == FormEntryMode::SetupDataImage && parent != 0) page_.Flags |= kPageNotTopLevel;
  // The control list is scratch reused by each page.
  pageControls_.Used = 0;
  pageCut_ = false;
  inForm_ = true;
  formCondition_ = nullptr;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Parser::EndPage() {
  inForm_ = false;
  formCondition_ = nullptr;
  // pageControls_ holds UINT32 control offsets, four bytes each.
  UINT32 count = UINT32(pageControls_.Used / 4);
  return AppendPage(t_, page_, reinterpret_cast<const UINT32*>(pageControls_.Data), count);
}

[[nodiscard]] EFI_STATUS Parser::AddToPage(UINT32 offset) {
  // After the cut, further controls of the page are not listed.
  if (pageCut_) return EFI_SUCCESS;
  EFI_STATUS status = GrowBy(&pageControls_, 4, kListStep);
  if (EFI_ERROR(status)) return status;
  __builtin_memcpy(pageControls_.Data + pageControls_.Used, &offset, 4);
  pageControls_.Used += 4;
  if (pageControls_.Used / 4 >= kMaxPageControls) {
    // Control indices of a page are 16-bit; the page ends here.
    ShowFormLimitMessage(FormLimit::Controls);
    pageCut_ = true;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Parser::Simple(const IfrOp& op, UINT16 type, UINT16 questionId, const UINT8* ifr,
                                        const UINT8* condition, UINT16 prompt, UINT16 help) {
  // After the cut no record is made at all.
  if (pageCut_) return EFI_SUCCESS;
  UINT32 offset;
  // These controls have no value or defaults, so only the record header is appended.
  EFI_STATUS status = AppendControl(t_, kControlRecordHeaderSize, &offset);
  if (EFI_ERROR(status)) return status;
  ControlRecord* c = ControlAt(t_, offset);
  *c = ControlRecord{.Handle = set_->Handle,
                     .QuestionId = questionId,
                     .ControlType = type,
                     .PageId = page_.PageId,
                     .DestPageId = kNoDestPage,
                     .Flags = kControlFlagUsable,
                     .Help = help,
                     .Ifr = UINT64(UINTN(ifr)),
                     .Condition = UINT64(UINTN(condition)),
                     .Prompt = prompt};
  return AddToPage(offset);
}

[[nodiscard]] EFI_STATUS Parser::InForm(const IfrOp& op, IfrCursor* cursor, bool* consumed) {
  // Question reads the question's whole scope and moves the cursor past its END.
  if (IsIfrQuestionOpcode(op.OpCode)) {
    *consumed = true;
    return Question(op, cursor);
  }
  switch (op.OpCode) {
    case EFI_IFR_SUBTITLE_OP:
      return Simple(op, kControlSubtitle, 0, op.Data, Condition(), op.U16(kPromptAt), op.U16(kHelpAt));
    case EFI_IFR_TEXT_OP:
      return Simple(op, kControlText, 0, op.Data, Condition(), op.U16(kPromptAt), op.U16(kHelpAt));
    case EFI_IFR_RESET_BUTTON_OP:
      return Simple(op, kControlResetButton, 0, op.Data, Condition(), op.U16(kPromptAt), op.U16(kHelpAt));
    case EFI_IFR_INCONSISTENT_IF_OP:
    case EFI_IFR_NO_SUBMIT_IF_OP: {
      *consumed = true;
      UINT16 type = op.OpCode == EFI_IFR_INCONSISTENT_IF_OP ? kControlInconsistentIf : kControlNoSubmitIf;
      EFI_STATUS status = Simple(op, type, 0, nullptr, op.Data, op.U16(2), 0);
      if (!EFI_ERROR(status) && !cursor->SkipScope(op)) status = EFI_VOLUME_CORRUPTED;
      return status;
    }
    case EFI_IFR_RULE_OP: {
      *consumed = true;
      // The rule's ID byte at offset 2 is stored as the control's question ID.
      EFI_STATUS status = Simple(op, kControlRule, op.U8(2), op.Data, op.Data, 0, 0);
      if (!EFI_ERROR(status) && !cursor->SkipScope(op)) status = EFI_VOLUME_CORRUPTED;
      return status;
    }
    case EFI_IFR_LOCKED_OP:
      // seenLocked_ stays set for the rest of the form set, making every later question read-only.
      seenLocked_ = true;
      return Simple(op, kControlEmpty, 0, op.Data, Condition(), 0, 0);
    case EFI_IFR_MODAL_TAG_OP:
      page_.Flags |= kPageModal;
      return Simple(op, kControlEmpty, 0, op.Data, Condition(), 0, 0);
    default:
      // The first scoped condition inside the form becomes the form condition unless a condition
      // is already open.
      if (IsConditionOpcode(op.OpCode) && op.Scope && Condition() == nullptr) {
        formCondition_ = op.Data;
        formConditionDepth_ = depth_ + 1;
      }
      return EFI_SUCCESS;
  }
}

[[nodiscard]] EFI_STATUS Parser::VariableOfQuestion(const IfrOp& op, UINT16 width, UINT32* index, bool* unbound) {
  *index = 0;
  *unbound = false;
  // Varstore ID 0 means no storage: index 0, not unbound.
  UINT16 storeId = op.U16(kVarStoreIdAt);
  if (storeId == 0) return EFI_SUCCESS;
  UINTN at;
  // A varstore ID never declared leaves the question unbound, which Question turns into read-only.
  if (!FindBinding(storeId, &at)) {
    *unbound = true;
    return EFI_SUCCESS;
  }
  *index = reinterpret_cast<const VarStoreBinding*>(bindings_.Data)[at].VariableIndex;
  VariableRecord* store = VariableAt(t_, *index);
  // A store that is not name/value is the question's variable directly.
  if (store == nullptr || (store->Flags & kVariableNameValueStore) == 0) return EFI_SUCCESS;
  if (++namedValues_ > kMaxNamedValues) {
    *unbound = true;  // never the whole store in place of one name
    return EFI_SUCCESS;
  }

  // A name/value store keeps each name as a variable of its own.
  PoolPtr<CHAR16> name(
      GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(UINTN(set_->Handle)), op.U16(kVarStoreInfoAt), nullptr));
  // The name is the string at VarStoreInfo; a missing, empty or too-long name leaves the question
  // unbound.
  if (!name || name[0] == 0 || StrLen16(name.get(), kVariableNameChars) >= kVariableNameChars) {
    *unbound = true;  // a name the store cannot be asked for
    return EFI_SUCCESS;
  }
  // Reuses a per-name variable this handle already made under the store's GUID.
  for (UINT32 i = 0, n = VariableCountOf(*t_); i < n; ++i) {
    VariableRecord* v = VariableAt(t_, i);
    if ((v->Flags & kVariableNameValueStore) != 0 && v->HiiHandle == set_->Handle &&
        CompareGuid(&v->Guid, &store->Guid) && StrCmp16(v->Name, name.get()) == 0) {
      *index = i;
      return EFI_SUCCESS;
    }
  }
  if (VariableCountOf(*t_) >= kMaxVariables) {
    *unbound = true;
    return EFI_SUCCESS;
  }
  // A new per-name variable copies the store's record and takes the question's width as its size.
  VariableRecord named = *store;
  StrCopy16(named.Name, kVariableNameChars, name.get());
  named.Size = width;
  return AppendVariable(t_, named, index);
}

[[nodiscard]] EFI_STATUS Parser::Question(const IfrOp& q, IfrCursor* cursor) {
  // First look through the scope: option width and default count decide
  // the record's size.
  QuestionInfo info = {};
  // checks_ is scratch reused by each question.
  checks_.Used = 0;
  // The first pass runs on a copy so the caller's cursor stays at the question's first child.
  IfrCursor look = *cursor;
  EFI_STATUS status = EFI_SUCCESS;
  bool ok = ForEachInScope(&look, q, [&](const IfrOp& op, UINTN depth) {
    switch (op.OpCode) {
      case EFI_IFR_DEFAULT_OP:
        ++info.DefaultCount;
        break;
      case EFI_IFR_INCONSISTENT_IF_OP:
      case EFI_IFR_NO_SUBMIT_IF_OP:
        if (!EFI_ERROR(status)) status = GrowBy(&checks_, sizeof(UINT8*), kListStep);
        if (!EFI_ERROR(status)) {
          __builtin_memcpy(checks_.Data + checks_.Used, &op.Data, sizeof(UINT8*));
          checks_.Used += sizeof(UINT8*);
        }
        break;
      case EFI_IFR_REFRESH_OP: {
        UINT32 seconds = op.U8(2);
        // E.g. REFRESH 3 gives 15 ticks; REFRESH 60 gives 300, clamped to 255.
        info.RefreshTicks = seconds * kTicksPerSecond > kMaxRefreshTicks ? kMaxRefreshTicks : seconds * kTicksPerSecond;
        info.HasRefresh = TRUE;
        break;
      }
      case EFI_IFR_REFRESH_ID_OP:
        info.Flags |= kControlFlagRefreshGroup;
        break;
      case EFI_IFR_LOCKED_OP:
        info.Flags |= kControlFlagReadOnly;
        break;
      case EFI_IFR_VARSTORE_DEVICE_OP:
        info.DevicePathToken = op.U16(2);
        break;
      case EFI_IFR_READ_OP:
      case EFI_IFR_WRITE_OP:
      case EFI_IFR_MAP_OP:
        // READ, WRITE and MAP expressions count only on a page from a standard form map.
        if (standardMap_) info.Flags |= kControlFlagFormMapExpressions;
        break;
      default:
        break;
    }
  });
  // A failed check-list allocation is reported before the missing-END error.
  if (EFI_ERROR(status)) return status;
  if (!ok) return EFI_VOLUME_CORRUPTED;
  // The position after the question's END, restored into the caller's cursor at the end.
  IfrCursor afterScope = look;

  UINT16 type = kControlOneOf;
  switch (q.OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
      type = kControlOneOf;
      break;  // a parsed checkbox is a two-choice list
    case EFI_IFR_NUMERIC_OP:
      type = kControlNumeric;
      break;
    case EFI_IFR_PASSWORD_OP:
      type = kControlPassword;
      break;
    case EFI_IFR_ACTION_OP:
      type = kControlAction;
      break;
    case EFI_IFR_REF_OP:
      type = kControlRef;
      break;
    case EFI_IFR_DATE_OP:
      type = kControlDate;
      break;
    case EFI_IFR_TIME_OP:
      type = kControlTime;
      break;
    case EFI_IFR_STRING_OP:
      type = kControlString;
      break;
    case EFI_IFR_ORDERED_LIST_OP:
      type = kControlOrderedList;
      break;
    default:
      break;
  }
  // The image keeps a checkbox's own kind; a parsed one is a two-choice list.
  if (q.OpCode == EFI_IFR_CHECKBOX_OP && t_->Request.Mode == FormEntryMode::SetupDataImage)
    type = ImageCheckboxType(pkg_, q.Offset);
  UINT16 width = QuestionWidth(q, pkg_);
  // DefaultCount keeps the real count; defaults caps the entries the record holds.
  UINTN defaults = info.DefaultCount > kMaxDefaults ? kMaxDefaults : info.DefaultCount;

  UINT32 variable = 0;
  bool unbound = false;
  status = VariableOfQuestion(q, width, &variable, &unbound);
  if (EFI_ERROR(status)) return status;

  UINT8 questionFlags = q.U8(kQuestionFlagsAt);
  UINT32 flags = kControlFlagUsable | info.Flags;
  if (questionFlags & EFI_IFR_FLAG_RESET_REQUIRED) flags |= kControlFlagResetRequired;
  if (questionFlags & EFI_IFR_FLAG_CALLBACK) flags |= kControlFlagInteractive;
  // A question whose store was never declared must not edit another store.
  if ((questionFlags & EFI_IFR_FLAG_READ_ONLY) || seenLocked_ || unbound) flags |= kControlFlagReadOnly;
  UINT32 ticks = info.RefreshTicks;
  // Dates and times in RTC storage without their own REFRESH refresh every second.
  if (!info.HasRefresh && (q.OpCode == EFI_IFR_DATE_OP || q.OpCode == EFI_IFR_TIME_OP) &&
      (q.U8(kOpFlagsAt) & EFI_QF_DATE_STORAGE) == QF_DATE_STORAGE_TIME)
    ticks = kRtcRefreshTicks;
  // An ACTION under a switch condition without its own REFRESH refreshes every tick.
  if (!info.HasRefresh && q.OpCode == EFI_IFR_ACTION_OP && UnderSwitchCondition()) ticks = 1;
  // Ticks are shifted into the refresh field; bits beyond the mask are dropped.
  flags |= (ticks << kControlFlagRefreshShift) & kControlFlagRefreshMask;

  UINT16 dest = kNoDestPage;
  UINT16 refQuestion = 0;
  if (q.OpCode == EFI_IFR_REF_OP) {
    UINT16 target;
    // dest stays kNoDestPage when the target form is not in this form set's map.
    if (RefTargetForm(q, guid_, formId_, &target)) {
      const FormPageMapEntry* e = FindFormPage(map_, target);
      if (e != nullptr) dest = e->PageId;
    }
    // The REF's question ID is read only when the opcode is longer than 16 bytes.
    if (q.Length > 16) refQuestion = q.U16(kRefQuestionIdAt);
  }

  // With the page cut, no record is made, but the cursor still moves past the scope.
  if (!pageCut_) {
    UINT32 offset;
    status = AppendControl(t_, ControlRecordSize(width, defaults), &offset);
    if (EFI_ERROR(status)) return status;
    ControlRecord* c = ControlAt(t_, offset);
    *c = ControlRecord{.Handle = set_->Handle,
                       .Variable = variable,
                       .QuestionId = q.U16(kQuestionIdAt),
                       .DevicePathToken = info.DevicePathToken,
                       .DefaultCount = UINT8(defaults),
                       .RefQuestionId = refQuestion,
                       .ControlType = type,
                       .PageId = page_.PageId,
                       .DestPageId = dest,
                       .Flags = flags,
                       .Help = q.U16(kHelpAt),
                       .Ifr = UINT64(UINTN(q.Data)),
                       .Condition = UINT64(UINTN(Condition())),
                       .Width = width,
                       .Width2 = width,
                       .Prompt = q.U16(kPromptAt)};

    // Second look: the default values.
    UINT8* record = reinterpret_cast<UINT8*>(c);
    // The fixed manufacturing and standard default areas sit at offsets that depend on width.
    UINT8* mfg = record + ControlMfgDefaultOffset();
    UINT8* std = record + ControlStdDefaultOffset(width);
    // A checkbox's defaults come from its flags, one byte each.
    if (q.OpCode == EFI_IFR_CHECKBOX_OP && width >= 1) {
      if (q.U8(kOpFlagsAt) & EFI_IFR_CHECKBOX_DEFAULT) std[0] = 1;
      if (q.U8(kOpFlagsAt) & EFI_IFR_CHECKBOX_DEFAULT_MFG) mfg[0] = 1;
    }
    UINTN entry = 0;
    IfrCursor fill = *cursor;
    // The second pass walks the same scope to fill the values the first pass counted.
    ForEachInScope(&fill, q, [&](const IfrOp& op, UINTN) {
      if (op.OpCode == EFI_IFR_ONE_OF_OPTION_OP && q.OpCode == EFI_IFR_ONE_OF_OP) {
        // An option keeps its flags at offset 4, value type at 5 and value from 6; size is limited
        // to the bytes present.
        UINTN size = IfrValueSize(op.U8(5));
        UINTN have = op.Length > 6 ? op.Length - 6 : 0;
        if (size > have) size = have;
        // An option flagged with both defaults fills both areas.
        if (op.U8(4) & EFI_IFR_OPTION_DEFAULT) StoreLe(std, width, op.Data + 6, size);
        if (op.U8(4) & EFI_IFR_OPTION_DEFAULT_MFG) StoreLe(mfg, width, op.Data + 6, size);
        return;
      }
      if (op.OpCode != EFI_IFR_DEFAULT_OP) return;
      UINT8 valueType = op.U8(4);
      UINTN have = op.Length > 5 ? op.Length - 5 : 0;
      const UINT8* value = op.Data + 5;
      UINTN size = valueType == EFI_IFR_TYPE_BUFFER ? have : IfrValueSize(valueType);
      // An expression default takes its first UINT8 to UINT64 constant, sized by 1 shifted by the
      // opcode's distance from UINT8_OP and limited to the constant's bytes.
      if (op.Scope || valueType == EFI_IFR_TYPE_OTHER) {
        // The value is an expression; its first constant stands in until
        // the expression is evaluated.
        c->Flags |= kControlFlagDefaultExpression;
        size = 0;
        // The inner walk starts right after the DEFAULT opener, inside its scope.
        IfrCursor inner(pkg_, op.Offset + op.Length);
        ForEachInScope(&inner, op, [&](const IfrOp& k, UINTN) {
          if (size == 0 && k.OpCode >= EFI_IFR_UINT8_OP && k.OpCode <= EFI_IFR_UINT64_OP) {
            size = UINTN(1) << (k.OpCode - EFI_IFR_UINT8_OP);
            if (size > UINTN(k.Length) - 2) size = UINTN(k.Length) - 2;
            value = k.Data + 2;
            have = size;
          }
        });
      } else if (size == 0 || size > have) {
        c->Flags |= kControlFlagDefaultExpression;  // no usable value
        size = size > have ? have : size;
      }
      if (size > have) size = have;
      UINT16 id = op.U16(2);
      // Standard and manufacturing IDs also fill the fixed default areas.
      if (id == kDefaultIdStandard) StoreLe(std, width, value, size);
      if (id == kDefaultIdManufacturing) StoreLe(mfg, width, value, size);
      // Each entry holds the 2-byte default ID, low byte first, then the width-byte value; entries
      // past the cap are dropped.
      if (entry < defaults) {
        UINT8* slot = record + ControlDefaultEntryOffset(width, entry++);
        slot[0] = UINT8(id);
        slot[1] = UINT8(id >> 8);
        StoreLe(slot + 2, width, value, size);
      }
    });
    status = AddToPage(offset);
    if (EFI_ERROR(status)) return status;
  }

  // Checks inside the question become controls of their own right after it.
  for (UINTN i = 0; i < checks_.Used / sizeof(UINT8*); ++i) {
    const UINT8* check;
    __builtin_memcpy(&check, checks_.Data + i * sizeof(UINT8*), sizeof check);
    // The opcode is rebuilt from its saved pointer into the package.
    IfrOp op{.Data = check, .Offset = UINTN(check - pkg_.data()), .OpCode = check[0], .Length = IfrOpLength(check[1])};
    UINT16 checkType = op.OpCode == EFI_IFR_INCONSISTENT_IF_OP ? kControlInconsistentIf : kControlNoSubmitIf;
    status = Simple(op, checkType, q.U16(kQuestionIdAt), nullptr, check, op.U16(2), 0);
    if (EFI_ERROR(status)) return status;
  }
  *cursor = afterScope;
  return EFI_SUCCESS;
}

}  // namespace

// Unknown types give 0, which callers treat as no usable value.
UINTN IfrValueSize(UINT8 type) {
  switch (type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
    case EFI_IFR_TYPE_ACTION:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_DATE:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    case EFI_IFR_TYPE_TIME:
      return 3;
    case EFI_IFR_TYPE_REF:
      return 22;
    default:
      return 0;
  }
}

UINT16 QuestionWidth(const IfrOp& q, Span<const UINT8> package) {
  UINTN width = 0;
  switch (q.OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      // The low flag bits give the size as a power of two; e.g. a size field of 2 gives 4 bytes.
      width = UINTN(1) << (q.U8(kOpFlagsAt) & EFI_IFR_NUMERIC_SIZE);
      break;
    case EFI_IFR_CHECKBOX_OP:
      width = 1;
      break;
    case EFI_IFR_PASSWORD_OP:
      // Two bytes per CHAR16 of the maximum length.
      width = 2 * UINTN(q.U16(kPasswordMaxAt));
      break;
    case EFI_IFR_STRING_OP:
      width = 2 * UINTN(q.U8(kStringMaxAt));
      break;
    case EFI_IFR_DATE_OP:
      width = 4;
      break;
    case EFI_IFR_TIME_OP:
      width = 3;
      break;
    case EFI_IFR_ORDERED_LIST_OP: {
      UINTN item = 0;
      IfrCursor cursor(package, q.Offset + q.Length);
      ForEachInScope(&cursor, q, [&](const IfrOp& op, UINTN) {
        if (op.OpCode == EFI_IFR_ONE_OF_OPTION_OP && item == 0) item = IfrValueSize(op.U8(5));
      });
      // An unknown item size or one over 8 bytes, such as a REF's 22, counts as 1; e.g. 10
      // containers of 2-byte options give width 20.
      if (item == 0 || item > 8) item = 1;
      width = q.U8(kOpFlagsAt) * item;
      break;
    }
    default:
      break;
  }
  return UINT16(width > kMaxWidth ? kMaxWidth : width);
}

// One parser per form set; its destructor frees the scratch buffers whether or not Run fails.
[[nodiscard]] EFI_STATUS ParseFormSet(FormTables* tables, HiiFormSetEntry* entry) {
  Parser parser(tables, entry);
  return parser.Run();
}
