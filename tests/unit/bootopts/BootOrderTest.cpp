// Enumeration of the option variables and the BootOrder/DriverOrder rebuild.
#include <gtest/gtest.h>

#include "dxe/bootopts/BootOptions.h"
#include "platform/host/Memory.h"
#include "platform/host/Protocols.h"
#include "platform/host/UnicodeCollation.h"
#include "platform/host/Variables.h"
#include "dxe/core/BootFlowCode.h"
#include "tests/unit/bootopts/BootOptsFixture.h"

namespace bootoptstest {
namespace {

// Short names for the attribute sets in the case tables. A | H is an active option that is also
// hidden.
constexpr UINT32 A = LOAD_OPTION_ACTIVE;
constexpr UINT32 H = LOAD_OPTION_HIDDEN;
constexpr UINT32 I = 0;  // inactive

struct Option {
  UINT16 number;
  UINT32 attributes;
  std::u16string description = u"Option";
};

// Each case gives the Boot#### variables and an optional stored BootOrder, then the state
// EnumerateOptions must leave.
struct RebuildCase {
  const char* name;
  std::vector<Option> options;
  std::optional<std::vector<UINT16>> bootOrder;  // nullopt: no BootOrder variable
  std::vector<UINT16> expectedOrder;             // empty: BootOrder deleted
  std::vector<UINT16> expectedVariables;         // Boot#### left in the store
  // Both the BootManager and BootNowCount counters must hold this value. In every case it equals
  // the number of Boot#### variables left.
  UINT16 expectedBootManager;
};

class BootOrderRebuild : public BootOptsTest, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(BootOrderRebuild, FollowsTheRules) {
  const RebuildCase& c = GetParam();
  for (const Option& o : c.options) PutBoot(o.number, o.attributes, o.description);
  if (c.bootOrder) {
    Bytes order;
    // The order is written raw, low byte first. This lets a case store numbers that have no
    // variable, and duplicates.
    for (UINT16 n : *c.bootOrder) order.insert(order.end(), {UINT8(n), UINT8(n >> 8)});
    platform.Variables().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, kBootVariableAttributes, order);
  }

  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);

  EXPECT_EQ(StoredOrder(u"BootOrder"), c.expectedOrder);
  // An empty expected order means the variable must be absent, not stored with zero bytes.
  EXPECT_EQ(HasVariable(u"BootOrder"), !c.expectedOrder.empty()) << "an empty order deletes the variable";
  std::vector<UINT16> left;
  for (const Option& o : c.options)
    if (HasVariable(OptionName(u"Boot", o.number))) left.push_back(o.number);
  EXPECT_EQ(left, c.expectedVariables);
  EXPECT_EQ(RecordNumbers(BootOpts.BootOptions), c.expectedVariables) << "records follow the variables";
  EXPECT_EQ(Counter(u"BootManager", kBootManagerCountGuid), c.expectedBootManager);
  EXPECT_EQ(Counter(u"BootNowCount", kBootNowCountGuid), c.expectedBootManager);
  // An order that comes out as it was stored is not written again (a flash
  // write at every boot for nothing).
  bool written = false;
  // Scans the host store's write log for any write to BootOrder.
  for (const auto& w : platform.Variables().Writes()) written = written || w.name == u"BootOrder";
  // A write is expected unless a stored BootOrder came out unchanged. With no stored order a write
  // is expected even when the result is empty, as in AllInactiveWithoutBootOrderDeletesNothing.
  EXPECT_EQ(written, !(c.bootOrder && *c.bootOrder == c.expectedOrder));
}

