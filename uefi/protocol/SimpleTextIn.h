// EFI_SIMPLE_TEXT_INPUT_PROTOCOL and EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL
// (UEFI 2.x chapter 12.2 and 12.3).
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID = {
    0xdd9e7534, 0x7762, 0x4698, {0x8c, 0x14, 0xf5, 0x85, 0x17, 0xa6, 0x25, 0xaa}};

// Printable keys, Enter, Tab and Backspace come with ScanCode SCAN_NULL and the character set.
// Arrows, function and Esc keys come with UnicodeChar CHAR_NULL and a SCAN_* code.
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

// Scan codes (UEFI 2.x table "EFI Scan Codes").
inline constexpr UINT16 SCAN_NULL = 0x00;
inline constexpr UINT16 SCAN_UP = 0x01;
inline constexpr UINT16 SCAN_DOWN = 0x02;
inline constexpr UINT16 SCAN_RIGHT = 0x03;
inline constexpr UINT16 SCAN_LEFT = 0x04;
inline constexpr UINT16 SCAN_HOME = 0x05;
inline constexpr UINT16 SCAN_END = 0x06;
inline constexpr UINT16 SCAN_INSERT = 0x07;
inline constexpr UINT16 SCAN_DELETE = 0x08;
inline constexpr UINT16 SCAN_PAGE_UP = 0x09;
inline constexpr UINT16 SCAN_PAGE_DOWN = 0x0a;
// F1 to F10 run in sequence from 0x0b, so key number = ScanCode - SCAN_F1 + 1, e.g. 0x14 - 0x0b +
// 1 = 10 for F10. F11 and F12 continue at 0x15 and 0x16.
inline constexpr UINT16 SCAN_F1 = 0x0b;
inline constexpr UINT16 SCAN_F2 = 0x0c;
inline constexpr UINT16 SCAN_F3 = 0x0d;
inline constexpr UINT16 SCAN_F4 = 0x0e;
inline constexpr UINT16 SCAN_F5 = 0x0f;
inline constexpr UINT16 SCAN_F6 = 0x10;
inline constexpr UINT16 SCAN_F7 = 0x11;
inline constexpr UINT16 SCAN_F8 = 0x12;
inline constexpr UINT16 SCAN_F9 = 0x13;
inline constexpr UINT16 SCAN_F10 = 0x14;
inline constexpr UINT16 SCAN_F11 = 0x15;
inline constexpr UINT16 SCAN_F12 = 0x16;
inline constexpr UINT16 SCAN_ESC = 0x17;
// Pause lies outside the contiguous 0x01 to 0x17 range, so range checks on scan codes do not cover
// it.
inline constexpr UINT16 SCAN_PAUSE = 0x48;

inline constexpr CHAR16 CHAR_NULL = 0x0000;
inline constexpr CHAR16 CHAR_BACKSPACE = 0x0008;
inline constexpr CHAR16 CHAR_TAB = 0x0009;
inline constexpr CHAR16 CHAR_LINEFEED = 0x000a;
// The Enter key arrives as carriage return, not linefeed.
inline constexpr CHAR16 CHAR_CARRIAGE_RETURN = 0x000d;

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
  // With no key waiting this reports EFI_NOT_READY instead of blocking; waiting is done on the
  // WaitForKey event.
  EFI_STATUS(EFIAPI* ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);
  EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 3 * sizeof(void*));

// Key state (shift and toggle state) of the extended input protocol.
struct EFI_KEY_STATE {
  // The other bits count only when EFI_SHIFT_STATE_VALID is set; 0x80000002 means valid with left
  // Shift held.
  UINT32 KeyShiftState;
  UINT8 KeyToggleState;
};
// The 4-byte shift state plus the 1-byte toggle state are padded to 8.
static_assert(sizeof(EFI_KEY_STATE) == 8);

struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};
// EFI_INPUT_KEY's 4 bytes plus the 8-byte, 4-aligned key state give 12.
static_assert(sizeof(EFI_KEY_DATA) == 12);

inline constexpr UINT32 EFI_SHIFT_STATE_VALID = 0x80000000;
inline constexpr UINT32 EFI_RIGHT_SHIFT_PRESSED = 0x00000001;
inline constexpr UINT32 EFI_LEFT_SHIFT_PRESSED = 0x00000002;
inline constexpr UINT32 EFI_RIGHT_CONTROL_PRESSED = 0x00000004;
inline constexpr UINT32 EFI_LEFT_CONTROL_PRESSED = 0x00000008;
inline constexpr UINT32 EFI_RIGHT_ALT_PRESSED = 0x00000010;
inline constexpr UINT32 EFI_LEFT_ALT_PRESSED = 0x00000020;
inline constexpr UINT32 EFI_RIGHT_LOGO_PRESSED = 0x00000040;
inline constexpr UINT32 EFI_LEFT_LOGO_PRESSED = 0x00000080;
inline constexpr UINT32 EFI_MENU_KEY_PRESSED = 0x00000100;
inline constexpr UINT32 EFI_SYS_REQ_PRESSED = 0x00000200;

// As with shift state, the lock bits count only when this bit is set; 0x82 means valid with Num
// Lock on.
inline constexpr UINT8 EFI_TOGGLE_STATE_VALID = 0x80;
inline constexpr UINT8 EFI_KEY_STATE_EXPOSED = 0x40;
inline constexpr UINT8 EFI_SCROLL_LOCK_ACTIVE = 0x01;
inline constexpr UINT8 EFI_NUM_LOCK_ACTIVE = 0x02;
inline constexpr UINT8 EFI_CAPS_LOCK_ACTIVE = 0x04;

using EFI_KEY_TOGGLE_STATE = UINT8;
using EFI_KEY_NOTIFY_FUNCTION = EFI_STATUS(EFIAPI*)(EFI_KEY_DATA* KeyData);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI* ReadKeyStrokeEx)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* KeyData);
  EFI_EVENT WaitForKeyEx;
  EFI_STATUS(EFIAPI* SetState)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_TOGGLE_STATE* KeyToggleState);
  // The NotifyHandle returned here is the only way to remove the registration through
  // UnregisterKeyNotify.
  EFI_STATUS(EFIAPI* RegisterKeyNotify)
  (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* KeyData, EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
   VOID** NotifyHandle);
  EFI_STATUS(EFIAPI* UnregisterKeyNotify)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, VOID* NotificationHandle);
};
// Every member, the event included, occupies one pointer slot, giving six.
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 6 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_SIMPLE_TEXT_INPUT_PROTOCOL> = &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL> = &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
