/*
 * Polls, every 100 ms from a timer event, the POST screen protocol's boot phase. Once the phase
 * reaches the POST wait, it shows a Yes/No message box and then a four-item selection popup
 * through function pointers read from the protocol's table, logging each status. ArmBoardPopups
 * fills the single file-level PopupRun and creates the periodic timer that takes it as context.
 * ShowPopups sets shown and cancels that timer before showing anything, so later ticks do nothing.
 */
#include "platform/board/app/BoardPopups.h"

#include "platform/board/BoardIds.h"
#include "platform/board/BoardText.h"
#include "platform/board/DebugLog.h"
#include "uefi/platform/PostScreenPopups.h"

namespace board {
namespace {

// SetTimer counts in 100 ns units: 1000000 × 100 ns gives the 100 ms between polls.
constexpr UINT64 kPollPeriod = 1000000;  // 100 ms
// The POST wait: the selection popup needs the handshake under way.
constexpr UINT32 kPostWaitPhase = 3;

struct PopupRun {
  EFI_SYSTEM_TABLE* st;
  void* postScreen;
  EFI_EVENT timer;
  bool shown;
};
PopupRun gRun;

VOID EFIAPI ShowPopups(EFI_EVENT, VOID* Context) {
  auto* run = static_cast<PopupRun*>(Context);
  // The protocol is read as an array of function pointers, each called through its slot index.
  auto** slots = static_cast<void**>(run->postScreen);
  auto phase = reinterpret_cast<GetBootPhaseFn>(slots[kGetBootPhaseSlot])();
  // Before phase 3 the tick just returns and the periodic timer fires again; shown makes any tick
  // after the first showing return at once.
  if (run->shown || phase < kPostWaitPhase) return;
  run->shown = true;
  run->st->BootServices->SetTimer(run->timer, TimerCancel, 0);

  UINT8 button = 0xFF;
  auto showMessageBox = reinterpret_cast<ShowMessageBoxFn>(slots[kShowMessageBoxSlot]);
  EFI_STATUS status = showMessageBox(u"Demo board", u"The demo board asks through the POST screen: boot on?",
                                     3 /* Yes and No */, &button);
  Log("board: ShowMessageBox: %r, button %u\n", status, unsigned(button));

  static const CHAR16* const kTexts[] = {u"Demo OS A", u"Demo OS B", nullptr, u"Firmware setup"};
  POST_SELECTION_ITEM items[4] = {};
  items[0].Token = 1;
  items[1].Token = 2;
  items[3].Token = 3;
  items[3].UnicodeChar = u's';
  POST_SELECTION_TITLE title = {.Title = u"Board boot choice", .Help = nullptr, .Handle = nullptr, .ItemTexts = kTexts};
  UINTN chosen = 99;
  auto showSelection = reinterpret_cast<ShowSelectionPopupFn>(slots[kShowSelectionPopupSlot]);
  status = showSelection(&title, 0, 0, items, 4, &chosen);
  Log("board: ShowSelectionPopup: %r, item %u\n", status, unsigned(chosen));
}

}  // namespace

void ArmBoardPopups(EFI_SYSTEM_TABLE* st, void* PostScreen) {
  gRun = {st, PostScreen, nullptr, false};
  EFI_STATUS status =
      st->BootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ShowPopups, &gRun, &gRun.timer);
  if (!EFI_ERROR(status)) status = st->BootServices->SetTimer(gRun.timer, TimerPeriodic, kPollPeriod);
  Log("board: popups armed: %r\n", status);
}

}  // namespace board
