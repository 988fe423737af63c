// The variable store of the host platform.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/Platform.h"
#include "platform/host/Variables.h"

namespace {

using host::HostPlatform;

// The same GUID appears in text form in the text-file test.
constexpr EFI_GUID kVendor = {0xec87d643, 0xeba4, 0x4bb5, {0xa1, 0xe5, 0x3f, 0x3e, 0x36, 0xb2, 0x0d, 0xa9}};
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct VariableTest : ::testing::Test {
  HostPlatform platform;
  EFI_RUNTIME_SERVICES* rt = platform.RuntimeServices();

  // The data size is the vector's size, so empty data means a zero-size write, which the tests use
  // as a delete.
  EFI_STATUS Set(const CHAR16* name, UINT32 attrs, std::vector<uint8_t> data, const EFI_GUID& g = kVendor) {
    return rt->SetVariable(name, &g, attrs, data.size(), data.data());
  }
  // Walks GetNextVariableName starting from an empty name and zero GUID; each call overwrites
  // `name` and `g` with the next variable. `size` is reset every pass because a call can write the
  // needed size back. EFI_NOT_FOUND ends the walk, and any other status is recorded as a failure
  // and stops it.
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> out;
    CHAR16 name[64] = {};
    EFI_GUID g{};
    for (;;) {
      UINTN size = sizeof name;
      EFI_STATUS s = rt->GetNextVariableName(&size, name, &g);
      if (s == EFI_NOT_FOUND) break;
      EXPECT_EQ(s, EFI_SUCCESS);
      if (s) break;
      out.push_back(name);
    }
    return out;
  }
};

TEST_F(VariableTest, EnumerationWalksVolatileFirstAndMovesChangedVariablesLast) {
  constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | kBs;
  Set(u"A", kNvBs, {1});
  Set(u"B", kBs, {1});
  Set(u"C", kNvBs, {1});
  Set(u"D", kBs, {1});
  using Names16 = std::vector<std::u16string>;
  // Volatile variables (B, D) come first, then non-volatile ones (A, C), each in creation order.
  EXPECT_EQ(Names(), (Names16{u"B", u"D", u"A", u"C"}));
  struct Step {
    const char* what;
    const CHAR16* name;
    UINT32 attrs;
    std::vector<uint8_t> data;
    Names16 expected;
  } steps[] = {
      {"same value keeps its place", u"A", kNvBs, {1}, {u"B", u"D", u"A", u"C"}},
      {"new value moves last in its store", u"A", kNvBs, {2}, {u"B", u"D", u"C", u"A"}},
      {"volatile too", u"B", kBs, {2}, {u"D", u"B", u"C", u"A"}},
      {"append", u"C", kNvBs | EFI_VARIABLE_APPEND_WRITE, {2}, {u"D", u"B", u"A", u"C"}},
      {"empty append rewrites too", u"A", kNvBs | EFI_VARIABLE_APPEND_WRITE, {}, {u"D", u"B", u"C", u"A"}},
      {"deleted", u"D", kBs, {}, {u"B", u"C", u"A"}},
      {"recreated", u"D", kBs, {1}, {u"B", u"D", u"C", u"A"}},
  };
  // Steps build on each other. Rewriting A with an equal value keeps its place. A changed value or
  // any append write, even an empty one, moves the variable to the end of its own store. Deleting
  // removes it, and recreating puts it last among the volatile ones.
  for (auto& step : steps) {
    ASSERT_EQ(Set(step.name, step.attrs, step.data), EFI_SUCCESS) << step.what;
    EXPECT_EQ(Names(), step.expected) << step.what;
  }
}

