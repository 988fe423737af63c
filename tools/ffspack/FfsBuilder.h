// Building sections, FFS files and firmware volumes (host only). The ffspack
// tool is a thin command line over these functions; tests use them to make
// volumes. Errors are thrown as std::runtime_error with a readable message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/pi/FirmwareFile.h"

namespace ffspack {

using Bytes = std::vector<uint8_t>;

// GUIDs in the registry format 8-4-4-4-12 (case-insensitive).
std::optional<EFI_GUID> ParseGuid(std::string_view text);
std::string FormatGuid(const EFI_GUID& guid);

// UTF-8 to UCS-2; characters outside the Basic Multilingual Plane and broken
// UTF-8 are errors.
std::u16string Utf8ToUcs2(std::string_view text);
std::string Ucs2ToUtf8(std::u16string_view text);

// Name <-> value tables used by the command line and by listings.
std::optional<EFI_SECTION_TYPE> SectionTypeFromName(std::string_view name);
std::optional<EFI_FV_FILETYPE> FileTypeFromName(std::string_view name);
std::string SectionTypeName(EFI_SECTION_TYPE type);
std::string FileTypeName(EFI_FV_FILETYPE type);

// A section: common header (EFI_COMMON_SECTION_HEADER2 when the section
// reaches 16 MiB) followed by the data.
Bytes MakeSection(EFI_SECTION_TYPE type, std::span<const uint8_t> data);
// EFI_SECTION_FREEFORM_SUBTYPE_GUID: the sub-type GUID, then the data.
Bytes MakeFreeformSection(const EFI_GUID& subtype, std::span<const uint8_t> data);
// EFI_SECTION_USER_INTERFACE: the NUL-terminated UCS-2 name.
Bytes MakeUiSection(std::u16string_view name);
// EFI_SECTION_VERSION: build number, then the NUL-terminated UCS-2 version text.
Bytes MakeVersionSection(uint16_t build, std::u16string_view version);

struct FileOptions {
  EFI_GUID name{};
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_FREEFORM;
  uint32_t alignment = 1;  // of the file data in the volume: 1, 16, 128, 512, 1K, 4K, 32K, 64K, or 128K..16M (FFS3)
  bool fixed = false;      // FFS_ATTRIB_FIXED
  bool checksum = true;    // FFS_ATTRIB_CHECKSUM: a real data checksum instead of 0xAA
};

// An FFS file whose data is the given sections, each 4-byte aligned inside the
// file. Header checksum and data checksum are set and the state is that of a
// finished file in a volume with erase polarity 1 (MakeVolume adapts it).
// A file of 16 MiB or more gets an EFI_FFS_FILE_HEADER2.
Bytes MakeFile(const FileOptions& options, const std::vector<Bytes>& sections);
// An FFS file whose data is `data` as is (raw files hold no sections).
Bytes MakeFileFromData(const FileOptions& options, std::span<const uint8_t> data);

struct VolumeOptions {
  std::optional<EFI_GUID> name;  // written in an extended header
  uint32_t blockSize = 4096;
  uint64_t size = 0;  // 0: the smallest multiple of the block size that holds the files
  bool erasePolarity = true;
};

// A firmware volume (FFS2, or FFS3 when a file needs a large header) holding
// the files in order, each 8-byte aligned, with pad files where a file's data
// alignment needs one; free space is filled with the erase value.
Bytes MakeVolume(const VolumeOptions& options, const std::vector<Bytes>& files);

// A human-readable listing of a volume's files and sections, or of a lone FFS
// file's sections (ffspack list).
std::string ListVolume(std::span<const uint8_t> volume);

}  // namespace ffspack