// Worked examples: in VanishedNumbersAndDuplicatesAreDropped, stored {7, 2, 2, 1} loses 7, which
// has no variable, and the second 2, leaving {2, 1}. In HiddenOptionSinksBelowTheNextVisibleOne,
// the hidden 1 trades places with the visible 2, giving {2, 1, 3}.
const RebuildCase kRebuildCases[] = {
    {"NewActiveOptionsAreAppended", {{1, A}, {2, A}, {3, A}}, {{3, 1}}, {3, 1, 2}, {1, 2, 3}, 3},
    {"VanishedNumbersAndDuplicatesAreDropped", {{1, A}, {2, A}}, {{7, 2, 2, 1}}, {2, 1}, {1, 2}, 2},
    {"InactiveOptionOutsideTheOrderIsDeleted", {{1, A}, {5, I}}, {{1}}, {1}, {1}, 1},
    {"InactiveOptionInTheOrderStays", {{1, A}, {5, I}}, {{5, 1}}, {5, 1}, {1, 5}, 2},
    {"HiddenOptionSinksBelowTheNextVisibleOne", {{1, A | H}, {2, A}, {3, A}}, {{1, 2, 3}}, {2, 1, 3}, {1, 2, 3}, 3},
    {"HiddenOptionsAtTheEndStay", {{1, A}, {2, A | H}, {3, A | H}}, {{1, 2, 3}}, {1, 2, 3}, {1, 2, 3}, 3},
    {"TrailingDuplicateWindowsBootManagerIsDeleted",
     {{1, A, u"Windows Boot Manager"}, {2, A, u"Windows Boot Manager"}},
     {{1, 2}},
     {1},
     {1},
     1},
    {"TrailingUniqueWindowsBootManagerStays", {{1, A}, {2, A, u"Windows Boot Manager"}}, {{1, 2}}, {1, 2}, {1, 2}, 2},
    {"WindowsBootManagerElsewhereStays", {{1, A}, {2, A, u"Windows Boot Manager"}}, {{2, 1}}, {2, 1}, {1, 2}, 2},
    {"WindowsBootManagerAsLastActiveOptionStays",
     {{1, I, u"Windows Boot Manager"}, {2, A, u"Windows Boot Manager"}},
     {{1, 2}},
     {1, 2},
     {1, 2},
     2},
    {"WindowsBootManagerAloneStays", {{4, A, u"Windows Boot Manager"}}, std::nullopt, {4}, {4}, 1},
    {"InactiveTrailingUniqueWindowsBootManagerStays",
     {{1, A}, {2, I, u"Windows Boot Manager"}},
     {{1, 2}},
     {1, 2},
     {1, 2},
     2},
    {"NoOptionsDeletesBootOrder", {}, {{1, 2}}, {}, {}, 0},
    {"AllInactiveWithoutBootOrderDeletesNothing", {{1, I}, {2, I}}, std::nullopt, {}, {1, 2}, 2},
};

