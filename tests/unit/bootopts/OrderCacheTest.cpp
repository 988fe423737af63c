// The orders as setup sees them (disabled options as a marker), saving the
// edited orders, and the boot-now list.
#include <gtest/gtest.h>

#include "dxe/bootopts/OrderEntries.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/FormRecords.h"
#include "dxe/hii/ValueCache.h"
#include "platform/host/Protocols.h"
#include "platform/host/Variables.h"
#include "dxe/core/Events.h"
#include "tests/unit/bootopts/BootOptsFixture.h"

namespace bootoptstest {
namespace {

// A and H abbreviate the load-option attribute flags, used both to create options and to state the
// attributes expected after a save.
constexpr UINT32 A = LOAD_OPTION_ACTIVE;
constexpr UINT32 H = LOAD_OPTION_HIDDEN;

class OrderCache : public BootOptsTest {
 protected:
  // Boot0002 and Driver0002 are stored with attributes 0, so they are neither active nor hidden,
  // while Boot0004 is hidden. The marker is copied after enumeration so every test compares
  // against the value the cache actually uses.
  OrderCache() {
    PutBoot(1, A, u"One");
    PutBoot(2, 0, u"Two");
    PutBoot(3, A, u"Three");
    PutBoot(4, H, u"Four");
    PutOrder(u"BootOrder", {1, 2, 3, 4});
    PutDriver(1, A);
    PutDriver(2, 0);
    LoadCacheSlots();
    EXPECT_EQ(EnumerateOptions(), EFI_SUCCESS);
    marker = BootOpts.DisabledBootMarker;
  }

  // Combines the first two bytes of the stored option as a little-endian value, so bytes 01 00
  // give 1. A missing variable yields 0xDEAD, which cannot be mistaken for 0, A or H.
  UINT32 StoredAttributes(std::u16string_view name) {
    auto data = platform.Variables().Get(name, EFI_GLOBAL_VARIABLE);
    return data ? UINT32((*data)[0] | ((*data)[1] << 8)) : 0xDEAD;
  }
  // Counts how many times the BootOrder-changed GUID appears in the host's protocol history; tests
  // compare the count before and after a save.
  size_t OrderChangedSignals() { return platform.Protocols().History(kBootOrderChangedNotifyGuid).size(); }

