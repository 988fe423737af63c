// EFI_RNG_PROTOCOL: random numbers from the platform's generator.
#pragma once

#include "../Base.h"

inline constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};

using EFI_RNG_ALGORITHM = EFI_GUID;

struct EFI_RNG_PROTOCOL {
  // The algorithms the generator offers.
  EFI_STATUS(EFIAPI* GetInfo)
  (EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize, EFI_RNG_ALGORITHM* RNGAlgorithmList);
  // RNGValueLength random bytes; a null algorithm chooses the default one.
  EFI_STATUS(EFIAPI* GetRNG)
  (EFI_RNG_PROTOCOL* This, EFI_RNG_ALGORITHM* RNGAlgorithm, UINTN RNGValueLength, UINT8* RNGValue);
};

template <>
inline constexpr const EFI_GUID* kProtocolGuid<EFI_RNG_PROTOCOL> = &EFI_RNG_PROTOCOL_GUID;