// Each case's name becomes its test-name suffix.
INSTANTIATE_TEST_SUITE_P(Cases, BootOrderRebuild, ::testing::ValuesIn(kRebuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Option variables whose hexadecimal digits are not upper case: each record
// keeps the name it was read from, and of two variables for one number the
// standard name wins while the other is left as it is. Firmware refuses to
// write such a name under the global GUID, so a saved change moves the
// option to its standard name rather than being lost.
TEST_F(BootOptsTest, LowerCaseOptionNamesAreKeptAndConflictsLeftAlone) {
  Bytes path = Path({FileNode(u"\\EFI\\x.efi")});
  // The names are written as given rather than through OptionName, so lower-case hex digits reach
  // the store.
  auto put = [&](std::u16string_view name, UINT32 attributes) {
    platform.Variables().Put(name, EFI_GLOBAL_VARIABLE, kBootVariableAttributes, LoadOption(attributes, u"X", path));
  };
  put(u"Boot000a", I);  // in BootOrder, disabled
  put(u"Boot00b1", I);  // not in BootOrder: dropped
  put(u"Boot000C", A);  // the standard name of option 0x000C ...
  put(u"Boot000c", I);  // ... and a second variable for it
  PutOrder(u"BootOrder", {0x000A, 0x000C});
  LoadCacheSlots();

  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // 0x00B1 is gone because it was inactive and not in BootOrder. Option 0x000C has one record,
  // although two variables name it.
  EXPECT_EQ(RecordNumbers(BootOpts.BootOptions), (std::vector<UINT16>{0x000A, 0x000C}));
  EXPECT_EQ(std::u16string(FindBootOption(0x000A)->VariableName), u"Boot000a");
  EXPECT_FALSE(HasVariable(u"Boot00b1")) << "deleted under its own name";
  EXPECT_TRUE(HasVariable(u"Boot000c")) << "the losing variable of a conflict is left alone";

  SetCache(7, Order({0x000C, 0x000A}));  // setup enables option 0x000A
  EXPECT_EQ(SaveOptionChanges(), EFI_SUCCESS) << "the change is stored";
  bool triedOwnName = false;
  for (const auto& w : platform.Variables().Writes())
    if (w.name == u"Boot000a" && !w.data.empty()) triedOwnName = w.status == EFI_INVALID_PARAMETER;
  EXPECT_TRUE(triedOwnName) << "written back under the name the option has first";
  auto stored = platform.Variables().Get(u"Boot000A", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(stored.has_value()) << "moved to the standard name when that was refused";
  // Byte 0 of a load option is the low byte of its attributes, which now hold LOAD_OPTION_ACTIVE.
  EXPECT_EQ((*stored)[0], A);
  EXPECT_FALSE(HasVariable(u"Boot000a")) << "no second variable for the option";
  EXPECT_EQ(std::u16string(FindBootOption(0x000A)->VariableName), u"Boot000A");
  EXPECT_FALSE(HasVariable(u"Boot00B1"));
  // Boot000c still has zero attributes, so the save did not touch the losing variable.
  EXPECT_EQ((*platform.Variables().Get(u"Boot000c", EFI_GLOBAL_VARIABLE))[0], I);
}

TEST_F(BootOptsTest, DriverOrderPutsInactiveOptionsAfterActiveOnes) {
  PutDriver(1, I);
  PutDriver(2, A);
  PutDriver(3, A | H);
  PutDriver(4, A);
  PutOrder(u"DriverOrder", {1, 3, 2});
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Kept active (3, 2), appended active (4), then inactive (1); the hidden 3
  // sinks below 2.
  EXPECT_EQ(StoredOrder(u"DriverOrder"), (std::vector<UINT16>{2, 3, 4, 1}));
  // The DriverManager counter counts all four driver options, the inactive one included.
  EXPECT_EQ(Counter(u"DriverManager", kDriverManagerCountGuid), 4);
  EXPECT_TRUE(HasVariable(u"Driver0001")) << "driver options are never deleted";
}

TEST_F(BootOptsTest, DriverOrderWithoutVariableListsActiveThenInactive) {
  PutDriver(1, I);
  PutDriver(2, A);
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // With no DriverOrder, the active option 2 comes before the inactive option 1.
  EXPECT_EQ(StoredOrder(u"DriverOrder"), (std::vector<UINT16>{2, 1}));
}

TEST_F(BootOptsTest, MarkersAreTheHighestUnusedNumbers) {
  PutBoot(0xFFFF, A);
  PutBoot(0xFFFE, A);
  PutBoot(1, A);
  PutDriver(0xFFFF, A);
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Boot 0xFFFF and 0xFFFE are taken, so the boot marker is 0xFFFD. Only Driver 0xFFFF is taken,
  // so the driver marker is 0xFFFE.
  EXPECT_EQ(BootOpts.DisabledBootMarker, 0xFFFD);
  EXPECT_EQ(BootOpts.DisabledDriverMarker, 0xFFFE);
}

TEST_F(BootOptsTest, WalkTakesOnlyGlobalOptionNamesAndGrowsTheNameBuffer) {
  const EFI_GUID vendor = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  // A name longer than the first 80-byte buffer comes first.
  platform.Variables().Put(std::u16string(60, u'L'), EFI_GLOBAL_VARIABLE, 7, {1});
  PutBoot(1, A, u"First");
  platform.Variables().Put(u"Boot0002", vendor, 7, LoadOption(A, u"Vendor", Path({FileNode(u"\\v")})));
  platform.Variables().Put(u"Boot00030", EFI_GLOBAL_VARIABLE, 7, LoadOption(A, u"Long", Path({FileNode(u"\\l")})));
  platform.Variables().Put(u"Boot000a", EFI_GLOBAL_VARIABLE, 7, LoadOption(A, u"Lower", Path({FileNode(u"\\a")})));
  platform.Variables().Put(u"BootXYZW", EFI_GLOBAL_VARIABLE, 7, LoadOption(A, u"Bad", Path({FileNode(u"\\b")})));
  PutDriver(0x10, A);

  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Only Boot0001 and Boot000a are read. Boot0002 is under a vendor GUID, Boot00030 has five
  // digits and BootXYZW has no hex digits.
  EXPECT_EQ(RecordNumbers(BootOpts.BootOptions), (std::vector<UINT16>{1, 0xA}));
  EXPECT_EQ(RecordNumbers(BootOpts.DriverOptions), (std::vector<UINT16>{0x10}));
  const BootOptionRecord* first = FindBootOption(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(first->Description), u"First");
  EXPECT_EQ(FindBootOption(0xA)->Attributes, A);
}

TEST_F(BootOptsTest, RecordsCopyDescriptionPathAndOptionalData) {
  PutBoot(3, A | H, u"Demo OS", {0xDE, 0xAD, 0xBE});
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  const BootOptionRecord* record = FindBootOption(3);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::u16string(record->Description), u"Demo OS");
  // The expected path is built the same way PutBoot builds it from the description.
  Bytes path = Path({FileNode(u"\\EFI\\Demo OS.efi")});
  EXPECT_EQ(Bytes(record->FilePath, record->FilePath + record->FilePathSize), path);
  EXPECT_EQ(Bytes(record->OptionalData, record->OptionalData + record->OptionalDataSize), (Bytes{0xDE, 0xAD, 0xBE}));
  EXPECT_FALSE(IsBbsOption(*record));
  // No option 4 was put, so the lookup gives null.
  EXPECT_EQ(FindBootOption(4), nullptr);
}

// Malformed options are skipped: no record, their BootOrder entry goes, and
// their variable is left alone (it is not the driver's to judge).
struct MalformedCase {
  const char* name;
  Bytes option;
};

Bytes WithoutTerminator() {
  // The fixed part is 4 attribute bytes and a 16-bit path length of 4. A description with no NUL
  // follows, and no path.
  Bytes option = {A, 0, 0, 0, 4, 0};
  for (char16_t c : std::u16string(u"NoEnd")) option.insert(option.end(), {UINT8(c), 0});
  return option;
}
Bytes PathLengthPastEnd() {
  Bytes option = LoadOption(A, u"X", Path({FileNode(u"\\x")}));
  // Byte 4 is the low byte of the path-list length. 0xFF claims far more path bytes than the
  // option holds.
  option[4] = 0xFF;
  return option;
}
Bytes ShortNode() {
  // A node length of 2 is below the 4-byte header. The next 4 bytes are an end node.
  return LoadOption(A, u"X", {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 2, 0, 0x7F, 0xFF, 4, 0});
}
Bytes NodePastList() {
  // A node length of 40 runs past the 8-byte list.
  return LoadOption(A, u"X", {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 40, 0, 0x7F, 0xFF, 4, 0});
}
Bytes NoEndNode() {
  // The list is one file node with no end node after it.
  return LoadOption(A, u"X", FileNode(u"\\x"));
}
Bytes TooShort() {
  // Three bytes cannot hold even the 4 attribute bytes and the 2-byte path length.
  return {A, 0, 0};
}

class MalformedOption : public BootOptsTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedOption, IsSkipped) {
  PutBoot(1, A);
  platform.Variables().Put(u"Boot0002", EFI_GLOBAL_VARIABLE, 7, GetParam().option);
  PutOrder(u"BootOrder", {2, 1});
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  EXPECT_EQ(RecordNumbers(BootOpts.BootOptions), (std::vector<UINT16>{1}));
  // The malformed option's number 2 leaves BootOrder, while its variable stays.
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1}));
  EXPECT_TRUE(HasVariable(u"Boot0002"));
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedOption,
                         ::testing::Values(MalformedCase{"DescriptionWithoutTerminator", WithoutTerminator()},
                                           MalformedCase{"FilePathListLengthPastEnd", PathLengthPastEnd()},
                                           MalformedCase{"NodeShorterThanHeader", ShortNode()},
                                           MalformedCase{"NodeRunningPastTheList", NodePastList()},
                                           MalformedCase{"NoEndNode", NoEndNode()},
                                           MalformedCase{"ShorterThanFixedPart", TooShort()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootOptsTest, SingleOptionModeReadsOnlyTheFirstCachedOption) {
  PutBoot(1, A);
  PutBoot(2, A);
  PutOrder(u"BootOrder", {1, 2});
  UINT32 flow = kFlowSingleOption;
  // The flow code is stored as 4 little-endian bytes.
  platform.Variables().Put(u"BootFlow", kBootFlowGuid, 2, {UINT8(flow), 0, 0, 0});
  LoadCacheSlots();
  SetCache(7, Order({2, 1}));

  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Only option 2 is read. It is first in the cached order in slot 7, not in the stored BootOrder.
  EXPECT_EQ(RecordNumbers(BootOpts.BootOptions), (std::vector<UINT16>{2}));
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 2})) << "no rebuild in single-option mode";
  // No counter is written when the rebuild is skipped.
  EXPECT_FALSE(HasVariable(u"BootManager", kBootManagerCountGuid));
}

