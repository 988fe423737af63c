// Parsing and building of HII configuration strings (UCS-2):
//   <ConfigHdr>   GUID=<32 hex>&NAME=<4 hex per char>&PATH=<2 hex per byte>
//   <BlockName>   &OFFSET=<hex>&WIDTH=<hex>
//   <Block>       <BlockName>&VALUE=<hex of the bytes, last byte first>
//   <AltResp>     <ConfigHdr>&ALTCFG=<4 hex><body>
// Configuration strings come from other drivers: every reader here checks
// bounds and reports where parsing stopped instead of trusting the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Base.h"

namespace hosthii {

struct ConfigHeader {
  EFI_GUID guid{};
  std::u16string name;
  std::vector<UINT8> path;  // the whole device path, end node included
};

// One "&OFFSET=..&WIDTH=..[&VALUE=..]" element. Positions are indexes into
// the parsed text: begin is the '&' before OFFSET, end is just past the
// element.
struct BlockElement {
  size_t begin = 0;
  size_t end = 0;
  UINT64 offset = 0;
  UINT64 width = 0;
  bool hasValue = false;
  std::vector<UINT8> value;  // width bytes, byte 0 first (already un-reversed)
};

// Hex helpers. Digits are accepted in either case; output is lower case.
int HexDigitValue(CHAR16 c);
std::u16string HexOfBytes(const UINT8* data, size_t size);          // byte order kept
std::u16string HexOfBytesReversed(const UINT8* data, size_t size);  // last byte first
std::u16string HexOfNumber(UINT64 value);                           // no leading zeros

// Builds "GUID=..&NAME=..&PATH=..".
std::u16string BuildConfigHeader(const EFI_GUID& guid, std::u16string_view name, const UINT8* path, size_t pathSize);

// Parses a <ConfigHdr> at the start of text. On success returns the number of
// characters consumed (up to the '&' that follows PATH, or the end); on
// failure returns nullopt and sets *errorAt to the index of the offending
// character.
std::optional<size_t> ParseConfigHeader(std::u16string_view text, ConfigHeader& out, size_t* errorAt);

// Parses a run of block elements starting at text[pos] (which must be '&' or
// the end). Stops at the end of the text or at an "&GUID=" that starts the
// next configuration. requireValue demands "&VALUE=" in every element,
// forbidValue rejects it. Returns false with *errorAt on a malformed element.
bool ParseBlockElements(std::u16string_view text, size_t pos, bool requireValue, bool forbidValue,
                        std::vector<BlockElement>& out, size_t* stopAt, size_t* errorAt);

// Splits a <Multi...> string into its configurations: each piece starts at
// "GUID=" and runs to the '&' before the next "GUID=" (or the end). Pieces are
// [begin, end) index pairs.
std::vector<std::pair<size_t, size_t>> SplitConfigs(std::u16string_view text);

// Length of a NUL-terminated UCS-2 string, bounded by limit.
size_t BoundedStrLen(const CHAR16* s, size_t limit);

// Total size of the device path at data (end node included), or 0 when it is
// malformed or runs past size.
size_t DevicePathSize(const UINT8* data, size_t size);

}  // namespace hosthii
