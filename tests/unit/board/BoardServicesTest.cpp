// The demo board's services and helpers on a minimal fake firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeFirmware.h"
#include "platform/board/DevicePathTools.h"
#include "platform/board/LoadOption.h"
#include "platform/board/services/BootChecksServices.h"
#include "platform/board/services/ConsoleControlService.h"
#include "platform/board/services/ExtendedKeyCodeService.h"
#include "platform/board/services/SetupVariable.h"

namespace {

// Installing any interface under this GUID is what lets the console-control service below accept
// graphics mode and report graphics output as present.
constexpr EFI_GUID kGraphicsOutputGuid = {0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

// Looks up the console-control interface on the service's handle. A failed lookup is recorded with
// EXPECT rather than ASSERT, because ASSERT can only return from a void function, so the caller
// then gets a null pointer.
EFI_CONSOLE_CONTROL_PROTOCOL* ConsoleControl(FakeFirmware& fw, EFI_HANDLE handle) {
  void* p = nullptr;
  EXPECT_EQ(fw.st()->BootServices->HandleProtocol(handle, &EFI_CONSOLE_CONTROL_PROTOCOL_GUID, &p), EFI_SUCCESS);
  return static_cast<EFI_CONSOLE_CONTROL_PROTOCOL*>(p);
}

TEST(ConsoleControlService, GraphicsModeNeedsGraphicsOutputAndSwitchesFromABlankScreen) {
  FakeFirmware fw;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(board::InstallConsoleControl(fw.st(), &handle), EFI_SUCCESS);
  EFI_CONSOLE_CONTROL_PROTOCOL* cc = ConsoleControl(fw, handle);

  EFI_CONSOLE_CONTROL_SCREEN_MODE mode = EfiConsoleControlScreenGraphics;
  BOOLEAN gop = TRUE, locked = TRUE;
  // mode, gop and locked start at the opposite of the expected answers, so a GetMode that wrote
  // nothing would fail: a fresh service reports text mode, no graphics output and unlocked input.
  ASSERT_EQ(cc->GetMode(cc, &mode, &gop, &locked), EFI_SUCCESS);
  EXPECT_EQ(mode, EfiConsoleControlScreenText);
  EXPECT_FALSE(gop);
  EXPECT_FALSE(locked);
  // With no graphics-output interface installed, graphics mode is refused, and so is the
  // out-of-range EfiConsoleControlScreenMaxValue.
  EXPECT_EQ(cc->SetMode(cc, EfiConsoleControlScreenGraphics), EFI_UNSUPPORTED);
  EXPECT_EQ(cc->SetMode(cc, EfiConsoleControlScreenMaxValue), EFI_UNSUPPORTED);

  // Only the address matters: it gives the install call a non-null interface, and the test never
  // reads its contents.
  int gopInterface = 0;
  EFI_HANDLE gopHandle = nullptr;
  fw.st()->BootServices->InstallProtocolInterface(&gopHandle, &kGraphicsOutputGuid, EFI_NATIVE_INTERFACE,
                                                  &gopInterface);
  ASSERT_EQ(cc->SetMode(cc, EfiConsoleControlScreenGraphics), EFI_SUCCESS);
  ASSERT_EQ(cc->SetMode(cc, EfiConsoleControlScreenGraphics), EFI_SUCCESS);  // no change, no redraw
  ASSERT_EQ(cc->SetMode(cc, EfiConsoleControlScreenText), EFI_SUCCESS);
  // The expected trace: text to graphics clears the screen and hides the cursor, the repeated
  // graphics call adds nothing, and graphics back to text clears again and shows the cursor.
  EXPECT_EQ(fw.consoleCalls, "clear;cursor-off;clear;cursor-on;");
  // A null lock-state pointer shows that GetMode accepts an omitted output.
  ASSERT_EQ(cc->GetMode(cc, &mode, &gop, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(gop);
  ASSERT_EQ(board::UninstallConsoleControl(fw.st(), handle), EFI_SUCCESS);
  // liveAllocations is AllocatePool calls minus FreePool calls in the fake, so 0 means
  // uninstalling freed every block the service took.
  EXPECT_EQ(fw.liveAllocations, 0);
}

TEST(ConsoleControlService, LockStdInUnlocksOnlyWithTheSamePassword) {
  FakeFirmware fw;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(board::InstallConsoleControl(fw.st(), &handle), EFI_SUCCESS);
  EFI_CONSOLE_CONTROL_PROTOCOL* cc = ConsoleControl(fw, handle);
  EFI_CONSOLE_CONTROL_SCREEN_MODE mode;
  BOOLEAN locked = FALSE;
  // While input is locked, a second LockStdIn is the unlock attempt. It succeeds only with the
  // identical string: a one-character prefix and a one-character extension are both denied.
  ASSERT_EQ(cc->LockStdIn(cc, u"secret"), EFI_SUCCESS);
  cc->GetMode(cc, &mode, nullptr, &locked);
  EXPECT_TRUE(locked);
  EXPECT_EQ(cc->LockStdIn(cc, u"secre"), EFI_ACCESS_DENIED);
  EXPECT_EQ(cc->LockStdIn(cc, u"secrets"), EFI_ACCESS_DENIED);
  EXPECT_EQ(cc->LockStdIn(cc, u"secret"), EFI_SUCCESS);
  cc->GetMode(cc, &mode, nullptr, &locked);
  EXPECT_FALSE(locked);
  // A 34-character password is rejected outright, so it is over the service's length limit.
  EXPECT_EQ(cc->LockStdIn(cc, u"0123456789012345678901234567890123"), EFI_INVALID_PARAMETER);

  ASSERT_EQ(board::UninstallConsoleControl(fw.st(), handle), EFI_SUCCESS);
  EXPECT_EQ(fw.liveAllocations, 0);
}

// Simple Text Input Ex over a queue of key data.
struct FakeInputEx {
  // Value-initialised, so every member not set in the constructor stays null.
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL protocol{};
  std::vector<EFI_KEY_DATA> keys;
  // Captureless lambdas can be turned into plain function pointers but carry no state, so they
  // reach the queue through this static. Only the most recently constructed instance is reachable.
  static inline FakeInputEx* self = nullptr;
  FakeInputEx() {
    self = this;
    // Keys leave in arrival order. An empty queue answers EFI_NOT_READY, as a text input with no
    // key pending does.
    protocol.ReadKeyStrokeEx = [](EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA* key) EFIAPI -> EFI_STATUS {
      if (self->keys.empty()) return EFI_NOT_READY;
      *key = self->keys.front();
      self->keys.erase(self->keys.begin());
      return EFI_SUCCESS;
    };
    // An arbitrary non-null marker that is never signalled or waited on. The test only checks that
    // the extended-key service hands back this same event as its WaitForKey.
    protocol.WaitForKeyEx = reinterpret_cast<EFI_EVENT>(0x77);
  }
};

// Aggregate order is the key (scan code, character) and then the key state (shift state, toggle
// state).
EFI_KEY_DATA Key(UINT16 scan, CHAR16 c, UINT32 shift, UINT8 toggle) {
  return {{scan, c}, {shift, toggle}};
}

TEST(ExtendedKeyCodeService, KeyRecordsOverTextInputEx) {
  FakeFirmware fw;
  FakeInputEx input;
  EFI_HANDLE conIn = nullptr;
  fw.st()->BootServices->InstallProtocolInterface(&conIn, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                  &input.protocol);
  EXPECT_EQ(board::InstallExtendedKeyCode(fw.st()), EFI_NOT_READY);  // no console-input handle yet
  fw.st()->ConsoleInHandle = conIn;
  ASSERT_EQ(board::InstallExtendedKeyCode(fw.st()), EFI_SUCCESS);
  void* p = nullptr;
  ASSERT_EQ(fw.st()->BootServices->HandleProtocol(conIn, &EXTENDED_KEY_CODE_PROTOCOL_GUID, &p), EFI_SUCCESS);
  auto* keys = static_cast<EXTENDED_KEY_CODE_PROTOCOL*>(p);
  EXPECT_EQ(keys->WaitForKey, input.protocol.WaitForKeyEx);

  // Every input and expected toggle state starts from this mask, so the cases differ only in their
  // lock bits.
  constexpr UINT8 kValid = EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED;
  // The queue: a right-Ctrl A, Caps Lock turning on, F2 with Caps Lock still on, Num Lock turning
  // on, then a left Shift with no character.
  input.keys = {
      Key(0, u'A', EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED, kValid),
      Key(0, 0, EFI_SHIFT_STATE_VALID, kValid | EFI_CAPS_LOCK_ACTIVE),  // Caps Lock pressed
      Key(SCAN_F2, 0, EFI_SHIFT_STATE_VALID, kValid | EFI_CAPS_LOCK_ACTIVE),
      Key(0, 0, EFI_SHIFT_STATE_VALID, kValid | EFI_CAPS_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE),  // Num Lock
      Key(0, 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED, kValid | EFI_CAPS_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE),
  };
  struct Expected {
    UINT16 scan;
    CHAR16 c;
    UINT32 shift;
    UINT8 toggle;
    UINT32 efiKey;
  };
  // Scan code, character, shift and toggle state come through unchanged; the shift values are the
  // input flags written as raw numbers. EfiKey is set only where a lock bit first appears: Caps
  // Lock on the second record and Num Lock on the fourth. F2 with Caps Lock still on gets 0, so a
  // change of toggle state is reported, not the state itself.
  const Expected expected[] = {
      {0, u'A', 0x80000004, kValid, 0},
      {0, 0, 0x80000000, kValid | EFI_CAPS_LOCK_ACTIVE, kEfiKeyCapsLock},
      {SCAN_F2, 0, 0x80000000, kValid | EFI_CAPS_LOCK_ACTIVE, 0},
      {0, 0, 0x80000000, kValid | EFI_CAPS_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE, kEfiKeyNumLock},
      {0, 0, 0x80000002, kValid | EFI_CAPS_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE, 0},  // a bare Shift press
  };
  for (const Expected& e : expected) {
    EXTENDED_KEY_DATA record;
    // Filling with 0xcc first makes any byte the service leaves unwritten show up, above all the
    // three padding bytes checked after the toggle state.
    std::memset(&record, 0xcc, sizeof(record));
    ASSERT_EQ(keys->ReadKey(keys, &record), EFI_SUCCESS);
    // Reading little-endian bytes at fixed offsets pins the record's layout whatever the struct
    // declares: scan at 0, character at 2, shift at 4, toggle at 8, then three zero bytes.
    const auto* bytes = reinterpret_cast<const UINT8*>(&record);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, e.scan);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, e.c);
    EXPECT_EQ(UINT32(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | UINT32(bytes[7]) << 24), e.shift);
    EXPECT_EQ(bytes[8], e.toggle);
    EXPECT_EQ(bytes[9] | bytes[10] | bytes[11], 0);
    EXPECT_EQ(record.EfiKey, e.efiKey);
    EXPECT_EQ(record.Extra, 0u);
  }
  EXTENDED_KEY_DATA record;
  // With the queue drained, ReadKey passes on EFI_NOT_READY from ReadKeyStrokeEx.
  EXPECT_EQ(keys->ReadKey(keys, &record), EFI_NOT_READY);
  ASSERT_EQ(board::UninstallExtendedKeyCode(fw.st()), EFI_SUCCESS);
  EXPECT_EQ(fw.liveAllocations, 0);
}

TEST(SetupVariable, WrittenWhenAbsentReplacedWhenOfAnotherSizeKeptOtherwise) {
  FakeFirmware fw;
  const std::string key = FakeFirmware::VarKey(u"Setup", board::kSetupVariableGuid);
  board::SetupVariableState state;
  ASSERT_EQ(board::EnsureSetupVariable(fw.st(), &state), EFI_SUCCESS);
  EXPECT_EQ(state, board::SetupVariableState::kWrittenDefaults);
  FakeFirmware::Variable& v = fw.variables.at(key);
  // 7 combines the non-volatile, boot-service and runtime access bits. 469 bytes is the layout
  // size the service writes.
  EXPECT_EQ(v.attributes, 7u);
  ASSERT_EQ(v.data.size(), 469u);
  EXPECT_EQ(v.data[51], 3);     // POST wait in seconds
  EXPECT_EQ(v.data[0x2D], 1);   // keep Secure Boot keys
  EXPECT_EQ(v.data[0x1CB], 1);  // no network boot
  EXPECT_EQ(v.data[0x1B3], 1);  // legacy allowed while Secure Boot is off
  EXPECT_EQ(v.data[0x01], 0);   // Secure Boot off

  v.data[51] = 9;  // the user's choice stays
  // The stored size matches, so the data is kept and the edited byte survives.
  ASSERT_EQ(board::EnsureSetupVariable(fw.st(), &state), EFI_SUCCESS);
  EXPECT_EQ(state, board::SetupVariableState::kPresent);
  EXPECT_EQ(fw.variables.at(key).data[51], 9);

  fw.variables[key] = FakeFirmware::Variable{3, std::vector<UINT8>(100, 0xee)};  // another layout, other attributes
  // The fake SetVariable refuses to change the attributes of an existing variable. Getting
  // attributes 7 back therefore shows that the service deleted the 3-attribute variable before
  // writing its defaults.
  ASSERT_EQ(board::EnsureSetupVariable(fw.st(), &state), EFI_SUCCESS);
  EXPECT_EQ(state, board::SetupVariableState::kReplacedDefaults);
  EXPECT_EQ(fw.variables.at(key).data.size(), 469u);
  EXPECT_EQ(fw.variables.at(key).attributes, 7u);
  EXPECT_EQ(fw.variables.at(key).data[51], 3);
}

// Device path bytes: a PCI node, a hard-drive-like vendor node, a file node, end.
std::vector<UINT8> Node(UINT8 type, UINT8 subType, std::vector<UINT8> body) {
  // The length is the 4-byte header plus the body, little-endian in bytes 2 and 3. For example, a
  // 2-byte body gives {type, subType, 6, 0}.
  std::vector<UINT8> n = {type, subType, UINT8(body.size() + 4), UINT8((body.size() + 4) >> 8)};
  n.insert(n.end(), body.begin(), body.end());
  return n;
}
// Closes the nodes with the end-of-entire-path node (type 0x7f, subtype 0xff), whose length is 4.
std::vector<UINT8> Path(std::initializer_list<std::vector<UINT8>> nodes) {
  std::vector<UINT8> p;
  for (auto& n : nodes) p.insert(p.end(), n.begin(), n.end());
  auto end = Node(0x7f, 0xff, {});
  p.insert(p.end(), end.begin(), end.end());
  return p;
}

TEST(LoadOption, ParsesWhatItBuildsAndRejectsMalformedOptions) {
  FakeFirmware fw;
  auto pci = Node(1, 1, {0, 0x1f});
  // A file-path node holding the UTF-16 string "\x" and its terminator: a 6-byte body, so 10 bytes
  // in all. With the 6-byte PCI node and the 4-byte end node, the path is 20 bytes.
  auto file = Node(4, 4, {'\\', 0, 'x', 0, 0, 0});
  auto path = Path({pci, file});
  void* option = nullptr;
  UINTN size = 0;
  const char16_t data[] = u"opt";
  ASSERT_EQ(board::BuildLoadOption(fw.st()->BootServices, LOAD_OPTION_ACTIVE, u"Demo",
                                   reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), data, sizeof(data),
                                   &option, &size),
            EFI_SUCCESS);
  // The option is copied out and its pool block freed at once, so the parse below reads only the
  // copy.
  std::vector<UINT8> bytes(static_cast<UINT8*>(option), static_cast<UINT8*>(option) + size);
  fw.st()->BootServices->FreePool(option);

  board::LoadOptionView view;
  ASSERT_TRUE(board::ParseLoadOption(bytes.data(), bytes.size(), &view));
  EXPECT_EQ(view.attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(std::u16string(view.description), u"Demo");
  EXPECT_EQ(view.filePathSize, path.size());
  EXPECT_EQ(view.optionalDataSize, sizeof(data));
  EXPECT_EQ(std::memcmp(view.optionalData, data, sizeof(data)), 0);

  // The option begins with 4 bytes of attributes and the 2-byte path-list length at byte 4, then
  // the description: "Demo" plus its terminator is 5 UTF-16 units, 10 bytes. The path list
  // therefore starts at byte 16.
  const UINTN pathStart = 6 + 5 * 2;
  struct Case {
    const char* what;
    std::vector<UINT8> bytes;
  };
  // 9 bytes ends in the middle of the description. pathStart + 4 keeps only 4 bytes of the PCI
  // node while the length field still claims all 20.
  std::vector<Case> bad = {
      {"cut inside the description", std::vector<UINT8>(bytes.begin(), bytes.begin() + 9)},
      {"path list longer than the variable", std::vector<UINT8>(bytes.begin(), bytes.begin() + pathStart + 4)},
  };
  auto zeroNode = bytes;
  // Byte pathStart + 2 is the low length byte of the first (PCI) node.
  zeroNode[pathStart + 2] = 0;  // a node of length 0 would never end a walk
  bad.push_back({"node of length 0", zeroNode});
  auto noEnd = bytes;
  noEnd[4] = UINT8(path.size() - 4);  // the path list stops before the end node
  bad.push_back({"path without its end node", noEnd});
  auto longNode = bytes;
  // The PCI node is 6 bytes, so pathStart + 2 + 6 is the file node's low length byte. 0x40 is 64,
  // far beyond the 20-byte list.
  longNode[pathStart + 2 + 6] = 0x40;  // file node claims more bytes than the path list holds
  bad.push_back({"node past the path list", longNode});
  for (const Case& c : bad) EXPECT_FALSE(board::ParseLoadOption(c.bytes.data(), c.bytes.size(), &view)) << c.what;
}

TEST(DevicePathTools, PrefixSizeAndFileNode) {
  auto pci = Node(1, 1, {0, 0x1f});
  // The first body byte is the port. otherPort below differs only there, so the prefix test
  // compares node contents, not just types.
  auto sata = Node(3, 0x12, {0, 0, 0xff, 0xff, 0, 0});
  auto hd = Node(4, 1, std::vector<UINT8>(38, 1));
  auto file = Node(4, 4, {'a', 0, 0, 0});
  auto disk = Path({pci, sata});
  auto partition = Path({pci, sata, hd});
  auto loader = Path({pci, sata, hd, file});
  auto dp = [](const std::vector<UINT8>& v) { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(v.data()); };
  // The disk path's two nodes lead both longer paths, so it is a prefix of each. The longer loader
  // path is not a prefix of the partition path.
  EXPECT_TRUE(board::IsPathPrefix(dp(disk), disk.size(), dp(partition), partition.size()));
  EXPECT_TRUE(board::IsPathPrefix(dp(partition), partition.size(), dp(loader), loader.size()));
  EXPECT_FALSE(board::IsPathPrefix(dp(loader), loader.size(), dp(partition), partition.size()));
  auto otherPort = Path({pci, Node(3, 0x12, {1, 0, 0xff, 0xff, 0, 0})});
  EXPECT_FALSE(board::IsPathPrefix(dp(otherPort), otherPort.size(), dp(partition), partition.size()));
  // Passing a size one byte short of the real path makes it malformed, and the answer is false
  // rather than a partial match.
  EXPECT_FALSE(board::IsPathPrefix(dp(disk), disk.size() - 1, dp(partition), partition.size()));  // malformed
  // The size counts through the end node: 6 + 10 + 42 + 8 + 4 = 70 bytes. It is 0 when the given
  // buffer size cannot hold that.
  EXPECT_EQ(board::DevicePathSize(dp(loader), loader.size()), loader.size());
  EXPECT_EQ(board::DevicePathSize(dp(loader), loader.size() - 1), 0u);
  // The hard-drive node shares type 4 but has subtype 1, so only the type 4, subtype 4 file node
  // is returned. A path without one gives null.
  const FILEPATH_DEVICE_PATH* node = board::FindFileNode(dp(loader), loader.size());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->PathName[0], u'a');
  EXPECT_EQ(board::FindFileNode(dp(partition), partition.size()), nullptr);
}

// The authorisation service's settings come from a test file: malformed
// rule lists give no rules at all, and the service answers by them.
TEST(AuthorisationService, RulesFromTextAndAnswers) {
  // Rule text is comma-separated "action:value" pairs. An empty text, an empty value, a value of
  // 7, a trailing comma, a non-digit action and nine rules are each refused. Three rules pass.
  const struct {
    const char* text;
    bool ok;
    UINTN count;
  } cases[] = {
      {"1:2", true, 1},  {"8:4,1:0,2:6", true, 3}, {"", false, 0},    {"1:", false, 0},
      {"1:7", false, 0}, {"1:2,", false, 0},       {"x:2", false, 0}, {"1:2,2:2,3:2,4:2,5:2,6:2,7:2,8:2,9:2", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Because "1:2," fails after one complete rule yet still expects a count of 0, a failed parse
    // leaves no partial rules behind.
    board::AuthorisationSettings settings{};
    EXPECT_EQ(board::ParseAuthorisationRules(c.text, strlen(c.text), &settings), c.ok);
    EXPECT_EQ(settings.ruleCount, c.count);
  }

  FakeFirmware fw;
  board::AuthorisationSettings settings{};
  ASSERT_TRUE(board::ParseAuthorisationRules("1:0,2:6", 7, &settings));
  // Copies the password with its terminator: 5 UTF-16 units.
  std::memcpy(settings.password, u"pass", 5 * sizeof(CHAR16));
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(board::InstallAuthorisation(fw.st(), settings, &handle), EFI_SUCCESS);
  void* p = nullptr;
  ASSERT_EQ(fw.st()->BootServices->HandleProtocol(handle, const_cast<EFI_GUID*>(&kPlatformAuthorisationGuid), &p),
            EFI_SUCCESS);
  auto* auth = static_cast<PlatformAuthorisationProtocol*>(p);
  AuthorisationRequest request{};
  // Under "1:0,2:6", setup asks for a password, the boot menu asks for a key, and the startup
  // menu, having no rule, is refused.
  EXPECT_EQ(auth->Authorise(kActionSetup, 0, &request), kAuthPasswordNeeded);
  EXPECT_EQ(request.Kind, kAuthKindSetup);
  EXPECT_EQ(auth->Authorise(kActionBootMenu, 0, &request), kAuthKeyNeeded);
  EXPECT_EQ(auth->Authorise(kActionStartupMenu, 0, &request), kAuthRefused) << "no rule";
  // One request is reused for every check. The password must match exactly: a prefix and a longer
  // string both give kAuthTryAgain.
  EXPECT_EQ(auth->CheckInput(&request, nullptr, u"pass"), kAuthAllowed);
  EXPECT_EQ(auth->CheckInput(&request, nullptr, u"pas"), kAuthTryAgain);
  EXPECT_EQ(auth->CheckInput(&request, nullptr, u"passw"), kAuthTryAgain);
  EXTENDED_KEY_DATA key{};
  key.ScanCode = 0x0B;  // F1
  EXPECT_EQ(auth->CheckInput(&request, &key, nullptr), kAuthAllowed);
  // Any other scan code leaves the request still waiting for a key.
  key.ScanCode = 0x0C;
  EXPECT_EQ(auth->CheckInput(&request, &key, nullptr), kAuthKeyNeeded);
}

}  // namespace
