/*
 * CHAR16 string helpers and a small printf-style formatter that writes into a caller's buffer,
 * plus printing to the console. FormatV reads the ASCII format and sends every output character
 * through a Sink. The Sink counts each character but stores only those that fit, so the return
 * value is the full length the text needs even when it is cut. Format and Print wrap FormatV for
 * variadic callers. PrintV formats into a 256-character line and turns each LF into CR LF before
 * OutputString.
 */
#include "platform/board/BoardText.h"

namespace board {

UINTN StrLen(const CHAR16* s) {
  UINTN n = 0;
  while (s[n]) ++n;
  return n;
}

// Returns the difference of the first characters that differ, so a prefix sorts first: "ab"
// against "abc" stops at 0 and 'c' and gives -99.
int StrCmp(const CHAR16* a, const CHAR16* b) {
  while (*a && *a == *b) ++a, ++b;
  return int(*a) - int(*b);
}

// Only ASCII A to Z are folded; every other character compares as it is.
static CHAR16 Lower(CHAR16 c) {
  return (c >= u'A' && c <= u'Z') ? CHAR16(c + 32) : c;
}

// The loop stops at the end of a or at the first mismatch; the last compare is true only when both
// strings end at the same place.
bool StrEqualNoCase(const CHAR16* a, const CHAR16* b) {
  while (*a && Lower(*a) == Lower(*b)) ++a, ++b;
  return Lower(*a) == Lower(*b);
}

// With capacity 0 nothing is written, not even a terminator. i + 1 < capacity keeps a slot for it:
// capacity 3 and "abcd" give "ab".
void StrCopy(CHAR16* dest, UINTN capacity, const CHAR16* src) {
  if (capacity == 0) return;
  UINTN i = 0;
  for (; i + 1 < capacity && src[i]; ++i) dest[i] = src[i];
  dest[i] = 0;
}

// Returns null for any status not listed; FormatV's %r then prints the number in hex instead.
const char* StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS:
      return "Success";
    case EFI_LOAD_ERROR:
      return "Load Error";
    case EFI_INVALID_PARAMETER:
      return "Invalid Parameter";
    case EFI_UNSUPPORTED:
      return "Unsupported";
    case EFI_BAD_BUFFER_SIZE:
      return "Bad Buffer Size";
    case EFI_BUFFER_TOO_SMALL:
      return "Buffer Too Small";
    case EFI_NOT_READY:
      return "Not Ready";
    case EFI_DEVICE_ERROR:
      return "Device Error";
    case EFI_WRITE_PROTECTED:
      return "Write Protected";
    case EFI_OUT_OF_RESOURCES:
      return "Out of Resources";
    case EFI_VOLUME_CORRUPTED:
      return "Volume Corrupt";
    case EFI_VOLUME_FULL:
      return "Volume Full";
    case EFI_NO_MEDIA:
      return "No Media";
    case EFI_NOT_FOUND:
      return "Not Found";
    case EFI_ACCESS_DENIED:
      return "Access Denied";
    case EFI_TIMEOUT:
      return "Time out";
    case EFI_NOT_STARTED:
      return "Not started";
    case EFI_ALREADY_STARTED:
      return "Already started";
    case EFI_ABORTED:
      return "Aborted";
    case EFI_SECURITY_VIOLATION:
      return "Security Violation";
    case EFI_CRC_ERROR:
      return "CRC Error";
    case EFI_END_OF_FILE:
      return "End of File";
    default:
      return nullptr;
  }
}

namespace {

// length grows even for dropped characters, and length + 1 < capacity always leaves the last slot
// for the terminator.
struct Sink {
  CHAR16* dest;
  UINTN capacity;
  UINTN length = 0;
  void Put(CHAR16 c) {
    if (length + 1 < capacity) dest[length] = c;
    ++length;
  }
};

// Digits are collected least significant first, then put out in reverse. The do-while makes 0
// print as "0", and 24 slots hold the 20 decimal digits of any UINT64. width counts digits only:
// %05d with -42 gives "-00042".
void PutUnsigned(Sink& out, UINT64 value, unsigned base, bool upper, unsigned width, CHAR16 pad) {
  char digits[24];
  unsigned n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value);
  while (width > n) out.Put(pad), --width;
  while (n) out.Put(CHAR16(digits[--n]));
}

