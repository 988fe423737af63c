// EFI_HII_STRING_PROTOCOL (UEFI 2.x chapter 34.2 "String Protocol"): strings
// of the string packages in the HII database, by package list, id and
// RFC 4646 language tag.
#pragma once

#include "uefi/Base.h"
#include "uefi/hii/Packages.h"

inline constexpr EFI_GUID EFI_HII_STRING_PROTOCOL_GUID = {
    0x0fd96974, 0x23aa, 0x4cdc, {0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a}};

struct EFI_HII_STRING_PROTOCOL {
  // Adds String under a new id to every language of the package list: the
  // given Language gets String, the others get it too until they are set.
  EFI_STATUS(EFIAPI* NewString)
  (const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID* StringId, const CHAR8* Language,
   const CHAR16* LanguageName, const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
  // StringSize is in bytes, terminator included; EFI_BUFFER_TOO_SMALL reports
  // the size needed. StringFontInfo, when not null, receives a pool copy of
  // the string's font (null when it has none).
  EFI_STATUS(EFIAPI* GetString)
  (const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
   EFI_STRING String, UINTN* StringSize, EFI_FONT_INFO** StringFontInfo);
  EFI_STATUS(EFIAPI* SetString)
  (const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8* Language,
   const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
  // Languages: the package list's language tags separated by ';', NUL-terminated.
  EFI_STATUS(EFIAPI* GetLanguages)
  (const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, CHAR8* Languages, UINTN* LanguagesSize);
  EFI_STATUS(EFIAPI* GetSecondaryLanguages)
  (const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, const CHAR8* PrimaryLanguage,
   CHAR8* SecondaryLanguages, UINTN* SecondaryLanguagesSize);
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 5 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_HII_STRING_PROTOCOL> = &EFI_HII_STRING_PROTOCOL_GUID;
