/*
 * Looks up the HII protocols and reads or sets strings in the driver's own package list or another
 * one. Each fetch first asks for the package's language list. It then picks the tag that matches
 * the wanted language, or its primary language, or English, or the first listed. A size query sets
 * the buffer size before the real read. The current language comes from the "PlatformLang"
 * variable, cached in Driver after the first successful read.
 */
#include "dxe/core/HiiText.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Variable.h"
#include "uefi/RuntimeServices.h"

namespace {

constexpr CHAR8 kEnglish[] = "en-US";
// 40 bytes; CopyTag cuts longer tags to 39 characters plus NUL.
constexpr UINTN kLanguageTagMax = sizeof(Driver.CurrentLanguage);

CHAR8 Lower(CHAR8 c) {
  return c >= 'A' && c <= 'Z' ? CHAR8(c - 'A' + 'a') : c;
}

// Compares the first Length characters of a and b, case-insensitively.
bool SameTag(const CHAR8* a, const CHAR8* b, UINTN length) {
  for (UINTN i = 0; i < length; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

UINTN TagLength(const CHAR8* tag) {
  UINTN n = 0;
  while (tag[n] != 0 && tag[n] != ';') ++n;
  return n;
}

// The length of the primary subtag: "en-US" gives 2, and "en" gives 2.
UINTN PrimaryLength(const CHAR8* tag, UINTN length) {
  for (UINTN i = 0; i < length; ++i)
    if (tag[i] == '-') return i;
  return length;
}

void CopyTag(CHAR8* out, const CHAR8* tag, UINTN length) {
  // The cut keeps the NUL within kLanguageTagMax for any source length.
  if (length >= kLanguageTagMax) length = kLanguageTagMax - 1;
  for (UINTN i = 0; i < length; ++i) out[i] = tag[i];
  out[length] = 0;
}

// The package's language list ("en-US;fr-FR"), or null.
CHAR8* PackageLanguages(EFI_HII_HANDLE handle) {
  UINTN size = 0;
  CHAR8 probe = 0;
  // A probe with size 0 makes the service report the needed size. Any status other than
  // EFI_BUFFER_TOO_SMALL is taken as no list.
  EFI_STATUS status = Driver.HiiString->GetLanguages(Driver.HiiString, handle, &probe, &size);
  if (status != EFI_BUFFER_TOO_SMALL) return nullptr;
  // One extra zeroed byte keeps the list terminated even when the service fills all size bytes.
  auto* list = static_cast<CHAR8*>(AllocZeroPool(size + 1));
  if (list == nullptr) return nullptr;
  // On failure the list is freed and the pointer nulled, so null is returned.
  if (EFI_ERROR(Driver.HiiString->GetLanguages(Driver.HiiString, handle, list, &size))) FreeAndClear(&list);
  return list;
}

// The language of List that names Wanted: the same tag, else the first of
// the same primary language ("en" and "en-GB" find "en-US"); null when none.
const CHAR8* SameLanguage(const CHAR8* list, const CHAR8* wanted) {
  UINTN wantedLength = TagLength(wanted);
  const CHAR8* primary = nullptr;
  // Empty entries such as those between ";;" have length 0 and are stepped over.
  for (const CHAR8* tag = list; *tag != 0;) {
    UINTN length = TagLength(tag);
    if (length != 0) {
      if (length == wantedLength && SameTag(tag, wanted, length)) return tag;
      UINTN p = PrimaryLength(tag, length);
      // Only the first primary match is kept, and an exact match later still wins. With list
      // "en-GB;en-US" and wanted "en-US", "en-GB" is remembered but "en-US" is returned.
      if (primary == nullptr && p == PrimaryLength(wanted, wantedLength) && SameTag(tag, wanted, p)) primary = tag;
    }
    tag += length;
    if (*tag == ';') ++tag;
  }
  return primary;
}

// The best match for Wanted among the languages of List: the same language
// as above, else English, else the first one.
void BestLanguage(const CHAR8* list, const CHAR8* wanted, CHAR8* out) {
  const CHAR8* chosen = SameLanguage(list, wanted);
  for (const CHAR8* tag = list; chosen == nullptr && *tag != 0;) {
    UINTN length = TagLength(tag);
    // The English fallback needs an exact, case-insensitive "en-US".
    if (length == 5 && SameTag(tag, kEnglish, 5)) chosen = tag;
    tag += length;
    if (*tag == ';') ++tag;
  }
  // With neither match, the first entry of the list is used.
  if (chosen == nullptr) chosen = list;
  CopyTag(out, chosen, TagLength(chosen));
}

// GetString in the best match for Language among the package's languages;
// when the string protocol rejects that language, each language of the
// package's list is tried in order.
[[nodiscard]] EFI_STATUS FetchString(EFI_HII_HANDLE handle, EFI_STRING_ID token, const CHAR8* language, CHAR16* text,
                                     UINTN* size) {
  PoolPtr<CHAR8> list(PackageLanguages(handle));
  CHAR8 best[kLanguageTagMax];
  // best starts as the requested tag, so it is used as is when the package has no language list.
  CopyTag(best, language, TagLength(language));
  if (list && list[0] != 0) BestLanguage(list.get(), language, best);
  // GetString overwrites *size, so each retry restores the caller's original size first.
  UINTN asked = *size;
  EFI_STATUS status = Driver.HiiString->GetString(Driver.HiiString, best, handle, token, text, size, nullptr);
  // Other languages are tried only when the language was rejected; any other failure is returned
  // at once.
  if (status == EFI_INVALID_LANGUAGE && list) {
    for (const CHAR8* tag = list.get(); *tag != 0 && status == EFI_INVALID_LANGUAGE;) {
      UINTN length = TagLength(tag);
      if (length != 0) {
        CopyTag(best, tag, length);
        *size = asked;
        status = Driver.HiiString->GetString(Driver.HiiString, best, handle, token, text, size, nullptr);
      }
      tag += length;
      if (*tag == ';') ++tag;
    }
  }
  return status;
}

// The size query of a fetch: true when the text exists, with its size in
// *Size. Some string services reject a null buffer, so a 2-byte one is
// offered when that happens; the empty text fits it, and the query then
// succeeds outright instead of asking for more.
bool QuerySize(EFI_HII_HANDLE handle, EFI_STRING_ID token, const CHAR8* language, UINTN* size) {
  *size = 0;
  // A null buffer with size 0 normally yields EFI_BUFFER_TOO_SMALL and the size needed.
  EFI_STATUS status = FetchString(handle, token, language, nullptr, size);
  if (status == EFI_INVALID_PARAMETER) {
    CHAR16 probe[1] = {0};
    *size = sizeof(probe);
    status = FetchString(handle, token, language, probe, size);
    // The probe held the text, so it is empty; 2 bytes is the size to allocate.
    if (status == EFI_SUCCESS) *size = sizeof(probe);
  }
  return status == EFI_BUFFER_TOO_SMALL || status == EFI_SUCCESS;
}

const CHAR8* CurrentLanguage() {
  if (!Driver.CurrentLanguageCached) {
    UINTN size = 0;
    // A failed read is not cached: later calls read the variable again and return English until a
    // read succeeds.
    auto* value = static_cast<CHAR8*>(ReadVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE, nullptr, &size));
    if (value == nullptr) return kEnglish;
    CopyTag(Driver.CurrentLanguage, value, size < kLanguageTagMax ? size : kLanguageTagMax - 1);
    // Keeps only the first tag when the value holds a ';'-separated list.
    Driver.CurrentLanguage[TagLength(Driver.CurrentLanguage)] = 0;
    FreeAndClear(&value);
    Driver.CurrentLanguageCached = TRUE;
  }
  return Driver.CurrentLanguage;
}

}  // namespace

[[nodiscard]] EFI_STATUS LocateHiiProtocols() {
  // Protocols found before a later one fails stay stored in Driver.
  EFI_STATUS status = LocateProtocol(&Driver.HiiFont);
  if (EFI_ERROR(status)) return status;
  status = LocateProtocol(&Driver.HiiDatabase);
  if (EFI_ERROR(status)) return status;
  status = LocateProtocol(&Driver.HiiString);
  if (EFI_ERROR(status)) return status;
  if (!Driver.ConfigRoutingLocated) {
    status = LocateProtocol(&Driver.HiiConfigRouting);
    if (EFI_ERROR(status)) return status;
    Driver.ConfigRoutingLocated = TRUE;
  }
  return EFI_SUCCESS;
}

void RegisterOwnPackageList() {
  EFI_HII_PACKAGE_LIST_HEADER* packages = nullptr;
  // The package list is opened with GET_PROTOCOL on the driver's own image handle.
  EFI_STATUS status = Driver.BootServices->OpenProtocol(Driver.ImageHandle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID,
                                                        reinterpret_cast<VOID**>(&packages), Driver.ImageHandle,
                                                        nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status) || packages == nullptr) return;
  EFI_HII_DATABASE_PROTOCOL* database = nullptr;
  if (EFI_ERROR(LocateProtocol(&database)) || database == nullptr) return;
  EFI_HII_HANDLE handle = nullptr;
  // Driver.OwnHiiHandle changes only when registration succeeds.
  if (!EFI_ERROR(database->NewPackageList(database, packages, nullptr, &handle))) Driver.OwnHiiHandle = handle;
}