void PutAscii(Sink& out, const char* s) {
  if (!s) s = "(null)";
  while (*s) out.Put(CHAR16(*s++));
}

}  // namespace

UINTN FormatV(CHAR16* dest, UINTN capacity, const char* format, va_list args) {
  Sink out{dest, capacity};
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      // The UINT8 cast maps format bytes 0x80 to 0xFF to those code points rather than
      // sign-extending them.
      out.Put(CHAR16(UINT8(*p)));
      continue;
    }
    ++p;
    CHAR16 pad = u' ';
    unsigned width = 0;
    // Parses an optional 0 pad, decimal width digits and any number of l prefixes, in that order.
    if (*p == '0') pad = u'0', ++p;
    while (*p >= '0' && *p <= '9') width = width * 10 + unsigned(*p++ - '0');
    bool isLong = false;
    while (*p == 'l') isLong = true, ++p;
    switch (*p) {
      case 's': {
        const CHAR16* s = va_arg(args, const CHAR16*);
        if (!s) s = u"(null)";
        while (*s) out.Put(*s++);
        break;
      }
      case 'a':
        PutAscii(out, va_arg(args, const char*));
        break;
      case 'c':
        out.Put(CHAR16(va_arg(args, int)));
        break;
      case 'd': {
        // Without l the argument is read as int; the sign is put out before the padding.
        INT64 v = isLong ? va_arg(args, INT64) : va_arg(args, int);
        if (v < 0) out.Put(u'-'), v = -v;
        PutUnsigned(out, UINT64(v), 10, false, width, pad);
        break;
      }
      case 'u':
        PutUnsigned(out, isLong ? va_arg(args, UINT64) : va_arg(args, unsigned), 10, false, width, pad);
        break;
      case 'x':
      case 'X':
        PutUnsigned(out, isLong ? va_arg(args, UINT64) : va_arg(args, unsigned), 16, *p == 'X', width, pad);
        break;
      case 'r': {
        EFI_STATUS s = va_arg(args, EFI_STATUS);
        const char* name = StatusName(s);
        if (name) {
          PutAscii(out, name);
        } else {
          PutAscii(out, "status 0x");
          PutUnsigned(out, s, 16, true, 0, u'0');
        }
        break;
      }
      case 'g': {
        const EFI_GUID* g = va_arg(args, const EFI_GUID*);
        PutUnsigned(out, g->Data1, 16, false, 8, u'0');
        out.Put(u'-');
        PutUnsigned(out, g->Data2, 16, false, 4, u'0');
        out.Put(u'-');
        PutUnsigned(out, g->Data3, 16, false, 4, u'0');
        out.Put(u'-');
        for (int i = 0; i < 8; ++i) {
          if (i == 2) out.Put(u'-');
          PutUnsigned(out, g->Data4[i], 16, false, 2, u'0');
        }
        break;
      }
      case '%':
        out.Put(u'%');
        break;
      // A lone % at the end of the format: stepping back lets the loop's ++p land on the
      // terminator and stop, rather than read past it.
      case 0:
        --p;
        break;
      default:
        out.Put(u'%'), out.Put(CHAR16(*p));
        break;
    }
  }
  // Terminates at the end of the text, or in the last slot when it was cut: capacity 4 and "hello"
  // store "hel" and return 5.
  if (capacity) dest[out.length < capacity ? out.length : capacity - 1] = 0;
  return out.length;
}

UINTN Format(CHAR16* dest, UINTN capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  UINTN n = FormatV(dest, capacity, format, args);
  va_end(args);
  return n;
}

void Print(EFI_SYSTEM_TABLE* st, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(st, format, args);
  va_end(args);
}

void PrintV(EFI_SYSTEM_TABLE* st, const char* format, va_list args) {
  // Prints nothing when there is no system table or no console.
  if (!st || !st->ConOut) return;
  CHAR16 line[256];
  FormatV(line, 256, format, args);
  // Expand "\n" to CR LF in chunks.
  CHAR16 chunk[300];
  UINTN n = 0;
  for (const CHAR16* p = line; *p; ++p) {
    if (*p == u'\n') chunk[n++] = u'\r';
    chunk[n++] = *p;
  }
  chunk[n] = 0;
  st->ConOut->OutputString(st->ConOut, chunk);
}

}  // namespace board
