/*
 * Parses a firmware volume held in memory. Open checks the volume header, its checksum, the block
 * map and the file-system GUID, and records where files begin. NextFile walks file headers from a
 * cursor, steps over deleted and unfinished files and checks each finished file's checksums;
 * FindFile uses it to look a file up by name. NextSection reads sections in the same cursor style.
 * FindSection searches a section stream recursively, entering compression sections stored
 * uncompressed and GUID-defined sections that need no processing. Multi-byte fields are read
 * little-endian one byte at a time, so pointers into the volume need no alignment.
 */
#include "support/fv/FirmwareVolumeReader.h"

namespace {

constexpr UINTN kVolumeHeaderFixed = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);  // 56
constexpr UINTN kFileHeader = sizeof(EFI_FFS_FILE_HEADER);
constexpr UINTN kFileHeader2 = sizeof(EFI_FFS_FILE_HEADER2);
constexpr UINTN kFileStateOffset = offsetof(EFI_FFS_FILE_HEADER, State);
constexpr UINTN kFileChecksumOffset = offsetof(EFI_FFS_FILE_HEADER, IntegrityCheckFile);
// Bounds the recursion in FindSectionIn; a stream nested deeper than this is reported as corrupt.
constexpr UINTN kMaxSectionNesting = 8;

// Little-endian reads: bytes 34 12 give 0x1234.
UINT16 Read16(const UINT8* p) {
  return UINT16(p[0] | p[1] << 8);
}
UINT32 Read24(const UINT8* p) {
  return UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16;
}
UINT32 Read32(const UINT8* p) {
  return UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16 | UINT32(p[3]) << 24;
}
UINT64 Read64(const UINT8* p) {
  return UINT64(Read32(p)) | UINT64(Read32(p + 4)) << 32;
}

