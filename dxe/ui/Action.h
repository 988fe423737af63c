// Input actions: everything the setup screens, popups and message boxes
// react to arrives as an Action, filled from the keyboard or from the count
// of 100 ms ticks since the last look. Keys are turned into action codes
// through KeyToActionHook; hot keys compare the key and shift state.
#pragma once

#include "dxe/ui/Object.h"
#include "uefi/platform/ExtendedKeyCode.h"

// The 20-byte key record as the extended key-code protocol returns it.
using KeyRecord = EXTENDED_KEY_DATA;

enum ActionKind : UINT16 {
  kActionNone = 0,
  kActionKey = 1,
  kActionTimer = 2,
};

// Action codes (KeyToActionHook).
enum ActionCode : UINT8 {
  kActNone = 0,
  kActLeft = 1,
  kActRight = 2,
  kActUp = 3,
  kActDown = 4,
  kActPageUp = 5,
  kActPageDown = 6,
  kActSelect = 9,
  kActPlus = 10,
  kActMinus = 11,
  kActBackspace = 12,
  kActEscape = 13,
  kActLetter = 14,
  kActDigit = 15,
  kActScrollUp = 16,
  kActScrollDown = 17,
  kActHome = 18,
  kActEnd = 19,
  kActF5 = 254,
  kActF10 = 255,
};

// Shift-state bits (EFI_KEY_STATE.KeyShiftState).
inline constexpr UINT32 kShiftStateValid = 0x80000000u;
inline constexpr UINT32 kShiftKeys = 0x03;    // right, left
inline constexpr UINT32 kControlKeys = 0x0C;  // right, left
inline constexpr UINT32 kAltKeys = 0x30;      // right, left
inline constexpr UINT32 kLogoKeys = 0xC0;     // right, left
inline constexpr UINT8 kToggleStateExposed = 0x40;

struct Action;

struct ActionClass : ObjectClass {
  // 6: fills the action (see GetAction below).
  EFI_STATUS(EFIAPI* GetAction)(Action* Self);
  // 7: forgets what the action holds.
  EFI_STATUS(EFIAPI* ClearAction)(Action* Self);
};

struct Action : Object {
  UINT16 Kind;
  union {
    KeyRecord Key;  // kActionKey
    UINT32 Ticks;   // kActionTimer: ticks collected
  };
  volatile UINT32 TickCounter;  // counted by the timer notification
  EFI_EVENT Timer;              // periodic, 100 ms

  const ActionClass* Ops() const { return static_cast<const ActionClass*>(Class); }
  // EFI_SUCCESS with an action; EFI_NOT_READY when nothing came within
  // 50 ms; EFI_UNSUPPORTED when the keyboard cannot be read. An action
  // already held is returned again; pending ticks come before a key.
  [[nodiscard]] EFI_STATUS Get() { return Ops()->GetAction(this); }
  void Clear() { (void)Ops()->ClearAction(this); }  // clearing cannot fail
  bool IsKey() const { return Kind == kActionKey; }
};

// Create allocates the object when needed and starts the 100 ms tick timer
// (TPL_CALLBACK); Destroy closes it.
extern constinit ActionClass ActionClassRecord;

// Makes an action object (null on failure).
[[nodiscard]] EFI_STATUS CreateAction(Action** Out);

// The action code of Key: KeyToActionHook, whose default is the table of
// KeyToActionDefault.
UINT8 KeyToAction(const KeyRecord* Key);

// Whether the Actual shift state satisfies the Required one: bit 31 is
// ignored; a required pair of keys (Shift 0x03, Ctrl 0x0C, Alt 0x30, logo
// 0xC0) is met by either key of the pair; every other bit must be equal, so
// Required 0 means no modifier.
bool ShiftStateMatches(UINT32 Actual, UINT32 Required);

// Whether Key only changed a lock state (Caps, Num or Scroll Lock) or
// carries neither scan code nor character: such keys are consumed silently.
bool IsLockOrEmptyKey(const KeyRecord* Key);
