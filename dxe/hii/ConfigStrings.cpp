/*
 * Builds and parses the HII configuration strings exchanged with other drivers. ConfigText is a
 * growing pool-backed UTF-16 buffer. Its Reserve step marks the text failed once growth is refused
 * or kMaxConfigChars would be passed, and every later append is then dropped. The builders write
 * headers and values into it as hex digits. The parsers bound the answer to its terminator as a
 * Text view, stay inside the first section, find the header fields in order, and only then decode
 * digits into the caller's output.
 */
#include "dxe/hii/ConfigStrings.h"

#include "dxe/core/Pool.h"
#include "support/String16.h"

// ---- ConfigText

ConfigText::~ConfigText() {
  FreeAndClear(&text_);
}

bool ConfigText::Reserve(UINTN Extra) {
  if (failed_) return false;
  // The limit counts the terminator; Extra is tested alone first so that length_ + Extra cannot
  // wrap around.
  if (Extra > kMaxConfigChars || length_ + Extra + 1 > kMaxConfigChars) {
    failed_ = true;
    return false;
  }
  if (length_ + Extra + 1 <= capacity_) return true;
  // Growth starts at 64 characters and doubles: length 60 with Extra 10 needs 71, so a
  // 64-character buffer becomes 128.
  UINTN wanted = capacity_ == 0 ? 64 : capacity_;
  while (wanted < length_ + Extra + 1) wanted *= 2;
  auto* grown = static_cast<CHAR16*>(ReallocPool(text_, capacity_ * sizeof(CHAR16), wanted * sizeof(CHAR16)));
  // text_ and capacity_ are not changed here, and the failed flag stops any further use.
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  text_ = grown;
  capacity_ = wanted;
  return true;
}

void ConfigText::AppendChar(CHAR16 Char) {
  if (!Reserve(1)) return;
  text_[length_++] = Char;
  text_[length_] = 0;
}

void ConfigText::Append(const CHAR16* Text) {
  UINTN length = StrLen16(Text, kMaxConfigChars);
  if (!Reserve(length)) return;
  for (UINTN i = 0; i < length; ++i) text_[length_++] = Text[i];
  text_[length_] = 0;
}

void ConfigText::AppendAscii(const char* Text) {
  // Each byte goes through UINT8, so bytes above 0x7F become U+0080 to U+00FF instead of
  // sign-extended values.
  for (; *Text != 0; ++Text) AppendChar(CHAR16(UINT8(*Text)));
}

void ConfigText::AppendHex(UINT64 Value, UINTN Digits, bool UpperCase) {
  const char* digits = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digit i takes the nibble at bit 4*(i-1): Value 0x1A with Digits 4 gives "001a".
  for (UINTN i = Digits; i > 0; --i) AppendChar(CHAR16(digits[(Value >> (4 * (i - 1))) & 0xF]));
}

// Counts nibbles up to the highest non-zero one: 0x1A0 gives 3 digits, and 0 still gives 1.
void ConfigText::AppendNumber(UINT64 Value) {
  UINTN digits = 1;
  while (digits < 16 && (Value >> (4 * digits)) != 0) ++digits;
  AppendHex(Value, digits, false);
}

CHAR16* ConfigText::Release() {
  if (failed_) return nullptr;
  // Reserve(0) makes sure a buffer exists even when nothing was appended.
  if (!Reserve(0)) return nullptr;
  CHAR16* text = text_;
  text_ = nullptr;
  // The object is left empty, so its destructor frees nothing and a later append starts a new
  // buffer.
  length_ = capacity_ = 0;
  return text;
}

// ---- Builders

void AppendConfigHeader(ConfigText* Out, const EFI_GUID& Guid, const CHAR16* Name, const UINT8* Path, UINTN PathSize) {
  Out->AppendAscii("GUID=");
  const auto* guid = reinterpret_cast<const UINT8*>(&Guid);
  // Each GUID byte is written in memory order with two digits, 32 digits in all; ParseGuidAndName
  // reads them back in the same order.
  for (UINTN i = 0; i < sizeof(EFI_GUID); ++i) Out->AppendHex(guid[i], 2, false);
  Out->AppendAscii("&NAME=");
  // Four digits per character, stopping at the terminator or at kMaxConfigChars; a null Name
  // leaves the field empty. u"Ab" gives "00410062".
  for (UINTN i = 0; Name != nullptr && Name[i] != 0 && i < kMaxConfigChars; ++i) Out->AppendHex(Name[i], 4, false);
  Out->AppendAscii("&PATH=");
  for (UINTN i = 0; i < PathSize; ++i) Out->AppendHex(Path[i], 2, false);
}

