// The block another driver hands the form browser's BrowserCallback to set:
// any UTF-16 text, terminated or not within the limit given. The parse must
// stay inside the text, and an accepted block must hold exactly the value
// digits it was given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dxe/hii/FormBrowser.h"
#include "fuzz/MallocPool.h"

namespace {

using fuzz::Require;

UINT8 Nibble(CHAR16 c) {
  return c <= u'9' ? UINT8(c - u'0') : c <= u'F' ? UINT8(c - u'A' + 10) : UINT8(c - u'a' + 10);
}
bool Hex(CHAR16 c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseMallocPool();
  if (size < 1) return 0;
  // Byte 0: whether the text gets a terminator; the rest is the text. The
  // copy is exactly as long as the input, so reading past it is caught.
  bool terminate = (data[0] & 1) != 0;
  size_t chars = (size - 1) / 2;
  std::vector<CHAR16> text(chars + (terminate ? 1 : 0));
  if (chars > 0) std::memcpy(text.data(), data + 1, chars * 2);
  if (terminate) text[chars] = 0;
  if (text.empty()) return 0;
  UINT8* block = nullptr;
  UINTN bytes = 0;
  EFI_STATUS status = ParseBrowserResults(text.data(), text.size(), &block, &bytes);
  if (EFI_ERROR(status)) {
    Require(block == nullptr && bytes == 0);
    return 0;
  }
  // Accepted only when a NUL ends the text (the input's own or the added one).
  size_t length = 0;
  while (length < text.size() && text[length] != 0) ++length;
  Require(length < text.size() && block != nullptr && bytes > 0 && bytes <= kMaxBrowserResultBytes);
  chars = length;
  // The value digits, read back: the last is the low nibble of byte 0.
  size_t value = 0;
  for (size_t i = 0; i + 7 <= chars; ++i)
    if (std::memcmp(&text[i], u"&VALUE=", 14) == 0) {
      value = i + 7;
      break;
    }
  size_t count = 0;
  while (value + count < chars && Hex(text[value + count])) ++count;
  std::vector<UINT8> expected(bytes, 0);
  for (size_t i = 0; i < count; ++i) {
    UINT8 n = Nibble(text[value + count - 1 - i]);
    expected[i / 2] |= i % 2 == 0 ? n : UINT8(n << 4);
  }
  Require(std::memcmp(expected.data(), block, bytes) == 0);
  fuzz::FreeMallocPool(block);
  return 0;
}
