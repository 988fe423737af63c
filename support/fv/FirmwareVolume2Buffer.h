// EFI_FIRMWARE_VOLUME2_PROTOCOL over a firmware volume held in memory, for
// the platforms that have to offer a volume themselves (the demo board's
// application and the host test platform). Read-only: writes answer
// EFI_WRITE_PROTECTED or EFI_UNSUPPORTED. Buffers handed to callers come from
// the pool of the boot services given at Init. Freestanding.
//
//   FirmwareVolume2Buffer* fv = ...;  // pool memory, or any storage that outlives the handle
//   if (fv->Init(gBS, volumeBytes, volumeSize) == EFI_SUCCESS)
//     gBS->InstallProtocolInterface(&handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &fv->protocol);
#pragma once

#include "support/fv/FirmwareVolumeReader.h"
#include "uefi/BootServices.h"
#include "uefi/protocol/FirmwareVolume2.h"

struct FirmwareVolume2Buffer {
  // First member: the interface pointer installed on a handle is the address
  // of this struct, and each EFIAPI entry finds the struct from `This`.
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
  EFI_BOOT_SERVICES* bootServices;
  FirmwareVolumeReader reader;

  // Size in bytes of the GetNextFile key: the offset of the next file header
  // to look at, 0 to start from the first file.
  static constexpr UINT32 kKeySize = 8;

  // Checks the whole volume (header and every file header and checksum) and
  // fills the protocol table. `volume` is not copied: it must stay valid and
  // unchanged while the protocol is installed. EFI_VOLUME_CORRUPTED or
  // EFI_UNSUPPORTED for a volume that cannot be served.
  EFI_STATUS Init(EFI_BOOT_SERVICES* bs, const void* volume, UINTN size, EFI_HANDLE parentHandle = nullptr);

  static FirmwareVolume2Buffer* FromProtocol(const EFI_FIRMWARE_VOLUME2_PROTOCOL* p) {
    return reinterpret_cast<FirmwareVolume2Buffer*>(const_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(p));
  }

  // The protocol functions with the PI semantics; the EFIAPI entries of
  // `protocol` call these.
  EFI_STATUS GetVolumeAttributes(EFI_FV_ATTRIBUTES* attributes) const;
  // File data without the header. Buffer null: only type, attributes and size.
  // *Buffer null: allocated from pool. *BufferSize always returns the whole
  // data size; a smaller caller buffer gets the truncated data and
  // EFI_WARN_BUFFER_TOO_SMALL.
  EFI_STATUS ReadFile(const EFI_GUID* name, VOID** buffer, UINTN* bufferSize, EFI_FV_FILETYPE* foundType,
                      EFI_FV_FILE_ATTRIBUTES* fileAttributes, UINT32* authenticationStatus) const;
  // Section data without the common section header (a sub-type GUID or
  // GUID-defined header fields stay in the data). EFI_SECTION_ALL returns the
  // file's whole section stream. Same buffer rules as ReadFile. EFI_NOT_FOUND
  // for a missing file or instance; EFI_PROTOCOL_ERROR when the section stream
  // is damaged before the instance was found.
  EFI_STATUS ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance, VOID** buffer, UINTN* bufferSize,
                         UINT32* authenticationStatus) const;
  // Enumerates files (pad files excluded) of the type in *fileType, or of every
  // type with EFI_FV_FILETYPE_ALL. *size is the file data size.
  EFI_STATUS GetNextFile(VOID* key, EFI_FV_FILETYPE* fileType, EFI_GUID* name, EFI_FV_FILE_ATTRIBUTES* attributes,
                         UINTN* size) const;

 private:
  EFI_STATUS CopyOut(const UINT8* data, UINTN size, VOID** buffer, UINTN* bufferSize) const;
};
