/*
 * Tests the hook dispatcher against a small local table whose function lists hold recorder
 * functions. Each recorder logs a letter, keeps the argument and value it received, and returns a
 * fixed result. The cases cover the default running when a hook is absent or has no functions, the
 * empty function switching the default off, the result rule of each hook form, and the private
 * copy made for the key form. Later tests check the driver's own hook table and two of its default
 * hooks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "dxe/core/HookDefaults.h"
#include "dxe/core/HookTable.h"
#include "dxe/ui/ScreenBuffer.h"

namespace {

// Shared log filled by the recorders; each case clears it first.
std::vector<std::string> calls;
VOID* seenArgument;
UINT64 seenValue;

// Each instantiation is a distinct function, so one list can hold several recorders with their own
// letters and results.
template <char Name, UINTN Result>
UINTN EFIAPI Recorder(VOID* argument, UINT64 value) {
  calls.push_back(std::string(1, Name));
  seenArgument = argument;
  seenValue = value;
  return Result;
}

// Changes the first byte of its key record and reports the byte it saw.
UINTN EFIAPI KeyMutator(VOID* argument, UINT64) {
  auto* key = static_cast<UINT8*>(argument);
  UINTN seen = key[0];
  key[0] = 0xEE;
  calls.push_back("key" + std::to_string(seen));
  // Sets bit 32 above the byte it saw, so a dispatcher that kept the full width would return
  // 0x1'0000'0017 instead of 0x17.
  return 0x1'0000'0000ull | seen;
}

constexpr HookFunction kThree[] = {Recorder<'a', 0x100>, Recorder<'b', 0x201>, Recorder<'c', 0x300>};
constexpr HookFunction kEmptyFirst[] = {EmptyHook};
constexpr HookFunction kKeys[] = {KeyMutator, KeyMutator};

constexpr HookRecord kRecords[] = {
    {PostPasswordHook, "PostPasswordHook", HookForm::PostPassword, nullptr, {kThree, 3}},
    {EnterSetupHook, "EnterSetupHook", HookForm::RunHook, nullptr, {kEmptyFirst, 1}},
    {DriverInitHook, "DriverInitHook", HookForm::RunHook, nullptr, {nullptr, 0}},
    {KeyToActionHook, "KeyToActionHook", HookForm::KeyToAction, nullptr, {kKeys, 2}},
    {BootFlowAction4Hook, "BootFlowAction4Hook", HookForm::RunHookWithResult, nullptr, {kThree, 3}},
};
constexpr HookTableView kTable = {kRecords, sizeof(kRecords) / sizeof(kRecords[0])};

struct DispatchCase {
  const char* what;
  UINT32 marker;
  UINTN expected;
  std::vector<std::string> expectedCalls;
};

TEST(HookDispatch, RegisteredFunctionsReplaceTheDefault) {
  // A raw id without the high bits that HookMarker adds is treated as absent. For the PostPassword
  // form, the earlier results 0x100 and 0x201 contribute their low byte 0x01, which is ORed into
  // the last result 0x300 to give 0x301.
  const DispatchCase cases[] = {
      {"absent id runs the default", HookMarker(0x0020), 0xD, {"D"}},
      {"nothing registered runs the default", HookMarker(DriverInitHook), 0xD, {"D"}},
      {"marker without the high bits is absent", 0x0003, 0xD, {"D"}},
      {"empty function switches the default off", HookMarker(EnterSetupHook), 0, {}},
      {"all run in order, last result kept", HookMarker(BootFlowAction4Hook), 0x300, {"a", "b", "c"}},
      {"hook 0x0002 ORs the low bytes into the last result", HookMarker(PostPasswordHook), 0x301, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    calls.clear();
    seenArgument = nullptr;
    UINT8 argument = 0;
    // The default recorder 'D' returns 0xD, which every default-only case expects; 77 is the value
    // each function must receive unchanged.
    UINTN result = DispatchHook(kTable, c.marker, Recorder<'D', 0xD>, &argument, 77);
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(calls, c.expectedCalls) << c.what;
    if (!c.expectedCalls.empty()) {
      EXPECT_EQ(seenArgument, &argument) << c.what;
      EXPECT_EQ(seenValue, 77u) << c.what;
    }
  }
}

TEST(HookDispatch, KeyHookGivesEachFunctionItsOwnCopy) {
  calls.clear();
  // Only the first byte is 0x17 (23); the rest of the record is zero.
  UINT8 key[kHookKeyRecordSize] = {0x17};
  UINTN result = DispatchHook(kTable, HookMarker(KeyToActionHook), nullptr, key, 0);
  // Both functions see 23, so the second got a fresh copy and not the record the first one
  // changed.
  EXPECT_EQ(calls, (std::vector<std::string>{"key23", "key23"}));
  EXPECT_EQ(key[0], 0x17) << "the caller's record is untouched";
  EXPECT_EQ(result, 0x17u) << "the action code is 32 bits wide";
}

TEST(HookDispatch, DriverTableHoldsAllHooksInIdOrder) {
  ASSERT_EQ(HookTable.Count, kHookCount);
  for (UINTN i = 0; i < HookTable.Count; ++i) {
    const HookRecord& record = HookTable.Records[i];
    // Ids run from 1 in table order, so FindHookRecord is checked to return the very record at
    // that address.
    EXPECT_EQ(record.Id, i + 1);
    EXPECT_NE(record.Default, nullptr) << record.Name;
    EXPECT_EQ(FindHookRecord(record.Id), &record);
    std::string name = record.Name;
    EXPECT_EQ(name.substr(name.size() - 4), "Hook");
  }
  EXPECT_STREQ(FindHookRecord(0x0005)->Name, "DriverInitHook");
  EXPECT_STREQ(FindHookRecord(0x001F)->Name, "PointerToActionHook");
  // 0x0026 lies past the last id and is not found.
  EXPECT_EQ(FindHookRecord(0x0026), nullptr);

  // Hooks whose platform lists begin with the empty function never run their
  // default in this build.
  for (UINT16 id : {0x0003, 0x0009, 0x000C, 0x000D, 0x000E, 0x0018, 0x0019, 0x001D, 0x001E}) {
    HookList list;
    // FindHook fills list with the functions registered for the marker and reports whether the id
    // is present.
    ASSERT_TRUE(FindHook(HookTable, HookMarker(id), &list)) << id;
    EXPECT_EQ(list.Functions[0], EmptyHook) << id;
  }
}

TEST(HookDispatch, PointerToActionDefaultMapsEventKinds) {
  // Pairs of event kind and expected action; kinds 3 and 0 have no mapping and give 0, as a null
  // event does.
  const std::pair<UINT32, UINT32> kinds[] = {{1, 13}, {2, 20}, {4, 9}, {6, 21}, {9, 22}, {3, 0}, {0, 0}};
  for (auto [kind, action] : kinds) {
    PointerEventRecord event = {kind};
    EXPECT_EQ(RunPointerToActionHook(&event), action) << kind;
  }
  EXPECT_EQ(RunPointerToActionHook(nullptr), 0u);
}

TEST(HookDispatch, DriverInitDefaultSetsThePostArea) {
  ResetDriverState();
  Screen.Post.CursorRow = 9;
  // The default sets bottom row 24 and right edge 80, and resets the cursor row that was set to 9
  // above.
  RunHook(DriverInitHook);
  EXPECT_EQ(Screen.Post.BottomRow, 24);
  EXPECT_EQ(Screen.Post.RightEdge, 80);
  EXPECT_EQ(Screen.Post.CursorRow, 0);
}

}  // namespace
