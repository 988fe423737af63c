// Extended key-code protocol: a key-input service of the platform's keyboard
// stack, installed on the console-input handle. Each key read returns a 20-byte
// record: the key, its shift and toggle state and the physical key code. It is
// not a UEFI standard protocol; the layout here is the one the setup browser
// and the board agree on.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EXTENDED_KEY_CODE_PROTOCOL_GUID = {
    0x0adfb62d, 0xff74, 0x484c, {0x89, 0x44, 0xf8, 0x5c, 0x4b, 0xea, 0x87, 0xa8}};

// Physical key codes (EFI_KEY enumeration, UEFI 2.x "EFI_KEY") of the keys that
// only change the toggle state.
inline constexpr UINT32 kEfiKeyCapsLock = 31;
inline constexpr UINT32 kEfiKeyNumLock = 85;
inline constexpr UINT32 kEfiKeyScrollLock = 103;

struct EXTENDED_KEY_DATA {
  UINT16 ScanCode;       // EFI_INPUT_KEY.ScanCode
  CHAR16 UnicodeChar;    // EFI_INPUT_KEY.UnicodeChar
  UINT32 KeyShiftState;  // EFI_KEY_STATE.KeyShiftState (bit 31: valid)
  UINT8 KeyToggleState;  // EFI_KEY_STATE.KeyToggleState (0x40: key state exposed)
  UINT8 Reserved[3];
  UINT32 EfiKey;  // physical key code, 0 when unknown
  UINT32 Extra;   // carried for the keyboard stack, not interpreted by readers
};
static_assert(sizeof(EXTENDED_KEY_DATA) == 20);
static_assert(offsetof(EXTENDED_KEY_DATA, UnicodeChar) == 2);
static_assert(offsetof(EXTENDED_KEY_DATA, KeyShiftState) == 4);
static_assert(offsetof(EXTENDED_KEY_DATA, KeyToggleState) == 8);
static_assert(offsetof(EXTENDED_KEY_DATA, EfiKey) == 12);
static_assert(offsetof(EXTENDED_KEY_DATA, Extra) == 16);

struct EXTENDED_KEY_CODE_PROTOCOL {
  // Position 0.
  EFI_STATUS(EFIAPI* Reset)(EXTENDED_KEY_CODE_PROTOCOL* This, BOOLEAN ExtendedVerification);
  // Position 1: EFI_NOT_READY when no key is waiting.
  EFI_STATUS(EFIAPI* ReadKey)(EXTENDED_KEY_CODE_PROTOCOL* This, EXTENDED_KEY_DATA* KeyData);
  // Position 2: signalled while a key is waiting (for WaitForEvent).
  EFI_EVENT WaitForKey;
};
static_assert(offsetof(EXTENDED_KEY_CODE_PROTOCOL, ReadKey) == 1 * sizeof(void*));
static_assert(offsetof(EXTENDED_KEY_CODE_PROTOCOL, WaitForKey) == 2 * sizeof(void*));
static_assert(sizeof(EXTENDED_KEY_CODE_PROTOCOL) == 3 * sizeof(void*));

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EXTENDED_KEY_CODE_PROTOCOL> = &EXTENDED_KEY_CODE_PROTOCOL_GUID;
