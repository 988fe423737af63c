// The board's SATA controllers and how their ports are named.
#pragma once

#include "uefi/Base.h"

inline constexpr UINT8 kNoAtaChannel = 0xFF;

struct SataPort {
  UINT8 NameIndex;         // "SATA<n>"
  UINT8 PrimarySecondary;  // the port as an ATA (IDE mode) channel ...
  UINT8 MasterSlave;       // ... and device; kNoAtaChannel when it has none
};

struct SataController {
  UINT8 PciDevice;
  UINT8 PciFunction;
  const SataPort* Ports;  // indexed by the AHCI (HBA) port number
  UINTN PortCount;
};

extern const SataController SataPortTable[];
extern const UINTN SataPortTableCount;
