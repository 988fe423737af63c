// The setup browser's key-poll service for other drivers: look at the POST
// keys now (and learn whether setup or a boot flow was asked for), stop the
// half-second key poll, run the pre-boot callbacks before booting
// something themselves.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID kPostKeyServiceGuid = {
    0x0fba43b8, 0xacdb, 0x4ee2, {0xab, 0x31, 0x0f, 0xa4, 0xd5, 0xb6, 0xc3, 0xc5}};

struct PostKeyServiceProtocol {
  // EFI_SUCCESS when setup or a flow code is asked for, else EFI_NOT_READY.
  EFI_STATUS(EFIAPI* PollPostKeys)(BOOLEAN* SetupRequested, UINT32* BootFlow);
  EFI_STATUS(EFIAPI* StopPostKeyPoll)();
  EFI_STATUS(EFIAPI* RunPreBootCallbacks)();
};
template <>
inline constexpr const EFI_GUID* kProtocolGuid<PostKeyServiceProtocol> = &kPostKeyServiceGuid;
