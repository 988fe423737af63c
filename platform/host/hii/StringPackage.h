// Decoding and encoding of HII string packages. A package is decoded once
// into a StringTable (id -> text) when it enters the database; when a string
// is added or changed the table is encoded back into package bytes, so an
// export always shows the current strings.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "uefi/Base.h"
#include "uefi/hii/Packages.h"

namespace hosthii {

struct HiiFontDef {
  UINT16 size = 0;
  EFI_HII_FONT_STYLE style = 0;
  std::u16string name;
};

struct HiiStringEntry {
  std::u16string text;
  int fontId = -1;  // font block id of a *_FONT block, -1 for none
};

struct StringTable {
  std::string language;  // the whole Language field: primary[;secondary...]
  CHAR16 languageWindow[16] = {};
  EFI_STRING_ID languageName = 0;
  std::map<EFI_STRING_ID, HiiStringEntry> strings;
  std::map<UINT8, HiiFontDef> fonts;
  UINT32 lastId = 0;  // highest id the blocks account for (strings and skips)

  // The tag before the first ';'.
  std::string PrimaryLanguage() const;
  // Everything after the first ';' (empty when there is none).
  std::string SecondaryLanguages() const;
};

// Decodes a whole string package (header included). EFI_INVALID_PARAMETER for
// any length, offset or block that does not fit or does not make sense.
EFI_STATUS DecodeStringPackage(const UINT8* package, size_t size, StringTable& out);

// Encodes table as a string package: font blocks, then one UCS-2 block per
// string (with its font when it has one), SKIP blocks over gaps, END.
std::vector<UINT8> EncodeStringPackage(const StringTable& table);

// Decodes one NUL-terminated SCSU string from at most avail bytes; returns
// false when it is malformed or not terminated. consumed covers the NUL.
bool DecodeScsu(const UINT8* data, size_t avail, std::u16string& out, size_t& consumed);

// Case-insensitive comparison of two language tags (RFC 4646 tags are).
bool SameLanguage(std::string_view a, std::string_view b);

}  // namespace hosthii
