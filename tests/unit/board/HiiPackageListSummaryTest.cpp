// The hii-export tool's reading of package lists: real lists from OVMF, and
// the malformed lists that must be refused without reading past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/board/HiiPackageListSummary.h"
#include "uefi/hii/Ifr.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Fixture(const std::string& name) {
  // SB_OVMF_HII_FIXTURES is the fixture directory, supplied at build time. A missing file is
  // reported and gives an empty buffer.
  std::ifstream in(std::string(SB_OVMF_HII_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

EFI_GUID Guid(const char* text) {
  EFI_GUID g{};
  unsigned d[11];
  // Parses the registry text form: Data1 is 32 bits, Data2 and Data3 are 16 bits each, and the
  // last two groups give the eight Data4 bytes in text order.
  std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7],
              &d[8], &d[9], &d[10]);
  g.Data1 = d[0];
  g.Data2 = UINT16(d[1]);
  g.Data3 = UINT16(d[2]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = UINT8(d[3 + i]);
  return g;
}

TEST(HiiPackageListSummary, ReadsOvmfListsWithTheirFormSets) {
  struct Case {
    const char* file;
    std::vector<UINT8> types;
    std::vector<const char*> formSets;
  } cases[] = {
      {"secure-boot-configuration.hpk",
       {EFI_HII_PACKAGE_FORMS, EFI_HII_PACKAGE_STRINGS, EFI_HII_PACKAGE_DEVICE_PATH, EFI_HII_PACKAGE_END},
       {"5daf50a5-ea81-4de2-8f9b-cabda9cf5c14"}},
      {"driver-health-manager.hpk",
       {EFI_HII_PACKAGE_FORMS, EFI_HII_PACKAGE_FORMS, EFI_HII_PACKAGE_STRINGS, EFI_HII_PACKAGE_STRINGS,
        EFI_HII_PACKAGE_DEVICE_PATH, EFI_HII_PACKAGE_END},
       {"cfb3b000-0b63-444b-b1d1-12d5d95dc4fc", "4296d9f4-f6fc-4dde-8685-8ce2d79d90f0"}},
      {"iscsi-configuration.hpk",
       {EFI_HII_PACKAGE_FORMS, EFI_HII_PACKAGE_STRINGS, EFI_HII_PACKAGE_STRINGS, EFI_HII_PACKAGE_DEVICE_PATH,
        EFI_HII_PACKAGE_END},
       {"4b47d616-a8d6-4552-9d44-ccad2e0f4cf9"}},
  };
  for (const auto& c : cases) {
    Bytes list = Fixture(c.file);
    board::HiiPackageListSummary s;
    ASSERT_EQ(board::SummarizePackageList(list.data(), list.size(), &s), EFI_SUCCESS) << c.file;
    // length must match the whole file. types lists every package in order, including END, and
    // formSets holds the form-set GUIDs in order across all form packages.
    EXPECT_EQ(s.length, list.size());
    EXPECT_EQ(std::vector<UINT8>(s.types, s.types + s.packageCount), c.types) << c.file;
    ASSERT_EQ(s.formSetCount, c.formSets.size()) << c.file;
    for (size_t i = 0; i < c.formSets.size(); ++i) EXPECT_EQ(s.formSets[i].guid, Guid(c.formSets[i])) << c.file;
    EXPECT_NE(s.formSets[0].title, 0) << c.file;
  }
}

// A small list: header, one form package (FORM_SET, END), one END package.
Bytes SmallList() {
  // The FORM_SET opcode is 23 bytes, and 0x80 sets the scope bit on its length byte, so the END
  // opcode closes it. The form package is 4 + 23 + 2 = 29 bytes, and the list is 20 + 29 + 4 = 53.
  Bytes ifr = {EFI_IFR_FORM_SET_OP, 0x80 | 23};
  ifr.resize(23, 0);
  ifr[2] = 0x11;   // GUID
  ifr[18] = 0x02;  // title
  ifr.insert(ifr.end(), {EFI_IFR_END_OP, 2});
  // The 20-byte header is a zeroed 16-byte list GUID followed by the 32-bit total length at byte
  // 16, filled in once the size is known.
  Bytes list(20, 0);
  UINT32 formLength = UINT32(4 + ifr.size());
  list.insert(list.end(), {UINT8(formLength), 0, 0, EFI_HII_PACKAGE_FORMS});
  list.insert(list.end(), ifr.begin(), ifr.end());
  list.insert(list.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  UINT32 total = UINT32(list.size());
  std::memcpy(&list[16], &total, 4);
  return list;
}

TEST(HiiPackageListSummary, RefusesMalformedLists) {
  Bytes good = SmallList();
  board::HiiPackageListSummary s;
  ASSERT_EQ(board::SummarizePackageList(good.data(), good.size(), &s), EFI_SUCCESS);
  EXPECT_EQ(s.formSetCount, 1u);
  EXPECT_EQ(s.formSets[0].title, 2);

  // The form package header is at 20, its first opcode at 24, and the END package header in the
  // last 4 bytes.
  const size_t form = 20, firstOp = 24, endPackage = good.size() - 4;
  struct Case {
    const char* what;
    size_t cut;                                   // keep this many bytes (0: all)
    std::vector<std::pair<size_t, UINT8>> edits;  // then set these bytes
    bool fixLength;                               // header length = new size
    Bytes append = {};                            // added after the cut
  } cases[] = {
      {"shorter than a header", 12, {}, true},
      {"header length above the size", 0, {{16, UINT8(good.size() + 1)}}, false},
      {"header length below the size", 0, {{16, UINT8(good.size() - 1)}}, false},
      {"no END package", endPackage, {}, true},
      {"bytes after the END package", 0, {}, true, {4, 0, 0, EFI_HII_PACKAGE_END}},
      {"package of length zero", 0, {{form, 0}}, false},
      {"package past the list", 0, {{form, UINT8(good.size())}}, false},
      {"opcode of length zero", 0, {{firstOp + 1, 0x80}}, false},
      {"opcode past its package", 0, {{firstOp + 1, 0x80 | 40}}, false},
      {"FORM_SET too short for its GUID",
       0,
       {{firstOp + 1, 0x80 | 10}, {firstOp + 10, EFI_IFR_END_OP}, {firstOp + 11, 13}},
       false},
  };
  // Each case cuts, appends, optionally rewrites the header length, then applies its edits; the
  // edits come last so they win over the fixed length. In the last case the opcodes still fill the
  // package exactly (a 10-byte FORM_SET, then a 13-byte END reaching byte 23 as before), so only
  // the short FORM_SET is left to refuse.
  for (const auto& c : cases) {
    Bytes list = good;
    if (c.cut) list.resize(c.cut);
    list.insert(list.end(), c.append.begin(), c.append.end());
    // A list shorter than a header has no length field to set.
    if (c.fixLength && list.size() >= 20) {
      UINT32 total = UINT32(list.size());
      std::memcpy(&list[16], &total, 4);
    }
    for (auto [at, value] : c.edits) list[at] = value;
    EXPECT_EQ(board::SummarizePackageList(list.data(), list.size(), &s), EFI_VOLUME_CORRUPTED) << c.what;
  }
}

}  // namespace
