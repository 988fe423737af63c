// Boot, driver and application load options and hot-key options as the UEFI
// boot manager stores them in Boot####, Driver####, SysPrep#### and Key####
// (UEFI 2.x chapter 3.1.3 and 3.1.6), with bounds-checked helpers to take a
// stored option apart and to size and build one.
#pragma once

#include "Base.h"
#include "DevicePath.h"
#include "protocol/SimpleTextIn.h"

// Attributes of EFI_LOAD_OPTION.
inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
inline constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
inline constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
inline constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001f00;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_BOOT = 0x00000000;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;

// Byte layout of an EFI_LOAD_OPTION (packed, no alignment anywhere):
//   UINT32 Attributes
//   UINT16 FilePathListLength
//   CHAR16 Description[]           null-terminated
//   EFI_DEVICE_PATH FilePathList[] FilePathListLength bytes
//   UINT8  OptionalData[]          the rest of the variable
inline constexpr UINTN kLoadOptionAttributesOffset = 0;
inline constexpr UINTN kLoadOptionFilePathListLengthOffset = 4;
inline constexpr UINTN kLoadOptionDescriptionOffset = 6;

// The parts of a stored load option. The pointers point into the caller's
// buffer; Description is not necessarily CHAR16-aligned there, so it is
// described by its byte address and character count (without the null).
struct EfiLoadOptionView {
  UINT32 attributes;
  UINT16 filePathListLength;
  const UINT8* description;  // UCS-2 little-endian, descriptionLength characters then a null
  UINTN descriptionLength;
  const UINT8* filePathList;  // filePathListLength bytes
  const UINT8* optionalData;  // optionalDataSize bytes (may be 0)
  UINTN optionalDataSize;
};

// Splits a stored option. Fails when the option is shorter than its fixed
// part, when the description has no terminating null inside the buffer, or
// when FilePathListLength reaches past the end. The device paths themselves
// are not walked.
inline bool ParseEfiLoadOption(const void* data, UINTN size, EfiLoadOptionView* out) {
  const auto* bytes = static_cast<const UINT8*>(data);
  if (!bytes || !out || size < kLoadOptionDescriptionOffset + sizeof(CHAR16)) return false;
  EfiLoadOptionView v{};
  v.attributes = UINT32(bytes[0]) | (UINT32(bytes[1]) << 8) | (UINT32(bytes[2]) << 16) | (UINT32(bytes[3]) << 24);
  v.filePathListLength = UINT16(bytes[4] | (bytes[5] << 8));
  v.description = bytes + kLoadOptionDescriptionOffset;
  UINTN pos = kLoadOptionDescriptionOffset;
  for (;;) {
    if (size - pos < sizeof(CHAR16)) return false;  // no terminator
    if (bytes[pos] == 0 && bytes[pos + 1] == 0) break;
    pos += sizeof(CHAR16);
  }
  v.descriptionLength = (pos - kLoadOptionDescriptionOffset) / sizeof(CHAR16);
  pos += sizeof(CHAR16);
  if (size - pos < v.filePathListLength) return false;
  v.filePathList = bytes + pos;
  pos += v.filePathListLength;
  v.optionalData = bytes + pos;
  v.optionalDataSize = size - pos;
  *out = v;
  return true;
}

// Bytes needed to store an option; 0 when FilePathListLength would not fit
// its 16-bit field.
constexpr UINTN EfiLoadOptionSize(UINTN descriptionLength, UINTN filePathListLength, UINTN optionalDataSize) {
  if (filePathListLength > 0xffff) return 0;
  return kLoadOptionDescriptionOffset + (descriptionLength + 1) * sizeof(CHAR16) + filePathListLength +
         optionalDataSize;
}

