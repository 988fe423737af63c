// What an operating system reads of the boot logo: the ACPI boot graphics
// resource table, printed as one line.
#pragma once

#include "uefi/SystemTable.h"

namespace board {

void PrintBgrtReport(EFI_SYSTEM_TABLE* st);

}  // namespace board
