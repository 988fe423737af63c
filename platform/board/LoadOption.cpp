#include "platform/board/LoadOption.h"

#include "platform/board/BoardText.h"
#include "platform/board/DevicePathTools.h"

namespace board {

bool ParseLoadOption(const void* data, UINTN size, LoadOptionView* view) {
  const auto* bytes = static_cast<const UINT8*>(data);
  if (!bytes || size < 6) return false;
  UINT32 attributes = UINT32(bytes[0]) | UINT32(bytes[1]) << 8 | UINT32(bytes[2]) << 16 | UINT32(bytes[3]) << 24;
  UINTN filePathSize = UINTN(bytes[4]) | UINTN(bytes[5]) << 8;
  // Description: UTF-16, terminated, starting at offset 6.
  UINTN offset = 6;
  for (;;) {
    if (size - offset < 2) return false;
    UINT16 c = UINT16(bytes[offset] | bytes[offset + 1] << 8);
    offset += 2;
    if (c == 0) break;
  }
  if (filePathSize < sizeof(EFI_DEVICE_PATH_PROTOCOL) || filePathSize > size - offset) return false;
  // Description and path are read in place: both must be suitably aligned.
  if ((reinterpret_cast<UINTN>(bytes) & 1) != 0) return false;
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
  if (DevicePathSize(path, filePathSize) == 0) return false;
  view->attributes = attributes;
  view->description = reinterpret_cast<const CHAR16*>(bytes + 6);
  view->filePath = path;
  view->filePathSize = filePathSize;
  view->optionalData = bytes + offset + filePathSize;
  view->optionalDataSize = size - offset - filePathSize;
  return true;
}

EFI_STATUS BuildLoadOption(EFI_BOOT_SERVICES* bs, UINT32 attributes, const CHAR16* description,
                           const EFI_DEVICE_PATH_PROTOCOL* filePath, const void* optionalData, UINTN optionalDataSize,
                           void** out, UINTN* outSize) {
  UINTN pathSize = DevicePathSize(filePath, 0xffff);
  if (pathSize == 0) return EFI_INVALID_PARAMETER;
  UINTN descriptionSize = (StrLen(description) + 1) * sizeof(CHAR16);
  UINTN total = 6 + descriptionSize + pathSize + optionalDataSize;
  UINT8* buffer = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, total, reinterpret_cast<void**>(&buffer));
  if (EFI_ERROR(status)) return status;
  buffer[0] = UINT8(attributes);
  buffer[1] = UINT8(attributes >> 8);
  buffer[2] = UINT8(attributes >> 16);
  buffer[3] = UINT8(attributes >> 24);
  buffer[4] = UINT8(pathSize);
  buffer[5] = UINT8(pathSize >> 8);
  bs->CopyMem(buffer + 6, description, descriptionSize);
  bs->CopyMem(buffer + 6 + descriptionSize, filePath, pathSize);
  if (optionalDataSize) bs->CopyMem(buffer + 6 + descriptionSize + pathSize, optionalData, optionalDataSize);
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
    needed = got;
  }
  return status;
}

void OptionVariableName(CHAR16 (&name)[16], const char* prefix, UINT16 number) {
  Format(name, 16, "%a%04X", prefix, unsigned(number));
}

}  // namespace board