  UINT16 marker = 0;
};

// Slot 7 holds the cached boot order and slot 23 the driver order. Option 2, with attributes 0,
// appears as the marker, while hidden option 4 is not active either but keeps its number.
TEST_F(OrderCache, ShowsDisabledVisibleOptionsAsTheMarker) {
  EXPECT_EQ(marker, 0xFFFF);
  EXPECT_EQ(CachedOrder(7), (std::vector<UINT16>{1, marker, 3, 4})) << "hidden 4 keeps its number";
  EXPECT_EQ(CachedOrder(23), (std::vector<UINT16>{1, BootOpts.DisabledDriverMarker}));
}

// What setup lists show and exchange in BootOrder and DriverOrder: the
// whole order is one run, entries are named by their option (the marker as
// "Disabled", a number without an option by its variable name), and an
// exchange keeps every option once.
TEST_F(OrderCache, ListsNameAndExchangeWholeOrders) {
  RegisterDriverStrings();
  OrderRun run{};
  // Offsets are in bytes: the four UINT16 entries sit at 0, 2, 4 and 6. So 4 lands on the third
  // entry and still yields the whole run (offset 0, count 4), 3 falls between entries and 8 lies
  // past the end.
  ASSERT_TRUE(CachedOrderRun(kBootOrderVariable, 4, &run));
  EXPECT_EQ((std::vector<UINTN>{run.Offset, run.Count}), (std::vector<UINTN>{0, 4}));
  EXPECT_FALSE(CachedOrderRun(kBootOrderVariable, 3, &run)) << "not on an entry";
  EXPECT_FALSE(CachedOrderRun(kBootOrderVariable, 8, &run)) << "past the order";
  EXPECT_FALSE(CachedOrderRun(5, 0, &run)) << "not an order";
  ASSERT_TRUE(CachedOrderRun(kBootOrderVariable, 0, &run));
  // 0x1A and 7 have no option, so they are expected as their variable names with the number in
  // four hex digits. Driver0001 is expected as "Driver" once RegisterDriverStrings has run.
  struct {
    UINTN variable;
    UINT16 value;
    std::u16string text;
  } names[] = {{kBootOrderVariable, 3, u"Three"},
               {kBootOrderVariable, marker, u"Disabled"},
               {kBootOrderVariable, 0x1A, u"Boot001A"},
               {kDriverOrderVariable, 1, u"Driver"},
               {kDriverOrderVariable, BootOpts.DisabledDriverMarker, u"Disabled"},
               {kDriverOrderVariable, 7, u"Driver0007"}};
  for (const auto& n : names) {
    CHAR16* text = OrderEntryText(n.variable, run, n.value);
    EXPECT_EQ(std::u16string(text ? text : u"<null>"), n.text) << n.value;
    FreeAndClear(&text);
  }
  // out receives all 8 bytes of the order after the exchange: 4 goes to offset 0 and the 1 that
  // stood there moves to 4's old place, giving {4, marker, 3, 1}. A value absent from the order,
  // or one already at that offset, is refused.
  UINT8 out[8] = {};
  ASSERT_TRUE(ExchangeOrderEntry(kBootOrderVariable, run, 0, 4, out));
  EXPECT_EQ(ToOrder(Bytes(out, out + 8)), (std::vector<UINT16>{4, marker, 3, 1}));
  EXPECT_FALSE(ExchangeOrderEntry(kBootOrderVariable, run, 0, 9, out)) << "9 is not in the order";
  EXPECT_FALSE(ExchangeOrderEntry(kBootOrderVariable, run, 0, 1, out)) << "1 is already there";
}

// One save scenario. The edited boot order is written to slot 7, then the test states the
// BootOrder and the Boot0001..Boot0004 attributes expected after SaveOptionChanges, and whether
// the change notification fires.
struct SaveCase {
  const char* name;
  std::vector<UINT16> edited;  // 0xFFFF = the marker
  std::vector<UINT16> expectedOrder;
  std::vector<UINT32> expectedAttributes;  // Boot0001..Boot0004
  bool expectSignal;
};

class SaveOrder : public OrderCache, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveOrder, WritesAttributesAndOrder) {
  const SaveCase& c = GetParam();
  Bytes edited;
  // Packs each entry little-endian, two bytes per UINT16, as the cache stores orders.
  for (UINT16 n : c.edited) edited.insert(edited.end(), {UINT8(n), UINT8(n >> 8)});
  SetCache(7, edited);
  size_t before = OrderChangedSignals();

  EXPECT_EQ(SaveOptionChanges(), EFI_SUCCESS);