TEST_F(VariableTest, GetNextVariableNameBufferProtocol) {
  Set(u"LongerName", kBs, {1});
  // Four CHAR16 give an 8-byte buffer, while "LongerName" needs 11 CHAR16, that is 22 bytes, which
  // is the size reported back.
  CHAR16 name[4] = {};
  EFI_GUID g{};
  UINTN size = sizeof name;
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &g), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"LongerName"));
  // A name that is not terminated within the buffer, or is no variable.
  CHAR16 unterminated[2] = {u'A', u'B'};
  size = sizeof unterminated;
  // Neither slot holds a null, so the input name has no terminator within the given size.
  EXPECT_EQ(rt->GetNextVariableName(&size, unterminated, &g), EFI_INVALID_PARAMETER);
  CHAR16 unknown[8] = u"Nope";
  size = sizeof unknown;
  // "Nope" is properly terminated but names no existing variable.
  EXPECT_EQ(rt->GetNextVariableName(&size, unknown, &g), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, WriteRulesAsFirmwareEnforcesThem) {
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Scratch", kBs, {1}), EFI_SUCCESS);
  constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
  struct Case {
    const char* what;
    const CHAR16* name;
    UINT32 attrs;
    std::vector<uint8_t> data;
    EFI_GUID guid;
    EFI_STATUS expected;
  } cases[] = {
      {"attribute mismatch", u"Setup", kBs, {1}, kVendor, EFI_INVALID_PARAMETER},
      {"delete with other attributes", u"Scratch", NV | kBs, {}, kVendor, EFI_INVALID_PARAMETER},
      {"runtime without boot access", u"X", EFI_VARIABLE_RUNTIME_ACCESS, {1}, kVendor, EFI_INVALID_PARAMETER},
      {"non-volatile only, new", u"X", NV, {1}, kVendor, EFI_INVALID_PARAMETER},
      {"non-volatile only, as delete", u"Scratch", NV, {}, kVendor, EFI_INVALID_PARAMETER},
      {"append only", u"Scratch", EFI_VARIABLE_APPEND_WRITE, {1}, kVendor, EFI_INVALID_PARAMETER},
      {"delete missing", u"Missing", kBs, {}, kVendor, EFI_NOT_FOUND},
      {"empty append of a missing variable", u"Missing", kBs | EFI_VARIABLE_APPEND_WRITE, {}, kVendor, EFI_SUCCESS},
      {"append", u"Setup", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, {4}, kVendor, EFI_SUCCESS},
  };
  // All cases run against one store. Only the last one succeeds in changing Setup, appending {4}
  // to {1, 2, 3}.
  for (auto& c : cases) EXPECT_EQ(Set(c.name, c.attrs, c.data, c.guid), c.expected) << c.what;
  EXPECT_EQ(*platform.Variables().Get(u"Setup", kVendor), (std::vector<uint8_t>{1, 2, 3, 4}));

  UINT8 buf[2];
  UINTN size = sizeof buf;
  UINT32 attrs = 0;
  // The 2-byte buffer cannot hold the 4 bytes; the call still reports the needed size and the
  // stored attributes.
  EXPECT_EQ(rt->GetVariable(u"Setup", &kVendor, &attrs, &size, buf), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(attrs, kNvBsRt);
  // Attributes 0 deletes too.
  EXPECT_EQ(rt->SetVariable(u"Setup", &kVendor, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt->GetVariable(u"Setup", &kVendor, &attrs, &size, buf), EFI_NOT_FOUND);
}

// An EFI_LOAD_OPTION with description "A" and the given file path list
// (FilePathListLength = its size unless given).
std::vector<uint8_t> LoadOptionWith(std::vector<uint8_t> paths, int pathListLength = -1) {
  // The bytes are laid out as UINT32 Attributes = 1, FilePathListLength as little-endian UINT16,
  // Description "A" as CHAR16 with its null, then the paths. For the 4-byte end node this gives
  // {1,0,0,0, 4,0, 'A',0,0,0, 0x7f,0xff,4,0}. An explicit length lets the stated length disagree
  // with the bytes that follow.
  UINT16 length = UINT16(pathListLength < 0 ? paths.size() : size_t(pathListLength));
  std::vector<uint8_t> out = {1, 0, 0, 0, UINT8(length), UINT8(length >> 8), 'A', 0, 0, 0};
  out.insert(out.end(), paths.begin(), paths.end());
  return out;
}

// All cases use EFI_GLOBAL_VARIABLE. Load option lengths are checked against the data: a length of
// 4 before {end, 9, 9} leaves 9, 9 as optional data; a length of 8 overruns 4 bytes; a length of 6
// cuts pciEnd before its end node; and a 4-byte file path node has no room for its null-terminated
// name.
TEST_F(VariableTest, GlobalVariablesAreCheckedAsTheReferenceFirmwareChecksThem) {
  // A device path end-entire node: type 0x7f, subtype 0xff, length 4.
  const std::vector<uint8_t> end = {0x7f, 0xff, 4, 0};
  // A 6-byte hardware PCI node (type 1, subtype 1) followed by an end node, 10 bytes in all.
  const std::vector<uint8_t> pciEnd = {0x01, 0x01, 6, 0, 0, 0, 0x7f, 0xff, 4, 0};
  // Without the non-volatile bit, as used for volatile global variables.
  const UINT32 kBsRt = kBs | EFI_VARIABLE_RUNTIME_ACCESS;
  struct Case {
    const char* what;
    const CHAR16* name;
    UINT32 attrs;
    std::vector<uint8_t> data;
    EFI_STATUS expected;
  } cases[] = {
      {"unknown name", u"Custom", kNvBsRt, {1}, EFI_INVALID_PARAMETER},
      {"unknown name, boot access only", u"Custom", kBs, {1}, EFI_INVALID_PARAMETER},
      {"deleting an unknown name finds nothing", u"Custom", 0, {}, EFI_NOT_FOUND},
      {"name the firmware does not know yet", u"AuditMode", kBsRt, {0}, EFI_INVALID_PARAMETER},
      {"lower-case option number", u"Boot000a", kNvBsRt, LoadOptionWith(end), EFI_INVALID_PARAMETER},
      {"BootOrder", u"BootOrder", kNvBsRt, {1, 0}, EFI_SUCCESS},
      {"BootOrder odd size", u"BootOrder", kNvBsRt, {1, 0, 2}, EFI_INVALID_PARAMETER},
      {"BootOrder volatile", u"BootOrder", kBs, {1, 0}, EFI_INVALID_PARAMETER},
      {"Timeout of three bytes", u"Timeout", kNvBsRt, {1, 0, 0}, EFI_INVALID_PARAMETER},
      {"OsIndications of four bytes", u"OsIndications", kNvBsRt, {0, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {"PlatformLang unterminated", u"PlatformLang", kNvBsRt, {'e', 'n'}, EFI_INVALID_PARAMETER},
      {"PlatformLang", u"PlatformLang", kNvBsRt, {'x', 'x', 0}, EFI_SUCCESS},
      {"Lang of three bytes", u"Lang", kNvBsRt, {'e', 'n', 'g'}, EFI_INVALID_PARAMETER},
      {"ErrOut", u"ErrOut", kNvBsRt, pciEnd, EFI_SUCCESS},
      {"ErrOut with bytes after the path", u"ErrOut", kNvBsRt, {0x7f, 0xff, 4, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {"Key#### shorter than a key option", u"Key0001", kNvBsRt, {0, 0}, EFI_INVALID_PARAMETER},
      // The boot manager sets BootCurrent; what the firmware publishes itself
      // is read-only.
      {"BootCurrent", u"BootCurrent", kBsRt, {0, 0}, EFI_SUCCESS},
      {"BootCurrent non-volatile", u"BootCurrent", kNvBsRt, {0, 0}, EFI_INVALID_PARAMETER},
      {"PlatformLangCodes", u"PlatformLangCodes", kBsRt, {'e', 'n', 0}, EFI_WRITE_PROTECTED},
      {"SecureBoot", u"SecureBoot", kBsRt, {0}, EFI_WRITE_PROTECTED},
      // Load options.
      {"load option", u"Boot0001", kNvBsRt, LoadOptionWith(pciEnd), EFI_SUCCESS},
      {"load option with optional data", u"Boot0001", kNvBsRt, LoadOptionWith({0x7f, 0xff, 4, 0, 9, 9}, 4),
       EFI_SUCCESS},
      {"two paths", u"Driver0001", kNvBsRt, LoadOptionWith({0x7f, 0xff, 4, 0, 0x7f, 0xff, 4, 0}), EFI_SUCCESS},
      {"instance end inside", u"SysPrep0001", kNvBsRt, LoadOptionWith({0x7f, 0x01, 4, 0, 0x7f, 0xff, 4, 0}),
       EFI_SUCCESS},
      {"recovery option (volatile)", u"PlatformRecovery0001", kBsRt, LoadOptionWith(end), EFI_SUCCESS},
      {"two bytes", u"Boot0002", kNvBsRt, {0, 0}, EFI_INVALID_PARAMETER},
      {"description without terminator",
       u"Boot0002",
       kNvBsRt,
       {1, 0, 0, 0, 4, 0, 'A', 0, 'B', 0},
       EFI_INVALID_PARAMETER},
      {"empty path list", u"Boot0002", kNvBsRt, LoadOptionWith({}), EFI_INVALID_PARAMETER},
      {"path list longer than the data", u"Boot0002", kNvBsRt, LoadOptionWith(end, 8), EFI_INVALID_PARAMETER},
      {"path not ended", u"Boot0002", kNvBsRt, LoadOptionWith({0x01, 0x01, 4, 0}), EFI_INVALID_PARAMETER},
      {"path ends past its list", u"Boot0002", kNvBsRt, LoadOptionWith(pciEnd, 6), EFI_INVALID_PARAMETER},
      {"end node of five bytes", u"Driver0002", kNvBsRt, LoadOptionWith({0x7f, 0xff, 5, 0, 0}), EFI_INVALID_PARAMETER},
      {"file path node without its null", u"SysPrep0002", kNvBsRt, LoadOptionWith({0x04, 0x04, 4, 0, 0x7f, 0xff, 4, 0}),
       EFI_INVALID_PARAMETER},
      {"malformed recovery option", u"PlatformRecovery0002", kBsRt, {0, 0}, EFI_INVALID_PARAMETER},
      {"load option volatile", u"Boot0002", kBs, LoadOptionWith(end), EFI_INVALID_PARAMETER},
  };
  // Each case is independent of the previous ones apart from sharing the store; the expectations
  // do not depend on earlier successes.
  for (auto& c : cases) EXPECT_EQ(Set(c.name, c.attrs, c.data, EFI_GLOBAL_VARIABLE), c.expected) << c.what;
}

TEST_F(VariableTest, VariableSizeLimitAndQueryVariableInfo) {
  constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | kBs;
  UINT64 storage = 0, remaining = 0, maxNv = 0, maxVolatile = 0;
  // The same `storage` and `remaining` outputs are reused; only the maximum sizes are compared.
  ASSERT_EQ(rt->QueryVariableInfo(kNvBs, &storage, &remaining, &maxNv), EFI_SUCCESS);
  ASSERT_EQ(rt->QueryVariableInfo(kBs, &storage, &remaining, &maxVolatile), EFI_SUCCESS);
  EXPECT_EQ(maxNv, 0x83c4u);  // the reference firmware's non-volatile limit
  EXPECT_GT(maxVolatile, maxNv);
  // Non-volatile without boot access is an invalid attribute set for the query as well.
  EXPECT_EQ(rt->QueryVariableInfo(EFI_VARIABLE_NON_VOLATILE, &storage, &remaining, &maxNv), EFI_INVALID_PARAMETER);

  // The name (with its null) and the data together.
  const size_t name = sizeof(u"Big");
  struct Case {
    const char* what;
    UINT32 attrs;
    size_t dataSize;
    EFI_STATUS expected;
  } cases[] = {
      {"largest", kNvBs, 0x83c4 - name, EFI_SUCCESS},
      {"one byte more", kNvBs, 0x83c4 - name + 1, EFI_INVALID_PARAMETER},
      {"append past the limit", kNvBs | EFI_VARIABLE_APPEND_WRITE, 1, EFI_INVALID_PARAMETER},
      {"volatile store allows more", kBs, 0x83c4, EFI_SUCCESS},
  };
  // Non-volatile cases share the name "Big", so the append case tries to grow the largest variable
  // by one byte past the limit.
  for (auto& c : cases)
    EXPECT_EQ(Set(c.attrs & EFI_VARIABLE_NON_VOLATILE ? u"Big" : u"Vol", c.attrs, std::vector<uint8_t>(c.dataSize, 7)),
              c.expected)
        << c.what;
  // The failed append left "Big" at its largest size.
  EXPECT_EQ(platform.Variables().Get(u"Big", kVendor)->size(), 0x83c4 - name);
}

TEST_F(VariableTest, FaultsAndSizeLimit) {
  auto& vars = platform.Variables();
  // With this capacity, the 100-byte "Small" fits and no second variable does.
  vars.SetCapacity(64 + 12 + 100);  // room for one small variable
  EXPECT_EQ(Set(u"Small", kBs, std::vector<uint8_t>(100, 1)), EFI_SUCCESS);
  EXPECT_EQ(Set(u"More", kBs, {1}), EFI_OUT_OF_RESOURCES);
  vars.SetCapacity(4096);
  vars.SetStoreFull(true);
  EXPECT_EQ(Set(u"More", kBs, {1}), EFI_OUT_OF_RESOURCES);
  // A store marked full still accepts deletes.
  EXPECT_EQ(Set(u"Small", kBs, {}), EFI_SUCCESS);  // deleting still works
  vars.ClearFaults();
  vars.FailWritesOf(u"Fragile");
  EXPECT_EQ(Set(u"Fragile", kBs, {1}), EFI_DEVICE_ERROR);
  // This succeeds, so ClearFaults also cleared the store-full flag; FailWritesOf affects only the
  // named variable.
  EXPECT_EQ(Set(u"Sturdy", kBs, {1}), EFI_SUCCESS);
  EXPECT_EQ(vars.Writes().back().status, EFI_SUCCESS);
}

// Each line gives a GUID (or "global"), a name, attributes and an encoding with its value. Hex
// "0100 0000" becomes {1,0,0,0} with spaces ignored. Quoted ascii and utf16 values get a
// terminating null, so "Hi" becomes H,0,i,0,0,0. Attributes may be given as a number, such as 0x2
// here.
TEST_F(VariableTest, TextFileRoundTripsAndRejectsMalformedLines) {
  auto& vars = platform.Variables();
  std::string error;
  ASSERT_TRUE(
      vars.LoadText("# demo\n"
                    "global BootOrder NV+BS+RT hex 0100 0000\n"
                    "global PlatformLang NV+BS+RT ascii \"en-US\"\n"
                    "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9 Name 0x2 utf16 \"Hi\"\n",
                    ".", &error))
      << error;
  EXPECT_EQ(*vars.Get(u"BootOrder", EFI_GLOBAL_VARIABLE), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(*vars.Get(u"PlatformLang", EFI_GLOBAL_VARIABLE), (std::vector<uint8_t>{'e', 'n', '-', 'U', 'S', 0}));
  EXPECT_EQ(*vars.Get(u"Name", kVendor), (std::vector<uint8_t>{'H', 0, 'i', 0, 0, 0}));
  std::string saved = vars.SaveText();
  HostPlatform* p = &platform;
  // `auto` deduces a value type, so this is a copy that survives the erasing loop below.
  auto before = p->Variables().All();
  for (auto& v : before) vars.Erase(v.name, v.guid);
  // The saved text must recreate the same variables in the same order with the same data and
  // attributes.
  ASSERT_TRUE(vars.LoadText(saved, ".", &error)) << error;
  ASSERT_EQ(vars.All().size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(vars.All()[i].data, before[i].data);
    EXPECT_EQ(vars.All()[i].attributes, before[i].attributes);
  }
  // Each line must be rejected, for example for an unknown attribute token, a GUID not in full
  // form, unquoted ascii text, or a control byte in the name.
  for (const char* bad :
       {"global X NV hex 123\n", "nonsense\n", "global X NV+ZZ hex 00\n", "global X NV ascii unquoted\n",
        "1234 X NV hex 00\n", "global X NV file\n", "global X\x01Y NV hex 00\n", "global X NV file /dev/zero\n"})
    EXPECT_FALSE(vars.LoadText(bad, ".", &error)) << bad;
}

TEST_F(VariableTest, TimeFollowsTheVirtualClockAndSetTimeValidates) {
  EFI_TIME t;
  ASSERT_EQ(rt->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.Year, 2026);
  // One day plus 61 seconds moves the date one day and the minute one step ahead of the starting
  // reading.
  platform.AdvanceTime(host::Sec(3600 * 24 + 61));
  EFI_TIME later;
  rt->GetTime(&later, nullptr);
  EXPECT_EQ(later.Day, t.Day + 1);
  EXPECT_EQ(later.Minute, t.Minute + 1);
  EFI_TIME bad = later;
  bad.Month = 2;
  bad.Day = 30;
  // February has no day 30, so SetTime rejects it.
  EXPECT_EQ(rt->SetTime(&bad), EFI_INVALID_PARAMETER);
  EFI_TIME leap = later;
  leap.Year = 2028;
  leap.Month = 2;
  leap.Day = 29;
  leap.Hour = 23;
  leap.Minute = 59;
  leap.Second = 59;
  // This is the last second of February 29 in a leap year, so one more second rolls over to March
  // 1 at hour 0.
  ASSERT_EQ(rt->SetTime(&leap), EFI_SUCCESS);
  platform.AdvanceTime(host::Sec(1));
  rt->GetTime(&t, nullptr);
  EXPECT_EQ(t.Month, 3);
  EXPECT_EQ(t.Day, 1);
  EXPECT_EQ(t.Hour, 0);
}

// The 300 s watchdog is disabled at 299 s, so 600 more seconds pass without a reset. The re-armed
// 5 s watchdog expires inside the 6-second Stall (given in microseconds) and throws a reset with
// EFI_TIMEOUT. The clock then reads 299 + 600 + 5, stopping at expiry rather than at the end of
// the stall.
TEST_F(VariableTest, ExpiredWatchdogResetsUnlessDisabled) {
  auto* bs = platform.BootServices();
  bs->SetWatchdogTimer(300, 0x10000, 0, nullptr);
  platform.AdvanceTime(host::Sec(299));
  bs->SetWatchdogTimer(0, 0x10000, 0, nullptr);  // disabled in time
  platform.AdvanceTime(host::Sec(600));
  bs->SetWatchdogTimer(5, 0x10000, 0, nullptr);
  try {
    bs->Stall(6'000'000);
    FAIL() << "no reset";
  } catch (const host::PlatformStop& stop) {
    EXPECT_EQ(stop.kind, host::PlatformStop::kReset);
    EXPECT_EQ(stop.resetStatus, EFI_TIMEOUT);
  }
  EXPECT_EQ(platform.Now(), host::Sec(899 + 5));
}

TEST_F(VariableTest, ResetSystemEndsTheRunWithTheResetType) {
  try {
    // ResetSystem does not return; it throws PlatformStop, and the platform also records the reset
    // for LastReset.
    rt->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    FAIL() << "ResetSystem returned";
  } catch (const host::PlatformStop& stop) {
    EXPECT_EQ(stop.kind, host::PlatformStop::kReset);
    EXPECT_EQ(stop.resetType, EfiResetWarm);
  }
  ASSERT_TRUE(platform.LastReset());
  EXPECT_EQ(platform.LastReset()->resetType, EfiResetWarm);
}

}  // namespace
