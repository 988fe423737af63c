/*
 * Formats UTF-16 text into a bounded buffer. FormatTextV walks the format string and hands each
 * placeholder to a Put helper, which writes through Writer. Writer counts every character it
 * accepts but drops those that would leave no room for the terminator, so a null buffer with size
 * 0 returns the full length. StatusName supplies the names for %r.
 */
#include "dxe/core/FormatText.h"

namespace {

// Indexed by an error status with the error bit cleared. A null entry has no name, so StatusName
// returns null and %r prints the number.
const CHAR8* const kErrorNames[] = {
    nullptr,
    "EFI_LOAD_ERROR",
    "EFI_INVALID_PARAMETER",
    "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED",
    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL",
    "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",
    "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING",
    "EFI_TIMEOUT",
    "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED",
    "EFI_ABORTED",
    "EFI_ICMP_ERROR",
    "EFI_TFTP_ERROR",
    "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION",
    "EFI_SECURITY_VIOLATION",
    "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",
    nullptr,
    nullptr,
    "EFI_END_OF_FILE",
    "EFI_INVALID_LANGUAGE",
    "EFI_COMPROMISED_DATA",
    "EFI_IP_ADDRESS_CONFLICT",
    "EFI_HTTP_ERROR",
};

// Indexed directly by a non-error status; index 0 is EFI_SUCCESS.
const CHAR8* const kWarningNames[] = {
    "EFI_SUCCESS",
    "EFI_WARN_UNKNOWN_GLYPH",
    "EFI_WARN_DELETE_FAILURE",
    "EFI_WARN_WRITE_FAILURE",
    "EFI_WARN_BUFFER_TOO_SMALL",
    "EFI_WARN_STALE_DATA",
    "EFI_WARN_FILE_SYSTEM",
    "EFI_WARN_RESET_REQUIRED",
};

// Collects output, dropping what does not fit before the terminator.
class Writer {
 public:
  Writer(CHAR16* buffer, UINTN size) : buffer_(buffer), size_(size) {}

  void Put(CHAR16 ch) {
    // Size 0 means no limit. Otherwise one slot is kept for the terminator: with size 4, at most 3
    // characters are stored. A dropped character is not counted.
    if (size_ != 0 && count_ + 1 >= size_) return;
    if (buffer_ != nullptr) buffer_[count_] = ch;
    ++count_;
  }
  void Pad(CHAR16 ch, UINTN count) {
    while (count-- > 0) Put(ch);
  }
  UINTN Finish() {
    // count_ stays below size_ because of the check in Put, so the terminator always fits. With
    // size 1 it lands in slot 0.
    if (buffer_ != nullptr) buffer_[count_] = 0;
    return count_;
  }

 private:
  CHAR16* buffer_;
  UINTN size_;
  UINTN count_ = 0;
};

struct Field {
  UINTN width = 0;
  bool zeroFill = false;
};

template <typename Char>
UINTN Length(const Char* text) {
  UINTN n = 0;
  while (text[n] != 0) ++n;
  return n;
}

template <typename Char>
void PutText(Writer& out, const Field& field, const Char* text) {
  if (text == nullptr) {
    // A null string prints as "(null)" and still honours the width.
    PutText(out, field, u"(null)");
    return;
  }
  UINTN length = Length(text);
  // Text is right-aligned with spaces, even when zeroFill is set. Text longer than the width is
  // not cut.
  if (field.width > length) out.Pad(u' ', field.width - length);
  for (UINTN i = 0; i < length; ++i) {
    if constexpr (sizeof(Char) == 1)
      out.Put(CHAR16(static_cast<UINT8>(text[i])));
    else
      out.Put(CHAR16(text[i]));
  }
}

void PutNumber(Writer& out, const Field& field, UINT64 value, bool negative, UINT32 base, bool upper) {
  // 24 slots are enough: a 64-bit value has at most 20 decimal digits.
  CHAR16 digits[24];
  UINTN count = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // do/while so that zero still yields the single digit "0".
  do {
    digits[count++] = CHAR16(set[value % base]);
    value /= base;
  } while (value != 0);
  UINTN length = count + (negative ? 1 : 0);
  UINTN pad = field.width > length ? field.width - length : 0;
  // With zero fill the sign comes before the zeros. For -42 with width 5, length is 3 and pad is
  // 2, giving "-0042"; space fill gives "  -42".
  if (field.zeroFill) {
    if (negative) out.Put(u'-');
    out.Pad(u'0', pad);
  } else {
    out.Pad(u' ', pad);
    if (negative) out.Put(u'-');
  }
  while (count > 0) out.Put(digits[--count]);
}

void PutGuid(Writer& out, const Field& field, const EFI_GUID* guid, bool upper) {
  if (guid == nullptr) {
    PutText(out, field, u"<null guid>");
    return;
  }
  // Fixed zero-filled widths give the 8-4-4-4-12 layout. The caller's width is used only for the
  // null case.
  Field f8{8, true}, f4{4, true}, f2{2, true};
  PutNumber(out, f8, guid->Data1, false, 16, upper);
  out.Put(u'-');
  PutNumber(out, f4, guid->Data2, false, 16, upper);
  out.Put(u'-');
  PutNumber(out, f4, guid->Data3, false, 16, upper);
  out.Put(u'-');
  // A dash after the first two bytes of Data4 splits it into the 4-digit and 12-digit groups.
  for (UINTN i = 0; i < 8; ++i) {
    if (i == 2) out.Put(u'-');
    PutNumber(out, f2, guid->Data4[i], false, 16, upper);
  }
}

void PutStatus(Writer& out, const Field& field, EFI_STATUS status) {
  const CHAR8* name = StatusName(status);
  if (name != nullptr) {
    PutText(out, field, name);
    return;
  }
  // A status without a name prints as "Status Code(" plus upper-case hex plus ")", ignoring the
  // width.
  PutText(out, Field{}, "Status Code(");
  PutNumber(out, Field{}, status, false, 16, true);
  out.Put(u')');
}

}  // namespace