void UnregisterOwnPackageList() {
  if (Driver.OwnHiiHandle == nullptr) return;
  EFI_HII_DATABASE_PROTOCOL* database = nullptr;
  // Without the database the registration went with it.
  if (!EFI_ERROR(LocateProtocol(&database)) && database != nullptr)
    (void)database->RemovePackageList(database, Driver.OwnHiiHandle);
  Driver.OwnHiiHandle = nullptr;
}

CHAR16* GetHiiString(EFI_HII_HANDLE Handle, EFI_STRING_ID Token, const CHAR8* Language) {
  // This is the only entry here that locates the protocols itself; the others need
  // Driver.HiiString already set.
  if (EFI_ERROR(LocateHiiProtocols())) return nullptr;
  // kOwnHiiHandle maps to the registered handle. It is null when registration did not happen, and
  // then there is no text.
  if (Handle == kOwnHiiHandle) Handle = Driver.OwnHiiHandle;
  if (Handle == nullptr) return nullptr;

  const CHAR8* language = Language != nullptr ? Language : CurrentLanguage();
  UINTN size = 0;
  bool found = QuerySize(Handle, Token, language, &size);
  // Fallback order: the requested language, then the "DEFAULT_LANGUAGE_CODE" tag, then "en-US"
  // unless that was already asked for. Each attempt still goes through the package's best-match
  // choice.
  if (!found) {
    bool wasEnglish = TagLength(language) == 5 && SameTag(language, kEnglish, 5);
    language = "DEFAULT_LANGUAGE_CODE";
    found = QuerySize(Handle, Token, language, &size);
    if (!found && !wasEnglish) {
      language = kEnglish;
      found = QuerySize(Handle, Token, language, &size);
    }
    if (!found) return nullptr;
  }
  // One extra zeroed CHAR16 keeps the text terminated even if size does not count a terminator.
  auto* text = static_cast<CHAR16*>(AllocZeroPool(size + sizeof(CHAR16)));
  if (text == nullptr) return nullptr;
  if (EFI_ERROR(FetchString(Handle, Token, language, text, &size))) FreeAndClear(&text);
  return text;
}

