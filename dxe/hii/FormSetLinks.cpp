#include "dxe/hii/FormSetLinks.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormSetCollect.h"
#include "dxe/hii/FormTables.h"
#include "dxe/hii/IfrWalker.h"
#include "support/Guid.h"
#include "uefi/hii/Ifr.h"

namespace {

constexpr UINTN kRefFormIdAt = 13;
constexpr UINTN kRefFormSetAt = 17;
constexpr UINTN kRef3Length = 33;
constexpr UINTN kExportQuerySize = 10;

// The form set a REF leads into when it names another one (REF3 and REF4
// with a GUID), else false.
bool LinkTarget(const IfrOp& op, EFI_GUID* formSet, UINT16* formId) {
  if (op.OpCode != EFI_IFR_REF_OP || op.Length < kRef3Length || !op.Has(kRefFormSetAt, 16)) return false;
  *formSet = op.Guid(kRefFormSetAt);
  *formId = op.U16(kRefFormIdAt);
  return !IsZeroGuid(*formSet);
}

// The first form package of Handle's package list, copied; empty when it has
// none. EFI_OUT_OF_RESOURCES is the only failure.
EFI_STATUS FormPackageOf(EFI_HII_HANDLE handle, PoolPtr<UINT8>* package, UINTN* size) {
  *size = 0;
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  UINT8 probe[kExportQuerySize];
  UINTN need = sizeof probe;
  EFI_STATUS status = db->ExportPackageLists(db, handle, &need, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(probe));
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_SUCCESS;
  PoolPtr<UINT8> list(static_cast<UINT8*>(AllocZeroPool(need)));
  if (!list) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(db->ExportPackageLists(db, handle, &need, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.get()))))
    return EFI_SUCCESS;
  ByteReader r(Span<const UINT8>(list.get(), need));
  UINT32 listLength = 0;
  if (!r.PeekU32(16, &listLength)) return EFI_SUCCESS;
  UINTN end = listLength < need ? listLength : need;
  for (UINTN at = sizeof(EFI_HII_PACKAGE_LIST_HEADER); at + 4 <= end;) {
    UINT32 header = 0;
    (void)r.PeekU32(at, &header);
    UINT32 length = header & 0xFFFFFF;
    UINT8 type = UINT8(header >> 24);
    if (length < 4 || length > end - at || type == EFI_HII_PACKAGE_END) return EFI_SUCCESS;
    if (type == EFI_HII_PACKAGE_FORMS) {
      *package = PoolPtr<UINT8>::Zeroed(length);
      if (!*package) return EFI_OUT_OF_RESOURCES;
      __builtin_memcpy(package->get(), list.get() + at, length);
      *size = length;
      return EFI_SUCCESS;
    }
    at += length;
  }
  return EFI_SUCCESS;
}

// The form set GUID of a form package that starts with FORM_SET.
bool FormSetOf(Span<const UINT8> package, EFI_GUID* guid) {
  if (package.size() < kFormPackageHeaderSize + 2 || package[kFormPackageHeaderSize] != EFI_IFR_FORM_SET_OP)
    return false;
  IfrCursor cursor(package);
  IfrOp op;
  if (!cursor.Next(&op) || !op.Has(2, 16)) return false;
  *guid = op.Guid(2);
  return true;
}

}  // namespace

EFI_STATUS AddLinkedFormSets(const EFI_HII_HANDLE* handles, UINTN count, EFI_HII_HANDLE** out, UINTN* outCount) {
  *out = nullptr;
  *outCount = 0;
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  if (db == nullptr) return EFI_NOT_READY;
  // Every package list of the database with its form set GUID: the
  // candidates a link may name.
  UINTN size = 0;
  EFI_STATUS status = db->ListPackageLists(db, EFI_HII_PACKAGE_FORMS, nullptr, &size, nullptr);
  UINTN known = 0;
  PoolPtr<EFI_HII_HANDLE> all;
  if (status == EFI_BUFFER_TOO_SMALL) {
    all.reset(static_cast<EFI_HII_HANDLE*>(AllocZeroPool(size)));
    if (!all) return EFI_OUT_OF_RESOURCES;
    status = db->ListPackageLists(db, EFI_HII_PACKAGE_FORMS, nullptr, &size, all.get());
    if (EFI_ERROR(status)) return status;
    known = size / sizeof(EFI_HII_HANDLE);
  }
  PoolPtr<EFI_GUID> guids = PoolPtr<EFI_GUID>::Zeroed(known + 1);
  PoolPtr<UINT8> hasGuid = PoolPtr<UINT8>::Zeroed(known + 1);
  PoolPtr<EFI_HII_HANDLE> list = PoolPtr<EFI_HII_HANDLE>::Zeroed(count + known + 1);
  if (!guids || !hasGuid || !list) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < known; ++i) {
    PoolPtr<UINT8> package;
    UINTN bytes = 0;
    status = FormPackageOf(all[i], &package, &bytes);
    if (EFI_ERROR(status)) return status;
    if (package && FormSetOf(Span<const UINT8>(package.get(), bytes), &guids[i])) hasGuid[i] = 1;
  }

  UINTN listed = 0;
  auto listedAlready = [&](EFI_HII_HANDLE h) {
    for (UINTN i = 0; i < listed; ++i)
      if (list[i] == h) return true;
    return false;
  };
  // The given handles stay as they were given, in front.
  for (UINTN i = 0; i < count; ++i) list[listed++] = handles[i];

  // Breadth first: the links of every form set taken, once each.
  for (UINTN next = 0; next < listed; ++next) {
    PoolPtr<UINT8> package;
    UINTN bytes = 0;
    status = FormPackageOf(list[next], &package, &bytes);
    if (EFI_ERROR(status)) return status;
    if (!package) continue;
    IfrCursor cursor(Span<const UINT8>(package.get(), bytes));
    IfrOp op;
    while (cursor.Next(&op)) {
      EFI_GUID target;
      UINT16 formId;
      if (!LinkTarget(op, &target, &formId)) continue;
      for (UINTN k = 0; k < known; ++k) {
        if (!hasGuid[k] || !CompareGuid(&guids[k], &target)) continue;
        if (!listedAlready(all[k])) list[listed++] = all[k];
        break;
      }
    }
  }
  *out = list.release();
  *outCount = listed;
  return EFI_SUCCESS;
}

