/*
 * Keeps the table of languages setup offers: one entry per code that LanguageCodeAt yields,
 * holding ASCII and UTF-16 copies of the code, a display name fetched from the driver's string
 * package, and a token under which that name is registered. BuildLanguageTable makes the entries,
 * reusing the previous build's tokens by position. It also registers HII database notifications
 * that mark the table stale when string packages arrive. RefreshLanguageTable rebuilds only when
 * the table is stale or empty. ShowLanguagePopup and LanguageOptions read the table, and
 * SelectLanguage turns a position into the platform language.
 */
#include "dxe/setup/Languages.h"
#include "dxe/setup/Setup.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/FormBrowser.h"
#include "dxe/hii/LanguageList.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Popup.h"
#include "uefi/RuntimeServices.h"

LanguageTable Languages;

namespace {

// Caps the count, so building stops at 64 codes even if LanguageCodeAt yields more.
constexpr UINTN kMaxLanguages = 64;
// Pool block size for a fetched display name; GetString is offered one CHAR16 less, so the zeroed
// last character always ends the string.
constexpr UINTN kMaxNameBytes = 256;

// Leaves the three pointers null after freeing; NameToken is untouched, since package strings are
// not removed here.
void FreeEntry(LanguageEntry* e) {
  FreeAndClear(&e->AsciiCode);
  FreeAndClear(&e->UnicodeCode);
  FreeAndClear(&e->DisplayName);
}

// Token 1 of the driver's strings in Code, or in the driver's language of
// the same primary language (a firmware that lists "en" gets the name of
// "en-US"); the code itself when the package has neither.
CHAR16* DisplayNameOf(const CHAR8* code, const CHAR16* unicodeCode) {
  EFI_HII_STRING_PROTOCOL* strings = Driver.HiiString;
  CHAR8 tag[kLanguageCodeChars];
  if (strings != nullptr && strings->GetString != nullptr && Driver.OwnHiiHandle != nullptr) {
    // A package whose language list cannot be read is asked in Code itself.
    const CHAR8* asked = PackageLanguageFor(Driver.OwnHiiHandle, code, tag, sizeof tag) ? tag : code;
    auto* name = static_cast<CHAR16*>(AllocZeroPool(kMaxNameBytes));
    if (name == nullptr) return nullptr;
    UINTN size = kMaxNameBytes - sizeof(CHAR16);
    // On success the caller owns name; on any failure the block is freed and the code itself is
    // copied instead.
    if (!EFI_ERROR(strings->GetString(strings, asked, Driver.OwnHiiHandle, STR_LANGUAGE_NAME, name, &size, nullptr)))
      return name;
    FreeAndClear(&name);
  }
  // Fallback copy of unicodeCode: u"fr-FR" gives n = 5 and a 12-byte zeroed block whose sixth
  // character is the terminator; null when the pool is exhausted.
  UINTN n = 0;
  while (unicodeCode[n] != 0) ++n;
  auto* copy = static_cast<CHAR16*>(AllocZeroPool((n + 1) * sizeof(CHAR16)));
  if (copy != nullptr) __builtin_memcpy(copy, unicodeCode, n * sizeof(CHAR16));
  return copy;
}

// Fills e for the code at position; the caller frees whatever was allocated when an error returns.
// Failing to register the name is not an error: the entry then keeps oldToken, possibly 0.
EFI_STATUS MakeEntry(UINTN position, LanguageEntry* e, UINT16 oldToken) {
  char code[kLanguageCodeChars];
  if (!LanguageCodeAt(position, code, sizeof code)) return EFI_NOT_FOUND;
  UINTN length = 0;
  while (code[length] != 0) ++length;
  e->AsciiCode = static_cast<CHAR8*>(AllocZeroPool(length + 1));
  e->UnicodeCode = static_cast<CHAR16*>(AllocZeroPool((length + 1) * sizeof(CHAR16)));
  if (e->AsciiCode == nullptr || e->UnicodeCode == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < length; ++i) {
    e->AsciiCode[i] = code[i];
    // Widening through UINT8 keeps a byte above 0x7F from being sign-extended into the high byte.
    e->UnicodeCode[i] = CHAR16(UINT8(code[i]));
  }
  e->DisplayName = DisplayNameOf(e->AsciiCode, e->UnicodeCode);
  if (e->DisplayName == nullptr) return EFI_OUT_OF_RESOURCES;
  // The name as a string of the driver's package, the same in every
  // language: a language menu names each language in itself.
  EFI_HII_STRING_PROTOCOL* strings = Driver.HiiString;
  e->NameToken = oldToken;
  if (strings == nullptr || strings->NewString == nullptr || strings->SetString == nullptr ||
      strings->GetLanguages == nullptr || Driver.OwnHiiHandle == nullptr)
    return EFI_SUCCESS;
  if (oldToken != 0) {
    // A language the package refuses keeps the old name.
    (void)SetStringInEveryLanguage(Driver.OwnHiiHandle, oldToken, e->DisplayName);
    return EFI_SUCCESS;
  }
  EFI_STRING_ID token = 0;
  // The new string is added under "en-US" only; when NewString fails NameToken stays 0.
  if (!EFI_ERROR(strings->NewString(strings, Driver.OwnHiiHandle, &token, "en-US", nullptr, e->DisplayName, nullptr)))
    e->NameToken = token;
  return EFI_SUCCESS;
}

// Parameters are ignored: any new or added string package, from any handle, marks the table, and
// the rebuild waits for the next RefreshLanguageTable.
EFI_STATUS EFIAPI StringPackageArrived(UINT8, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER*, EFI_HII_HANDLE,
                                       EFI_HII_DATABASE_NOTIFY_TYPE) {
  // Inside the database's notification only the mark is set.
  Languages.Stale = TRUE;
  return EFI_SUCCESS;
}

// A slot that already holds a handle is skipped, so repeated builds never register twice.
void WatchStringPackages() {
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  if (db == nullptr || db->RegisterPackageNotify == nullptr) return;
  const EFI_HII_DATABASE_NOTIFY_TYPE types[2] = {EFI_HII_DATABASE_NOTIFY_NEW_PACK, EFI_HII_DATABASE_NOTIFY_ADD_PACK};
  for (UINTN i = 0; i < 2; ++i) {
    if (Languages.StringNotifications[i] != nullptr) continue;
    if (EFI_ERROR(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_STRINGS, nullptr, StringPackageArrived, types[i],
                                            &Languages.StringNotifications[i])))
      Languages.StringNotifications[i] = nullptr;  // the table is then only rebuilt at the next driver start
  }
}

}  // namespace

