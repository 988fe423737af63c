// The firmware's own POST key check (hook 0x0008 when the platform
// registers none): Delete or F2 asks for setup.
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/HookDefaults.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

constexpr UINT16 kScanF2 = 0x0C;
constexpr UINT16 kScanDelete = 0x08;

}  // namespace

UINTN EFIAPI PostKeyCheckDefault(VOID*, UINT64) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable != nullptr ? Driver.SystemTable->ConIn : nullptr;
  if (in == nullptr) return 0;
  EFI_INPUT_KEY key{};
  // Every key waiting is looked at: one typed ahead of Delete must not hide it.
  while (!EFI_ERROR(in->ReadKeyStroke(in, &key))) {
    if (key.ScanCode == kScanDelete || key.ScanCode == kScanF2) {
      Flow.SetupRequested = TRUE;
      return 1;
    }
  }
  return 0;
}
