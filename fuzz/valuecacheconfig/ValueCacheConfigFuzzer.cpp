// The setup browser's configuration-string parsers on answers another
// driver could give (buffer stores, name/value elements, plain-variable
// requests), never terminated unless the input says so, and the strings the
// browser routes parsed back into the values they came from.
//
// Input: byte 0 picks the store size and element width, the rest is UTF-16
// text (and, for the round trips, the value bytes).
#include <cstdint>
#include <cstring>
#include <vector>

#include "dxe/hii/ConfigStrings.h"
#include "fuzz/MallocPool.h"

namespace {

using fuzz::Require;

const EFI_GUID kGuid = {0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
const UINT8 kPath[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x7f, 0xff, 0x04, 0x00};

void RoundTrip(const UINT8* value, UINTN size) {
  ConfigText text;
  AppendConfigHeader(&text, kGuid, u"Store", kPath, sizeof kPath);
  AppendBufferConfig(&text, 0, value, size);
  Require(!text.Failed());
  std::vector<UINT8> back(size + 1, 0xEE);
  UINTN got = 0;
  Require(ParseBufferResponse(text.Text(), text.Length() + 1, size, back.data(), &got) == EFI_SUCCESS);
  Require(got <= size && std::memcmp(back.data(), value, got) == 0);
  for (UINTN i = got; i < size; ++i) Require(back[i] == 0);

  ConfigText nv;
  AppendConfigHeader(&nv, kGuid, u"", kPath, sizeof kPath);
  AppendNameValueConfig(&nv, u"Elem", value, size);
  Require(!nv.Failed());
  std::vector<UINT8> element(size + 1, 0xEE);
  // Text values come back in whole characters: an odd size takes one more.
  UINTN width = size <= kNameValueNumberBytes ? size : size + (size & 1);
  if (size == 0) return;
  Require(ParseNameValueResponse(nv.Text(), nv.Length() + 1, u"Elem", width, element.data()) == EFI_SUCCESS);
  Require(std::memcmp(element.data(), value, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseMallocPool();
  if (size < 1) return 0;
  const UINTN storeSize = data[0] & 0x1F;
  const UINTN width = (data[0] >> 5) * 3;
  std::vector<CHAR16> text((size - 1) / 2);
  if (!text.empty()) std::memcpy(text.data(), data + 1, text.size() * 2);

  std::vector<UINT8> out(storeSize + 1, 0xEE);
  UINTN got = 12345;
  if (ParseBufferResponse(text.data(), text.size(), storeSize, out.data(), &got) == EFI_SUCCESS) {
    Require(got <= storeSize);
  } else {
    Require(got == 12345);
    for (UINT8 b : out) Require(b == 0xEE);
  }
  Require(out[storeSize] == 0xEE);

  std::vector<UINT8> element(width + 1, 0xEE);
  if (ParseNameValueResponse(text.data(), text.size(), u"Speed", width, element.data()) != EFI_SUCCESS)
    for (UINT8 b : element) Require(b == 0xEE);
  Require(element[width] == 0xEE);

  EFI_GUID guid;
  CHAR16 name[8];
  UINTN rest = 0;
  if (ParseGuidAndName(text.data(), text.size(), &guid, name, 8, &rest) == EFI_SUCCESS) Require(rest < text.size());

  RoundTrip(data + 1, size - 1 > 64 ? 64 : size - 1);
  return 0;
}
