// The Unicode collation protocol of the host platform, as firmware installs
// it for English: case-insensitive comparison and wildcard matching, case
// mapping of ASCII and Latin-1 letters, and FAT 8.3 name conversion in a
// Latin-1 OEM code page (dots and spaces dropped, characters a short name
// cannot hold replaced by '_').
//
// The reference firmware sign-extends bytes of 0x80 and above in FatToStr
// and in its Latin-1 case mapping (U+00E9 upper-cases to U+FFC9); the host
// gives the Latin-1 characters instead.
//
// Installed by the platform, as firmware installs it, on a handle of its
// own: as EFI_UNICODE_COLLATION_PROTOCOL2 (languages "en") and as the
// original protocol (languages "eng"), which shares the function table.
#pragma once

#include "uefi/protocol/UnicodeCollation.h"

namespace host {

class UnicodeCollation {
 public:
  UnicodeCollation();
  UnicodeCollation(const UnicodeCollation&) = delete;
  UnicodeCollation& operator=(const UnicodeCollation&) = delete;

  EFI_UNICODE_COLLATION_PROTOCOL* Protocol2() { return &protocol2_; }
  EFI_UNICODE_COLLATION_PROTOCOL* Original() { return &original_; }

 private:
  EFI_UNICODE_COLLATION_PROTOCOL protocol2_{};
  EFI_UNICODE_COLLATION_PROTOCOL original_{};
};

}  // namespace host