EFI_STATUS BuildLanguageTable() {
  // old keeps the previous entries for token reuse and freeing; the notification handles move into
  // the fresh table so they are neither lost nor registered again.
  LanguageTable old = Languages;
  Languages = LanguageTable{.StringNotifications = {old.StringNotifications[0], old.StringNotifications[1]}};
  UINTN count = 0;
  char code[kLanguageCodeChars];
  while (count < kMaxLanguages && LanguageCodeAt(count, code, sizeof code)) ++count;
  EFI_STATUS status = EFI_SUCCESS;
  // At least one entry is allocated even for zero codes, so a null Entries means only pool
  // exhaustion.
  Languages.Entries = static_cast<LanguageEntry*>(AllocZeroPool((count == 0 ? 1 : count) * sizeof(LanguageEntry)));
  if (Languages.Entries == nullptr) {
    status = EFI_OUT_OF_RESOURCES;
  } else {
    for (UINTN i = 0; i < count; ++i) {
      // Tokens follow positions: if the code order changes, entry i still reuses old entry i's
      // token and overwrites its text.
      UINT16 oldToken = i < old.Count ? old.Entries[i].NameToken : 0;
      status = MakeEntry(i, &Languages.Entries[i], oldToken);
      // The partial entry is freed and building stops; Count covers only completed entries.
      if (EFI_ERROR(status)) {
        FreeEntry(&Languages.Entries[i]);
        break;
      }
      ++Languages.Count;
    }
  }
  // Old entries are freed only after the new ones have taken their tokens.
  for (UINTN i = 0; i < old.Count; ++i) FreeEntry(&old.Entries[i]);
  FreeAndClear(&old.Entries);
  WatchStringPackages();
  Languages.Stale = FALSE;  // our own names were just registered
  return status;
}

// Also rebuilds when the table is empty, such as after a first build that failed.
void RefreshLanguageTable() {
  if (Languages.Stale || Languages.Count == 0) (void)BuildLanguageTable();  // the old entries stay on failure
}

