// The POST key-poll timer: while POST runs, the keyboard is looked at every
// half second through hook 0x0008.
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HookTable.h"

namespace {

constexpr UINT64 kPostKeyPollPeriod = 5'000'000;  // 0.5 s in 100 ns units

VOID EFIAPI PollPostKeysTick(EFI_EVENT Event, VOID*) {
  RunHook2(PostKeyCheckHook, Event, 0);
}

}  // namespace

[[nodiscard]] EFI_STATUS StartPostKeyPoll() {
  if (Flow.PostKeyPollTimer != nullptr) return EFI_SUCCESS;
  EFI_STATUS status =
      CreateTimer(&Flow.PostKeyPollTimer, PollPostKeysTick, nullptr, TimerPeriodic, kPostKeyPollPeriod, TPL_CALLBACK);
  if (EFI_ERROR(status)) return status;
  // Keys pressed before the timer existed are seen at once.
  Driver.BootServices->SignalEvent(Flow.PostKeyPollTimer);
  return EFI_SUCCESS;
}

void StopPostKeyPoll() {
  CloseTimer(&Flow.PostKeyPollTimer);
}
