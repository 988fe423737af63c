// The platform's authorisation service, asked by the setup browser before
// each privileged action at boot (setup, the boot menu, ...). It answers
// with a code and may ask for a password or a key first; the prompts hand
// what the user typed back to it. Not a UEFI standard protocol; the layout
// is the one the setup browser and the board agree on.
#pragma once

#include "../Base.h"
#include "ExtendedKeyCode.h"

inline constexpr EFI_GUID kPlatformAuthorisationGuid = {
    0xae6555ab, 0x40a9, 0x4310, {0x9b, 0xbd, 0x61, 0x23, 0x08, 0x30, 0x1e, 0xc5}};

// Answers.
inline constexpr UINTN kAuthPasswordNeeded = 0;
inline constexpr UINTN kAuthStop = 1;  // stop the machine
inline constexpr UINTN kAuthAllowed = 2;
inline constexpr UINTN kAuthAllowedUser = 3;  // allowed with user rights only
inline constexpr UINTN kAuthRefused = 4;
inline constexpr UINTN kAuthTryAgain = 5;
inline constexpr UINTN kAuthKeyNeeded = 6;

// Actions.
inline constexpr UINTN kActionSetup = 1;
inline constexpr UINTN kActionBootMenu = 2;
inline constexpr UINTN kActionRecovery = 3;
inline constexpr UINTN kActionNetworkBoot = 4;
inline constexpr UINTN kActionStartupMenu = 8;
inline constexpr UINTN kActionNine = 9;
inline constexpr UINTN kActionTen = 10;
inline constexpr UINTN kActionDiagnostics = 11;

// Request record kinds: which password a prompt asks for; kind 1 also asks
// for a second of POST key polling before the first prompt.
inline constexpr UINT32 kAuthKindPowerOn = 0;
inline constexpr UINT32 kAuthKindSetup = 1;
inline constexpr UINT32 kAuthKindDriveLock = 2;

struct AuthorisationRequest {
  UINT32 Kind;
  UINT32 Reserved;
  UINT64 ServiceData;  // the service's own
};

struct PlatformAuthorisationProtocol {
  UINTN(EFIAPI* Authorise)(UINTN Action, UINTN Reserved, AuthorisationRequest* Request);
  // A prompt's input: for a key prompt the key (Password null), for a
  // password prompt the text typed (Key null). Answers like Authorise.
  UINTN(EFIAPI* CheckInput)(AuthorisationRequest* Request, const EXTENDED_KEY_DATA* Key, const CHAR16* Password);
};
template <>
inline constexpr const EFI_GUID* kProtocolGuid<PlatformAuthorisationProtocol> = &kPlatformAuthorisationGuid;
