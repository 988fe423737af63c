// The boot option model inside a driver loaded as the DXE dispatcher loads
// it: its setup value cache (from the board's setup data) shows the rebuilt
// orders, an edit saved through the cache changes the options, and the
// chosen option starts with its load options.
#include <gtest/gtest.h>

#include <cstring>

#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/core/DriverState.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/ValueCache.h"
#include "platform/host/Images.h"
#include "platform/host/Memory.h"
#include "platform/host/Protocols.h"
#include "platform/host/Variables.h"
#include "tests/unit/bootopts/BootOptsFixture.h"
#include "tests/unit/core/CoreFixture.h"

namespace {

using bootoptstest::Bytes;
using bootoptstest::FileNode;
using bootoptstest::LoadOption;
using bootoptstest::Order;
using bootoptstest::Path;
using bootoptstest::ToOrder;

constexpr UINT32 kAttributes = kBootVariableAttributes;

class BootOptionsInDriver : public ::testing::Test {
 protected:
  // Boot0002 is put with attributes 0, so it is inactive, and Boot0003 is left out of BootOrder
  // {2, 1}. Only Boot0001 carries optional data, the bytes r, u, n.
  BootOptionsInDriver() {
    auto& vars = d.platform.Variables();
    vars.Put(u"Boot0001", EFI_GLOBAL_VARIABLE, kAttributes,
             LoadOption(LOAD_OPTION_ACTIVE, u"Demo OS A", Path({FileNode(u"\\EFI\\demo\\os-a.efi")}), {'r', 'u', 'n'}));
    vars.Put(u"Boot0002", EFI_GLOBAL_VARIABLE, kAttributes,
             LoadOption(0, u"Demo OS B", Path({FileNode(u"\\EFI\\demo\\os-b.efi")})));
    vars.Put(u"Boot0003", EFI_GLOBAL_VARIABLE, kAttributes,
             LoadOption(LOAD_OPTION_ACTIVE, u"Network", Path({FileNode(u"\\EFI\\net.efi")})));
    vars.Put(u"BootOrder", EFI_GLOBAL_VARIABLE, kAttributes, Order({2, 1}));
    EXPECT_EQ(d.Start(), EFI_SUCCESS);
    // The option and launch states are reset after Start, so each test's own EnumerateOptions call
    // builds them from the variables above.
    ResetBootOptionState();
    ResetLaunchState();
  }
  ~BootOptionsInDriver() override { ReleaseBootOptions(); }
  // Reads a value cache entry as a list of 16-bit option numbers through ToOrder.
  std::vector<UINT16> Cached(UINTN index) {
    Span<const UINT8> e = CachedValue(index);
    return ToOrder(Bytes(e.begin(), e.end()));
  }
  // Reads a stored order variable the same way; a missing variable gives an empty list.
  std::vector<UINT16> Stored(const char16_t* name) {
    auto v = d.platform.Variables().Get(name, EFI_GLOBAL_VARIABLE);
    return v ? ToOrder(*v) : std::vector<UINT16>{};
  }

  coretest::DriverHarness d;
};

TEST_F(BootOptionsInDriver, CacheShowsTheRebuiltOrderAndSavesEdits) {
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Enumeration appends Boot0003, which exists but was absent from BootOrder, after the stored {2,
  // 1}.
  EXPECT_EQ(Stored(u"BootOrder"), (std::vector<UINT16>{2, 1, 3}));
  const UINT16 marker = BootOpts.DisabledBootMarker;
  ASSERT_GT(ValueCacheCount(), 23u);
  // The test expects cache entry 7 to show the inactive Boot0002 as the disabled marker in its
  // place, so the order {2, 1, 3} reads as {marker, 1, 3}.
  EXPECT_EQ(Cached(7), (std::vector<UINT16>{marker, 1, 3}));

  // Setup enables Demo OS B and moves Network first.
  Bytes edited = Order({3, 2, 1});
  ASSERT_EQ(SetValue(kBootOrderVariable, 0, edited.size(), edited.data()), EFI_SUCCESS);
  EXPECT_EQ(SaveOptionChanges(), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"BootOrder"), (std::vector<UINT16>{3, 2, 1}));
  // Byte 0 is the low byte of Boot0002's attribute field, so after the save the option carries
  // LOAD_OPTION_ACTIVE.
  EXPECT_EQ((*d.platform.Variables().Get(u"Boot0002", EFI_GLOBAL_VARIABLE))[0], LOAD_OPTION_ACTIVE);
  // The test expects two entries in the history of the boot-order-changed notification after the
  // enumeration and the save.
  EXPECT_EQ(d.platform.Protocols().History(kBootOrderChangedNotifyGuid).size(), 2u);
}

TEST_F(BootOptionsInDriver, OptionStartsWithItsLoadOptions) {
  std::vector<uint8_t> seen;
  host::ImageSpec os;
  os.name = "os-a";
  os.fileName = u"\\EFI\\demo\\os-a.efi";
  // The fake image's entry copies the load options its loaded image protocol reports, so the test
  // can see what the launch passed.
  os.entry = [&](EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
    EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
    st->BootServices->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&loaded));
    const auto* p = static_cast<const uint8_t*>(loaded->LoadOptions);
    seen.assign(p, p + loaded->LoadOptionsSize);
    return EFI_SUCCESS;
  };
  d.platform.Images().Register(os);
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Option 1's file path matches the image registered above, and Boot0001's optional data should
  // arrive as its load options.
  EXPECT_EQ(BootOptionByNumber(1, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(seen, (std::vector<uint8_t>{'r', 'u', 'n'}));
}

}  // namespace
