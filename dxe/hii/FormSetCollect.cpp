/*
 * Fills the form tables from the HII database. ListHandles takes the handles from the request, or
 * else from ListPackageLists. CollectFormSets exports each handle's package list into its own
 * buffer and walks its package headers to the first form package. It validates that package and
 * keeps it where it lies, recording its offset so the buffer can be freed later. Registration ties
 * three form-package notifications to a handler that only queues the change. The GUID, title and
 * help readers take fields of the first opcode.
 */
#include "dxe/hii/FormSetCollect.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/hii/FormSetChanges.h"
#include "dxe/hii/IfrWalker.h"
#include "uefi/hii/Ifr.h"

namespace {

// The index of each type here is the Notifications slot its registration fills.
constexpr EFI_HII_DATABASE_NOTIFY_TYPE kNotifyTypes[3] = {
    EFI_HII_DATABASE_NOTIFY_NEW_PACK, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, EFI_HII_DATABASE_NOTIFY_ADD_PACK};

// The size query of ExportPackageLists is made with a buffer this big.
constexpr UINTN kExportQuerySize = 10;

[[nodiscard]] EFI_STATUS EFIAPI FormPackageChanged(UINT8, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER* Package,
                                                   EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  // This runs inside the database's notification, so it only queues and always reports success.
  QueueFormPackageChange(Package, Handle, NotifyType);
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ListHandles(FormTables* tables) {
  const FormScanRequest& request = tables->Request;
  if (request.Handles != nullptr) {
    // A request with handles but a count of 0 leaves Handles null, so no form set is collected.
    if (request.HandleCount == 0) return EFI_SUCCESS;
    tables->Handles = static_cast<EFI_HII_HANDLE*>(AllocZeroPool(request.HandleCount * sizeof(EFI_HII_HANDLE)));
    if (tables->Handles == nullptr) return EFI_OUT_OF_RESOURCES;
    __builtin_memcpy(tables->Handles, request.Handles, request.HandleCount * sizeof(EFI_HII_HANDLE));
    tables->HandleCount = request.HandleCount;
    return EFI_SUCCESS;
  }
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  UINTN size = 0;
  EFI_STATUS status = db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr);
  // Any other success without EFI_BUFFER_TOO_SMALL also yields no handles; errors are passed on.
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;  // an empty database
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_SUCCESS;
  PoolPtr<EFI_HII_HANDLE> handles(static_cast<EFI_HII_HANDLE*>(AllocZeroPool(size)));
  if (!handles) return EFI_OUT_OF_RESOURCES;
  status = db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, handles.get());
  if (EFI_ERROR(status)) return status;
  // Ownership moves to the tables only after the second call succeeds; on an error the PoolPtr
  // frees the buffer.
  tables->Handles = handles.release();
  // The size is returned in bytes, for example 24 bytes makes 3 handles of 8 bytes.
  tables->HandleCount = size / sizeof(EFI_HII_HANDLE);
  return EFI_SUCCESS;
}

// The package list of Handle in a new buffer. EFI_NOT_FOUND and the like
// for a handle the database does not know.
[[nodiscard]] EFI_STATUS ExportList(EFI_HII_HANDLE handle, PoolPtr<UINT8>* list, UINTN* size) {
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  UINT8 probe[kExportQuerySize];
  UINTN need = sizeof probe;
  EFI_STATUS status = db->ExportPackageLists(db, handle, &need, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(probe));
  // A success on the tiny probe means there is no usable list, so it becomes EFI_NOT_FOUND and the
  // caller skips the handle.
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  list->reset(static_cast<UINT8*>(AllocPool(need)));  // the export writes every byte
  if (!*list) return EFI_OUT_OF_RESOURCES;
  status = db->ExportPackageLists(db, handle, &need, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list->get()));
  if (EFI_ERROR(status)) return status;
  *size = need;
  return EFI_SUCCESS;
}

// The first form package of an exported list, or an empty span.
Span<const UINT8> FirstFormPackage(Span<const UINT8> list) {
  ByteReader r(list);
  UINT32 listLength = 0;
  // The list length follows the 16-byte GUID; a list too short to hold it gives an empty span.
  if (!r.PeekU32(16, &listLength)) return {};
  // The walk stops at the smaller bound, for example at 180 when the list claims 200 bytes but
  // only 180 were exported.
  UINTN end = listLength < list.size() ? listLength : list.size();
  UINTN at = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (at + 4 <= end) {
    UINT32 header = 0;
    (void)r.PeekU32(at, &header);
    // Header 0x02000030 gives a length of 48 and a type byte of 0x02.
    UINT32 length = header & 0xFFFFFF;
    UINT8 type = UINT8(header >> 24);
    // A length under 4 would never advance, and one past end would read outside the buffer; either
    // ends the search.
    if (length < 4 || length > end - at) return {};
    if (type == EFI_HII_PACKAGE_END) return {};
    if (type == EFI_HII_PACKAGE_FORMS) return Span<const UINT8>(list.data() + at, length);
    at += length;
  }
  return {};
}

}  // namespace

