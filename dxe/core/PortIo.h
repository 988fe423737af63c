// Byte access to I/O ports (CMOS, the software SMI port). The firmware build
// executes IN/OUT; the host build goes to the host platform's port model.
#pragma once

#include "uefi/Base.h"

UINT8 IoRead8(UINT16 Port);
void IoWrite8(UINT16 Port, UINT8 Value);
