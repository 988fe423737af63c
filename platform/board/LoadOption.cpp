/*
 * Parses and builds EFI_LOAD_OPTION bytes on top of the ParseEfiLoadOption, EfiLoadOptionSize and
 * BuildEfiLoadOption helpers, adding the checks the board needs, and reads whole UEFI variables
 * into pool. ReadVariable uses the two-call GetVariable pattern, and OptionVariableName forms the
 * names under which options are stored.
 */
#include "platform/board/LoadOption.h"

#include "platform/board/BoardText.h"
#include "platform/board/DevicePathTools.h"

namespace board {

bool ParseLoadOption(const void* data, UINTN size, LoadOptionView* view) {
  EfiLoadOptionView parts;
  // An odd address is refused because the description is read in place as CHAR16.
  if ((reinterpret_cast<UINTN>(data) & 1) != 0 || !ParseEfiLoadOption(data, size, &parts)) return false;
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(parts.filePathList);
  if (DevicePathSize(path, parts.filePathListLength) == 0) return false;
  view->attributes = parts.attributes;
  view->description = reinterpret_cast<const CHAR16*>(parts.description);
  view->filePath = path;
  view->filePathSize = parts.filePathListLength;
  view->optionalData = parts.optionalData;
  view->optionalDataSize = parts.optionalDataSize;
  return true;
}

EFI_STATUS BuildLoadOption(EFI_BOOT_SERVICES* bs, UINT32 attributes, const CHAR16* description,
                           const EFI_DEVICE_PATH_PROTOCOL* filePath, const void* optionalData, UINTN optionalDataSize,
                           void** out, UINTN* outSize) {
  // 0xffff bounds the path because FilePathListLength is a 16-bit field of the load option.
  UINTN pathSize = DevicePathSize(filePath, 0xffff);
  if (pathSize == 0) return EFI_INVALID_PARAMETER;
  UINTN descriptionLength = StrLen(description);
  UINTN total = EfiLoadOptionSize(descriptionLength, pathSize, optionalDataSize);
  if (total == 0) return EFI_INVALID_PARAMETER;
  void* buffer = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, total, &buffer);
  if (EFI_ERROR(status)) return status;
  BuildEfiLoadOption(attributes, description, descriptionLength, filePath, pathSize, optionalData, optionalDataSize,
                     buffer, total);
  *out = buffer;
  *outSize = total;
  return EFI_SUCCESS;
}

EFI_STATUS ReadVariable(EFI_SYSTEM_TABLE* st, const CHAR16* name, const EFI_GUID& guid, void** data, UINTN* size,
                        UINT32* attributes) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  EFI_RUNTIME_SERVICES* rt = st->RuntimeServices;
  *data = nullptr;
  *size = 0;
  UINTN needed = 0;
  EFI_STATUS status = rt->GetVariable(name, &guid, nullptr, &needed, nullptr);
  // A first call that succeeds means a zero-sized variable and is reported as EFI_NOT_FOUND; any
  // error is passed on.
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  // The variable may grow between the two calls; try a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    void* buffer = nullptr;
    status = bs->AllocatePool(EfiBootServicesData, needed ? needed : 1, &buffer);
    if (EFI_ERROR(status)) return status;
    UINTN got = needed;
    status = rt->GetVariable(name, &guid, attributes, &got, buffer);
    if (!EFI_ERROR(status)) {
      *data = buffer;
      *size = got;
      return EFI_SUCCESS;
    }
    bs->FreePool(buffer);
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    // On EFI_BUFFER_TOO_SMALL, got holds the new required size; after three such results that
    // status is returned.
    needed = got;
  }
  return status;
}

void OptionVariableName(CHAR16 (&name)[16], const char* prefix, UINT16 number) {
  // Four upper-case hex digits follow the ASCII prefix: "Boot" and 0x1A give Boot001A.
  Format(name, 16, "%a%04X", prefix, unsigned(number));
}

}  // namespace board
