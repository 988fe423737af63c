// What the driver's entry left behind in the firmware, printed in test runs
// only (the harness puts \EFI\demo\test-mode on the ESP): which form browser
// remains, where the driver's HII package list came from and what its
// strings read, as lines "board: entry check: ..." that the QEMU tests match.
#pragma once

#include "platform/board/app/BoardVolume.h"

namespace board {

struct EntryDiagnostics {
  bool enabled;
  UINTN browsersBefore;        // handles with EFI_FORM_BROWSER2_PROTOCOL before the driver
  void* firmwareBrowser;       // the interface one of them carried (the firmware's own)
  EFI_HANDLE consoleInBefore;  // the system table's before the driver
};

// Before the driver is loaded: decides whether this is a test run and counts
// the form browsers the firmware installed.
void BeginEntryDiagnostics(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, EntryDiagnostics* diagnostics);

// After the driver's entry: prints whether the system table is still sound
// (its console-input handle carries text input, its checksum is right), the
// form browsers now installed and whether the remaining one lies in the
// driver's image, the HII package list the image loader published on the
// driver's image handle, the package list the driver registered from it and
// the driver's string 4 in en-US and fr-FR.
void ReportEntryDiagnostics(EFI_SYSTEM_TABLE* st, const BoardVolume& volume, const EntryDiagnostics& diagnostics);

}  // namespace board
