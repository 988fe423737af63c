// The boot flow code: what the platform, a POST hot key or an earlier boot
// asks the next POST handshake to do. It lives in the "BootFlow" variable
// (boot services only, 32 bits), and a non-zero "TPMBootFlow" (written by the
// platform's TPM code, read only here) overrides it. The handshake, the flow
// table, the option enumeration and the launcher all read it through here.
#pragma once

#include "uefi/Base.h"

inline constexpr EFI_GUID kBootFlowGuid = {
    0xef152fb4, 0x7b2f, 0x427d, {0xbd, 0xb4, 0x7e, 0x0a, 0x05, 0x82, 0x6e, 0x64}};
inline constexpr EFI_GUID kTpmBootFlowGuid = {
    0xb6460a49, 0x0ac1, 0x484f, {0xae, 0x58, 0xf1, 0x6e, 0xb2, 0x39, 0xdb, 0x3d}};

// The flow codes.
inline constexpr UINT32 kFlowNormalBoot = 0;
inline constexpr UINT32 kFlowPageF00C = 1;          // opens setup page (0xF00C, 0, 1)
inline constexpr UINT32 kFlowPage0040 = 2;          // opens setup page (0x0040, 0, 1)
inline constexpr UINT32 kFlowPage0001Form0406 = 4;  // opens setup page (0x0001, 0, 0x0406)
inline constexpr UINT32 kFlowRetryAfterKey = 5;     // no POST wait; after every option failed, wait for a key and retry
inline constexpr UINT32 kFlowBootMenu = 6;
inline constexpr UINT32 kFlowSingleOption = 7;     // boot BootOrder's first option through the platform
inline constexpr UINT32 kFlowPage0079 = 9;         // opens setup page (0x0079, 0, 1)
inline constexpr UINT32 kFlowHotKeyOption = 0x0A;  // boot the option of a Key#### hot key
inline constexpr UINT32 kFlowProceed = 0x0B;
inline constexpr UINT32 kFlowRecovery = 0x1004;  // the platform's recovery action (hook)
inline constexpr UINT32 kFlowNoAction = 0x1005;
inline constexpr UINT32 kFlowTableEnd = 0xFFFFFFFF;

// "BootFlow" as stored: true with *Code when the variable exists and holds
// exactly 32 bits. A variable of any other size is damaged and reads as
// absent, so the handshake writes a sound one over it.
[[nodiscard]] bool ReadStoredBootFlow(UINT32* Code);

// The code in effect: a non-zero 32-bit "TPMBootFlow", else the stored
// "BootFlow", else 0.
UINT32 BootFlowInEffect();

// Stores Code in "BootFlow" (boot services only).
[[nodiscard]] EFI_STATUS WriteBootFlow(UINT32 Code);