TEST_F(BootOptsTest, SingleOptionModeWithoutBootOrderReadsNothing) {
  PutBoot(1, A);
  platform.Variables().Put(u"BootFlow", kBootFlowGuid, 2, {UINT8(kFlowSingleOption), 0, 0, 0});
  LoadCacheSlots();
  ASSERT_EQ(EnumerateOptions(), EFI_SUCCESS);
  // Neither a BootOrder variable nor a cached order exists, so Boot0001 yields no record.
  EXPECT_EQ(BootOpts.BootOptions.Count, 0u);
}

TEST_F(BootOptsTest, WithoutUnicodeCollationNothingIsEnumerated) {
  host::UnicodeCollation& collation = platform.Collation();
  // Both collation protocols are removed from their handle, so neither can be found.
  ASSERT_EQ(platform.BootServices()->UninstallMultipleProtocolInterfaces(
                platform.CollationHandle(), &EFI_UNICODE_COLLATION_PROTOCOL2_GUID, collation.Protocol2(),
                &EFI_UNICODE_COLLATION_PROTOCOL_GUID, collation.Original(), nullptr),
            EFI_SUCCESS);
  PutBoot(1, A);
  PutOrder(u"BootOrder", {1, 9});
  EXPECT_EQ(EnumerateOptions(), EFI_NOT_FOUND);
  EXPECT_EQ(BootOpts.BootOptions.Count, 0u);
  // Number 9 has no variable, yet it stays because nothing was enumerated or rebuilt.
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1, 9}));

  EFI_HANDLE handle = nullptr;
  // Only the original protocol is installed again, on a new handle.
  ASSERT_EQ(platform.BootServices()->InstallProtocolInterface(&handle, &EFI_UNICODE_COLLATION_PROTOCOL_GUID,
                                                              EFI_NATIVE_INTERFACE, collation.Original()),
            EFI_SUCCESS);
  EXPECT_EQ(EnumerateOptions(), EFI_SUCCESS) << "the original collation protocol serves as well";
  // With enumeration running again, the rebuild drops number 9.
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1}));
}

TEST_F(BootOptsTest, AllocationFailureKeepsWhatWasReadAndDeletesNothing) {
  for (UINT16 n = 1; n <= 12; ++n) PutBoot(n, n == 12 ? I : A);
  PutOrder(u"BootOrder", {1});
  // Memory runs out part way through the walk.
  platform.Pool().FailAllocation(10, 1000);
  EXPECT_EQ(EnumerateOptions(), EFI_UNSUPPORTED);
  platform.Pool().FailAllocation(1, 0);
  EXPECT_GT(BootOpts.BootOptions.Count, 0u);
  EXPECT_LT(BootOpts.BootOptions.Count, 12u);
  // A rebuild from the partial list would have deleted the options not read.
  EXPECT_EQ(StoredOrder(u"BootOrder"), (std::vector<UINT16>{1}));
  // Boot000C is inactive and not in BootOrder, so a rebuild would have deleted it.
  EXPECT_TRUE(HasVariable(u"Boot000C"));
}

}  // namespace
}  // namespace bootoptstest
