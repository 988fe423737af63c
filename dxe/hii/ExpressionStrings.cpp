#include "dxe/hii/ExpressionStrings.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"

namespace {

EFI_UNICODE_COLLATION_PROTOCOL* collation = nullptr;
bool collationSearched = false;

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
}
