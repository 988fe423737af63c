#include "platform/host/UnicodeCollation.h"

namespace host {
namespace {

// Latin-1 letters: a-z and U+00E0-U+00FE (without U+00F7, the division sign)
// pair with A-Z and U+00C0-U+00DE (without U+00D7, the multiplication sign).
CHAR16 ToUpper(CHAR16 c) {
  if (c >= u'a' && c <= u'z') return CHAR16(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return CHAR16(c - 0x20);
  return c;
}

CHAR16 ToLower(CHAR16 c) {
  if (c >= u'A' && c <= u'Z') return CHAR16(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return CHAR16(c + 0x20);
  return c;
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* s1, const CHAR16* s2) {
  while (*s1 != 0 && ToUpper(*s1) == ToUpper(*s2)) {
    ++s1;
    ++s2;
  }
  return INTN(ToUpper(*s1)) - INTN(ToUpper(*s2));
}

// Matches one '[...]' set at `p` (just past the '[') against `c`; sets
// `*end` past the closing ']'. False when the set is not closed. A range
// without its upper end ("[a-]") ends the set, the '-' matching nothing.
bool MatchSet(const CHAR16* p, CHAR16 c, const CHAR16** end, bool* hit) {
  *hit = false;
  CHAR16 upper = ToUpper(c);
  while (*p != 0 && *p != u']') {
    CHAR16 low = *p;
    CHAR16 high = low;
    if (p[1] == u'-') {
      if (p[2] == 0 || p[2] == u']') {
        p += 2;
        if (upper == ToUpper(low)) *hit = true;
        break;
      }
      high = p[2];
      p += 2;
    }
    if (upper >= ToUpper(low) && upper <= ToUpper(high)) *hit = true;
    ++p;
  }
  if (*p != u']') return false;
  *end = p + 1;
  return true;
}

bool Match(const CHAR16* s, const CHAR16* p) {
  while (*p != 0) {
    switch (*p) {
      case u'*':
        // Try every split; the rest of the pattern must match the rest.
        for (const CHAR16* t = s;; ++t) {
          if (Match(t, p + 1)) return true;
          if (*t == 0) return false;
        }
      case u'?':
        if (*s == 0) return false;
        ++s;
        ++p;
        break;
      case u'[': {
        if (*s == 0) return false;
        bool hit;
        const CHAR16* end;
        if (!MatchSet(p + 1, *s, &end, &hit) || !hit) return false;
        ++s;
        p = end;
        break;
      }
      default:
        if (ToUpper(*s) != ToUpper(*p)) return false;
        ++s;
        ++p;
    }
  }
  return *s == 0;
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* string, const CHAR16* pattern) {
  return Match(string, pattern) ? TRUE : FALSE;
}

VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* s) {
  for (; *s != 0; ++s) *s = ToLower(*s);
}

VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* s) {
  for (; *s != 0; ++s) *s = ToUpper(*s);
}

VOID EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL*, UINTN fatSize, const CHAR8* fat, CHAR16* string) {
  for (; fatSize != 0 && *fat != 0; --fatSize) *string++ = CHAR16(UINT8(*fat++));
  *string = 0;
}

// Characters a FAT short name may hold besides letters and digits.
bool IsFatSpecial(CHAR16 c) {
  static constexpr char kAllowed[] = "!#$%&'()-@^_`{}~";
  for (const char* a = kAllowed; *a != 0; ++a)
    if (c == CHAR16(*a)) return true;
  return false;
}

BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* string, UINTN fatSize, CHAR8* fat) {
  bool substituted = false;
  for (; *string != 0 && fatSize != 0; ++string) {
    CHAR16 c = ToUpper(*string);
    // Dots and spaces are not stored in a short name's fields.
    if (c == u'.' || c == u' ') continue;
    // The OEM code page is Latin-1: its upper half is stored as it is.
    bool valid = (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || IsFatSpecial(c) || (c >= 0x80 && c <= 0xFF);
    if (!valid) {
      c = u'_';
      substituted = true;
    }
    *fat++ = CHAR8(c);
    --fatSize;
  }
  return substituted ? TRUE : FALSE;
}

EFI_UNICODE_COLLATION_PROTOCOL Table(const CHAR8* languages) {
  EFI_UNICODE_COLLATION_PROTOCOL p{};
  p.StriColl = StriColl;
  p.MetaiMatch = MetaiMatch;
  p.StrLwr = StrLwr;
  p.StrUpr = StrUpr;
  p.FatToStr = FatToStr;
  p.StrToFat = StrToFat;
  p.SupportedLanguages = languages;
  return p;
}

}  // namespace

UnicodeCollation::UnicodeCollation() : protocol2_(Table("en")), original_(Table("eng")) {}

}  // namespace host