[[nodiscard]] EFI_STATUS RegisterFormNotifications(FormTables* tables) {
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  for (UINTN i = 0; i < 3; ++i) {
    EFI_STATUS status = db->RegisterPackageNotify(db, EFI_HII_PACKAGE_FORMS, nullptr, FormPackageChanged,
                                                  kNotifyTypes[i], &tables->Notifications[i]);
    if (EFI_ERROR(status)) {
      // The failed slot is cleared so the unregister pass never passes on a value from the failed
      // call.
      tables->Notifications[i] = nullptr;
      UnregisterFormNotifications(tables);
      return status;
    }
  }
  return EFI_SUCCESS;
}

void UnregisterFormNotifications(FormTables* tables) {
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  for (EFI_HANDLE& notification : tables->Notifications) {
    if (notification != nullptr && db != nullptr)
      (void)db->UnregisterPackageNotify(db, notification);  // a handle the database dropped is gone anyway
    // Each slot is nulled, so a second call does nothing.
    notification = nullptr;
  }
}

EFI_GUID FormSetGuidOf(Span<const UINT8> package) {
  IfrCursor cursor(package);
  IfrOp op;
  // The GUID sits at offset 2 of FORM_SET; an empty package gives the zero GUID.
  return cursor.Next(&op) ? op.Guid(2) : EFI_GUID{};
}
UINT16 FormSetTitleOf(Span<const UINT8> package) {
  IfrCursor cursor(package);
  IfrOp op;
  return cursor.Next(&op) ? op.U16(18) : 0;
}
UINT16 FormSetHelpOf(Span<const UINT8> package) {
  IfrCursor cursor(package);
  IfrOp op;
  return cursor.Next(&op) ? op.U16(20) : 0;
}

[[nodiscard]] EFI_STATUS CollectFormSets(FormTables* tables) {
  EFI_STATUS status = ListHandles(tables);
  if (EFI_ERROR(status)) return status;
  // The extra entry is room for the root menu; zeroed entries start with null packages.
  tables->FormSets = static_cast<HiiFormSetEntry*>(AllocZeroPool((tables->HandleCount + 1) * sizeof(HiiFormSetEntry)));
  tables->FormIds = static_cast<GrowBuffer*>(AllocZeroPool((tables->HandleCount + 1) * sizeof(GrowBuffer)));
  if (tables->FormSets == nullptr || tables->FormIds == nullptr) return EFI_OUT_OF_RESOURCES;

  for (UINTN i = 0; i < tables->HandleCount; ++i) {
    EFI_HII_HANDLE handle = tables->Handles[i];
    PoolPtr<UINT8> list;
    UINTN size = 0;
    status = ExportList(handle, &list, &size);
    // Only pool exhaustion aborts; other export failures just skip the handle.
    if (status == EFI_OUT_OF_RESOURCES) return status;
    if (EFI_ERROR(status)) continue;  // a handle without a package list has no forms
    Span<const UINT8> form = FirstFormPackage(Span<const UINT8>(list.get(), size));
    if (form.size() < kFormPackageHeaderSize + 2 || form[kFormPackageHeaderSize] != EFI_IFR_FORM_SET_OP) continue;
    FormPackageInfo info;
    // FormIds is indexed by FormSetCount, not i, so it pairs with the FormSets entry; a refusal
    // frees it, and the next accepted form set reuses it.
    GrowBuffer* formIds = &tables->FormIds[tables->FormSetCount];
    status = ValidateFormPackage(form, &info, formIds);
    if (status == EFI_OUT_OF_RESOURCES) return status;
    if (EFI_ERROR(status)) {
      FreeGrowBuffer(formIds);
      RecordRefusal(tables, handle, status);
      continue;
    }
    // The entry keeps the exported list's buffer and uses the form package
    // where it lies in it: no second buffer and no copy of a package that
    // can be large. IFR is read byte-wise, so its place needs no alignment.
    const UINT32 offset = UINT32(form.data() - list.get());
    HiiFormSetEntry& entry = tables->FormSets[tables->FormSetCount++];
    // Subtracting PackageOffset from Package gives back the allocation's start, which is what
    // FreeFormSetPackage frees.
    entry.Package = list.release() + offset;
    entry.PackageOffset = offset;
    entry.Handle = UINT64(UINTN(handle));
    // Size is the whole exported list, not the form package.
    entry.Size = size;
    entry.Class = info.Class;
    entry.Subclass = info.Subclass;
  }
  return EFI_SUCCESS;
}
