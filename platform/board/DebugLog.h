// The board's debug log: QEMU's debug console, an isa-debugcon device on I/O
// port 0x402, which the QEMU harness records beside the serial console. The
// board's progress lines go there instead of onto the screen, which belongs
// to the driver's POST screen once the driver runs. Firmware builds only
// (port I/O).
#pragma once

#include <stdarg.h>

#include "uefi/SystemTable.h"

namespace board {

// Formats a line (BoardText's Format directives) into the debug log. Does
// nothing when no debug console answers at the port (real hardware, or QEMU
// started without one). Characters outside ASCII are written as '?'.
void Log(const char* format, ...);

// On the console and in the debug log: what the board must show the user
// while no one else owns the screen, and the demo loader's lines (an
// operating system's own screen, and the log the tests read in order with
// the board's lines).
void PrintAndLog(EFI_SYSTEM_TABLE* st, const char* format, ...);

// The chipset's ACPI power-management timer (3.579545 MHz, 24 bits) at the
// I/O base the firmware gives it on the QEMU q35 machine (0x600). The board
// and the demo loader log it at the hand-over and at the loader's start, so
// that a test can time the boot between the two more finely than the log's
// arrival allows.
UINT32 AcpiTimerTicks();

}  // namespace board
