// The Unicode collation protocol of the host platform, as firmware installs
// it for English: case-insensitive comparison and wildcard matching, case
// mapping of ASCII and Latin-1 letters, and FAT 8.3 name conversion in an
// OEM code page whose characters 0x00-0x7F are ASCII.
//
// Installed by the platform as EFI_UNICODE_COLLATION_PROTOCOL2 (languages
// "en") on a handle of its own. The original protocol (languages "eng")
// shares the function table; tests that need it install Original().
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