void AppendBufferConfig(ConfigText* Out, UINTN Offset, const UINT8* Data, UINTN Size) {
  Out->AppendAscii("&OFFSET=");
  Out->AppendNumber(Offset);
  Out->AppendAscii("&WIDTH=");
  Out->AppendNumber(Size);
  Out->AppendAscii("&VALUE=");
  // Bytes go out last first in upper case: Data {0x34, 0x12} gives VALUE=1234, which
  // ParseBufferResponse turns back into the same two bytes.
  for (UINTN i = Size; i > 0; --i) Out->AppendHex(Data[i - 1], 2, true);
}

void AppendNameValueConfig(ConfigText* Out, const CHAR16* Name, const UINT8* Data, UINTN Size) {
  Out->AppendChar(u'&');
  Out->Append(Name);
  Out->AppendChar(u'=');
  if (Size <= kNameValueNumberBytes) {
    for (UINTN i = Size; i > 0; --i) Out->AppendHex(Data[i - 1], 2, true);
  } else {
    for (UINTN i = 0; i < Size; i += 2) {
      // Two bytes form one little-endian UTF-16 character. An odd last byte stands alone, so with
      // 9 bytes the fifth character has 00 as its high digits.
      UINT16 ch = UINT16(Data[i] | (i + 1 < Size ? Data[i + 1] << 8 : 0));
      Out->AppendHex(ch, 4, true);
    }
  }
  Out->AppendChar(u'&');
}

// ---- Parsers

