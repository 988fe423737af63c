// Input actions: the default key map, shift-state matching, hot keys, and
// the action object reading keys and ticks from the keyboard.
#include <gtest/gtest.h>

#include <deque>

#include "dxe/core/DriverState.h"
#include "dxe/ui/HotKey.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "platform/host/Protocols.h"
#include "tests/unit/screen/ScreenFixture.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

// Every shift state carries the valid flag; without it ShiftStateMatches refuses to match a
// required modifier.
constexpr UINT32 kValid = kShiftStateValid;

// Builds a key record with all other fields zero.
KeyRecord Key(UINT16 scan, CHAR16 ch, UINT32 shift = 0) {
  KeyRecord key{};
  key.ScanCode = scan;
  key.UnicodeChar = ch;
  key.KeyShiftState = shift;
  return key;
}

// Tab moves down, and with either shift bit (0x01 or 0x02) moves up, but with 0x04 it maps to
// nothing; letters are case-sensitive, so 'k' scrolls while 'K' is just a letter, and unmapped
// keys such as '?' and F1 give kActNone.
TEST(KeyMap, DefaultTableAndShiftStates) {
  struct Case {
    KeyRecord key;
    UINT8 code;
  } cases[] = {
      {Key(0, u'\t', kValid), kActDown},
      {Key(0, u'\t', kValid | 0x01), kActUp},  // right shift
      {Key(0, u'\t', kValid | 0x02), kActUp},  // left shift
      {Key(0, u'\t', kValid | 0x04), kActNone},
      {Key(0, u'\r'), kActSelect},
      {Key(0, u' '), kActPlus},
      {Key(0, u'k'), kActScrollUp},
      {Key(0, u'K'), kActLetter},
      {Key(0, u'7'), kActDigit},
      {Key(0, u'?'), kActNone},
      {Key(SCAN_ESC, 0), kActEscape},
      {Key(SCAN_F10, 0), kActF10},
      {Key(SCAN_F5, 0), kActF5},
      {Key(SCAN_F1, 0), kActNone},
      {Key(SCAN_END, 0), kActEnd},
      {Key(SCAN_LEFT, 0, kValid | 0x04), kActNone},  // Ctrl+Left is not Left
  };
  screentest::ScreenHarness screen;  // the hook runs through the driver's table
  for (const Case& c : cases) {
    EXPECT_EQ(KeyToAction(&c.key), c.code)
        << c.key.ScanCode << "/" << unsigned(c.key.UnicodeChar) << "/" << std::hex << c.key.KeyShiftState;
  }
}

