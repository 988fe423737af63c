// Builders of real HII package bytes and a fixture with a HostHii on a
// minimal boot-services table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/hii/HostHii.h"
#include "platform/host/hii/testing/MiniBootServices.h"
#include "uefi/DevicePath.h"
#include "uefi/hii/Packages.h"

namespace hosthii::test {

using Bytes = std::vector<UINT8>;

inline void Put8(Bytes& b, UINT8 v) {
  b.push_back(v);
}
// Little-endian, as HII packages store integers: 0x1234 becomes 0x34, then 0x12.
inline void Put16(Bytes& b, UINT16 v) {
  b.push_back(UINT8(v));
  b.push_back(UINT8(v >> 8));
}
// Also little-endian, lowest byte first.
inline void Put32(Bytes& b, UINT32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(UINT8(v >> (8 * i)));
}
// Writes UTF-16 units followed by a zero unit, so an empty string still writes two zero bytes.
inline void PutText(Bytes& b, std::u16string_view s) {
  for (CHAR16 c : s) Put16(b, c);
  Put16(b, 0);
}
inline void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

inline Bytes Package(UINT8 type, const Bytes& body) {
  Bytes b;
  // The low 24 bits hold the package length including these 4 bytes, and the top 8 bits hold the
  // type; an 8-byte body gives length 12. Bodies must stay below 2^24 - 4 bytes, or the length
  // runs into the type byte.
  Put32(b, UINT32(body.size() + 4) | UINT32(type) << 24);
  Append(b, body);
  return b;
}

// A string package of language with the given raw string blocks (END added).
inline Bytes StringPackage(const std::string& language, const Bytes& blocks, EFI_STRING_ID languageName = 0) {
  // body is the string header without the 4-byte header Package adds. Its first two 32-bit fields
  // both get hdrSize, since the blocks start right after the NUL-terminated language, and bytes 40
  // and 41 take languageName, low byte first.
  Bytes body(sizeof(EFI_HII_STRING_PACKAGE_HDR) - 4, 0);
  UINT32 hdrSize = UINT32(sizeof(EFI_HII_STRING_PACKAGE_HDR) + language.size() + 1);
  std::memcpy(body.data(), &hdrSize, 4);
  std::memcpy(body.data() + 4, &hdrSize, 4);
  body[40] = UINT8(languageName);
  body[41] = UINT8(languageName >> 8);
  for (char c : language) body.push_back(UINT8(c));
  body.push_back(0);
  Append(body, blocks);
  // Every string package ends with an END block.
  body.push_back(EFI_HII_SIBT_END);
  return Package(EFI_HII_PACKAGE_STRINGS, body);
}

// Consecutive UCS-2 strings from id 1.
inline Bytes Ucs2Blocks(const std::vector<std::u16string>& strings) {
  Bytes b;
  for (const auto& s : strings) {
    Put8(b, EFI_HII_SIBT_STRING_UCS2);
    PutText(b, s);
  }
  return b;
}

inline Bytes PackageList(const EFI_GUID& guid, const std::vector<Bytes>& packages) {
  // The header stays a zero placeholder until the total size is known.
  Bytes b(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const Bytes& p : packages) Append(b, p);
  Append(b, Package(EFI_HII_PACKAGE_END, {}));
  // The length covers the header, every package and the END package.
  EFI_HII_PACKAGE_LIST_HEADER hdr{guid, UINT32(b.size())};
  std::memcpy(b.data(), &hdr, sizeof hdr);
  return b;
}

// A vendor hardware device path: one node with a 4-byte tag, then the end node.
inline Bytes DevicePath(UINT32 tag) {
  // The node length is 24 = 4 header bytes + the 16-byte vendor GUID + the 4-byte tag.
  Bytes b = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 24, 0};
  EFI_GUID vendor = {0x6b0a5e3d, 0x1c2f, 0x4d3b, {0x9a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
  Bytes g(16);
  std::memcpy(g.data(), &vendor, 16);
  Append(b, g);
  Put32(b, tag);
  Append(b, Bytes{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return b;
}

// IFR: FORM_SET, a buffer VARSTORE, END.
inline Bytes FormsWithVarStore(const EFI_GUID& formSet, const EFI_GUID& storeGuid, UINT16 size,
                               const std::string& name) {
  Bytes ifr;
  Put8(ifr, 0x0E);  // FORM_SET
  // The high bit opens a scope, which the END below closes; 23 = 2 header bytes + 16 GUID bytes +
  // title and help (2 each) + 1 flag byte.
  Put8(ifr, 0x80 | 23);
  Bytes g(16);
  std::memcpy(g.data(), &formSet, 16);
  Append(ifr, g);
  Put16(ifr, 1);    // title
  Put16(ifr, 2);    // help
  Put8(ifr, 0);     // flags
  Put8(ifr, 0x24);  // VARSTORE
  // 22 = 2 header bytes + 16 GUID bytes + 2 for the id + 2 for the size, plus the name and its
  // NUL.
  Put8(ifr, UINT8(22 + name.size() + 1));
  std::memcpy(g.data(), &storeGuid, 16);
  Append(ifr, g);
  Put16(ifr, 1);  // varstore id
  Put16(ifr, size);
  for (char c : name) Put8(ifr, UINT8(c));
  Put8(ifr, 0);
  Put8(ifr, 0x29);  // END (closes the form set scope)
  Put8(ifr, 2);
  return Package(EFI_HII_PACKAGE_FORMS, ifr);
}

inline constexpr EFI_GUID kListGuid = {0x1d9e4b6a, 0x42c1, 0x4f0e, {0x8a, 0x5b, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
inline constexpr EFI_GUID kOtherListGuid = {
    0x2a7c6f10, 0x9d3e, 0x4b21, {0xb4, 0x0c, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};

class HiiTest : public ::testing::Test {
 protected:
  // Runs after each test body, so any FreePool of memory the pool never handed out fails that
  // test.
  void TearDown() override { EXPECT_EQ(bs.BadFrees(), 0u) << "FreePool of memory the pool did not hand out"; }

  EFI_HII_HANDLE Register(const Bytes& list, EFI_HANDLE driver = nullptr) {
    EFI_HII_HANDLE h = nullptr;
    EFI_STATUS st = hii.Database()->NewPackageList(
        hii.Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver, &h);
    // A failure is reported, but the test goes on with the null handle.
    EXPECT_EQ(st, EFI_SUCCESS);
    return h;
  }

  // GetString through the protocol with an exactly sized buffer.
  EFI_STATUS Get(EFI_HII_HANDLE h, const char* language, EFI_STRING_ID id, std::u16string* out) {
    UINTN size = 0;
    EFI_STATUS st = hii.String()->GetString(hii.String(), language, h, id, nullptr, &size, nullptr);
    // Any status other than the size answer, such as EFI_NOT_FOUND or EFI_INVALID_LANGUAGE, is
    // returned as it is, and *out is left alone.
    if (st != EFI_BUFFER_TOO_SMALL) return st;
    // size is in bytes and includes the terminator; the substring below drops that terminator.
    std::u16string buf(size / 2, u'\0');
    st = hii.String()->GetString(hii.String(), language, h, id, buf.data(), &size, nullptr);
    if (st == EFI_SUCCESS) *out = buf.substr(0, size / 2 - 1);
    return st;
  }

  Bytes Export(EFI_HII_HANDLE h) {
    UINTN size = 0;
    // The first call asks for the size, and the second fills a buffer of exactly that size.
    EXPECT_EQ(hii.Database()->ExportPackageLists(hii.Database(), h, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes out(size);
    EXPECT_EQ(hii.Database()->ExportPackageLists(hii.Database(), h, &size,
                                                 reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(out.data())),
              EFI_SUCCESS);
    return out;
  }

  // bs is declared before hii, so it is built first and destroyed last; hii is given bs's table.
  testing::MiniBootServices bs;
  HostHii hii{bs.Table()};
};

}  // namespace hosthii::test
