// tommath-check.efi: a UEFI application that runs the LibTomMath known-answer
// test on real firmware through the boot-services allocator port and prints
// the outcome on the console.
#include "support/TomMathPort.h"
#include "support/TomMathSelfTest.h"
#include "uefi/SystemTable.h"

extern "C" EFI_STATUS EFIAPI TomMathCheckMain(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  TomMathUseBootServices(systemTable->BootServices);
  const TomMathSelfTestResult result = TomMathSelfTest();
  TomMathUseBootServices(nullptr);

  static const CHAR16* const kText[] = {
      u"tommath-check: OK\r\n",
      u"tommath-check: FAIL (out of memory)\r\n",
      u"tommath-check: FAIL (library error)\r\n",
      u"tommath-check: FAIL (public exponentiation)\r\n",
      u"tommath-check: FAIL (private exponentiation)\r\n",
  };
  const UINT32 index = UINT32(result);
  if (systemTable->ConOut && index < sizeof kText / sizeof kText[0])
    systemTable->ConOut->OutputString(systemTable->ConOut, kText[index]);
  return result == TomMathSelfTestResult::kPassed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
