#include "dxe/core/BootFlowCode.h"

#include "dxe/core/DriverState.h"

namespace {

// Exactly 32 bits or nothing: a larger variable does not fit the buffer and
// a smaller one is refused.
bool ReadCode(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Code) {
  UINT32 value = 0;
  UINTN size = sizeof value;
  if (EFI_ERROR(Driver.RuntimeServices->GetVariable(const_cast<CHAR16*>(Name), Guid, nullptr, &size, &value)) ||
      size != sizeof value)
    return false;
  *Code = value;
  return true;
}

}  // namespace

bool ReadStoredBootFlow(UINT32* Code) {
  return ReadCode(u"BootFlow", &kBootFlowGuid, Code);
}

UINT32 BootFlowInEffect() {
  UINT32 tpm = 0;
  if (ReadCode(u"TPMBootFlow", &kTpmBootFlowGuid, &tpm) && tpm != 0) return tpm;
  UINT32 code = 0;
  return ReadStoredBootFlow(&code) ? code : kFlowNormalBoot;
}

EFI_STATUS WriteBootFlow(UINT32 Code) {
  return Driver.RuntimeServices->SetVariable(u"BootFlow", &kBootFlowGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof Code,
                                             &Code);
}
