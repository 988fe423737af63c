// Reader of firmware volumes held in memory: the volume header, the FFS2/FFS3
// file list and the section streams inside files. Volumes are outside data:
// every length is checked against the volume and the file before it is used,
// and a damaged structure ends the walk with EFI_VOLUME_CORRUPTED instead of
// a read out of bounds. Freestanding: usable in firmware, host tests and tools.
#pragma once

#include "uefi/pi/FirmwareFile.h"

// A file as the reader found it. The pointers point into the volume.
struct FvFileInfo {
  EFI_GUID name;
  EFI_FV_FILETYPE type;
  EFI_FFS_FILE_ATTRIBUTES attributes;
  EFI_FFS_FILE_STATE state;  // the highest state bit, erase polarity removed
  UINT32 headerSize;         // 24, or 32 for a large file
  UINTN offset;              // of the file header from the start of the volume
  UINTN size;                // whole file, header included
  const UINT8* header;
  const UINT8* data;  // file contents after the header
  UINTN dataSize;
};

// A section of a section stream. The pointers point into the volume.
struct FvSectionInfo {
  EFI_SECTION_TYPE type;
  UINT32 headerSize;  // common header only: 4, or 8 for a large section
  UINTN size;         // whole section, header included
  const UINT8* header;
  const UINT8* data;  // everything after the common header (a sub-type GUID stays part of it)
  UINTN dataSize;
};

class FirmwareVolumeReader {
 public:
  // Checks the volume header (signature, revision, checksum, block map, file
  // system GUID, extended header) and keeps pointing at `volume`, which must
  // stay valid while the reader is used. EFI_VOLUME_CORRUPTED for a damaged
  // header, EFI_UNSUPPORTED for a file system other than FFS2/FFS3.
  EFI_STATUS Open(const void* volume, UINTN size);

  bool IsOpen() const { return base_ != nullptr; }
  const UINT8* Base() const { return base_; }
  UINTN Length() const { return length_; }  // FvLength
  EFI_FVB_ATTRIBUTES_2 Attributes() const { return attributes_; }
  bool ErasePolarity() const { return (attributes_ & EFI_FVB2_ERASE_POLARITY) != 0; }
  bool IsFfs3() const { return ffs3_; }
  // The name from the extended header, or null when the volume has none.
  const EFI_GUID* VolumeName() const { return hasName_ ? &name_ : nullptr; }
  UINTN FirstFileOffset() const { return firstFile_; }

  // Walks the files. `*cursor` starts at 0 and is advanced past the returned
  // file. Valid files and pad files are returned; deleted and unfinished files
  // are stepped over. EFI_NOT_FOUND at the end of the file list,
  // EFI_VOLUME_CORRUPTED when a file header, its checksums or its size are
  // damaged (the walk cannot go on).
  EFI_STATUS NextFile(UINTN* cursor, FvFileInfo* file) const;

  // Finds a file (pad files excluded) by name. A file marked for update is
  // returned only when no finished copy of it follows.
  EFI_STATUS FindFile(const EFI_GUID& name, FvFileInfo* file) const;

  // Walks a section stream. `*cursor` starts at 0. EFI_NOT_FOUND at the end,
  // EFI_VOLUME_CORRUPTED for a section whose size is below its header or runs
  // past the stream.
  static EFI_STATUS NextSection(const UINT8* stream, UINTN size, UINTN* cursor, FvSectionInfo* section);

  // Finds instance `instance` (0 = first) of a section type in a section
  // stream, in stream order, descending into encapsulation sections that need
  // no processing (unencapsulated compression sections and GUID-defined
  // sections without the processing-required attribute). EFI_NOT_FOUND when
  // there are fewer instances, EFI_VOLUME_CORRUPTED when the stream is damaged
  // before the instance was found.
  static EFI_STATUS FindSection(const UINT8* stream, UINTN size, EFI_SECTION_TYPE type, UINTN instance,
                                FvSectionInfo* section);
  // The same over a file's data. Raw and pad files hold no sections.
  static EFI_STATUS FindSection(const FvFileInfo& file, EFI_SECTION_TYPE type, UINTN instance, FvSectionInfo* section);

 private:
  const UINT8* base_ = nullptr;
  UINTN length_ = 0;
  EFI_FVB_ATTRIBUTES_2 attributes_ = 0;
  bool ffs3_ = false;
  bool hasName_ = false;
  EFI_GUID name_ = {};
  UINTN firstFile_ = 0;
};

// The 8-bit and 16-bit sums used by the FFS and volume header checksums.
UINT8 FvSum8(const void* data, UINTN size);
UINT16 FvSum16(const void* data, UINTN size);  // little-endian words; size is even

// FFS file attributes to the EFI_FV_FILE_ATTRIBUTES that the firmware-volume
// protocol reports (alignment exponent, fixed, memory mapped).
UINT32 FvFileAttributes(EFI_FFS_FILE_ATTRIBUTES attributes, bool ffs3);
