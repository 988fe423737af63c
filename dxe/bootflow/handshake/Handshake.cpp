// RunPostHandshake: from the POST screen through the POST wait, setup and
// the boot menu to BootNext and the BootOrder options, and the no-boot
// error loop when nothing can be started.
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/bootopts/BootOptions.h"
#include "dxe/bootopts/LegacyDevOrder.h"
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
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/SetupDataImage.h"
#include "dxe/hii/ValueCache.h"
#include "dxe/strings/DriverStrings.h"

namespace {

constexpr BootFlowState kInitialFlow = {
    0,     FALSE, 0, FALSE, FALSE, FALSE,   0xFFFF,  ~UINT64(0), FALSE,   0, FALSE, BuiltInBootFlowTable,
    FALSE, 0,     0, 0,     FALSE, nullptr, nullptr, FALSE,      nullptr, 0,
};

constexpr UINT16 kNoResumeOption = 0xFFFF;
constexpr UINTN kPasswordStoreSize = 129;
constexpr UINTN kPasswordFieldSize = 64;
// The wait loop looks at the keyboard this often (100 ns units: 20 ms).
constexpr UINT64 kWaitTick = 200'000;
// One tenth of a second of the POST wait, in 100 ns units.
constexpr UINT64 kTenthOfSecond = 1'000'000;

void LocatePlatformPolicy() {
  UINT8* policy = nullptr;
  Flow.PlatformPolicyFlag = !EFI_ERROR(Driver.BootServices->LocateProtocol(&kPlatformPolicyProtocolGuid, nullptr,
                                                                           reinterpret_cast<VOID**>(&policy))) &&
                            policy != nullptr && policy[kPlatformPolicyFlagOffset] != 0;
}

bool ReadStoredBootFlow(UINT32* Code) {
  UINTN size = sizeof(*Code);
  return !EFI_ERROR(Driver.RuntimeServices->GetVariable(u"BootFlow", &kBootFlowGuid, nullptr, &size, Code)) &&
         size == sizeof(*Code);
}

void WriteBootFlow(UINT32 Code) {
  Driver.RuntimeServices->SetVariable(u"BootFlow", &kBootFlowGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Code),
                                      &Code);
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

// The password store as the checks see it: the cache's copy when it holds
// exactly 129 bytes, else storage.
bool UserPasswordInstalled() {
  const UINT8* store = nullptr;
  UINT8* read = nullptr;
  if (ValueCache.Current != nullptr && ValueCache.Count > kOrblumSetupVariable &&
      ValueCache.Current[kOrblumSetupVariable].Size == kPasswordStoreSize) {
    store = ValueCache.Current[kOrblumSetupVariable].Buffer;
  } else {
    UINTN size = 0;
    if (!EFI_ERROR(ReadStore(kOrblumSetupVariable, &read, &size)) && size == kPasswordStoreSize) store = read;
  }
  bool installed = false;
  for (UINTN i = 0; store != nullptr && i < kPasswordFieldSize; ++i) installed = installed || store[i] != 0;
  FreeAndClear(&read);
  return installed;
}

// A password store shorter than its 129 bytes is completed with zeros and
// written back before anything boots.
void CompletePasswordStore() {
  if (ValueCache.Current == nullptr || ValueCache.Count <= kOrblumSetupVariable) return;
  CacheEntry& entry = ValueCache.Current[kOrblumSetupVariable];
  if (entry.Size >= kPasswordStoreSize) return;
  VariableRecord* record = ImageVariable(SetupImage.Tables, kOrblumSetupVariable);
  auto* buffer = static_cast<UINT8*>(AllocZeroPool(kPasswordStoreSize));
  if (record == nullptr || buffer == nullptr) {
    FreeAndClear(&buffer);
    return;
  }
  if (entry.Buffer != nullptr) __builtin_memcpy(buffer, entry.Buffer, UINTN(entry.Size));
  UINT32 attributes = record->Attributes != 0 ? record->Attributes : kBootVariableAttributes;
  Driver.RuntimeServices->SetVariable(record->Name, &record->Guid, attributes, kPasswordStoreSize, buffer);
  FreeAndClear(&entry.Buffer);
  entry.Buffer = buffer;
  entry.Size = kPasswordStoreSize;
  IgnoreStatus(ReleaseUiState(EFI_SUCCESS), "returns its argument");
}

// A BBS option boots only when its group in LegacyDevOrder is sound and has
// at least one enabled device.
bool LegacyGroupEnabled(const BootOptionRecord& Record) {
  UINT8* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadStore(kLegacyDevOrderVariable, &data, &size)) || data == nullptr) return false;
  bool enabled = false;
  UINTN offset = Record.LegacyGroupOffset;
  if (offset + kLegacyGroupHeaderSize <= size) {
    UINT16 length = UINT16(data[offset + 4] | (data[offset + 5] << 8));
    if (length != 0 && length < size) {
      UINTN entries = Record.LegacyDeviceCount;
      for (UINTN i = 0; i < entries && !enabled; ++i) {
        UINTN at = offset + kLegacyGroupHeaderSize + 2 * i;
        if (at + 2 > size) break;
        UINT16 entry = UINT16(data[at] | (data[at + 1] << 8));
        enabled = (entry & kLegacyEntryDisabled) == 0;
      }
    }
  }
  FreeAndClear(&data);
  return enabled;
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
      IgnoreStatus(BootOptionByNumber(Order[j], Order + j, Count - j),
                   "an option that does not start gives way to the next; the launcher reported the failure");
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

}  // namespace

BootFlowState Flow = kInitialFlow;

