// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL (UEFI 2.x chapter 13.4
// and 13.5), with the file and file-system information records.
#pragma once

#include "../Base.h"

// Key for the volume protocol, whose OpenVolume gives the root EFI_FILE_PROTOCOL.
inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr UINT64 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION = 0x00010000;

// REVISION2 marks that OpenEx, ReadEx, WriteEx and FlushEx are present; check Revision before
// calling them.
inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;
inline constexpr UINT64 EFI_FILE_PROTOCOL_LATEST_REVISION = EFI_FILE_PROTOCOL_REVISION2;

// Open modes. CREATE is only valid together with READ | WRITE.
inline constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
// CREATE is the top bit, so the usual create mode READ | WRITE | CREATE is 0x8000000000000003.
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

// File attributes.
inline constexpr UINT64 EFI_FILE_READ_ONLY = 0x0000000000000001ULL;
inline constexpr UINT64 EFI_FILE_HIDDEN = 0x0000000000000002ULL;
inline constexpr UINT64 EFI_FILE_SYSTEM = 0x0000000000000004ULL;
inline constexpr UINT64 EFI_FILE_RESERVED = 0x0000000000000008ULL;
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010ULL;
inline constexpr UINT64 EFI_FILE_ARCHIVE = 0x0000000000000020ULL;
// The OR of every attribute except EFI_FILE_RESERVED: 0x01 + 0x02 + 0x04 + 0x10 + 0x20 = 0x37.
inline constexpr UINT64 EFI_FILE_VALID_ATTR = 0x0000000000000037ULL;

// Asynchronous I/O token of the revision-2 calls.
struct EFI_FILE_IO_TOKEN {
  // The Event is signalled when the request finishes; Status and BufferSize are meaningful only
  // after that.
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  VOID* Buffer;
};

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  // FileName is taken relative to the directory This refers to; each returned handle needs its own
  // Close.
  EFI_STATUS(EFIAPI* Open)
  (EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
  // Closes This whether or not the file was removed, so the handle must not be used afterwards.
  EFI_STATUS(EFIAPI* Delete)(EFI_FILE_PROTOCOL* This);
  // Reading a directory returns one EFI_FILE_INFO per call; BufferSize 0 on return means the end.
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
  // On return BufferSize holds the number of bytes actually written.
  EFI_STATUS(EFIAPI* Write)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* GetPosition)(EFI_FILE_PROTOCOL* This, UINT64* Position);
  // Position 0xffffffffffffffff moves to the end of the file.
  EFI_STATUS(EFIAPI* SetPosition)(EFI_FILE_PROTOCOL* This, UINT64 Position);
  // If the buffer is too small, the call reports EFI_BUFFER_TOO_SMALL and puts the needed size in
  // BufferSize, so callers often call twice.
  EFI_STATUS(EFIAPI* GetInfo)
  (EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN* BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* SetInfo)
  (EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType, UINTN BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* Flush)(EFI_FILE_PROTOCOL* This);
  // Revision 2 and later only.
  EFI_STATUS(EFIAPI* OpenEx)
  (EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes,
   EFI_FILE_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* ReadEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* WriteEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* FlushEx)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
};
// Revision is 8 bytes and every entry after it is one pointer. Flush is the tenth, at 8 + 9
// pointers, and the four Ex entries bring the total to 14. On 64-bit,
// kEfiFileProtocolRevision1Size is 8 + 80 = 88.
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 8 + 9 * sizeof(void*));
static_assert(offsetof(EFI_FILE_PROTOCOL, OpenEx) == 8 + 10 * sizeof(void*));
static_assert(sizeof(EFI_FILE_PROTOCOL) == 8 + 14 * sizeof(void*));
// The fields a revision-1 file protocol provides end here.
inline constexpr UINTN kEfiFileProtocolRevision1Size = offsetof(EFI_FILE_PROTOCOL, OpenEx);

using EFI_FILE_HANDLE = EFI_FILE_PROTOCOL*;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  // Returns the root directory handle; every other file on the volume is opened from it.
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 8 + sizeof(void*));

// GetInfo/SetInfo record types.
inline constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_FILE_SYSTEM_INFO_ID = {
    0x09576e93, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_FILE_SYSTEM_VOLUME_LABEL_ID = {
    0xdb47d7d3, 0xfe81, 0x11d3, {0x9a, 0x35, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// Size covers the whole record including the null-terminated FileName.
struct EFI_FILE_INFO {
  // Size counts the header plus the name with its terminator. For "a.txt", 6 CHAR16 add 12 bytes
  // to the 80-byte header, giving 92. sizeof(EFI_FILE_INFO) is 88 because of padding, so size
  // calculations use SIZE_OF_EFI_FILE_INFO instead.
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  // Each EFI_TIME takes 16 bytes, so the three times fill 24 to 72, where Attribute starts.
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  // Holds EFI_FILE_* bits; EFI_FILE_DIRECTORY is what separates subdirectories from files in
  // directory reads.
  UINT64 Attribute;
  CHAR16 FileName[1];  // variable length
};
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(offsetof(EFI_FILE_INFO, FileName) == 80);
// Bytes before the file name.
inline constexpr UINTN SIZE_OF_EFI_FILE_INFO = offsetof(EFI_FILE_INFO, FileName);

struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];  // variable length
};
// ReadOnly is one byte followed by seven bytes of padding, so VolumeSize lands at 16. BlockSize
// ends at 36, where the 2-byte-aligned label starts, but sizeof rounds up to 40. That is why
// SIZE_OF_EFI_FILE_SYSTEM_INFO takes the offset.
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, ReadOnly) == 8);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == 36);
inline constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel);

// The whole record is the terminated label, so its size is the string's byte length including the
// terminator.
struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  CHAR16 VolumeLabel[1];  // variable length
};

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL> = &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
