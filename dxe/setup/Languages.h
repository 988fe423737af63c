// The languages setup offers and the choice among them: one entry per code
// of "PlatformLangCodes" (else "PlatformLang", else "en-US"), each with its
// display name in its own language (token 1 of the driver's strings fetched
// in that language), registered as a string of the driver's package so that
// menus can show it whatever the current language is. Choosing a language
// writes "PlatformLang" at once (not at save) and every string is then
// fetched in it.
#pragma once

#include "uefi/Base.h"

struct LanguageEntry {
  CHAR8* AsciiCode;     // "en-US"
  CHAR16* UnicodeCode;  // u"en-US"
  CHAR16* DisplayName;  // "English"
  UINT16 NameToken;     // DisplayName in the driver's own package
};

struct LanguageTable {
  LanguageEntry* Entries;
  UINTN Count;
  // String packages arriving (a language added) make the table stale; it is
  // rebuilt the next time it is offered.
  EFI_HANDLE StringNotifications[2];
  BOOLEAN Stale;
};
extern LanguageTable Languages;

// (Re)builds the table (at driver start and when string packages change).
// Tokens of a previous build are reused by position. On pool exhaustion the
// table holds the entries made so far and EFI_OUT_OF_RESOURCES is returned.
[[nodiscard]] EFI_STATUS BuildLanguageTable();
void ReleaseLanguageTable();
// Forgets the table without freeing (a host test's fresh driver).
void ResetLanguagesState();

// Position of the current "PlatformLang" in the table (0 when absent).
UINTN CurrentLanguagePosition();

// Makes the entry at Position the platform language: through the value
// cache's language question while setup holds the cache (the page is then
// redrawn with every string reloaded), else by writing "PlatformLang"
// directly. Strings are fetched in the new language from then on.
[[nodiscard]] EFI_STATUS SelectLanguage(UINTN Position);

// The language popup (the startup menu's change-language entry): a list
// popup of the display names with the current language preselected; a
// choice is made the platform language and a running setup redraws.
// EFI_ABORTED when the user leaves without a choice, EFI_UNSUPPORTED
// without input.
[[nodiscard]] EFI_STATUS ShowLanguagePopup();

// Rebuilds the table when string packages arrived since it was built.
void RefreshLanguageTable();

// The options of a language one-of: Count pairs of (display name token,
// value = position) written to Tokens and Values (each at least Capacity
// entries); the number of options.
UINTN LanguageOptions(UINT16* Tokens, UINT64* Values, UINTN Capacity);
