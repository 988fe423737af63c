// EFI_UNICODE_COLLATION_PROTOCOL (UEFI 2.x chapter 19.1): locale-aware string
// comparison, wildcard matching and FAT 8.3 name conversion. The original
// protocol (ISO 639-2 language codes) and protocol 2 (RFC 4646 codes) share
// one function table.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL_GUID = {
    0x1d85cd7f, 0xf43d, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL2_GUID = {
    0xa4c751fc, 0x23ae, 0x4c3e, {0x92, 0xe9, 0x49, 0x64, 0xcf, 0x63, 0xf3, 0x49}};

struct EFI_UNICODE_COLLATION_PROTOCOL {
  // Case-insensitive compare: < 0, 0 or > 0.
  INTN(EFIAPI* StriColl)(EFI_UNICODE_COLLATION_PROTOCOL* This, const CHAR16* Str1, const CHAR16* Str2);
  // Pattern may hold '*', '?' and [char set] wildcards.
  BOOLEAN(EFIAPI* MetaiMatch)(EFI_UNICODE_COLLATION_PROTOCOL* This, const CHAR16* String, const CHAR16* Pattern);
  VOID(EFIAPI* StrLwr)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* Str);
  VOID(EFIAPI* StrUpr)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* Str);
  VOID(EFIAPI* FatToStr)(EFI_UNICODE_COLLATION_PROTOCOL* This, UINTN FatSize, const CHAR8* Fat, CHAR16* String);
  // Returns TRUE when the name had to be changed to fit the FAT character set.
  BOOLEAN(EFIAPI* StrToFat)(EFI_UNICODE_COLLATION_PROTOCOL* This, const CHAR16* String, UINTN FatSize, CHAR8* Fat);
  const CHAR8* SupportedLanguages;  // ASCII language codes, concatenated (v1) or ';'-separated (v2)
};
static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 7 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_UNICODE_COLLATION_PROTOCOL> = &EFI_UNICODE_COLLATION_PROTOCOL2_GUID;
