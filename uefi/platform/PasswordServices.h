// Platform services around the setup passwords.
#pragma once

#include "../Base.h"

// The platform's own password service (other firmware): five functions,
// each taking the password number (0 or 1) first; strings are UTF-16 and
// end in 0. The driver reads only IsPasswordSet.
inline constexpr EFI_GUID PLATFORM_PASSWORD_SERVICE_PROTOCOL_GUID = {
    0x26716414, 0xfdde, 0x4add, {0xb3, 0xe3, 0x8a, 0x8c, 0x52, 0x63, 0x56, 0xbd}};

struct PLATFORM_PASSWORD_SERVICE_PROTOCOL {
  BOOLEAN(EFIAPI* IsPasswordSet)(UINTN Number);
  BOOLEAN(EFIAPI* SetPassword)(UINTN Number, CHAR16* New);
  BOOLEAN(EFIAPI* ChangePassword)(UINTN Number, CHAR16* Current, CHAR16* New);
  BOOLEAN(EFIAPI* ClearPassword)(UINTN Number, CHAR16* Current);
  BOOLEAN(EFIAPI* VerifyPassword)(UINTN Number, CHAR16* Current);
};

template <>
inline constexpr const EFI_GUID* kProtocolGuid<PLATFORM_PASSWORD_SERVICE_PROTOCOL> =
    &PLATFORM_PASSWORD_SERVICE_PROTOCOL_GUID;

// The board's password policy: settings that only firmware can give (a
// protocol, not a variable an operating system could write). Without it the
// driver's built-in defaults hold.
inline constexpr EFI_GUID BOARD_PASSWORD_POLICY_PROTOCOL_GUID = {
    0x31249452, 0xd1a4, 0x4b2b, {0xa7, 0x38, 0x28, 0x66, 0xef, 0x92, 0x16, 0x39}};

inline constexpr UINT32 BOARD_PASSWORD_POLICY_REVISION = 1;

struct BOARD_PASSWORD_POLICY_PROTOCOL {
  UINT32 Revision;
  // PBKDF2 rounds for a password stored from now on (0: the driver's
  // default). Stored passwords keep the count they were stored with.
  UINT32 HashIterations;
};

template <>
inline constexpr const EFI_GUID* kProtocolGuid<BOARD_PASSWORD_POLICY_PROTOCOL> = &BOARD_PASSWORD_POLICY_PROTOCOL_GUID;