// A required pair such as 0x0C accepts either bit of the pair but no extra modifier; a required
// value of 0 accepts only no modifier; a single required bit must match exactly; and a state
// without the valid flag never matches.
TEST(KeyMap, ShiftStateMatchesEitherKeyOfARequiredPair) {
  struct Case {
    UINT32 actual, required;
    bool match;
  } cases[] = {
      {kValid | 0x04, 0x0C, true},          // right Ctrl for "either Ctrl"
      {kValid | 0x08, 0x0C, true},          // left Ctrl
      {kValid | 0x04 | 0x10, 0x0C, false},  // Ctrl+Alt
      {kValid, 0, true},
      {kValid | 0x02, 0, false},
      {kValid | 0x01, 0x01, true},
      {kValid | 0x02, 0x01, false},  // a single named key is exact
      {kValid | 0x40, 0xC0, true},   // either logo key
      {0, 0x0C, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ShiftStateMatches(c.actual, c.required), c.match) << std::hex << c.actual;
}

// mark is taken when the fixture is built, before SetUp creates the action, so the leak report
// after DestroyObject covers the action and everything each test allocated.
class ActionTest : public ::testing::Test {
 protected:
  screentest::ScreenHarness screen;
  uint64_t mark = screen.platform.Pool().Mark();
  Action* action = nullptr;

  void SetUp() override {
    Driver.ImageHandle = screen.platform.FirmwareImageHandle();  // the agent protocols are opened by
    ASSERT_EQ(CreateAction(&action), EFI_SUCCESS);
  }
  void TearDown() override {
    DestroyObject(&action);
    EXPECT_EQ(screen.platform.Pool().LeakReport(mark), "");
  }
};

// Filled in by CountHotKey so that each case can see whether the hot key fired and which record it
// came from.
int hotKeyCalls = 0;
UINT32 hotKeyTag = 0;
EFI_STATUS EFIAPI CountHotKey(Object*, Object* Sender, VOID*) {
  ++hotKeyCalls;
  // The sender is the HotKey object, so its Tag is the 7 from the record.
  hotKeyTag = static_cast<HotKey*>(Sender)->Tag;
  return EFI_SUCCESS;
}

// Either Ctrl key (0x04 or 0x08) with 'A' fires; Ctrl with an extra modifier, 'A' without Ctrl,
// and lowercase 'a' are each passed on with EFI_UNSUPPORTED.
TEST_F(ActionTest, CtrlAHotKeyTakesEitherCtrlButNotCtrlAlt) {
  const HotKeyRecord record = {0, u'A', kControlKeys, CountHotKey, 7};
  HotKey* hotKey = nullptr;
  ASSERT_EQ(CreateHotKey(&record, nullptr, nullptr, &hotKey), EFI_SUCCESS);
  struct Case {
    KeyRecord key;
    bool taken;
  } cases[] = {
      {Key(0, u'A', kValid | 0x04), true},         {Key(0, u'A', kValid | 0x08), true},
      {Key(0, u'A', kValid | 0x04 | 0x20), false}, {Key(0, u'A', kValid), false},
      {Key(0, u'a', kValid | 0x04), false},
  };
  for (const Case& c : cases) {
    hotKeyCalls = 0;
    // Kind and Key are reset each time because a taken key leaves the action as kActionNone.
    action->Kind = kActionKey;
    action->Key = c.key;
    EXPECT_EQ(hotKey->HandleAction(action), c.taken ? EFI_SUCCESS : EFI_UNSUPPORTED) << std::hex << c.key.KeyShiftState;
    EXPECT_EQ(hotKeyCalls, c.taken ? 1 : 0);
    // A consumed key empties the action so no later handler sees it; a refused one is left
    // untouched.
    EXPECT_EQ(action->Kind, c.taken ? kActionNone : kActionKey);
  }
  EXPECT_EQ(hotKeyTag, 7u);
  action->Clear();
  DestroyObject(&hotKey);
}

// The 250 ms that passed are reported first as 2 ticks, and the same timer action is returned
// again until Clear; only after that is the key pressed in the meantime read.
TEST_F(ActionTest, TicksComeFirstThenTheKeyPressedMeanwhile) {
  screen.platform.AdvanceTime(host::Ms(250));
  screen.platform.Keys().Press(SCAN_NULL, u'x');
  ASSERT_EQ(action->Get(), EFI_SUCCESS);
  EXPECT_EQ(action->Kind, kActionTimer);
  EXPECT_EQ(action->Ticks, 2u);
  ASSERT_EQ(action->Get(), EFI_SUCCESS);  // held until cleared
  EXPECT_EQ(action->Kind, kActionTimer);
  action->Clear();
  ASSERT_EQ(action->Get(), EFI_SUCCESS);
  EXPECT_EQ(action->Kind, kActionKey);
  EXPECT_EQ(action->Key.UnicodeChar, u'x');
}

// With no key waiting, Get waits 50 ms of host time and then gives EFI_NOT_READY with no action.
TEST_F(ActionTest, NoKeyWithinFiftyMillisecondsIsNotReady) {
  uint64_t before = screen.platform.Now();
  EXPECT_EQ(action->Get(), EFI_NOT_READY);
  EXPECT_EQ(action->Kind, kActionNone);
  EXPECT_EQ(screen.platform.Now() - before, host::Ms(50));
}

// A key record carrying only a toggle-state change, with no scan code and no character, is read
// from the keyboard (nothing stays pending) but becomes no action.
TEST_F(ActionTest, CapsLockToggleWithoutKeyIsNoAction) {
  EFI_KEY_TOGGLE_STATE state = EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED | EFI_CAPS_LOCK_ACTIVE;
  auto* keys = screen.platform.Keys().SimpleTextInEx();
  ASSERT_EQ(keys->SetState(keys, &state), EFI_SUCCESS);
  screen.platform.Keys().Press(SCAN_NULL, 0);
  EXPECT_EQ(action->Get(), EFI_NOT_READY);
  EXPECT_EQ(action->Kind, kActionNone);
  EXPECT_EQ(screen.platform.Keys().Pending(), 0u);
}

// The keyboard stack's extended key-code protocol on the console-input
// handle: it is preferred and its whole 20-byte record is kept.
struct FakeExtendedKeys {
  // Read hands out the queued records front first and reports EFI_NOT_READY once the queue is
  // empty.
  EXTENDED_KEY_CODE_PROTOCOL api{};
  std::deque<KeyRecord> keys;
  // Set by the test before the protocol is installed; the static callbacks reach the fake through
  // it.
  static FakeExtendedKeys* current;
  static EFI_STATUS EFIAPI Reset(EXTENDED_KEY_CODE_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Read(EXTENDED_KEY_CODE_PROTOCOL*, KeyRecord* key) {
    if (current->keys.empty()) return EFI_NOT_READY;
    *key = current->keys.front();
    current->keys.pop_front();
    return EFI_SUCCESS;
  }
};
FakeExtendedKeys* FakeExtendedKeys::current = nullptr;

// WaitForKey is signalled so that Get reads at once; a record with only the Caps Lock toggle gives
// EFI_NOT_READY, while for F2 the driver keeps EfiKey and Extra from the 20-byte record and drops
// the two keys queued after it.
TEST_F(ActionTest, ExtendedKeyCodeProtocolIsPreferredAndDrainsTypeAhead) {
  FakeExtendedKeys fake;
  FakeExtendedKeys::current = &fake;
  fake.api.Reset = FakeExtendedKeys::Reset;
  fake.api.ReadKey = FakeExtendedKeys::Read;
  // Signalled at once: a key is waiting.
  ASSERT_EQ(Driver.BootServices->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &fake.api.WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(Driver.BootServices->SignalEvent(fake.api.WaitForKey), EFI_SUCCESS);
  EFI_HANDLE in = Driver.SystemTable->ConsoleInHandle;
  ASSERT_EQ(Driver.BootServices->InstallProtocolInterface(&in, &EXTENDED_KEY_CODE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                          &fake.api),
            EFI_SUCCESS);

  KeyRecord caps{};
  caps.KeyToggleState = kToggleStateExposed;
  caps.EfiKey = kEfiKeyCapsLock;
  KeyRecord f2 = Key(SCAN_F2, 0, kValid);
  f2.EfiKey = 0x3C;
  f2.Extra = 0xA5A5A5A5;
  fake.keys = {caps};
  EXPECT_EQ(action->Get(), EFI_NOT_READY);
  fake.keys = {f2, Key(0, u'q'), Key(0, u'r')};
  ASSERT_EQ(Driver.BootServices->SignalEvent(fake.api.WaitForKey), EFI_SUCCESS);
  ASSERT_EQ(action->Get(), EFI_SUCCESS);
  EXPECT_EQ(action->Key.ScanCode, SCAN_F2);
  EXPECT_EQ(action->Key.EfiKey, 0x3Cu);
  EXPECT_EQ(action->Key.Extra, 0xA5A5A5A5u);
  EXPECT_TRUE(fake.keys.empty());  // keys typed ahead are dropped

  // The fake lives on this test's stack, so the protocol is uninstalled and its event closed
  // before the fake goes out of scope.
  ASSERT_EQ(Driver.BootServices->UninstallProtocolInterface(in, &EXTENDED_KEY_CODE_PROTOCOL_GUID, &fake.api),
            EFI_SUCCESS);
  Driver.BootServices->CloseEvent(fake.api.WaitForKey);
}

}  // namespace