void ResolveFormSetLinks() {
  const FormTables* tables = ActiveFormTables;
  if (tables == nullptr ||
      (tables->Request.Mode != FormEntryMode::SendFormAll && tables->Request.Mode != FormEntryMode::SendFormWithGuid))
    return;
  // The tables keep SendForm's handles in front of the ones they lead into.
  const EFI_HII_HANDLE* given = tables->Handles;
  UINTN count = tables->Request.GivenCount < tables->HandleCount ? tables->Request.GivenCount : tables->HandleCount;
  const EFI_GUID* formSet = tables->Request.FormSetGuid;
  // The root menu (page 0) lists form sets for setup's own run; a SendForm
  // shows only the forms it was given, and Escape on their top-level pages
  // leaves it instead of going there.
  if (PageRecord* root = FormPage(0); root != nullptr) root->Handle = 0;
  // Only the form sets SendForm was given (only the one it named, when it
  // named one) are offered at the top level, whichever way their pages
  // were built.
  for (UINTN p = 1; p < FormPageCount(); ++p) {
    PageRecord* page = FormPage(p);
    if (page == nullptr || page->Handle == 0 || (page->Flags & kPageNotTopLevel) != 0) continue;
    bool offered = false;
    for (UINTN i = 0; i < count && !offered; ++i) offered = UINT64(UINTN(given[i])) == page->Handle;
    const FormSetIdentity* identity = FormIdentity(page->Identity);
    if (offered && formSet != nullptr) offered = identity != nullptr && CompareGuid(&identity->Guid, formSet);
    if (!offered) page->Flags |= kPageNotTopLevel;
  }
  for (UINTN p = 1; p < FormPageCount(); ++p) {
    const PageRecord* page = FormPage(p);
    if (page == nullptr || page->Handle == 0) continue;
    for (UINTN i = 0; i < page->ControlCount; ++i) {
      ControlRecord* c = FormControl(FormPageControlOffset(page, i));
      if (c == nullptr || c->Handle == 0 || (c->ControlType & kControlTypeMask) != kControlRef) continue;
      // Links resolved before are resolved again: the form set they lead
      // into may have been parsed anew.
      if (c->Ifr == 0) continue;
      const auto* ifr = reinterpret_cast<const UINT8*>(UINTN(c->Ifr));
      UINTN length = ifr[1] & 0x7F;
      IfrCursor cursor(Span<const UINT8>(ifr, length), 0);
      IfrOp op;
      EFI_GUID target;
      UINT16 formId;
      if (!cursor.Next(&op) || !LinkTarget(op, &target, &formId)) continue;
      // The target form, or the form set's first form for form ID 0.
      for (UINTN t = 1; t < FormPageCount(); ++t) {
        PageRecord* dest = FormPage(t);
        if (dest == nullptr || dest->Handle == 0 || dest->Handle == kPageHandleRemoved) continue;
        const FormSetIdentity* identity = FormIdentity(dest->Identity);
        if (identity == nullptr || !CompareGuid(&identity->Guid, &target)) continue;
        if (formId != 0 && dest->FormId != formId) continue;
        c->DestPageId = UINT16(t);
        // A form set reached only through the link is left back to where
        // it was entered from.
        if (dest->ParentPageId == 0 && (dest->Flags & kPageNotTopLevel) != 0 && dest->Handle != page->Handle)
          dest->ParentPageId = page->PageId;
        break;
      }
    }
  }
}
