// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI specification volume 3, chapter 3.4.1).
#pragma once

#include "../pi/FirmwareFile.h"

inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220e73b6, 0x6bdb, 0x4413, {0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a}};

using EFI_FV_ATTRIBUTES = UINT64;
using EFI_FV_FILE_ATTRIBUTES = UINT32;

// A single policy is chosen per WriteFile call and covers every entry of its FileData array.
enum EFI_FV_WRITE_POLICY : UINT32 { EFI_FV_UNRELIABLE_WRITE = 0, EFI_FV_RELIABLE_WRITE = 1 };

// One element of the FileData array that WriteFile reads, NumberOfFiles entries long. BufferSize
// is 32-bit even though other sizes here are UINTN.
struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID* NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID* Buffer;
  UINT32 BufferSize;
};

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  // EFI_FV_ATTRIBUTES is 64-bit, and SetVolumeAttributes takes it through a pointer so that a
  // value can be returned through the same argument.
  EFI_STATUS(EFIAPI* GetVolumeAttributes)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* FvAttributes);
  EFI_STATUS(EFIAPI* SetVolumeAttributes)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* FvAttributes);
  // ReadFile and ReadSection allocate *Buffer from pool when it is null on entry.
  EFI_STATUS(EFIAPI* ReadFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, VOID** Buffer, UINTN* BufferSize,
   EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus);
  EFI_STATUS(EFIAPI* ReadSection)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType,
   UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize, UINT32* AuthenticationStatus);
  EFI_STATUS(EFIAPI* WriteFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy,
   EFI_FV_WRITE_FILE_DATA* FileData);
  // Key is an opaque buffer of KeySize bytes that the caller carries from one GetNextFile call to
  // the next.
  EFI_STATUS(EFIAPI* GetNextFile)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key, EFI_FV_FILETYPE* FileType, EFI_GUID* NameGuid,
   EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size);
  // KeySize and ParentHandle are data members placed between function pointers, so the table is
  // not uniformly made of pointers.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_STATUS(EFIAPI* GetInfo)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* SetInfo)
  (const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize, const VOID* Buffer);
};
// These asserts assume 8-byte pointers. Six function pointers put KeySize at 48, four padding
// bytes align ParentHandle to 56, and GetInfo and SetInfo end the table at 80.
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
