// Key#### hot keys: accepted only while their Boot#### is unchanged.
#include <gtest/gtest.h>

#include "platform/host/Variables.h"
#include "support/Crc32.h"
#include "tests/unit/bootopts/BootOptsFixture.h"

namespace bootoptstest {
namespace {

// Builds a Key#### value in little-endian order: 4 bytes of key data, 4 bytes of CRC, 2 bytes of
// boot option number, then 4 bytes per key (2 of scan code, 2 of character). With two keys the
// result is 18 bytes; option 2 becomes bytes 02 00.
Bytes KeyOption(UINT32 keyData, UINT32 crc, UINT16 bootOption, std::vector<std::pair<UINT16, CHAR16>> keys) {
  Bytes out;
  auto put32 = [&](UINT32 v) {
    for (int i = 0; i < 4; ++i) out.push_back(UINT8(v >> (8 * i)));
  };
  put32(keyData);
  put32(crc);
  out.insert(out.end(), {UINT8(bootOption), UINT8(bootOption >> 8)});
  for (auto [scan, ch] : keys) out.insert(out.end(), {UINT8(scan), UINT8(scan >> 8), UINT8(ch), UINT8(ch >> 8)});
  return out;
}

// Dereferences the optional without checking it, so the variable must already exist in the store;
// the CRC covers the stored bytes exactly as enumeration will read them.
UINT32 CrcOf(const std::optional<Bytes>& bytes) {
  return Crc32(bytes->data(), bytes->size());
}

// One hot-key scenario; each flag breaks a single condition, so each failing case shows that one
// condition alone is enough to reject the key.
struct KeyCase {
  const char* name;
  // False points the key at option 3, which no test step ever writes.
  bool targetPresent;
  // False flips the CRC's lowest bit, so the key describes a Boot0002 whose contents differ from
  // the stored ones.
  bool crcMatches;
  // True drops the last byte, leaving 17 of the 18 bytes that two announced keys need.
  bool truncated;
  bool expectKey;
};

class HotKeys : public BootOptsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(HotKeys, NeedTheirUnchangedBootOption) {
  const KeyCase& c = GetParam();
  // Boot0002 must be written before its CRC is read, because CrcOf assumes the variable is
  // present.
  PutBoot(2, LOAD_OPTION_ACTIVE, u"Target");
  UINT32 crc = CrcOf(platform.Variables().Get(u"Boot0002", EFI_GLOBAL_VARIABLE));
  if (!c.crcMatches) crc ^= 1;
  // The key-count field announces 2 keys, which matches the two pairs passed below; a truncated
  // value then holds fewer keys than announced.
  UINT32 keyData = EFI_KEY_OPTION_CONTROL | EFI_KEY_OPTION_ALT | (2u << EFI_KEY_CODE_COUNT_SHIFT);
  // The first key is a scan code with no character and the second a character with no scan code.
  Bytes key = KeyOption(keyData, crc, c.targetPresent ? 2 : 3, {{0x0B, 0}, {0, u'b'}});
  if (c.truncated) key.resize(key.size() - 1);
  platform.Variables().Put(u"Key0001", EFI_GLOBAL_VARIABLE, kBootVariableAttributes, key);

  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Each failing case must drop the key entirely rather than keep a partial entry.
  ASSERT_EQ(BootOpts.HotKeyOptions.Count, c.expectKey ? 1u : 0u);
  if (!c.expectKey) return;
  const HotKeyOption& entry = BootOpts.HotKeyOptions.Entries[0];
  // Under the UEFI shift-state bits, 0xC covers both control keys and 0x30 both alt keys, so the
  // control and alt flags each expect either side of the keyboard to be accepted.
  EXPECT_EQ(entry.ShiftState, EFI_SHIFT_STATE_VALID | 0xC | 0x30);
  EXPECT_EQ(entry.ScanCode, 0x0B);
  EXPECT_EQ(entry.Character, u'b');
  EXPECT_EQ(entry.BootOption, 2);
  // The entry keeps the CRC from the key variable, which in this case equals the CRC of Boot0002.
  EXPECT_EQ(entry.Crc, crc);
}

// Each case name becomes the test's suffix, so a failure report names the broken condition.
INSTANTIATE_TEST_SUITE_P(Cases, HotKeys,
                         ::testing::Values(KeyCase{"Valid", true, true, false, true},
                                           KeyCase{"BootOptionChangedSinceTheKeyWasMade", true, false, false, false},
                                           KeyCase{"BootOptionMissing", false, true, false, false},
                                           KeyCase{"FewerKeysThanAnnounced", true, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An option stored under a lower-case name ("Boot000b") is still the one
// the key names.
TEST_F(BootOptsTest, HotKeyFindsAnOptionStoredUnderALowerCaseName) {
  // The option's bytes are kept so the key's CRC can be computed over exactly what is stored under
  // the lower-case name.
  Bytes option = LoadOption(LOAD_OPTION_ACTIVE, u"Lower", Path({FileNode(u"\\EFI\\lower.efi")}));
  platform.Variables().Put(u"Boot000b", EFI_GLOBAL_VARIABLE, kBootVariableAttributes, option);
  // Key data 0 announces no keys, so the value is only the 10-byte header.
  platform.Variables().Put(u"Key0001", EFI_GLOBAL_VARIABLE, kBootVariableAttributes,
                           KeyOption(0, Crc32(option.data(), option.size()), 0x000B, {}));
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  ASSERT_EQ(BootOpts.HotKeyOptions.Count, 1u);
  EXPECT_EQ(BootOpts.HotKeyOptions.Entries[0].BootOption, 0x000B);
}

TEST_F(BootOptsTest, LoadHotKeyOptionsSetsHotKeyBootSupport) {
  PutBoot(1, LOAD_OPTION_ACTIVE);
  UINT32 crc = CrcOf(platform.Variables().Get(u"Boot0001", EFI_GLOBAL_VARIABLE));
  // Attributes 7 are the UEFI non-volatile, boot-service and runtime bits.
  platform.Variables().Put(u"Key0000", EFI_GLOBAL_VARIABLE, 7, KeyOption(0, crc, 1, {}));

  // Loads only the Key#### variables, without a full option enumeration.
  ASSERT_EQ(LoadHotKeyOptions(), EFI_SUCCESS);
  EXPECT_EQ(BootOpts.HotKeyOptions.Count, 1u);
  EXPECT_EQ(BootOpts.BootOptions.Count, 0u) << "hot keys only";
  // The platform keeps the variable read-only for everyone else; the
  // attempt is what the driver is responsible for.
  auto lastWrite = [&] {
    // Scans the whole write log on every call and returns the last write to BootOptionSupport, or
    // null if there was none; the returned pointer points into the log.
    const host::VariableStore::Write* last = nullptr;
    for (const auto& w : platform.Variables().Writes())
      if (w.name == u"BootOptionSupport") last = &w;
    return last;
  };
  ASSERT_NE(lastWrite(), nullptr);
  // With no earlier variable, the value is written with boot-service and runtime access only.
  EXPECT_EQ(lastWrite()->attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  // The UINT32 value 1 in little-endian order.
  EXPECT_EQ(lastWrite()->data, (Bytes{1, 0, 0, 0}));

  // Bits already set stay, and so do the attributes the variable has.
  platform.Variables().Put(u"BootOptionSupport", EFI_GLOBAL_VARIABLE, 7, {0x10, 0x02, 0, 0});
  // The stored value 0x0210 gains the bit 0x01 and becomes 0x0211; the other bits and attributes 7
  // are written back unchanged.
  ASSERT_EQ(LoadHotKeyOptions(), EFI_SUCCESS);
  EXPECT_EQ(lastWrite()->data, (Bytes{0x11, 0x02, 0, 0}));
  EXPECT_EQ(lastWrite()->attributes, 7u);
}

}  // namespace
}  // namespace bootoptstest