void ResetBootFlowState() {
  Flow = kInitialFlow;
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
    Flow.SetupRequested = TRUE;
  } else {
    RunHook(HandshakeStartHook);
    if (!Driver.ConsoleControlTakenOver) {
      IgnoreStatus(DrawPostScreen(), "the flow goes on to boot without a POST screen");
      IgnoreStatus(LoadHotKeyOptions(), "without hot-key options only the built-in keys act");
      if (UINT8(RunPostPasswordHook()) != 0) {
        Flow.PasswordCheckRan = TRUE;
        MarkLogoNotDisplayed();
      }
      IgnoreStatus(StartPostKeyPoll(), "the wait loop polls the keys itself");
    }
    if (ValueCache.Current == nullptr)
      IgnoreStatus(LoadValueCache(), "every user of the cache checks that it is there");

    StopPostKeyPoll();
    // Whatever level the caller ran at, the decision runs at TPL_APPLICATION.
    Driver.BootServices->RaiseTPL(TPL_HIGH_LEVEL);
    Driver.BootServices->RestoreTPL(TPL_APPLICATION);

    IgnoreStatus(EnumerateOptions(), "the flow boots from the options and order as they are stored");
    BuildLanguageList();
    PrepareSetupVersionLine();

    Driver.BootPhase = kPhaseHandshake;
    UINTN wait = PostWaitTime();
    PollPostKeys();

    if (WaitPending()) {
      UINT32 stored = 0;
      bool present = ReadStoredBootFlow(&stored);
      if (present && stored == kFlowSingleOption && (Flow.BootFlowValue != kFlowSingleOption || Flow.SetupRequested)) {
        ClearBootFlow();
        return EFI_UNSUPPORTED;
      }
      if (present && stored != 0)
        Flow.BootFlowValue = 0;
      else
        WriteBootFlow(Flow.BootFlowValue);
    }

    EFI_STATUS flow = RunBootFlow();
    if (flow == EFI_UNSUPPORTED) Flow.StayInSetup = TRUE;
    bool waitOver = flow == EFI_NOT_STARTED;

    if (Flow.BootFlowValue == kFlowSingleOption) {
      if (!Flow.PasswordCheckRan && UserPasswordInstalled()) {
        ClearBootFlow();
        return EFI_UNSUPPORTED;
      }
    } else {
      Flow.BootFlowValue = 0;
    }

    Flow.WaitEnded = FALSE;
    if (Flow.StayInSetup) {
      RunPostWait(false);
    } else if (wait != 0 && !waitOver &&
               !EFI_ERROR(CreateTimer(&Flow.WaitTimer, EndPostWait, nullptr, TimerRelative, wait * kTenthOfSecond,
                                      TPL_CALLBACK))) {
      RunPostWait(true);
    }

    if (!Flow.StayInSetup && Flow.BootFlowValue != 0) {
      WriteBootFlow(Flow.BootFlowValue);
      IgnoreStatus(RunBootFlow(), "what the flow asks for is in the flags it sets; the loop below acts on them");
    }
  }

  EFI_STATUS status = EFI_SUCCESS;
  for (;;) {
    if (Flow.SetupRequested) {
      PostScreen.PostScreenReady = FALSE;
      EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
      if (in != nullptr) in->Reset(in, FALSE);
      Driver.BootPhase = kPhaseSetup;
      Flow.InSetup = TRUE;
      status = EnterSetup();
      Flow.InSetup = FALSE;
      PostScreen.PostScreenReady = TRUE;
    }
    if (Flow.HandshakeDepth != 1) break;
    if (Flow.StayInSetup) {
      Flow.SetupRequested = TRUE;
      continue;
    }
    CompletePasswordStore();
    Driver.BootPhase = kPhaseBoot;
    RunHook(ProceedToBootHook);

    // BootNext is used once: it goes before it is tried.
    UINTN size = 0;
    auto* next = static_cast<UINT16*>(ReadVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, nullptr, &size));
    if (next != nullptr) {
      Driver.RuntimeServices->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, kBootVariableAttributes, 0, nullptr);
      if (size == sizeof(UINT16)) {
        if (Flow.BootFlowValue == kFlowSingleOption) {
          FreeAndClear(&next);
          ClearBootFlow();
          return status;
        }
        IgnoreStatus(BootOptionByNumber(*next, nullptr, 0), "a BootNext that does not start gives way to BootOrder");
      }
      FreeAndClear(&next);
    }

    UINTN orderSize = 0;
    auto* order = static_cast<UINT16*>(ReadVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, nullptr, &orderSize));
    UINTN count = order != nullptr ? orderSize / sizeof(UINT16) : 0;
    if (count == 0) {
      FreeAndClear(&order);
      bool toSetup = false;
      for (EFI_STATUS failed = RunFailedBootFlow(); failed == EFI_NOT_STARTED && !toSetup;) {
        PrintText(STR_NO_OPTION_TO_BOOT, u"No option to boot to.", nullptr, u"\r\n\r\n\r");
        WaitForKey();
        PollPostKeys();
        DrainKeys();
        toSetup = Flow.SetupRequested;
        if (!toSetup) {
          failed = RunFailedBootFlow();
          Flow.BootFlowValue = 0;
        }
      }
      if (toSetup) continue;
      NoBootDeviceLoop();
    }

    LoopEnd end = RunBootOrderLoop(order, count);
    FreeAndClear(&order);
    if (end == LoopEnd::kReturn) return status;
    if (end == LoopEnd::kSetup) continue;
    NoBootDeviceLoop();
  }
  --Flow.HandshakeDepth;
  return status;
}