// The first three GUID fields are read little-endian; the last eight bytes are kept in their
// stored order.
EFI_GUID ReadGuid(const UINT8* p) {
  EFI_GUID g;
  g.Data1 = Read32(p);
  g.Data2 = Read16(p + 4);
  g.Data3 = Read16(p + 6);
  for (int i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}

// Rounds up without wrapping; returns false when the result would not fit.
bool AlignUp(UINTN value, UINTN alignment, UINTN* result) {
  // Example: value 13 with alignment 8 gives 20 & ~7 = 16. The mask works only when alignment is a
  // power of two, as it is at every call here.
  UINTN r = value + (alignment - 1);
  if (r < value) return false;
  *result = r & ~(alignment - 1);
  return true;
}

// The state a file is in: the highest state bit that is set once the erase
// polarity is removed. Bits 6 and 7 are reserved and not looked at.
EFI_FFS_FILE_STATE FileState(UINT8 raw, bool polarity) {
  // When erase polarity is set, erased bits read as 1, so the byte is inverted first. Example: raw
  // 0xF8 with polarity set gives ~0xF8 = 0x07, and the highest set bit is 0x04.
  UINT8 s = UINT8(polarity ? ~raw : raw) & 0x3f;
  EFI_FFS_FILE_STATE top = 0;
  for (UINT8 bit = 0x20; bit; bit >>= 1)
    if (s & bit) {
      top = bit;
      break;
    }
  return top;
}

// When every byte of a header-sized region equals the erased value, that region was never written.
bool IsErased(const UINT8* p, UINTN size, UINT8 erased) {
  for (UINTN i = 0; i < size; ++i)
    if (p[i] != erased) return false;
  return true;
}

// Raw and pad files carry plain bytes, not a section stream.
bool HasSections(EFI_FV_FILETYPE type) {
  return type != EFI_FV_FILETYPE_RAW && type != EFI_FV_FILETYPE_FFS_PAD;
}

// remaining is the number of matches still to skip, and it is shared across recursion levels.
// Instances therefore count in stream order through nested encapsulations: a match inside an
// encapsulation counts after the encapsulation itself and before the encapsulation's later
// siblings. EFI_NOT_FOUND from a nested stream resumes the outer walk; any other status ends the
// search.
EFI_STATUS FindSectionIn(const UINT8* stream, UINTN size, EFI_SECTION_TYPE type, UINTN* remaining, FvSectionInfo* out,
                         UINTN depth) {
  if (depth > kMaxSectionNesting) return EFI_VOLUME_CORRUPTED;
  UINTN cursor = 0;
  FvSectionInfo s;
  for (;;) {
    EFI_STATUS status = FirmwareVolumeReader::NextSection(stream, size, &cursor, &s);
    if (status == EFI_NOT_FOUND) return EFI_NOT_FOUND;
    if (EFI_ERROR(status)) return status;
    if (s.type == type) {
      if (*remaining == 0) {
        *out = s;
        return EFI_SUCCESS;
      }
      --*remaining;
    }
    // Encapsulations whose contents are a plain section stream.
    const UINT8* inner = nullptr;
    UINTN innerSize = 0;
    if (s.type == EFI_SECTION_COMPRESSION) {
      constexpr UINTN kFields = sizeof(EFI_COMPRESSION_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER);
      // The compression fields are a 4-byte uncompressed length followed by a type byte. Only the
      // not-compressed type is entered, with the uncompressed length as the inner stream size,
      // which must fit in the bytes after the fields.
      if (s.dataSize < kFields) return EFI_VOLUME_CORRUPTED;
      UINT32 uncompressed = Read32(s.data);
      if (s.data[4] == EFI_NOT_COMPRESSED) {
        if (uncompressed > s.dataSize - kFields) return EFI_VOLUME_CORRUPTED;
        inner = s.data + kFields;
        innerSize = uncompressed;
      }
    } else if (s.type == EFI_SECTION_GUID_DEFINED) {
      constexpr UINTN kFields = sizeof(EFI_GUID_DEFINED_SECTION) - sizeof(EFI_COMMON_SECTION_HEADER);
      if (s.dataSize < kFields) return EFI_VOLUME_CORRUPTED;
      UINT16 dataOffset = Read16(s.data + 16);  // counted from the start of the section
      UINT16 attributes = Read16(s.data + 18);
      // DataOffset counts from the start of the section, so it must lie past the common header and
      // the GUID-defined fields and stay inside the section. Sections that require processing are
      // not entered, since their data is not a plain stream.
      if (dataOffset < s.headerSize + kFields || dataOffset > s.size) return EFI_VOLUME_CORRUPTED;
      if (!(attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED)) {
        inner = s.header + dataOffset;
        innerSize = s.size - dataOffset;
      }
    }
    if (inner) {
      status = FindSectionIn(inner, innerSize, type, remaining, out, depth + 1);
      if (status != EFI_NOT_FOUND) return status;
    }
  }
}

}  // namespace

// Wrapping 8-bit sum; a region whose checksum byte is correct sums to 0.
UINT8 FvSum8(const void* data, UINTN size) {
  auto* p = static_cast<const UINT8*>(data);
  UINT8 sum = 0;
  for (UINTN i = 0; i < size; ++i) sum = UINT8(sum + p[i]);
  return sum;
}

// Adds 16-bit little-endian words with wrapping; with an odd size the last byte is left out.
UINT16 FvSum16(const void* data, UINTN size) {
  auto* p = static_cast<const UINT8*>(data);
  UINT16 sum = 0;
  for (UINTN i = 0; i + 1 < size; i += 2) sum = UINT16(sum + Read16(p + i));
  return sum;
}