// Clears the handles after unregistering, so a later BuildLanguageTable registers again.
void ReleaseLanguageTable() {
  for (UINTN i = 0; i < Languages.Count; ++i) FreeEntry(&Languages.Entries[i]);
  FreeAndClear(&Languages.Entries);
  Languages.Count = 0;
  EFI_HII_DATABASE_PROTOCOL* db = Driver.HiiDatabase;
  for (EFI_HANDLE& notification : Languages.StringNotifications) {
    if (notification != nullptr && db != nullptr)
      (void)db->UnregisterPackageNotify(db, notification);  // a registration the database dropped is gone anyway
    notification = nullptr;
  }
}

void ResetLanguagesState() {
  Languages = LanguageTable{};
}

UINTN CurrentLanguagePosition() {
  UINTN size = 0;
  PoolPtr<UINT8> value(static_cast<UINT8*>(ReadVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE, nullptr, &size)));
  // An absent "PlatformLang" yields position 0.
  return value ? LanguagePosition(value.get(), size) : 0;
}

EFI_STATUS SelectLanguage(UINTN position) {
  // With the cache loaded and holding the language entry, the choice goes through that question
  // with value = position, like any other value change.
  if (ValueCacheLoaded() && ValueCacheCount() > kLanguageVariable) {
    UINT64 value = position;
    return SetValue(kLanguageVariable, 0, sizeof value, &value);
  }
  char code[kLanguageCodeChars];
  if (!LanguageCodeAt(position, code, sizeof code)) return EFI_INVALID_PARAMETER;
  UINTN length = 0;
  while (code[length] != 0) ++length;
  EFI_STATUS status = Driver.RuntimeServices->SetVariable(
      u"PlatformLang", &EFI_GLOBAL_VARIABLE,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, length + 1, code);
  if (EFI_ERROR(status)) return status;
  Driver.CurrentLanguageCached = FALSE;  // strings come in the new language from now on
  return EFI_SUCCESS;
}

EFI_STATUS ShowLanguagePopup() {
  RefreshLanguageTable();
  if (Languages.Count == 0) return EFI_OUT_OF_RESOURCES;
  UINT32 count = UINT32(Languages.Count);
  // Both arrays are freed on return; names point into the table's entries, which outlive the
  // popup.
  PoolPtr<const CHAR16*> names = PoolPtr<const CHAR16*>::Zeroed(count);
  PoolPtr<ListItemRecord> items = PoolPtr<ListItemRecord>::Zeroed(count);
  if (!names || !items) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < count; ++i) {
    names[i] = Languages.Entries[i].DisplayName;
    // Entries whose name was never registered fall back to STR_LANGUAGE_NAME.
    items[i].Token = Languages.Entries[i].NameToken != 0 ? Languages.Entries[i].NameToken : STR_LANGUAGE_NAME;
    items[i].Kind = kItemNormal;
  }
  ListPopup* list = nullptr;
  EFI_STATUS status = CreateObject(&ListPopupClass, &list);
  if (EFI_ERROR(status)) return status;
  UINT32 chosen = 0;
  status = SetupListPopup(list, nullptr, items.get(), names.get(), count, 0, nullptr);
  if (!EFI_ERROR(status)) {
    UINTN current = CurrentLanguagePosition();
    // Preselection only when the position lies inside the list.
    if (current < count) list->Selected = UINT32(current);
    status = RunListPopup(list, &chosen);
  }
  DestroyObject(&list);
  if (EFI_ERROR(status)) return status;
  // A chosen index past the list counts as leaving without a choice.
  if (chosen >= count) return EFI_ABORTED;
  status = SelectLanguage(chosen);
  if (EFI_ERROR(status)) return status;
  Driver.CurrentLanguageCached = FALSE;  // "PlatformLang" is read again
  if (BrowserRun.SetupRunning) BrowserRun.RedrawRequested = TRUE;
  return EFI_SUCCESS;
}

// Writes at most capacity pairs; each value is the table position, the same number SelectLanguage
// takes.
UINTN LanguageOptions(UINT16* tokens, UINT64* values, UINTN capacity) {
  RefreshLanguageTable();
  UINTN n = 0;
  for (; n < Languages.Count && n < capacity; ++n) {
    tokens[n] = Languages.Entries[n].NameToken;
    values[n] = n;
  }
  return n;
}
