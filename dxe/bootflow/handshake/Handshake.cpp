// RunPostHandshake: from the POST screen through the POST wait, setup and
// the boot menu to BootNext and the BootOrder options, and the no-boot
// error loop when nothing can be started.
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/LegacyOrder.h"
#include "dxe/bootopts/Launch.h"
#include "dxe/core/Status.h"
#include "dxe/core/DriverEntry.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/bootflow/PostScreen.h"
#include "dxe/oem/PostNotices.h"
#include "dxe/setup/Setup.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/PasswordStore.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/strings/DriverStrings.h"

namespace {

constexpr UINT16 kNoResumeOption = 0xFFFF;
constexpr UINT64 kNoHotKeyOption = ~UINT64(0);

// Every field not named starts at zero (false, none, null).
constexpr BootFlowState kInitialFlow = {
    .ResumeAfterOption = kNoResumeOption,
    .HotKeyBootOption = kNoHotKeyOption,
    .Table = BuiltInBootFlowTable,
};
// The wait loop looks at the keyboard this often (100 ns units: 20 ms).
constexpr UINT64 kWaitTick = 200'000;
// One tenth of a second of the POST wait, in 100 ns units.
constexpr UINT64 kTenthOfSecond = 1'000'000;

void LocatePlatformPolicy() {
  PlatformPolicyProtocol* policy = nullptr;
  Flow.PlatformPolicyFlag = !EFI_ERROR(LocateProtocol(&policy)) && policy != nullptr && policy->PolicyFlag != 0;
}

void PollPostKeys() {
  RunHook2(PostKeyCheckHook, nullptr, 0);
}

bool WaitPending() {
  return Flow.SetupRequested || Flow.BootFlowValue != 0;
}

VOID EFIAPI EndPostWait(EFI_EVENT, VOID*) {
  Flow.WaitEnded = TRUE;
}

// Polls the POST keys until a key asks for something or, when Timed, the
// wait timer has run out. Between polls the loop sleeps one tick.
void RunPostWait(bool Timed) {
  EFI_EVENT tick = nullptr;
  IgnoreStatus(CreateTimer(&tick, nullptr, nullptr, TimerPeriodic, kWaitTick, TPL_CALLBACK),
               "without the tick the loop stalls between polls");
  for (;;) {
    if ((Timed && Flow.WaitEnded) || WaitPending()) break;
    PollPostKeys();
    RunHook(PostWaitTickHook);
    if ((Timed && Flow.WaitEnded) || WaitPending()) break;
    UINTN index = 0;
    if (tick == nullptr || EFI_ERROR(Driver.BootServices->WaitForEvent(1, &tick, &index)))
      Driver.BootServices->Stall(UINTN(kWaitTick / 10));
  }
  CloseTimer(&tick);
  CloseTimer(&Flow.WaitTimer);
}

void WaitForKey() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  if (in == nullptr) {
    // Without a keyboard nothing can answer; the machine sleeps instead of
    // spinning.
    Driver.BootServices->Stall(1'000'000);
    return;
  }
  UINTN index = 0;
  Driver.BootServices->WaitForEvent(1, &in->WaitForKey, &index);
}

// Keys the POST key check left behind would end the next wait at once.
void DrainKeys() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  if (in == nullptr) return;
  EFI_INPUT_KEY key;
  for (UINTN guard = 0; guard < 64 && !EFI_ERROR(in->ReadKeyStroke(in, &key)); ++guard) {
  }
}

void PrintText(EFI_STRING_ID Token, const CHAR16* Fallback, const CHAR16* Before, const CHAR16* After) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable->ConOut;
  if (out == nullptr) return;
  CHAR16* text = GetHiiString(kOwnHiiHandle, Token, nullptr);
  if (Before != nullptr) out->OutputString(out, const_cast<CHAR16*>(Before));
  out->OutputString(out, text != nullptr ? text : const_cast<CHAR16*>(Fallback));
  if (After != nullptr) out->OutputString(out, const_cast<CHAR16*>(After));
  FreeAndClear(&text);
}

bool UserPasswordInstalled() {
  return (InstalledPasswords() & kUserPasswordInstalled) != 0;
}

