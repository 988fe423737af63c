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
#include "dxe/setup/SetupRun.h"
#include "dxe/ui/ScreenBuffer.h"
#include "uefi/platform/ConsoleControl.h"

namespace {

// Used when "BootNowCount" cannot be read back or comes back with another size than two bytes.
constexpr UINT16 kDefaultBootNowCount = 2;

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
  // The screen is switched to text before EnterSetupHook runs. The prepared flag is set only after
  // the progress report.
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

  // The chosen page is copied into start before the flag is cleared, so this run still opens it.
  SetupStartPage start{.Chosen = Flow.FirstPageChosen,
                       .Class = Flow.FirstPageClass,
                       .Subclass = Flow.FirstPageSubclass,
                       .FormId = Flow.FirstPageFormId};
  // The page a flow code chose is shown at this entry only.
  Flow.FirstPageChosen = FALSE;
  EFI_STATUS status = RunSetupFrom(start);
  return ReleaseUiState(status);
}

[[nodiscard]] EFI_STATUS PrepareBootNowList() {
  Driver.BootPhase = kPhaseBootMenu;
  PrepareSetupEntry();
  // The count is written and then read back below. If the store refuses the write and holds no
  // earlier value, the list gets 2 entries.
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
    // The previous list is freed only when the cache loads. If the allocation fails, BootNowCount
    // stays 0 while the returned status still reports success.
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
  // This is LoadValueCache's status. On failure the earlier list and screen size are left
  // untouched.
  return status;
}

// Both the menu hook and the launch hook run even when preparation failed. Only the preparation's
// status is returned.
[[nodiscard]] EFI_STATUS RunBootMenuFlow(const BootFlowRecord*) {
  EFI_STATUS status = PrepareBootNowList();
  RunHook(BootMenuHook);
  RunHook(BootMenuLaunchHook);
  return status;
}
