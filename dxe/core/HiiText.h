// The HII protocols of the driver and its texts.
#pragma once

#include "dxe/core/ExternalProtocols.h"

// Handle value that stands for the driver's own package list.
inline const EFI_HII_HANDLE kOwnHiiHandle = reinterpret_cast<EFI_HII_HANDLE>(~UINTN(0));

// Locates HII Font, Database and String, then Config Routing unless it was
// found before. Fails with the status of the first protocol not found.
[[nodiscard]] EFI_STATUS LocateHiiProtocols();

// Registers the package list that the image loader published on the
// driver's image handle; keeps its handle in Driver.OwnHiiHandle. Best
// effort: without it the built-in texts are missing but the driver runs.
void RegisterOwnPackageList();
// Removes what RegisterOwnPackageList registered (a failed entry).
void UnregisterOwnPackageList();

// String Token of the package list Handle (kOwnHiiHandle = the driver's own)
// in Language (an ASCII tag; null = the current language, "PlatformLang").
// Falls back to the package's best language match, then the default and
// English texts. A new text the caller frees, or null.
CHAR16* GetHiiString(EFI_HII_HANDLE Handle, EFI_STRING_ID Token, const CHAR8* Language);

// The language of the package list Handle that names the language Wanted:
// the same tag, else the first of the same primary language (a list with
// "en-US" names "en"). Copied to Tag (TagSize bytes with the NUL); false
// when the list has no such language or the tag does not fit.
bool PackageLanguageFor(EFI_HII_HANDLE Handle, const CHAR8* Wanted, CHAR8* Tag, UINTN TagSize);

// Gives Token of the package list Handle (kOwnHiiHandle = the driver's own)
// the text Text in every language of the list, so that it reads the same
// whatever language is current. Every language is tried; the status is that
// of the first one that refused (EFI_NOT_FOUND without a language list).
[[nodiscard]] EFI_STATUS SetStringInEveryLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID Token, const CHAR16* Text);