namespace {

int HexValue(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A bounded view of an answer: the characters before its terminator.
struct Text {
  const CHAR16* chars;
  UINTN length;

  bool StartsWithAt(UINTN at, const char* word) const {
    // A word that would run past length does not match, so no character past the terminator is
    // read.
    for (UINTN i = 0; word[i] != 0; ++i)
      if (at + i >= length || chars[at + i] != CHAR16(UINT8(word[i]))) return false;
    return true;
  }
  // Index of the first Word at or after From, or length when absent.
  UINTN Find(UINTN from, const char* word) const {
    for (UINTN at = from; at < length; ++at)
      if (StartsWithAt(at, word)) return at;
    return length;
  }
  UINTN HexRun(UINTN from) const {
    UINTN end = from;
    while (end < length && HexValue(chars[end]) >= 0) ++end;
    return end - from;
  }
};

// The answer's characters; false when no terminator comes within MaxChars.
bool Bound(const CHAR16* Response, UINTN MaxChars, Text* Out) {
  if (Response == nullptr) return false;
  if (MaxChars > kMaxConfigChars) MaxChars = kMaxConfigChars;
  UINTN length = 0;
  while (length < MaxChars && Response[length] != 0) ++length;
  // Length reaching MaxChars means no terminator was seen within bounds; MaxChars 0 is refused the
  // same way.
  if (length == MaxChars) return false;
  *Out = Text{Response, length};
  return true;
}

// The first <ConfigResp> of an answer: up to the next "&GUID=", which starts
// the next store's section or the ALTCFG defaults of this one.
UINTN FirstSectionEnd(const Text& text) {
  // The search starts at 1 so a section cannot end at index 0; with a single section the end is
  // the text's length.
  return text.Find(1, "&GUID=");
}

// A hex number of 1 to 16 digits at From, ending at To or at an '&'.
bool ParseNumber(const Text& text, UINTN from, UINTN to, UINT64* value, UINTN* end) {
  UINTN digits = text.HexRun(from);
  // Digits past To are cut off, and what follows must be To or an '&': "1A&WIDTH=" yields 0x1A
  // with *end at the '&'.
  if (from + digits > to) digits = to - from;
  if (digits == 0 || digits > 16) return false;
  if (from + digits < to && text.chars[from + digits] != u'&') return false;
  UINT64 v = 0;
  for (UINTN i = 0; i < digits; ++i) v = v << 4 | UINT64(HexValue(text.chars[from + i]));
  *value = v;
  *end = from + digits;
  return true;
}

// Index just past Word found at or after From within To; To + 1 when absent.
UINTN After(const Text& text, UINTN from, UINTN to, const char* word) {
  UINTN at = text.Find(from, word);
  UINTN length = 0;
  while (word[length] != 0) ++length;
  if (at >= to || at + length > to) return to + 1;
  return at + length;
}

// "GUID=" at the start, then "&NAME=" and "&PATH=" in order. *PathAt is the
// index after "&PATH=".
bool HasHeader(const Text& text, UINTN sectionEnd, UINTN* pathAt) {
  if (!text.StartsWithAt(0, "GUID=")) return false;
  UINTN name = After(text, 5, sectionEnd, "&NAME=");
  if (name > sectionEnd) return false;
  UINTN path = After(text, name, sectionEnd, "&PATH=");
  if (path > sectionEnd) return false;
  *pathAt = path;
  return true;
}

}  // namespace

EFI_STATUS ParseBufferResponse(const CHAR16* Response, UINTN MaxChars, UINTN StoreSize, UINT8* Out, UINTN* Size) {
  Text text{};
  if (!Bound(Response, MaxChars, &text)) return EFI_INVALID_PARAMETER;
  UINTN end = FirstSectionEnd(text);
  UINTN at = 0;
  if (!HasHeader(text, end, &at)) return EFI_NOT_FOUND;
  // OFFSET, WIDTH and VALUE must each appear at least once, in this order, before block parsing
  // starts.
  UINTN offsetAt = After(text, at, end, "&OFFSET=");
  if (offsetAt > end) return EFI_NOT_FOUND;
  UINTN widthAt = After(text, offsetAt, end, "&WIDTH=");
  if (widthAt > end || After(text, widthAt, end, "&VALUE=") > end) return EFI_NOT_FOUND;

  // Checked in full before anything is written, so a bad block further on
  // leaves the caller's buffer as it was.
  UINTN extent = 0;
  // Pass 0 runs every check on every block without writing, so any error returns before Out is
  // touched. Pass 1 walks the same text again, so its checks pass again; it zeroes Out and writes
  // the blocks.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      for (UINTN i = 0; i < StoreSize; ++i) Out[i] = 0;
    }
    UINTN cursor = at;
    while (true) {
      // Each block begins at the next "&OFFSET=" after the previous value; when none is left, the
      // walk ends. The 7 skipped below is the length of "&WIDTH=" and of "&VALUE=".
      UINTN o = After(text, cursor, end, "&OFFSET=");
      if (o > end) break;
      UINT64 offset = 0, width = 0;
      UINTN next = 0;
      if (!ParseNumber(text, o, end, &offset, &next)) return EFI_INVALID_PARAMETER;
      if (!text.StartsWithAt(next, "&WIDTH=")) return EFI_INVALID_PARAMETER;
      if (!ParseNumber(text, next + 7, end, &width, &next)) return EFI_INVALID_PARAMETER;
      if (!text.StartsWithAt(next, "&VALUE=")) return EFI_INVALID_PARAMETER;
      UINTN valueAt = next + 7;
      UINTN digits = text.HexRun(valueAt);
      if (valueAt + digits > end) digits = end - valueAt;
      // A value is made of whole bytes, two digits each; fewer bytes than WIDTH are allowed and
      // leave the rest of the block zero.
      if (digits % 2 != 0) return EFI_INVALID_PARAMETER;
      UINTN bytes = digits / 2;
      if (bytes > width) return EFI_INVALID_PARAMETER;
      // Written as a subtraction so offset + width cannot wrap: StoreSize 16, offset 14, width 4
      // fails since 4 > 2.
      if (offset > StoreSize || width > StoreSize - offset) return EFI_BAD_BUFFER_SIZE;
      if (pass == 1) {
        // The last digit pair is the block's first byte.
        for (UINTN b = 0; b < bytes; ++b) {
          // For "1234" at offset 0, b 0 reads the pair "34" into Out[0] and b 1 reads "12" into
          // Out[1].
          UINTN pair = valueAt + digits - 2 * (b + 1);
          Out[offset + b] = UINT8(HexValue(text.chars[pair]) << 4 | HexValue(text.chars[pair + 1]));
        }
      }
      // Extent is the furthest end reached by any block, not the last block's end; a block with no
      // value bytes leaves it unchanged.
      if (bytes != 0 && offset + bytes > extent) extent = UINTN(offset + bytes);
      cursor = valueAt + digits;
    }
  }
  *Size = extent;
  return EFI_SUCCESS;
}

