// Configuration strings the setup browser sends to and accepts from other
// drivers through HII configuration routing: the <ConfigHdr> naming a store,
// requests and configs for buffer stores and name/value stores, and the
// parsers of the answers.
//
// Answers are outside data (another driver wrote them): every parser here is
// bounded by the length the caller knows, checks every field before use and
// writes its output only once the whole answer has been accepted.
#pragma once

#include "uefi/Base.h"

// Longest configuration string the parsers look at; a string without a
// terminator within this many characters is refused.
inline constexpr UINTN kMaxConfigChars = 0x100000;

// Values of up to this many bytes travel as one hexadecimal number in a
// name/value store; longer ones as text (4 digits per UTF-16 character).
inline constexpr UINTN kNameValueNumberBytes = 8;

// A growing UTF-16 text in pool memory, always NUL-terminated. A failed
// growth marks the text failed; later appends do nothing.
class ConfigText {
 public:
  ConfigText() = default;
  ConfigText(const ConfigText&) = delete;
  ConfigText& operator=(const ConfigText&) = delete;
  ~ConfigText();

  void Append(const CHAR16* Text);
  void AppendAscii(const char* Text);
  void AppendChar(CHAR16 Char);
  // Lower-case hexadecimal without leading zeros ("0" for 0).
  void AppendNumber(UINT64 Value);
  // Digits hexadecimal digits of Value, most significant first.
  void AppendHex(UINT64 Value, UINTN Digits, bool UpperCase);

  bool Failed() const { return failed_; }
  UINTN Length() const { return length_; }
  const CHAR16* Text() const { return text_ != nullptr ? text_ : u""; }
  // Hands the text over (null when failed or empty-and-unallocated).
  CHAR16* Release();

 private:
  bool Reserve(UINTN Extra);
  CHAR16* text_ = nullptr;
  UINTN length_ = 0;
  UINTN capacity_ = 0;
  bool failed_ = false;
};

// "GUID=" + 32 lower-case digits (the GUID bytes in memory order) + "&NAME="
// + 4 digits per character of Name + "&PATH=" + 2 digits per byte of the
// PathSize bytes at Path.
void AppendConfigHeader(ConfigText* Out, const EFI_GUID& Guid, const CHAR16* Name, const UINT8* Path, UINTN PathSize);

// Header + "&OFFSET=%x&WIDTH=%x&VALUE=" + 2 upper-case digits per byte of
// Data, last byte first.
void AppendBufferConfig(ConfigText* Out, UINTN Offset, const UINT8* Data, UINTN Size);

// "&" + Name + "=" + value + "&": up to 8 bytes as one little-endian number
// (2 upper-case digits per byte, last byte first), longer values as 4
// upper-case digits per UTF-16 character in order (an odd last byte counts as
// a character of its own).
void AppendNameValueConfig(ConfigText* Out, const CHAR16* Name, const UINT8* Data, UINTN Size);

// Parses an ExtractConfig answer for a buffer store of StoreSize bytes. Only
// the first <ConfigResp> counts: sections that follow it (other stores, or
// the ALTCFG defaults the routing adds) are skipped. It must start "GUID="
// and contain "&NAME=", "&PATH=", "&OFFSET=", "&WIDTH=" and "&VALUE=" in this
// order (EFI_NOT_FOUND otherwise). Each OFFSET/WIDTH/VALUE block is placed at
// its offset; the value digits are the bytes in little-endian order (the last
// digit is the low nibble of the block's first byte). On success Out (at
// least StoreSize bytes) holds the bytes, zero elsewhere, and *Size is the
// end of the last value byte (0 for an empty value).
// Errors, with Out and *Size untouched: EFI_INVALID_PARAMETER for an
// unterminated answer, an odd digit count, a malformed number or a value
// wider than its WIDTH; EFI_BAD_BUFFER_SIZE for a block past the store.
[[nodiscard]] EFI_STATUS ParseBufferResponse(const CHAR16* Response, UINTN MaxChars, UINTN StoreSize, UINT8* Out,
                                             UINTN* Size);

// Parses an answer for element Name of a name/value store of Width bytes:
// it must start "GUID=" and contain "&NAME=" and "&PATH=" (EFI_NOT_FOUND
// otherwise, and also when the element is not there); the value follows
// "&Name=". Widths up to 8 take one hex number (at most 2*Width digits), wider
// ones 4 digits per character (at most Width bytes). Out (Width bytes) is
// zero-filled and written only on success.
[[nodiscard]] EFI_STATUS ParseNameValueResponse(const CHAR16* Response, UINTN MaxChars, const CHAR16* Name, UINTN Width,
                                                UINT8* Out);

// Splits a request addressed to a plain EFI variable: "GUID=" + 32 digits +
// "&NAME=" + 4 digits per character. Name receives the variable name
// (NameChars with its NUL at most); *Rest the index of what follows the name
// digits. EFI_INVALID_PARAMETER when the request does not start so.
[[nodiscard]] EFI_STATUS ParseGuidAndName(const CHAR16* Request, UINTN MaxChars, EFI_GUID* Guid, CHAR16* Name,
                                          UINTN NameChars, UINTN* Rest);
