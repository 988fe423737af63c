/*
 * Builds a Windows .res byte stream and a small HII package list, writing every multi-byte field
 * little-endian through Put16 and Put32. BuildHiiRes checks the package list's stated length and
 * walks its packages up to the end package. It then emits the empty resource that marks the
 * format, followed by one resource of type "HII" holding the list. PutResource writes each header
 * with HeaderSize 0, fills it in once the header is complete, and pads header and data to 4 bytes.
 * PlaceholderPackageList patches the string package's length after its strings are appended, and
 * patches the list's total length last.
 */
#include "tools/hiires/ResWriter.h"

#include <cstring>

namespace pe {
namespace {

bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, uint16_t(v));
  Put16(out, uint16_t(v >> 16));
}

// Padding is measured from `start`, the resource's first byte, so each resource stays 4-byte
// aligned as long as every earlier one ended aligned.
void Pad4(std::vector<uint8_t>& out, size_t start) {
  while ((out.size() - start) % 4 != 0) out.push_back(0);
}

// One RESOURCEHEADER and its data. `type` empty means ordinal `typeId`.
void PutResource(std::vector<uint8_t>& out, const std::u16string& type, uint16_t typeId, uint16_t nameId,
                 uint16_t memoryFlags, uint16_t language, Bytes data) {
  // For type u"HII" and name 1 the header holds two size fields (8 bytes), the type string with
  // its terminator (8), and the name (4), 20 bytes in all. That is already aligned, so the 16
  // fixed bytes give HeaderSize 36. The empty marker resource gets 16 + 16 = 32.
  const size_t start = out.size();
  Put32(out, uint32_t(data.size()));
  Put32(out, 0);  // HeaderSize, patched below
  if (type.empty()) {
    Put16(out, 0xffff);
    Put16(out, typeId);
  } else {
    for (char16_t c : type) Put16(out, uint16_t(c));
    Put16(out, 0);
  }
  Put16(out, 0xffff);
  Put16(out, nameId);
  Pad4(out, start);
  Put32(out, 0);  // DataVersion
  Put16(out, memoryFlags);
  Put16(out, language);
  Put32(out, 0);  // Version
  Put32(out, 0);  // Characteristics
  const uint32_t headerSize = uint32_t(out.size() - start);
  std::memcpy(out.data() + start + 4, &headerSize, 4);
  out.insert(out.end(), data.begin(), data.end());
  Pad4(out, start);
}

constexpr uint8_t kHiiPackageEnd = 0xdf;
constexpr uint8_t kHiiPackageStrings = 0x04;
constexpr uint32_t kPackageListHeaderSize = 20;  // GUID + UINT32 length

}  // namespace

bool BuildHiiRes(Bytes list, std::vector<uint8_t>& out, std::string& error) {
  // 24 bytes is the 20-byte header plus the smallest package, a 4-byte end package.
  if (list.size() < kPackageListHeaderSize + 4) return Fail(error, "package list too small");
  uint32_t length;
  std::memcpy(&length, list.data() + 16, 4);
  if (length != list.size())
    return Fail(error, "package list length " + std::to_string(length) + " differs from its file size " +
                           std::to_string(list.size()));
  // Walk the packages: each header is a 24-bit length and a type byte.
  size_t pos = kPackageListHeaderSize;
  bool ended = false;
  while (pos < list.size()) {
    if (list.size() - pos < 4) return Fail(error, "truncated package header");
    const uint32_t packageLength = uint32_t(list[pos]) | uint32_t(list[pos + 1]) << 8 | uint32_t(list[pos + 2]) << 16;
    const uint8_t type = list[pos + 3];
    // A length below 4 would not advance past its own header, and one beyond the remaining bytes
    // would step outside the list.
    if (packageLength < 4 || packageLength > list.size() - pos) return Fail(error, "package length out of range");
    pos += packageLength;
    if (type == kHiiPackageEnd) {
      ended = true;
      break;
    }
  }
  // Bytes after the end package leave pos short of the size and are rejected, as is a list that
  // runs out without an end package.
  if (!ended || pos != list.size()) return Fail(error, "package list does not end with the end package");

  out.clear();
  // Every .res file starts with an empty resource that marks the format.
  PutResource(out, u"", 0, 0, 0, 0, {});
  PutResource(out, u"HII", 0, 1, 0x0030, 0, list);
  return true;
}

std::vector<uint8_t> PlaceholderPackageList() {
  // Package list GUID of the placeholder: never used by a real package.
  static const uint8_t kGuid[16] = {0x3e, 0x5c, 0x0b, 0x6a, 0x1d, 0x97, 0x4f, 0x4e,
                                    0x8a, 0x52, 0xe1, 0x0c, 0x7b, 0x33, 0x90, 0x2d};
  std::vector<uint8_t> strings;
  // EFI_HII_STRING_PACKAGE_HDR: header (patched), HdrSize, StringInfoOffset,
  // LanguageWindow[16], LanguageName, Language "en-US".
  Put32(strings, 0);
  const char language[] = "en-US";
  // This works out to 4+4+4+32+2+6 = 52, since sizeof counts the terminator of "en-US". HdrSize
  // and StringInfoOffset are both 52, so the string blocks start right after the header.
  const uint32_t hdrSize = 4 + 4 + 4 + 32 + 2 + sizeof language;
  Put32(strings, hdrSize);
  Put32(strings, hdrSize);
  for (int i = 0; i < 16; ++i) Put16(strings, 0);
  Put16(strings, 1);  // string 1 names the language
  strings.insert(strings.end(), language, language + sizeof language);
  for (const char* s : {"English", "setup-browser"}) {
    strings.push_back(0x14);  // EFI_HII_SIBT_STRING_UCS2
    for (; *s; ++s) Put16(strings, uint16_t(*s));
    Put16(strings, 0);
  }
  strings.push_back(0x00);  // EFI_HII_SIBT_END
  // The 24-bit length goes in the low bytes and the type in the top byte, the layout BuildHiiRes
  // reads back. Here the length is 52 + 17 ("English") + 29 ("setup-browser") + 1 = 99.
  const uint32_t header = uint32_t(strings.size()) | uint32_t(kHiiPackageStrings) << 24;
  std::memcpy(strings.data(), &header, 4);

  std::vector<uint8_t> list(kGuid, kGuid + 16);
  Put32(list, 0);
  list.insert(list.end(), strings.begin(), strings.end());
  // The end package is a bare 4-byte header. The whole list comes to 16 + 4 + 99 + 4 = 123 bytes,
  // the value patched in below.
  Put32(list, 4 | uint32_t(kHiiPackageEnd) << 24);
  const uint32_t length = uint32_t(list.size());
  std::memcpy(list.data() + 16, &length, 4);
  return list;
}

}  // namespace pe