EFI_STATUS ParseNameValueResponse(const CHAR16* Response, UINTN MaxChars, const CHAR16* Name, UINTN Width, UINT8* Out) {
  Text text{};
  if (!Bound(Response, MaxChars, &text) || Name == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
  UINTN end = FirstSectionEnd(text);
  UINTN at = 0;
  if (!HasHeader(text, end, &at)) return EFI_NOT_FOUND;
  UINTN nameLength = StrLen16(Name, kMaxConfigChars);

  // "&Name=" after the header; the path digits cannot hold an '&'.
  UINTN valueAt = end + 1;
  for (UINTN i = at; i < end; ++i) {
    // An '&' whose name would reach the section end is skipped, so the '=' test below stays inside
    // the section.
    if (text.chars[i] != u'&' || i + 1 + nameLength >= end) continue;
    bool same = true;
    for (UINTN k = 0; same && k < nameLength; ++k) same = text.chars[i + 1 + k] == Name[k];
    if (same && text.chars[i + 1 + nameLength] == u'=') {
      valueAt = i + 2 + nameLength;
      break;
    }
  }
  if (valueAt > end) return EFI_NOT_FOUND;
  UINTN digits = text.HexRun(valueAt);
  if (valueAt + digits > end) digits = end - valueAt;
  if (valueAt + digits < end && text.chars[valueAt + digits] != u'&') return EFI_INVALID_PARAMETER;

  if (Width <= kNameValueNumberBytes) {
    // At most two digits per byte; Width 0 accepts nothing, since zero digits are refused too.
    if (digits == 0 || digits > 2 * Width) return EFI_INVALID_PARAMETER;
    UINT64 value = 0;
    for (UINTN i = 0; i < digits; ++i) value = value << 4 | UINT64(HexValue(text.chars[valueAt + i]));
    // Stored little-endian: Width 2 with "1234" gives 0x34 then 0x12, and "5" gives 0x05 then
    // 0x00.
    for (UINTN i = 0; i < Width; ++i) Out[i] = UINT8(value >> (8 * i));
    return EFI_SUCCESS;
  }
  if (digits % 4 != 0 || digits / 2 > Width) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < Width; ++i) Out[i] = 0;
  for (UINTN c = 0; c < digits / 4; ++c) {
    UINT16 ch = 0;
    for (UINTN k = 0; k < 4; ++k) ch = UINT16(ch << 4 | HexValue(text.chars[valueAt + 4 * c + k]));
    // Each character lands low byte first: "0041" gives 0x41, 0x00.
    Out[2 * c] = UINT8(ch);
    Out[2 * c + 1] = UINT8(ch >> 8);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ParseGuidAndName(const CHAR16* Request, UINTN MaxChars, EFI_GUID* Guid, CHAR16* Name, UINTN NameChars,
                            UINTN* Rest) {
  Text text{};
  if (!Bound(Request, MaxChars, &text) || NameChars == 0) return EFI_INVALID_PARAMETER;
  // The layout is fixed: 32 GUID digits from index 5, "&NAME=" at 37 and name digits from 43. A
  // 33rd hex digit would sit at 37, where "&NAME=" is required, so it is refused.
  if (!text.StartsWithAt(0, "GUID=") || text.HexRun(5) < 32 || !text.StartsWithAt(37, "&NAME="))
    return EFI_INVALID_PARAMETER;
  UINTN digits = text.HexRun(43);
  // Room is kept for the NUL: NameChars 8 allows at most 7 characters, 28 digits.
  if (digits == 0 || digits % 4 != 0 || digits / 4 >= NameChars) return EFI_INVALID_PARAMETER;
  if (43 + digits < text.length && text.chars[43 + digits] != u'&') return EFI_INVALID_PARAMETER;
  auto* guid = reinterpret_cast<UINT8*>(Guid);
  for (UINTN i = 0; i < sizeof(EFI_GUID); ++i)
    guid[i] = UINT8(HexValue(text.chars[5 + 2 * i]) << 4 | HexValue(text.chars[6 + 2 * i]));
  for (UINTN c = 0; c < digits / 4; ++c) {
    UINT16 ch = 0;
    for (UINTN k = 0; k < 4; ++k) ch = UINT16(ch << 4 | HexValue(text.chars[43 + 4 * c + k]));
    Name[c] = ch;
  }
  // The name is terminated after its last character; *Rest then gets the index of the '&' after
  // the name digits, or the text's end.
  Name[digits / 4] = 0;
  *Rest = 43 + digits;
  return EFI_SUCCESS;
}