bool PackageLanguageFor(EFI_HII_HANDLE Handle, const CHAR8* Wanted, CHAR8* Tag, UINTN TagSize) {
  if (Handle == kOwnHiiHandle) Handle = Driver.OwnHiiHandle;
  if (Handle == nullptr || Driver.HiiString == nullptr || Wanted == nullptr || TagSize == 0) return false;
  PoolPtr<CHAR8> list(PackageLanguages(Handle));
  const CHAR8* match = list ? SameLanguage(list.get(), Wanted) : nullptr;
  // The tag must be shorter than TagSize so that the NUL fits; "en-US" needs at least 6.
  if (match == nullptr || TagLength(match) >= TagSize) return false;
  UINTN length = TagLength(match);
  for (UINTN i = 0; i < length; ++i) Tag[i] = match[i];
  Tag[length] = 0;
  return true;
}

EFI_STATUS SetStringInEveryLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID Token, const CHAR16* Text) {
  if (Handle == kOwnHiiHandle) Handle = Driver.OwnHiiHandle;
  if (Handle == nullptr || Driver.HiiString == nullptr || Driver.HiiString->SetString == nullptr) return EFI_NOT_FOUND;
  PoolPtr<CHAR8> list(PackageLanguages(Handle));
  if (!list || list[0] == 0) return EFI_NOT_FOUND;
  // Only the first error is kept; later languages are still written.
  EFI_STATUS first = EFI_SUCCESS;
  for (const CHAR8* tag = list.get(); *tag != 0;) {
    UINTN length = TagLength(tag);
    if (length != 0) {
      CHAR8 language[kLanguageTagMax];
      // Each list entry is copied out so SetString gets a NUL-terminated tag.
      CopyTag(language, tag, length);
      EFI_STATUS status = Driver.HiiString->SetString(Driver.HiiString, Handle, Token, language, Text, nullptr);
      if (EFI_ERROR(status) && !EFI_ERROR(first)) first = status;
    }
    tag += length;
    if (*tag == ';') ++tag;
  }
  return first;
}