const CHAR8* StatusName(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    UINTN code = Status & ~kEfiErrorBit;
    return code < sizeof(kErrorNames) / sizeof(kErrorNames[0]) ? kErrorNames[code] : nullptr;
  }
  return Status < sizeof(kWarningNames) / sizeof(kWarningNames[0]) ? kWarningNames[Status] : nullptr;
}

UINTN FormatTextV(CHAR16* Buffer, UINTN Size, const CHAR16* Format, va_list Arguments) {
  Writer out(Buffer, Size);
  // A null format still yields a terminated empty string and returns 0.
  if (Format == nullptr) return out.Finish();
  va_list args;
  // The copy is consumed here and ended below, so the caller's Arguments is not advanced.
  va_copy(args, Arguments);
  for (const CHAR16* p = Format; *p != 0; ++p) {
    if (*p != u'%') {
      out.Put(*p);
      continue;
    }
    const CHAR16* start = p++;
    Field field;
    // The zero flag is recognised only directly after the "%".
    if (*p == u'0') {
      field.zeroFill = true;
      ++p;
    }
    if (*p == u'*') {
      int width = va_arg(args, int);
      // A negative or zero width taken from the arguments means no width.
      field.width = width > 0 ? UINTN(width) : 0;
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') field.width = field.width * 10 + (*p++ - u'0');
    }
    bool wide = false;
    // The "l" is accepted before any conversion but changes only %d, %i, %x and %X.
    if (*p == u'l' || *p == u'L') {
      wide = true;
      ++p;
    }
    switch (*p) {
      case u'%':
        out.Put(u'%');
        break;
      case u's':
        PutText(out, field, va_arg(args, const CHAR16*));
        break;
      case u'S':
      case u'a':
        PutText(out, field, va_arg(args, const CHAR8*));
        break;
      case u'c': {
        // Read as unsigned because a CHAR16 argument is promoted through variadic passing.
        CHAR16 ch[2] = {CHAR16(va_arg(args, unsigned)), 0};
        PutText(out, field, ch);
        break;
      }
      case u'g':
      case u'G':
        PutGuid(out, field, va_arg(args, const EFI_GUID*), *p == u'G');
        break;
      case u'r':
        PutStatus(out, field, va_arg(args, EFI_STATUS));
        break;
      case u'd':
      case u'i': {
        INT64 value = wide ? va_arg(args, INT64) : va_arg(args, INT32);
        // The magnitude is computed in unsigned arithmetic so the most negative INT64 does not
        // overflow: -2^63 becomes 2^63.
        UINT64 magnitude = value < 0 ? UINT64(0) - UINT64(value) : UINT64(value);
        PutNumber(out, field, magnitude, value < 0, 10, false);
        break;
      }
      case u'x':
      case u'X': {
        UINT64 value = wide ? va_arg(args, UINT64) : va_arg(args, UINT32);
        PutNumber(out, field, value, false, 16, *p == u'X');
        break;
      }
      default:
        // Not a placeholder: copy it as written.
        for (const CHAR16* q = start; q <= p && *q != 0; ++q) out.Put(*q);
        // When the format ended inside the placeholder, p steps back so the loop's ++p lands on
        // the terminator and stops instead of reading past it.
        if (*p == 0) --p;
        break;
    }
  }
  va_end(args);
  return out.Finish();
}

UINTN FormatText(CHAR16* Buffer, UINTN Size, const CHAR16* Format, ...) {
  va_list args;
  va_start(args, Format);
  UINTN count = FormatTextV(Buffer, Size, Format, args);
  va_end(args);
  return count;
}