// A password store shorter than its 129 bytes is completed with zeros and
// written back before anything boots.
void CompletePasswordStore() {
  if (ValueCacheCount() <= kOrblumSetupVariable) return;
  Span<const UINT8> cached = CachedValue(kOrblumSetupVariable);
  if (cached.size() >= kPasswordStoreSize) return;
  VariableRecord* record = ImageVariable(SetupImage.Tables, kOrblumSetupVariable);
  auto* buffer = static_cast<UINT8*>(AllocZeroPool(kPasswordStoreSize));
  if (record == nullptr || buffer == nullptr) {
    FreeAndClear(&buffer);
    return;
  }
  if (!cached.empty()) __builtin_memcpy(buffer, cached.data(), cached.size());
  UINT32 attributes = record->Attributes != 0 ? record->Attributes : kBootVariableAttributes;
  Driver.RuntimeServices->SetVariable(record->Name, &record->Guid, attributes, kPasswordStoreSize, buffer);
  // The entry exists (checked above) and takes the completed store.
  (void)ReplaceCachedValue(kOrblumSetupVariable, buffer, kPasswordStoreSize);
  IgnoreStatus(ReleaseUiState(EFI_SUCCESS), "returns its argument");
}

// A BBS option boots only when its group in LegacyDevOrder is sound and has
// at least one enabled device.
bool LegacyGroupEnabled(const BootOptionRecord& Record) {
  UINT8* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadStore(kLegacyDevOrderVariable, &data, &size)) || data == nullptr) return false;
  PoolPtr<UINT8> owned(data);
  return LegacyGroupHasEnabledDevice(Record, data, size);
}

enum class LoopEnd { kNothingBooted, kSetup, kReturn };

// BootOrder's options one after another; after the last one the failed-boot
// flow decides between giving up, setup and another pass.
LoopEnd RunBootOrderLoop(const UINT16* Order, UINTN Count) {
  for (;;) {
    bool resumeFound = false;
    for (UINTN j = 0; j < Count; ++j) {
      const BootOptionRecord* record = FindBootOption(Order[j]);
      if (record == nullptr || !IsActive(*record)) continue;
      if (IsBbsOption(*record) && !LegacyGroupEnabled(*record)) continue;
      if (Flow.ResumeAfterOption != kNoResumeOption) {
        if (Order[j] == Flow.ResumeAfterOption) {
          resumeFound = true;
          continue;
        }
        if (!resumeFound) continue;
      }
      (void)BootOptionByNumber(Order[j], Order + j, Count - j);  // a failed option passes on to the next
      if (!Flow.FirstBootAttemptDone) {
        SignalNotification(&kFirstBootAttemptNotifyGuid);
        if (Flow.BootFlowValue == kFlowSingleOption) {
          ClearBootFlow();
          return LoopEnd::kReturn;
        }
        Flow.FirstBootAttemptDone = TRUE;
      }
    }
    // A resume point holds for one pass only.
    Flow.ResumeAfterOption = kNoResumeOption;
    if (RunFailedBootFlow() != EFI_NOT_STARTED) return LoopEnd::kNothingBooted;
    PollPostKeys();
    if (Flow.SetupRequested) return LoopEnd::kSetup;
    // Another pass waits for the user: relaunching failed options in a
    // tight loop would only flood the screen and the status codes.
    WaitForKey();
    PollPostKeys();
    DrainKeys();
    if (Flow.SetupRequested) return LoopEnd::kSetup;
  }
}

// With nothing left to boot the machine shows the notice and then repeats
// the error line at every key, forever.
[[noreturn]] void NoBootDeviceLoop() {
  ShowNoBootDeviceNotice();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  for (;;) {
    PrintText(STR_NO_BOOT_DISK_ERROR, u"ERROR: No boot disk has been detected or the disk has failed.", u"\r\n",
              u"\r\n");
    if (in == nullptr) {
      // No keyboard will ever ask for the line again.
      for (;;) Driver.BootServices->Stall(1'000'000);
    }
    WaitForKey();
    EFI_INPUT_KEY key;
    in->ReadKeyStroke(in, &key);
  }
}