// Writes an option into out (outSize bytes); returns the bytes written or 0
// when out is too small. description is descriptionLength characters (no
// null needed); it is stored with a terminating null.
inline UINTN BuildEfiLoadOption(UINT32 attributes, const CHAR16* description, UINTN descriptionLength,
                                const void* filePathList, UINTN filePathListLength, const void* optionalData,
                                UINTN optionalDataSize, void* out, UINTN outSize) {
  const UINTN need = EfiLoadOptionSize(descriptionLength, filePathListLength, optionalDataSize);
  if (need == 0 || !out || outSize < need) return 0;
  auto* o = static_cast<UINT8*>(out);
  for (int i = 0; i < 4; ++i) o[i] = UINT8(attributes >> (8 * i));
  o[4] = UINT8(filePathListLength);
  o[5] = UINT8(filePathListLength >> 8);
  UINTN pos = kLoadOptionDescriptionOffset;
  for (UINTN i = 0; i <= descriptionLength; ++i) {
    const CHAR16 c = i < descriptionLength ? description[i] : CHAR16(0);
    o[pos++] = UINT8(c);
    o[pos++] = UINT8(c >> 8);
  }
  const auto* fp = static_cast<const UINT8*>(filePathList);
  for (UINTN i = 0; i < filePathListLength; ++i) o[pos++] = fp[i];
  const auto* od = static_cast<const UINT8*>(optionalData);
  for (UINTN i = 0; i < optionalDataSize; ++i) o[pos++] = od[i];
  return pos;
}

// ---- Key#### hot-key options.

// The 32-bit key data: a revision, the shift states that must be held and
// the number of EFI_INPUT_KEY entries that follow (0-3).
struct EFI_BOOT_KEY_DATA {
  UINT32 Revision : 8;
  UINT32 ShiftPressed : 1;
  UINT32 ControlPressed : 1;
  UINT32 AltPressed : 1;
  UINT32 LogoPressed : 1;
  UINT32 MenuPressed : 1;
  UINT32 SysReqPressed : 1;
  UINT32 Reserved : 16;
  UINT32 InputKeyCount : 2;
};
static_assert(sizeof(EFI_BOOT_KEY_DATA) == 4);

inline constexpr UINT32 EFI_KEY_OPTION_SHIFT = 0x00000100;
inline constexpr UINT32 EFI_KEY_OPTION_CONTROL = 0x00000200;
inline constexpr UINT32 EFI_KEY_OPTION_ALT = 0x00000400;
inline constexpr UINT32 EFI_KEY_OPTION_LOGO = 0x00000800;
inline constexpr UINT32 EFI_KEY_OPTION_MENU = 0x00001000;
inline constexpr UINT32 EFI_KEY_OPTION_SYSREQ = 0x00002000;
inline constexpr UINT32 EFI_KEY_CODE_COUNT_SHIFT = 30;
inline constexpr UINT32 EFI_KEY_CODE_COUNT_MASK = 0xc0000000;

inline UINT32 BootKeyDataToUint32(EFI_BOOT_KEY_DATA d) {
  UINT32 v;
  __builtin_memcpy(&v, &d, sizeof v);
  return v;
}
inline EFI_BOOT_KEY_DATA BootKeyDataFromUint32(UINT32 v) {
  EFI_BOOT_KEY_DATA d;
  __builtin_memcpy(&d, &v, sizeof d);
  return d;
}
constexpr UINT32 BootKeyInputCount(UINT32 packed) {
  return (packed & EFI_KEY_CODE_COUNT_MASK) >> EFI_KEY_CODE_COUNT_SHIFT;
}

#pragma pack(push, 1)
struct EFI_KEY_OPTION {
  UINT32 KeyData;        // EFI_BOOT_KEY_DATA
  UINT32 BootOptionCrc;  // CRC-32 of the whole Boot#### variable named by BootOption
  UINT16 BootOption;
  // EFI_INPUT_KEY Keys[InputKeyCount] follow
};
#pragma pack(pop)
static_assert(sizeof(EFI_KEY_OPTION) == 10);
static_assert(offsetof(EFI_KEY_OPTION, BootOptionCrc) == 4);
static_assert(offsetof(EFI_KEY_OPTION, BootOption) == 8);
static_assert(sizeof(EFI_INPUT_KEY) == 4);
inline constexpr UINTN kMaxKeyOptionKeys = 3;
constexpr UINTN EfiKeyOptionSize(UINT32 packedKeyData) {
  return sizeof(EFI_KEY_OPTION) + BootKeyInputCount(packedKeyData) * sizeof(EFI_INPUT_KEY);
}
