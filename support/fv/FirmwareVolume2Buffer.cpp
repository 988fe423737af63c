/*
 * Serves EFI_FIRMWARE_VOLUME2_PROTOCOL from a firmware volume in memory through a
 * FirmwareVolumeReader. The file-local EFIAPI entries in the protocol table check `This`, recover
 * the owning struct from it and forward to the member functions; the write and info entries answer
 * with fixed statuses. Init must succeed before the table is installed, because only Init sets the
 * entries and bootServices. Reads place data in the caller's buffer or in a pool buffer from
 * CopyOut. GetNextFile keeps its position in the caller's key as a byte offset into the volume.
 */
#include "support/fv/FirmwareVolume2Buffer.h"

// FromProtocol casts the protocol pointer straight to the struct, which is correct only while the
// table sits at offset 0.
static_assert(offsetof(FirmwareVolume2Buffer, protocol) == 0, "the protocol table must start the struct");

namespace {

// A plain byte loop, so copying needs no library memcpy.
void CopyBytes(void* dest, const void* src, UINTN size) {
  auto* d = static_cast<UINT8*>(dest);
  auto* s = static_cast<const UINT8*>(src);
  for (UINTN i = 0; i < size; ++i) d[i] = s[i];
}

EFI_STATUS EFIAPI GetVolumeAttributesEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* attributes) {
  if (!This) return EFI_INVALID_PARAMETER;
  return FirmwareVolume2Buffer::FromProtocol(This)->GetVolumeAttributes(attributes);
}

// Once the null checks pass, any change of attributes is refused with EFI_UNSUPPORTED.
EFI_STATUS EFIAPI SetVolumeAttributesEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* attributes) {
  if (!This || !attributes) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, VOID** Buffer,
                                UINTN* BufferSize, EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* FileAttributes,
                                UINT32* AuthenticationStatus) {
  if (!This) return EFI_INVALID_PARAMETER;
  return FirmwareVolume2Buffer::FromProtocol(This)->ReadFile(NameGuid, Buffer, BufferSize, FoundType, FileAttributes,
                                                             AuthenticationStatus);
}

EFI_STATUS EFIAPI ReadSectionEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                   EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                   UINTN* BufferSize, UINT32* AuthenticationStatus) {
  if (!This) return EFI_INVALID_PARAMETER;
  return FirmwareVolume2Buffer::FromProtocol(This)->ReadSection(NameGuid, SectionType, SectionInstance, Buffer,
                                                                BufferSize, AuthenticationStatus);
}

// Every write is refused with the same status whatever the arguments, a null This included.
EFI_STATUS EFIAPI WriteFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32 NumberOfFiles,
                                 EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA* FileData) {
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetNextFileEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key, EFI_FV_FILETYPE* FileType,
                                   EFI_GUID* NameGuid, EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size) {
  if (!This) return EFI_INVALID_PARAMETER;
  return FirmwareVolume2Buffer::FromProtocol(This)->GetNextFile(Key, FileType, NameGuid, Attributes, Size);
}

EFI_STATUS EFIAPI GetInfoEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType,
                               UINTN* BufferSize, VOID* Buffer) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SetInfoEntry(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType,
                               UINTN BufferSize, const VOID* Buffer) {
  return EFI_WRITE_PROTECTED;
}

}  // namespace