UINT32 FvFileAttributes(EFI_FFS_FILE_ATTRIBUTES attributes, bool ffs3) {
  static constexpr UINT8 kAlignment[8] = {0, 4, 7, 9, 10, 12, 15, 16};  // log2 of the data alignment
  static constexpr UINT8 kAlignment2[8] = {17, 18, 19, 20, 21, 22, 23, 24};
  // The alignment field, shifted down by 3, indexes one of the eight entries. In FFS3 volumes the
  // second alignment bit selects the larger table.
  UINTN index = (attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  UINT32 result = (ffs3 && (attributes & FFS_ATTRIB_DATA_ALIGNMENT_2)) ? kAlignment2[index] : kAlignment[index];
  if (attributes & FFS_ATTRIB_FIXED) result |= 0x100;  // EFI_FV_FILE_ATTRIB_FIXED
  result |= 0x200;                                     // EFI_FV_FILE_ATTRIB_MEMORY_MAPPED: the volume is in memory
  return result;
}

// The reader is reset first, so a failure leaves base_ null, and NextFile and FindFile then reject
// the reader.
EFI_STATUS FirmwareVolumeReader::Open(const void* volume, UINTN size) {
  *this = FirmwareVolumeReader();
  auto* p = static_cast<const UINT8*>(volume);
  if (!p || size < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) return EFI_VOLUME_CORRUPTED;
  if (Read32(p + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != EFI_FVH_SIGNATURE) return EFI_VOLUME_CORRUPTED;
  if (p[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision)] != EFI_FVH_REVISION) return EFI_VOLUME_CORRUPTED;

  UINT64 fvLength = Read64(p + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
  UINTN headerLength = Read16(p + offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  // FvLength may be shorter than the buffer but never longer; bytes past FvLength are ignored.
  if (fvLength > size || headerLength > fvLength) return EFI_VOLUME_CORRUPTED;
  // The header ends with at least one block map entry and the {0, 0} terminator.
  if (headerLength < kVolumeHeaderFixed + 2 * sizeof(EFI_FV_BLOCK_MAP_ENTRY) || (headerLength & 1))
    return EFI_VOLUME_CORRUPTED;
  // The 16-bit sum over the whole header, checksum field included, must be 0. The odd-length check
  // above is needed because the sum works in whole words.
  if (FvSum16(p, headerLength) != 0) return EFI_VOLUME_CORRUPTED;

  UINT64 mapped = 0;
  bool terminated = false;
  // Each entry is a block count and a block length, and the products must add up exactly to
  // FvLength. Example: 16 blocks of 0x1000 map 0x10000 bytes. Each product is checked against
  // fvLength - mapped before it is added, so mapped never passes fvLength.
  for (UINTN at = kVolumeHeaderFixed; at + sizeof(EFI_FV_BLOCK_MAP_ENTRY) <= headerLength; at += 8) {
    UINT64 blocks = Read32(p + at), length = Read32(p + at + 4);
    if (blocks == 0 && length == 0) {
      terminated = true;
      break;
    }
    if (blocks == 0 || length == 0) return EFI_VOLUME_CORRUPTED;
    UINT64 bytes = blocks * length;  // both below 2^32: the product fits
    if (bytes > fvLength - mapped) return EFI_VOLUME_CORRUPTED;
    mapped += bytes;
  }
  if (!terminated || mapped != fvLength) return EFI_VOLUME_CORRUPTED;

  EFI_GUID fs = ReadGuid(p + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid));
  bool ffs3 = fs == EFI_FIRMWARE_FILE_SYSTEM3_GUID;
  if (!ffs3 && !(fs == EFI_FIRMWARE_FILE_SYSTEM2_GUID)) return EFI_UNSUPPORTED;

  UINTN first = headerLength;
  UINTN extOffset = Read16(p + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  // With an extended header, files start after that header rather than after the fixed one, and
  // the GUID at its start becomes the volume name.
  if (extOffset != 0) {
    if (extOffset < headerLength || extOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > fvLength)
      return EFI_VOLUME_CORRUPTED;
    UINT64 extSize = Read32(p + extOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize));
    if (extSize < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) || extOffset + extSize > fvLength) return EFI_VOLUME_CORRUPTED;
    name_ = ReadGuid(p + extOffset);
    hasName_ = true;
    first = UINTN(extOffset + extSize);
  }
  // File headers sit on 8-byte boundaries, so the first file offset is rounded up.
  if (!AlignUp(first, 8, &first)) return EFI_VOLUME_CORRUPTED;

  base_ = p;
  length_ = UINTN(fvLength);
  attributes_ = Read32(p + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes));
  ffs3_ = ffs3;
  firstFile_ = first;
  return EFI_SUCCESS;
}