  EXPECT_EQ(StoredOrder(u"BootOrder"), c.expectedOrder);
  for (UINT16 n = 1; n <= 4; ++n)
    EXPECT_EQ(StoredAttributes(OptionName(u"Boot", n)), c.expectedAttributes[n - 1]) << "Boot" << n;
  // The notification fires exactly when the stored BootOrder differs from the original {1, 2, 3,
  // 4}; rewriting the same order stays silent.
  EXPECT_EQ(OrderChangedSignals() > before, c.expectSignal);
}

// Worked cases: in {3, 1, M, 4} the marker becomes the unnamed option 2, giving {3, 1, 2, 4}.
// Listing 2 by number makes it active. In {1, M, M, 4}, 3 leaves the order but stays active. In
// {1, 3, M, M, 4} the first marker becomes 2 and the surplus one is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveOrder,
    ::testing::Values(
        SaveCase{"UnchangedListWritesTheSameOrder", {1, 0xFFFF, 3, 4}, {1, 2, 3, 4}, {A, 0, A, H}, false},
        SaveCase{"ReorderedList", {3, 1, 0xFFFF, 4}, {3, 1, 2, 4}, {A, 0, A, H}, true},
        SaveCase{"EnablingAnOption", {2, 1, 3, 4}, {2, 1, 3, 4}, {A, A, A, H}, true},
        SaveCase{
            "MarkerInPlaceOfAnActiveOptionSwitchesNothingOff", {1, 0xFFFF, 0xFFFF, 4}, {1, 2, 4}, {A, 0, A, H}, true},
        SaveCase{"SurplusMarkersAreDropped", {1, 3, 0xFFFF, 0xFFFF, 4}, {1, 3, 2, 4}, {A, 0, A, H}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Listing Driver0002 by number in the saved driver order turns its attributes to active.
TEST_F(OrderCache, DriverOrderSaveEnablesListedOptions) {
  SetCache(23, Order({2, 1}));
  size_t before = OrderChangedSignals();
  EXPECT_EQ(SaveOptionChanges(), EFI_SUCCESS);
  EXPECT_EQ(StoredOrder(u"DriverOrder"), (std::vector<UINT16>{2, 1}));
  EXPECT_EQ(StoredAttributes(u"Driver0002"), A);
  EXPECT_EQ(OrderChangedSignals(), before) << "only BootOrder changes are announced";
}

// With slot 7 cleared, the save still succeeds and leaves both the attributes and BootOrder as
// they were stored.
TEST_F(OrderCache, MissingCachedOrderSavesNothing) {
  ClearCache(7);
  EXPECT_EQ(SaveOptionChanges(), EFI_SUCCESS);
  EXPECT_EQ(StoredAttributes(u"Boot0001"), A) << "a missing list must not switch every option off";
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 2, 3, 4}));
}

// A save that cannot be stored is reported, and other drivers are not told
// of a change that did not happen; the other orders are saved all the same.
TEST_F(OrderCache, FailedOrderWriteIsReportedAndNotAnnounced) {
  // This edit would reorder the boot order, so only the injected write failure keeps BootOrder
  // unchanged.
  SetCache(7, Order({3, 1, marker, 4}));
  SetCache(23, Order({2, 1}));
  size_t before = OrderChangedSignals();
  platform.Variables().FailWritesOf(u"BootOrder");
  EXPECT_NE(SaveOptionChanges(), EFI_SUCCESS);
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 2, 3, 4}));
  EXPECT_EQ(OrderChangedSignals(), before);
  EXPECT_EQ(StoredOrder(u"DriverOrder"), (std::vector<UINT16>{2, 1}));
}

// Enabling 2 needs a write to Boot0002. When that write fails, the error reaches the caller and
// the stored attributes stay 0.
TEST_F(OrderCache, FailedOptionWriteIsReported) {
  SetCache(7, Order({2, 1, 3, 4}));
  platform.Variables().FailWritesOf(u"Boot0002");
  EXPECT_NE(SaveOptionChanges(), EFI_SUCCESS);
  EXPECT_EQ(StoredAttributes(u"Boot0002"), 0u);
}

// The count is 4 although option 4 is hidden, yet index 3 (Four) gives null. With fromOrder set,
// indexes follow the cached boot order, and the marker resolves to Two, the option the order does
// not list by number.
TEST_F(OrderCache, BootNowListNamesVisibleEntries) {
  EXPECT_EQ(BootNowCount(), 4);
  auto name = [](UINTN index, bool fromOrder) {
    const CHAR16* text = BootNowName(index, fromOrder);
    return text ? std::u16string(text) : std::u16string(u"<null>");
  };
  EXPECT_EQ(name(0, false), u"One");
  EXPECT_EQ(name(1, false), u"Two");
  EXPECT_EQ(name(3, false), u"<null>") << "hidden";
  EXPECT_EQ(name(4, false), u"<null>") << "past the list";

  SetCache(7, Order({3, marker, 1, 4}));
  EXPECT_EQ(name(0, true), u"Three");
  EXPECT_EQ(name(1, true), u"Two") << "the marker stands for the option the order does not name";
  EXPECT_EQ(name(2, true), u"One");
  EXPECT_EQ(name(3, true), u"<null>");
}

}  // namespace
}  // namespace bootoptstest
