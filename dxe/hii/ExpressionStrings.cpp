#include "dxe/hii/ExpressionStrings.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"

namespace {

EFI_UNICODE_COLLATION_PROTOCOL* collation = nullptr;
bool collationSearched = false;

// Strings this driver added to form sets. Every redraw evaluates the same
// conditions again and the HII database has no way to remove a string, so a
// text made before is given its old token back, and once the table is full
// the least recently used token of the same package list is rewritten with
// the new text: the strings an expression makes stay a bounded set however
// long setup runs. A token made during the current evaluation is never
// rewritten (a value on its stack may hold it); results are read by the
// caller before the next evaluation starts.
struct MadeString {
  UINT64 Handle;
  UINT64 Hash;
  EFI_STRING_ID Token;
  UINT64 Evaluation;  // the evaluation that last gave this token out
  UINT64 LastUse;
};
constexpr UINTN kMadeStrings = 64;
MadeString madeStrings[kMadeStrings];
UINT64 currentEvaluation = 1;
UINT64 useClock = 0;

UINT64 TextHash(const CHAR16* Text) {
  UINT64 hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (; *Text != 0; ++Text) {
    hash = (hash ^ UINT16(*Text)) * 0x100000001b3ull;
  }
  return hash;
}

bool SameText(const CHAR16* A, const CHAR16* B) {
  while (*A != 0 && *A == *B) ++A, ++B;
  return *A == *B;
}

// True when Made's token still reads as the text it was made with. A
// changed string or a handle now used by another package list fails, so a
// wrong token is never given out and a foreign string never rewritten; the
// entry is then forgotten.
bool StillOurs(MadeString& Made, const CHAR16* Text) {
  PoolPtr<CHAR16> stored(ExpressionString(Made.Handle, Made.Token));
  bool ours = stored && (Text != nullptr ? SameText(stored.get(), Text) : TextHash(stored.get()) == Made.Hash);
  if (!ours) Made = MadeString{};
  return ours;
}

void Use(MadeString& Made) {
  Made.Evaluation = currentEvaluation;
  Made.LastUse = ++useClock;
}

// The token of an earlier string of Handle with this text.
EFI_STRING_ID MadeToken(UINT64 Handle, UINT64 Hash, const CHAR16* Text) {
  for (MadeString& made : madeStrings) {
    if (made.Token == 0 || made.Handle != Handle || made.Hash != Hash || !StillOurs(made, Text)) continue;
    Use(made);
    return made.Token;
  }
  return 0;
}

// A free entry, else null.
MadeString* FreeEntry() {
  for (MadeString& made : madeStrings)
    if (made.Token == 0) return &made;
  return nullptr;
}

// The least recently used entry of Handle made before this evaluation whose
// token is still ours, else null.
MadeString* ReusableEntry(UINT64 Handle) {
  for (;;) {
    MadeString* oldest = nullptr;
    for (MadeString& made : madeStrings)
      if (made.Token != 0 && made.Handle == Handle && made.Evaluation != currentEvaluation &&
          (oldest == nullptr || made.LastUse < oldest->LastUse))
        oldest = &made;
    if (oldest == nullptr || StillOurs(*oldest, nullptr)) return oldest;
  }
}

// The entry a new token is remembered in: a free one, else the least
// recently used (its string stays in its package, unremembered).
MadeString& NewEntry() {
  MadeString* entry = FreeEntry();
  if (entry != nullptr) return *entry;
  entry = &madeStrings[0];
  for (MadeString& made : madeStrings)
    if (made.LastUse < entry->LastUse) entry = &made;
  return *entry;
}

}  // namespace

UINTN TextLength(const CHAR16* Text) {
  UINTN n = 0;
  while (Text[n] != 0) ++n;
  return n;
}

CHAR16* ExpressionString(UINT64 Handle, EFI_STRING_ID Token) {
  if (Token == 0 || Handle == 0) return nullptr;
  return GetHiiString(reinterpret_cast<EFI_HII_HANDLE>(UINTN(Handle)), Token, nullptr);
}

EFI_STATUS NewExpressionString(UINT64 Handle, const CHAR16* Text, EFI_STRING_ID* Token) {
  *Token = 0;
  if (Handle == 0) return EFI_NOT_FOUND;
  EFI_STATUS status = LocateHiiProtocols();
  if (EFI_ERROR(status)) return status;
  const UINT64 hash = TextHash(Text);
  EFI_STRING_ID made = MadeToken(Handle, hash, Text);
  if (made != 0) {
    *Token = made;
    return EFI_SUCCESS;
  }
  auto handle = reinterpret_cast<EFI_HII_HANDLE>(UINTN(Handle));
  EFI_HII_STRING_PROTOCOL* strings = Driver.HiiString;

  // The string protocol wants a language; the package list's first one gets
  // the text, and the protocol gives it to the others too.
  UINTN size = 0;
  status = strings->GetLanguages(strings, handle, nullptr, &size);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  PoolPtr<CHAR8> languages(static_cast<CHAR8*>(AllocZeroPool(size + 1)));
  if (!languages) return EFI_OUT_OF_RESOURCES;
  status = strings->GetLanguages(strings, handle, languages.get(), &size);
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 0; i < size && languages[i] != 0; ++i)
    if (languages[i] == ';') languages[i] = 0;
  if (languages[0] == 0) return EFI_NOT_FOUND;

  if (FreeEntry() == nullptr) {
    if (MadeString* reused = ReusableEntry(Handle)) {
      // Every language of the list got the text when the token was made.
      status = SetStringInEveryLanguage(handle, reused->Token, Text);
      if (!EFI_ERROR(status)) {
        reused->Hash = hash;
        Use(*reused);
        *Token = reused->Token;
        return EFI_SUCCESS;
      }
      *reused = MadeString{};  // half rewritten: neither text can be trusted
    }
  }

  EFI_STRING_ID id = 0;
  status = strings->NewString(strings, handle, &id, languages.get(), nullptr, Text, nullptr);
  if (EFI_ERROR(status)) return status;
  MadeString& entry = NewEntry();
  entry = MadeString{.Handle = Handle, .Hash = hash, .Token = id};
  Use(entry);
  *Token = id;
  return EFI_SUCCESS;
}

void BeginExpressionStrings() {
  ++currentEvaluation;
}

EFI_UNICODE_COLLATION_PROTOCOL* ExpressionCollation() {
  if (!collationSearched && Driver.BootServices != nullptr) {
    collationSearched = true;
    if (EFI_ERROR(LocateProtocol(&collation))) collation = nullptr;
  }
  return collation;
}

void ResetExpressionCollation() {
  collation = nullptr;
  collationSearched = false;
  for (MadeString& made : madeStrings) made = MadeString{};
  currentEvaluation = 1;
  useClock = 0;
}
