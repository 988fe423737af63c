/*
 * Reads the platform's language list and answers lookups by position or by code over it.
 * ForEachLanguage re-reads the variable on each call, splits it at ';' or a NUL, skips empty items
 * and numbers the rest from 0. LanguageCodeAt and LanguagePosition each pass it a visitor that
 * stops the walk at its match.
 */
#include "dxe/hii/LanguageList.h"

#include "dxe/core/PoolPtr.h"
#include "dxe/core/Variable.h"
#include "uefi/RuntimeServices.h"

namespace {

// Calls Visit(position, code, length) for every code; stops when it returns
// true.
template <typename Visitor>
void ForEachLanguage(Visitor Visit) {
  UINTN size = 0;
  PoolPtr<char> codes(static_cast<char*>(ReadVariable(u"PlatformLangCodes", &EFI_GLOBAL_VARIABLE, nullptr, &size)));
  if (!codes) codes.reset(static_cast<char*>(ReadVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE, nullptr, &size)));
  if (!codes) {
    Visit(0, "en-US", UINTN(5));
    return;
  }
  UINTN position = 0;
  UINTN start = 0;
  // Running to i == size visits a last item without a trailing ';': for "en-US;fr" (size 8), i ==
  // 8 yields "fr" at position 1.
  for (UINTN i = 0; i <= size; ++i) {
    bool end = i == size || codes[i] == ';' || codes[i] == 0;
    if (!end) continue;
    if (i > start && Visit(position++, codes.get() + start, i - start)) return;
    // A NUL ends the whole list; any bytes after it are ignored.
    if (i < size && codes[i] == 0) return;
    start = i + 1;
  }
}

}  // namespace

bool LanguageCodeAt(UINTN Position, char* Code, UINTN Capacity) {
  bool found = false;
  // Checked first because Capacity - 1 below would wrap for 0.
  if (Capacity == 0) return false;
  ForEachLanguage([&](UINTN position, const char* code, UINTN length) {
    if (position != Position) return false;
    UINTN n = length < Capacity - 1 ? length : Capacity - 1;
    for (UINTN i = 0; i < n; ++i) Code[i] = code[i];
    Code[n] = 0;
    found = true;
    return true;
  });
  return found;
}

UINTN LanguagePosition(const UINT8* Code, UINTN Size) {
  UINTN length = 0;
  while (Code != nullptr && length < Size && Code[length] != 0) ++length;
  UINTN found = 0;
  ForEachLanguage([&](UINTN position, const char* code, UINTN codeLength) {
    if (codeLength != length) return false;
    for (UINTN i = 0; i < length; ++i)
      if (UINT8(code[i]) != Code[i]) return false;
    found = position;
    return true;
  });
  // 0 stands both for the first code and for a code not in the list.
  return found;
}
