// Entering setup from the boot flow, and the boot-menu flow of code 6.
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/core/Status.h"
#include "dxe/core/DriverEntry.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HookTable.h"
#include "dxe/bootflow/PostScreen.h"
#include "dxe/oem/PostNotices.h"
#include "dxe/setup/Setup.h"
#include "dxe/core/Pool.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/ui/ScreenBuffer.h"
#include "uefi/platform/ConsoleControl.h"

namespace {

constexpr UINT16 kDefaultBootNowCount = 2;

void WaitForAnyKey() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  if (in == nullptr) return;
  UINTN index = 0;
  Driver.BootServices->WaitForEvent(1, &in->WaitForKey, &index);
  EFI_INPUT_KEY key;
  in->ReadKeyStroke(in, &key);
}

// Until the setup screens are part of this firmware, entering setup says
// so and waits for the user instead of leaving without a word.
void ReportSetupUnavailable() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable->ConOut;
  if (out == nullptr) return;
  out->SetAttribute(out, 0x07);
  out->ClearScreen(out);
  out->OutputString(out, const_cast<CHAR16*>(u"Setup is not available in this firmware build.\r\n"
                                             u"Press any key to continue booting.\r\n"));
  WaitForAnyKey();
}

void ReleaseBootNowList() {
  FreeAndClear(&Flow.BootNowList);
  Flow.BootNowCount = 0;
}

}  // namespace

void PrepareSetupEntry() {
  if (Flow.SetupEntryPrepared) {
    SignalNotification(&kSetupEnteredNotifyGuid);
    return;
  }
  LeaveGraphicsForText();
  RunHook(EnterSetupHook);
  SignalNotification(&kSetupEnteredNotifyGuid);
  IgnoreStatus(ReportProgress(EFI_PROGRESS_CODE, kSetupEnteredProgressCode), "status codes are informational");
  Flow.SetupEntryPrepared = TRUE;
}

[[nodiscard]] EFI_STATUS EnterSetup() {
  Driver.BootPhase = kPhaseSetup;
  ClearGraphicsScreen();
  MarkLogoNotDisplayed();
  Flow.SetupRequested = FALSE;
  PrepareSetupEntry();

  EFI_STATUS status = RunSetup();
  if (status == EFI_UNSUPPORTED) ReportSetupUnavailable();
  return ReleaseUiState(status);
}

[[nodiscard]] EFI_STATUS RunBootMenuFlow(const BootFlowRecord*) {
  Driver.BootPhase = kPhaseBootMenu;
  PrepareSetupEntry();
  UINT16 entries = BootNowCount();
  Driver.RuntimeServices->SetVariable(u"BootNowCount", &kBootNowCountGuid, kCounterVariableAttributes, sizeof(entries),
                                      &entries);
  EFI_STATUS status = LoadValueCache();
  if (!EFI_ERROR(status)) {
    Screen.ScreenRows = kLargeScreenRows;
    Screen.ScreenColumns = kLargeScreenColumns;
    SelectTextMode();
    UINT16 count = kDefaultBootNowCount;
    UINTN size = sizeof(count);
    if (EFI_ERROR(Driver.RuntimeServices->GetVariable(u"BootNowCount", &kBootNowCountGuid, nullptr, &size, &count)) ||
        size != sizeof(count))
      count = kDefaultBootNowCount;
    ReleaseBootNowList();
    Flow.BootNowList = static_cast<BootNowListEntry*>(AllocZeroPool(UINTN(count) * sizeof(BootNowListEntry)));
    if (Flow.BootNowList != nullptr) {
      Flow.BootNowCount = count;
      for (UINTN i = 0; i < count; ++i) {
        Flow.BootNowList[i].Name = BootNowName(i, TRUE);
        Flow.BootNowList[i].Index = i;
      }
    }
  }
  RunHook(BootMenuHook);
  RunHook(BootMenuLaunchHook);
  return status;
}
