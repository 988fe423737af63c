// A password field of the password store checked against a typed password:
// the first 64 bytes are the field, the rest the typed text. A field that is
// a record names its own round count; the harness keeps it small so that
// runs stay quick (the driver refuses counts above its maximum).
// Every input also proves the round trip: a record made for the typed text
// matches it and no other case-folded text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dxe/core/DriverState.h"
#include "dxe/hii/PasswordStore.h"
#include "platform/host/Platform.h"
#include "uefi/platform/PasswordServices.h"

namespace {

BOARD_PASSWORD_POLICY_PROTOCOL QuickPolicy = {BOARD_PASSWORD_POLICY_REVISION, 2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::HostPlatform* platform = [] {
    auto* p = new host::HostPlatform();
    EFI_HANDLE handle = nullptr;
    p->BootServices()->InstallProtocolInterface(&handle, &BOARD_PASSWORD_POLICY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                &QuickPolicy);
    return p;
  }();
  Driver.BootServices = platform->BootServices();
  Driver.SystemTable = platform->SystemTable();
  Driver.RuntimeServices = platform->SystemTable()->RuntimeServices;

  UINT8 field[kPasswordFieldSize] = {};
  std::memcpy(field, data, size < sizeof(field) ? size : sizeof(field));
  if (field[0] == 0xFF && field[1] == 0xFF) field[6] = field[7] = 0, field[5] &= 0x03;  // at most 1023 rounds
  CHAR16 typed[kPasswordMaxLength + 8] = {};
  UINTN length = 0;
  for (size_t i = sizeof(field); i + 1 < size && length < kPasswordMaxLength + 8; i += 2)
    typed[length++] = CHAR16(data[i] | data[i + 1] << 8);

  (void)PasswordMatchesField(typed, length, field);

  UINT8 record[kPasswordFieldSize];
  if (MakePasswordRecord(typed, length, record) == EFI_SUCCESS && length != 0) {
    if (!PasswordMatchesField(typed, length, record)) std::abort();
    // Upper-casing a..z is the only folding: changing another letter's
    // case-folded value must not match.
    typed[0] = CHAR16(typed[0] ^ 0x0100);
    if (PasswordMatchesField(typed, length, record)) std::abort();
  }
  return 0;
}
