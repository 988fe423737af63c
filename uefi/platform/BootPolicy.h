// The platform's boot-policy service: its first function runs when the POST
// handshake starts, its second gives the boot-policy byte (bit 3: no POST
// wait, and a key prompt is really shown). Not a UEFI standard protocol; the
// layout is the one the setup browser and the board agree on.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID kBootPolicyProtocolGuid = {
    0xec69a5fc, 0x83be, 0x43bb, {0x87, 0xf7, 0x4b, 0x07, 0xe3, 0x14, 0xe7, 0xc0}};

// Boot-policy byte bit: no POST wait.
inline constexpr UINT8 kBootPolicyNoWait = 0x08;

struct BootPolicyProtocol {
  EFI_STATUS(EFIAPI* HandshakeStarts)(BootPolicyProtocol* This);
  EFI_STATUS(EFIAPI* GetPolicy)(BootPolicyProtocol* This, UINT8* Policy);
};
template <>
inline constexpr const EFI_GUID* kProtocolGuid<BootPolicyProtocol> = &kBootPolicyProtocolGuid;