// A cursor below the first file offset, such as 0, starts at the first file. Every normal end of
// the walk sets *cursor to the volume length, so a later call with that cursor also ends. A
// corruption error returns EFI_VOLUME_CORRUPTED and leaves *cursor where it was.
EFI_STATUS FirmwareVolumeReader::NextFile(UINTN* cursor, FvFileInfo* file) const {
  if (!base_ || !cursor || !file) return EFI_INVALID_PARAMETER;
  const UINT8 erased = ErasePolarity() ? 0xff : 0x00;
  UINTN at = *cursor < firstFile_ ? firstFile_ : *cursor;
  for (;;) {
    if (!AlignUp(at, 8, &at) || at >= length_ || length_ - at < kFileHeader) {
      *cursor = length_;
      return EFI_NOT_FOUND;
    }
    const UINT8* h = base_ + at;
    // Free space begins where a header was never written.
    if (IsErased(h, kFileHeader, erased)) {
      *cursor = length_;
      return EFI_NOT_FOUND;
    }
    EFI_FFS_FILE_STATE state = FileState(h[kFileStateOffset], ErasePolarity());
    if (state == 0 || state == EFI_FILE_HEADER_CONSTRUCTION) {
      // A header that was never completed: nothing after it was written either.
      *cursor = length_;
      return EFI_NOT_FOUND;
    }
    if (state == EFI_FILE_HEADER_INVALID) {
      // Its size cannot be trusted; the next header may follow the bare header.
      at += kFileHeader;
      continue;
    }

    EFI_FFS_FILE_ATTRIBUTES attributes = h[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
    bool large = (attributes & FFS_ATTRIB_LARGE_FILE) != 0;
    UINTN headerSize = large ? kFileHeader2 : kFileHeader;
    // The large-file flag is acted on only after the larger header is known to fit in the volume.
    if (length_ - at < headerSize) return EFI_VOLUME_CORRUPTED;
    UINT64 fileSize = large ? Read64(h + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize))
                            : Read24(h + offsetof(EFI_FFS_FILE_HEADER, Size));
    // The file size includes its header and must stay inside the volume. next may be unaligned;
    // the top of the loop aligns it.
    if (fileSize < headerSize || fileSize > length_ - at) return EFI_VOLUME_CORRUPTED;
    UINTN next = at + UINTN(fileSize);

    // Deleted files and files whose data was never finished are stepped over by their recorded
    // size.
    if (state == EFI_FILE_DELETED || state == EFI_FILE_HEADER_VALID) {
      at = next;
      continue;
    }
    // EFI_FILE_DATA_VALID or EFI_FILE_MARKED_FOR_UPDATE: a finished file.
    UINT8 headerSum = UINT8(FvSum8(h, headerSize) - h[kFileStateOffset] - h[kFileChecksumOffset]);
    if (headerSum != 0) return EFI_VOLUME_CORRUPTED;
    const UINT8* data = h + headerSize;
    UINTN dataSize = UINTN(fileSize) - headerSize;
    UINT8 fileCheck = h[kFileChecksumOffset];
    // With the checksum attribute, the data plus the checksum byte must sum to 0; without it, the
    // byte must hold the fixed value.
    if (attributes & FFS_ATTRIB_CHECKSUM) {
      if (UINT8(FvSum8(data, dataSize) + fileCheck) != 0) return EFI_VOLUME_CORRUPTED;
    } else if (fileCheck != FFS_FIXED_CHECKSUM) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (large && !ffs3_) {
      // Large files exist only in FFS3 volumes; an FFS2 volume does not serve them.
      at = next;
      continue;
    }

    file->name = ReadGuid(h);
    file->type = h[offsetof(EFI_FFS_FILE_HEADER, Type)];
    file->attributes = attributes;
    file->state = state;
    file->headerSize = UINT32(headerSize);
    file->offset = at;
    file->size = UINTN(fileSize);
    file->header = h;
    file->data = data;
    file->dataSize = dataSize;
    *cursor = next;
    return EFI_SUCCESS;
  }
}

