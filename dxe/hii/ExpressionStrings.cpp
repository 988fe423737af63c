#include "dxe/hii/ExpressionStrings.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"

namespace {

EFI_UNICODE_COLLATION_PROTOCOL* collation = nullptr;
bool collationSearched = false;

// Strings this driver added to form sets, by a hash of their text: every
// redraw evaluates the same conditions again, and the HII database has no way
// to remove a string, so a text made before is given its old token back. A
// token is never rewritten (a value may still hold it); when the table is
// full the oldest entry is forgotten, its string stays.
struct MadeString {
  UINT64 Handle;
  UINT64 Hash;
  EFI_STRING_ID Token;
};
constexpr UINTN kMadeStrings = 32;
MadeString madeStrings[kMadeStrings];
UINTN nextMadeString = 0;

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

// The token of an earlier string of Handle with this text. The text is read
// back, so a changed string or a handle now used by another package list
// never gives a wrong token.
EFI_STRING_ID MadeToken(UINT64 Handle, UINT64 Hash, const CHAR16* Text) {
  for (MadeString& made : madeStrings) {
    if (made.Token == 0 || made.Handle != Handle || made.Hash != Hash) continue;
    PoolPtr<CHAR16> stored(ExpressionString(Handle, made.Token));
    if (stored && SameText(stored.get(), Text)) return made.Token;
    made = MadeString{};
  }
  return 0;
}

void RememberToken(UINT64 Handle, UINT64 Hash, EFI_STRING_ID Token) {
  madeStrings[nextMadeString] = MadeString{Handle, Hash, Token};
  nextMadeString = (nextMadeString + 1) % kMadeStrings;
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

  EFI_STRING_ID id = 0;
  status = strings->NewString(strings, handle, &id, languages.get(), nullptr, Text, nullptr);
  if (EFI_ERROR(status)) return status;
  RememberToken(Handle, hash, id);
  *Token = id;
  return EFI_SUCCESS;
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
  nextMadeString = 0;
}