// The protocol, bootServices and reader are cleared first, so a failed Init leaves a zeroed table
// with null function pointers. The walk runs on a local reader, and the member is assigned only
// after every file passed. Any status from NextFile other than EFI_NOT_FOUND, such as
// EFI_VOLUME_CORRUPTED, is returned unchanged.
EFI_STATUS FirmwareVolume2Buffer::Init(EFI_BOOT_SERVICES* bs, const void* volume, UINTN size, EFI_HANDLE parentHandle) {
  protocol = {};
  bootServices = nullptr;
  reader = FirmwareVolumeReader();
  if (!bs || !volume) return EFI_INVALID_PARAMETER;
  FirmwareVolumeReader r;
  EFI_STATUS status = r.Open(volume, size);
  if (EFI_ERROR(status)) return status;
  // Walk every file once so that later calls meet no damaged header.
  UINTN cursor = 0;
  FvFileInfo file;
  while ((status = r.NextFile(&cursor, &file)) == EFI_SUCCESS) {
  }
  if (status != EFI_NOT_FOUND) return status;

  reader = r;
  bootServices = bs;
  protocol.GetVolumeAttributes = GetVolumeAttributesEntry;
  protocol.SetVolumeAttributes = SetVolumeAttributesEntry;
  protocol.ReadFile = ReadFileEntry;
  protocol.ReadSection = ReadSectionEntry;
  protocol.WriteFile = WriteFileEntry;
  protocol.GetNextFile = GetNextFileEntry;
  protocol.KeySize = kKeySize;
  protocol.ParentHandle = parentHandle;
  protocol.GetInfo = GetInfoEntry;
  protocol.SetInfo = SetInfoEntry;
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareVolume2Buffer::GetVolumeAttributes(EFI_FV_ATTRIBUTES* attributes) const {
  if (!attributes) return EFI_INVALID_PARAMETER;
  // Readable, never writable, with the volume's own alignment and lock state.
  EFI_FVB_ATTRIBUTES_2 fvb = reader.Attributes();
  *attributes = EFI_FV2_READ_ENABLED_CAP | EFI_FV2_READ_STATUS | EFI_FV2_WRITE_DISABLED_CAP |
                (fvb & (EFI_FVB2_LOCK_CAP | EFI_FVB2_LOCK_STATUS)) | (fvb & EFI_FV2_ALIGNMENT);
  return EFI_SUCCESS;
}

// When *buffer is null, the pool buffer holds the whole size and the copy is complete; a caller
// buffer limits the copy to *bufferSize. Example: size 100 with *bufferSize 64 copies 64 bytes,
// sets *bufferSize to 100 and returns EFI_WARN_BUFFER_TOO_SMALL. If allocation fails, *buffer is
// reset to null and nothing is copied.
EFI_STATUS FirmwareVolume2Buffer::CopyOut(const UINT8* data, UINTN size, VOID** buffer, UINTN* bufferSize) const {
  EFI_STATUS status = EFI_SUCCESS;
  UINTN copy = size;
  if (!*buffer) {
    // A pool allocation of zero bytes is not portable; a zero-length result still gets a buffer to free.
    status = bootServices->AllocatePool(EfiBootServicesData, size ? size : 1, buffer);
    if (EFI_ERROR(status) || !*buffer) {
      *buffer = nullptr;
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (*bufferSize < size) {
    copy = *bufferSize;
    status = EFI_WARN_BUFFER_TOO_SMALL;
  }
  // bootServices is used only on the allocation path above; Init set it.
  CopyBytes(*buffer, data, copy);
  *bufferSize = size;
  return status;
}

// The file is looked up by name on each call; FindFile prefers a copy that is not marked for
// update. The authentication status is reported as 0.
EFI_STATUS FirmwareVolume2Buffer::ReadFile(const EFI_GUID* name, VOID** buffer, UINTN* bufferSize,
                                           EFI_FV_FILETYPE* foundType, EFI_FV_FILE_ATTRIBUTES* fileAttributes,
                                           UINT32* authenticationStatus) const {
  if (!name || !bufferSize || !foundType || !fileAttributes || !authenticationStatus) return EFI_INVALID_PARAMETER;
  FvFileInfo file;
  if (EFI_ERROR(reader.FindFile(*name, &file))) return EFI_NOT_FOUND;
  *foundType = file.type;
  *fileAttributes = FvFileAttributes(file.attributes, reader.IsFfs3());
  *authenticationStatus = 0;
  if (!buffer) {
    *bufferSize = file.dataSize;
    return EFI_SUCCESS;
  }
  return CopyOut(file.data, file.dataSize, buffer, bufferSize);
}

EFI_STATUS FirmwareVolume2Buffer::ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance,
                                              VOID** buffer, UINTN* bufferSize, UINT32* authenticationStatus) const {
  // Unlike ReadFile, this function rejects a null buffer, so there is no size-only query here.
  if (!name || !buffer || !bufferSize || !authenticationStatus) return EFI_INVALID_PARAMETER;
  FvFileInfo file;
  if (EFI_ERROR(reader.FindFile(*name, &file))) return EFI_NOT_FOUND;
  *authenticationStatus = 0;
  // EFI_SECTION_ALL returns the file data unparsed, which for a section file is its whole section
  // stream.
  if (type == EFI_SECTION_ALL) {
    if (file.type == EFI_FV_FILETYPE_RAW) return EFI_NOT_FOUND;  // raw files hold no section stream
    return CopyOut(file.data, file.dataSize, buffer, bufferSize);
  }
  FvSectionInfo section;
  // Instances count from 0 over matching sections, including those inside stored-uncompressed
  // compression sections and unprocessed GUID-defined sections. A damaged stream maps to
  // EFI_PROTOCOL_ERROR. Every other failure maps to EFI_NOT_FOUND, including raw and pad files,
  // which have no sections.
  EFI_STATUS status = FirmwareVolumeReader::FindSection(file, type, instance, &section);
  if (status == EFI_VOLUME_CORRUPTED) return EFI_PROTOCOL_ERROR;
  if (EFI_ERROR(status)) return EFI_NOT_FOUND;
  return CopyOut(section.data, section.dataSize, buffer, bufferSize);
}

// The key is read as a little-endian 64-bit offset, byte by byte, so the caller's key buffer needs
// no alignment.
EFI_STATUS FirmwareVolume2Buffer::GetNextFile(VOID* key, EFI_FV_FILETYPE* fileType, EFI_GUID* name,
                                              EFI_FV_FILE_ATTRIBUTES* attributes, UINTN* size) const {
  if (!key || !fileType || !name || !attributes || !size) return EFI_INVALID_PARAMETER;
  UINT8* k = static_cast<UINT8*>(key);
  UINT64 next = 0;
  for (UINTN i = 0; i < kKeySize; ++i) next |= UINT64(k[i]) << (8 * i);
  if (next > reader.Length()) return EFI_INVALID_PARAMETER;
  // A key is either 0 or an offset this function handed out; anything else is not a file position.
  if (next != 0 && (next < reader.FirstFileOffset() || (next & 7))) {
    // The volume length passes even if it is unaligned, because it is the key stored after the
    // last file; NextFile then returns EFI_NOT_FOUND at once.
    if (next != reader.Length()) return EFI_INVALID_PARAMETER;
  }
  UINTN cursor = UINTN(next);
  // *fileType is both the input filter and an output, so the wanted type is saved before a match
  // overwrites it.
  EFI_FV_FILETYPE wanted = *fileType;
  FvFileInfo file;
  EFI_STATUS status;
  // Skipped files do not move the key; only a match writes it. On EFI_NOT_FOUND the key is left
  // unchanged.
  while ((status = reader.NextFile(&cursor, &file)) == EFI_SUCCESS) {
    if (file.type == EFI_FV_FILETYPE_FFS_PAD) continue;
    if (wanted != EFI_FV_FILETYPE_ALL && file.type != wanted) continue;
    *fileType = file.type;
    *name = file.name;
    *attributes = FvFileAttributes(file.attributes, reader.IsFfs3());
    *size = file.dataSize;
    // The cursor after a file is its end, which need not be 8-aligned; store the aligned start of the next header.
    UINT64 stored = (UINT64(cursor) + 7) & ~UINT64(7);
    // Example: a file ending at 0x1234 stores 0x1238. The clamp keeps the stored key within the
    // bound that the next call checks.
    if (stored > reader.Length()) stored = reader.Length();
    for (UINTN i = 0; i < kKeySize; ++i) k[i] = UINT8(stored >> (8 * i));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
