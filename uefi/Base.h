// Basic UEFI data types, status codes and calling convention, written from the
// UEFI 2.x specification (section 2.3 "Calling Conventions", appendix D
// "Status Codes"). Shared by the firmware and the host builds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__) || defined(_M_X64)
// On x86-64 the UEFI calling convention is the Microsoft x64 one, so every service pointer and
// callback is declared with ms_abi. A build whose default convention is System V would otherwise
// pass the arguments in the wrong registers. On other targets the default convention is kept.
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uintptr_t;
using INTN = intptr_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
// UCS-2 text. char16_t makes u"" literals work identically on both builds.
using CHAR16 = char16_t;
using VOID = void;

using EFI_STATUS = UINTN;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_LBA = UINT64;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

// These are one-byte values, to match the BOOLEAN fields that sit inside packed firmware
// structures.
inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// Data1 to Data3 are stored in host (little-endian) byte order and Data4 byte by byte. The fields
// take 4 + 2 + 2 + 8 bytes and leave no padding, which the static_assert pins.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Compares field by field so the operator stays constexpr. Since EFI_GUID has no padding, this
// gives the same answer as comparing all 16 bytes.
constexpr bool operator==(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// The GUID of a protocol interface type, for typed access. Each protocol's
// header specialises it next to the GUID it defines.
template <typename Protocol>
inline constexpr const EFI_GUID* kProtocolGuid = nullptr;

// Pad1 places Nanosecond at offset 8 and Pad2 rounds the size to 16, as the asserts below check.
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_TIME, Nanosecond) == 8);
static_assert(offsetof(EFI_TIME, TimeZone) == 12);

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// Status codes. Errors have the top bit set; warnings do not.
inline constexpr EFI_STATUS kEfiErrorBit = UINTN(1) << (sizeof(UINTN) * 8 - 1);
// Ors the top bit into a code. On a 64-bit build kEfiErrorBit is 1 << 63, so EfiError(14), which
// is EFI_NOT_FOUND, is 0x800000000000000E. On a 32-bit build it is 0x8000000E.
constexpr EFI_STATUS EfiError(UINTN code) {
  return kEfiErrorBit | code;
}
// Only the top bit is tested, so EFI_SUCCESS and the warning codes below count as non-errors.
constexpr bool EFI_ERROR(EFI_STATUS s) {
  return (s & kEfiErrorBit) != 0;
}

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EfiError(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiError(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EfiError(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiError(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiError(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EfiError(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiError(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiError(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiError(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiError(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = EfiError(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = EfiError(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiError(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EfiError(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiError(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EfiError(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = EfiError(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = EfiError(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = EfiError(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiError(20);
inline constexpr EFI_STATUS EFI_ABORTED = EfiError(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = EfiError(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = EfiError(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EfiError(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EfiError(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiError(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = EfiError(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = EfiError(28);
inline constexpr EFI_STATUS EFI_END_OF_FILE = EfiError(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EfiError(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiError(33);
inline constexpr EFI_STATUS EFI_HTTP_ERROR = EfiError(35);

// Warnings are plain small values without the top bit. So EFI_WARN_BUFFER_TOO_SMALL (4) and
// EFI_BAD_BUFFER_SIZE (the error with code 4) differ only in that bit.
inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;

// Task priority levels.
inline constexpr EFI_TPL TPL_APPLICATION = 4;
// Levels are ordered by value, from TPL_APPLICATION (4) up to TPL_HIGH_LEVEL (31). RaiseTPL moves
// to a higher one and returns the old level, which RestoreTPL later takes back.
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;