// Scans the volume from the start. The first match not marked for update is returned at once. A
// copy marked for update is returned only if no other copy carries the name, and the first such
// copy is kept. Pad files never match. With no match, the final status from NextFile is returned:
// EFI_NOT_FOUND or a corruption error.
EFI_STATUS FirmwareVolumeReader::FindFile(const EFI_GUID& name, FvFileInfo* file) const {
  if (!base_ || !file) return EFI_INVALID_PARAMETER;
  UINTN cursor = 0;
  FvFileInfo f;
  bool haveMarked = false;
  EFI_STATUS status;
  while ((status = NextFile(&cursor, &f)) == EFI_SUCCESS) {
    if (f.type == EFI_FV_FILETYPE_FFS_PAD || !(f.name == name)) continue;
    if (f.state != EFI_FILE_MARKED_FOR_UPDATE) {
      *file = f;
      return EFI_SUCCESS;
    }
    if (!haveMarked) {
      *file = f;
      haveMarked = true;
    }
  }
  if (haveMarked) return EFI_SUCCESS;
  return status;
}

// Sections are 4-byte aligned within the stream, and a 24-bit size of 0xFFFFFF marks the extended
// header with a 32-bit size. On success *cursor is the unaligned end of the section, which the
// next call aligns. Example: a 0x15-byte section at 0 leaves the cursor at 0x15, and the next
// header is read at 0x18.
EFI_STATUS FirmwareVolumeReader::NextSection(const UINT8* stream, UINTN size, UINTN* cursor, FvSectionInfo* section) {
  if (!cursor || !section || (!stream && size)) return EFI_INVALID_PARAMETER;
  UINTN at;
  // Padding after the last section is shorter than a section header.
  if (!AlignUp(*cursor, 4, &at) || at >= size || size - at < sizeof(EFI_COMMON_SECTION_HEADER)) {
    *cursor = size;
    return EFI_NOT_FOUND;
  }
  const UINT8* h = stream + at;
  UINT64 sectionSize = Read24(h);
  UINTN headerSize = sizeof(EFI_COMMON_SECTION_HEADER);
  if (sectionSize == 0xffffff) {
    headerSize = sizeof(EFI_COMMON_SECTION_HEADER2);
    if (size - at < headerSize) return EFI_VOLUME_CORRUPTED;
    sectionSize = Read32(h + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
  }
  if (sectionSize < headerSize || sectionSize > size - at) return EFI_VOLUME_CORRUPTED;
  section->type = h[3];
  section->headerSize = UINT32(headerSize);
  section->size = UINTN(sectionSize);
  section->header = h;
  section->data = h + headerSize;
  section->dataSize = UINTN(sectionSize) - headerSize;
  *cursor = at + UINTN(sectionSize);
  return EFI_SUCCESS;
}

EFI_STATUS FirmwareVolumeReader::FindSection(const UINT8* stream, UINTN size, EFI_SECTION_TYPE type, UINTN instance,
                                             FvSectionInfo* section) {
  // instance counts from 0, so 0 asks for the first matching section.
  if (!section || (!stream && size)) return EFI_INVALID_PARAMETER;
  UINTN remaining = instance;
  return FindSectionIn(stream, size, type, &remaining, section, 0);
}

EFI_STATUS FirmwareVolumeReader::FindSection(const FvFileInfo& file, EFI_SECTION_TYPE type, UINTN instance,
                                             FvSectionInfo* section) {
  // Raw and pad files have no section stream, so the search returns EFI_NOT_FOUND without parsing.
  if (!HasSections(file.type)) return EFI_NOT_FOUND;
  return FindSection(file.data, file.dataSize, type, instance, section);
}