// Phase 1 (outermost handshake only): the POST screen when the consoles
// came without the console watch, the setup value cache, then the decision
// runs at TPL_APPLICATION with the options, languages and version line read.
void PrepareHandshake() {
  RunHook(HandshakeStartHook);
  if (!Driver.ConsoleControlTakenOver) {
    (void)DrawPostScreen();     // without a POST screen the flow goes on in text
    (void)LoadHotKeyOptions();  // no hot keys is no reason to stop
    if (UINT8(RunPostPasswordHook()) != 0) {
      Flow.PasswordCheckRan = TRUE;
      MarkLogoNotDisplayed();
    }
    (void)StartPostKeyPoll();  // keys are still polled once below
  }
  if (!ValueCacheLoaded()) (void)LoadValueCache();  // setup reads it again when entered

  StopPostKeyPoll();
  // Whatever level the caller ran at, the decision runs at TPL_APPLICATION.
  Driver.BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  Driver.BootServices->RestoreTPL(TPL_APPLICATION);

  (void)EnumerateOptions();  // the lists keep what was read
  // Setup's language list is built when setup first asks for it: the boot
  // does not need it, and reading every language's name costs the boot time.
  PrepareSetupVersionLine();
  Driver.BootPhase = kPhaseHandshake;
}

// Phase 2: a hot key or the flow asked for something. A stored code 7 that
// meets another request ends the handshake (false); another stored code
// wins over the in-memory one; without one the in-memory code is stored.
bool TakePendingFlow() {
  if (!WaitPending()) return true;
  UINT32 stored = 0;
  bool present = ReadStoredBootFlow(&stored);
  if (present && stored == kFlowSingleOption && (Flow.BootFlowValue != kFlowSingleOption || Flow.SetupRequested)) {
    ClearBootFlow();
    return false;
  }
  if (present && stored != kFlowNormalBoot)
    Flow.BootFlowValue = kFlowNormalBoot;
  else
    (void)WriteBootFlow(Flow.BootFlowValue);  // the in-memory code still runs
  return true;
}

// Phase 3: the flow code's action at the start. EFI_UNSUPPORTED keeps the
// handshake in setup; EFI_NOT_STARTED ends the wait before it begins (*WaitOver).
// False when code 7 meets a user password nobody has checked: the platform
// must not boot past it.
bool RunStartFlow(bool* WaitOver) {
  EFI_STATUS flow = RunBootFlow();
  if (flow == EFI_UNSUPPORTED) Flow.StayInSetup = TRUE;
  *WaitOver = flow == EFI_NOT_STARTED;
  if (Flow.BootFlowValue != kFlowSingleOption) {
    Flow.BootFlowValue = kFlowNormalBoot;
    return true;
  }
  if (!Flow.PasswordCheckRan && UserPasswordInstalled()) {
    ClearBootFlow();
    return false;
  }
  return true;
}

// Phase 4: the POST wait (Wait tenths of a second; none while staying in
// setup, where only a key ends it), then the flow a key chose during it.
void RunPostWaitPhase(UINTN Wait, bool WaitOver) {
  Flow.WaitEnded = FALSE;
  if (Flow.StayInSetup) {
    RunPostWait(false);
  } else if (Wait != 0 && !WaitOver &&
             !EFI_ERROR(CreateTimer(&Flow.WaitTimer, EndPostWait, nullptr, TimerRelative, Wait * kTenthOfSecond,
                                    TPL_CALLBACK))) {
    RunPostWait(true);
  }
  if (!Flow.StayInSetup && Flow.BootFlowValue != kFlowNormalBoot) {
    (void)WriteBootFlow(Flow.BootFlowValue);  // the code still runs from memory below
    (void)RunBootFlow();                      // after the wait only the code's side effects count
  }
}

// Phase 5: setup, when asked for.
[[nodiscard]] EFI_STATUS RunRequestedSetup(EFI_STATUS Status) {
  if (!Flow.SetupRequested) return Status;
  PostScreen.PostScreenReady = FALSE;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  if (in != nullptr) (void)in->Reset(in, FALSE);  // stale keys only
  Driver.BootPhase = kPhaseSetup;
  Flow.InSetup = TRUE;
  EFI_STATUS status = EnterSetup();
  Flow.InSetup = FALSE;
  PostScreen.PostScreenReady = TRUE;
  return status;
}

enum class BootNextEnd { kGoOn, kReturn };

// Phase 6: BootNext is used once: it goes before it is tried. One that
// cannot be deleted is not tried at all, or it would boot at every start in
// place of BootOrder (a one-off boot lost beats a machine stuck on it). Under
// code 7 the platform boots instead and the handshake returns.
BootNextEnd RunBootNext() {
  UINTN size = 0;
  PoolPtr<UINT16> next(static_cast<UINT16*>(ReadVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, nullptr, &size)));
  if (!next) return BootNextEnd::kGoOn;
  EFI_STATUS deleted =
      Driver.RuntimeServices->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, kBootVariableAttributes, 0, nullptr);
  bool gone = !EFI_ERROR(deleted) || deleted == EFI_NOT_FOUND;
  if (size != sizeof(UINT16)) return BootNextEnd::kGoOn;
  if (Flow.BootFlowValue == kFlowSingleOption) {
    ClearBootFlow();
    return BootNextEnd::kReturn;
  }
  if (gone) (void)BootOptionByNumber(next[0], nullptr, 0);  // on failure BootOrder follows
  return BootNextEnd::kGoOn;
}

// Phase 7: BootOrder's options; with none, the failed-boot flow may wait for
// a key and send the user to setup. Returns only for setup (kSetup) or to
// hand back to the platform (kReturn); nothing bootable ends in the error
// loop.
LoopEnd RunBootOrder() {
  UINTN orderSize = 0;
  PoolPtr<UINT16> order(static_cast<UINT16*>(ReadVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, nullptr, &orderSize)));
  UINTN count = order ? orderSize / sizeof(UINT16) : 0;
  if (count != 0) {
    LoopEnd end = RunBootOrderLoop(order.get(), count);
    if (end != LoopEnd::kNothingBooted) return end;
    NoBootDeviceLoop();
  }
  for (EFI_STATUS failed = RunFailedBootFlow(); failed == EFI_NOT_STARTED;) {
    PrintText(STR_NO_OPTION_TO_BOOT, u"No option to boot to.", nullptr, u"\r\n\r\n\r");
    WaitForKey();
    PollPostKeys();
    DrainKeys();
    if (Flow.SetupRequested) return LoopEnd::kSetup;
    failed = RunFailedBootFlow();
    Flow.BootFlowValue = kFlowNormalBoot;
  }
  NoBootDeviceLoop();
}

}  // namespace

BootFlowState Flow = kInitialFlow;

void ResetBootFlowState() {
  Flow = kInitialFlow;
  ResetPostKeyCheckState();
  ResetBootTimeCheckState();
  ForgetPostKeyService();
}

UINTN PostWaitTime() {
  if ((Flow.BootPolicyByte & kBootPolicyNoWait) != 0) return 0;
  UINTN size = 0;
  auto* setup = static_cast<UINT8*>(ReadVariable(u"Setup", &kPlatformSetupGuid, nullptr, &size));
  UINTN wait = setup != nullptr && size > kPostWaitOffset ? UINTN(setup[kPostWaitOffset]) * 10 : 0;
  FreeAndClear(&setup);
  return wait;
}

[[nodiscard]] EFI_STATUS EFIAPI RunPostHandshake(UINTN, UINTN, UINTN, UINTN) {
  LocatePlatformPolicy();

  if (++Flow.HandshakeDepth > 1) {
    // A nested handshake (a driver's call during setup) only enters setup.
    Flow.SetupRequested = TRUE;
  } else {
    PrepareHandshake();
    const UINTN wait = PostWaitTime();
    PollPostKeys();
    if (!TakePendingFlow()) return EFI_UNSUPPORTED;
    bool waitOver = false;
    if (!RunStartFlow(&waitOver)) return EFI_UNSUPPORTED;
    RunPostWaitPhase(wait, waitOver);
  }

  EFI_STATUS status = EFI_SUCCESS;
  for (;;) {
    status = RunRequestedSetup(status);
    if (Flow.HandshakeDepth != 1) break;
    if (Flow.StayInSetup) {
      Flow.SetupRequested = TRUE;
      continue;
    }
    CompletePasswordStore();
    Driver.BootPhase = kPhaseBoot;
    RunHook(ProceedToBootHook);
    if (RunBootNext() == BootNextEnd::kReturn) return status;
    if (RunBootOrder() == LoopEnd::kReturn) return status;
    // kSetup: round again into setup.
  }
  --Flow.HandshakeDepth;
  return status;
}
