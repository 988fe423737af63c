// The checks that run just before the boot options are launched (hook
// 0x0004): the OS's request to stop in the firmware's UI, and the platform's
// authorisation service asked before each privileged action, with the
// password and key prompts it may demand and the machine stop it may order.
#include "dxe/bootflow/PostScreen.h"
#include "dxe/bootflow/handshake/BootFlow.h"
#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/Pool.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/PortIo.h"
#include "dxe/core/PostScreenProtocol.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Status.h"
#include "dxe/core/Variable.h"
#include "dxe/hii/ControlState.h"
#include "dxe/setup/PasswordCheck.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"
#include "support/String16.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

constexpr UINT16 kSmiPort = 0xB2;
constexpr UINT8 kPromptSmi = 0x0D;
constexpr UINT64 kOsIndicationBootToFirmwareUi = 0x1;
constexpr UINT32 kOsIndicationsSupportedAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// "LastBoot" lives under the same vendor GUID as the boot menu's marker.
constexpr EFI_GUID kLastBootGuid = kBbsPopupCalledGuid;
// The platform's hot-key service: asked for the Startup Menu when the OS
// wants the firmware's UI.
constexpr EFI_GUID kHotKeyServiceGuid = {0xe645e342, 0xa8e6, 0x4fec, {0xa1, 0x2e, 0xae, 0x6a, 0xb0, 0x52, 0x23, 0xee}};
struct HotKeyServiceProtocol {
  EFI_STATUS(EFIAPI* RegisterAction)(UINTN Action, UINTN Flags, VOID* Extra, VOID* Handler);
};
constexpr UINTN kStartupMenuAction = 4;

// Key polling before a prompt and after action 10: 2000 times, 500 us apart.
constexpr UINTN kPollRounds = 2000;
constexpr UINTN kPollSpacingMicroseconds = 500;
// The key prompt hands a key to the service this often (100 ns units: 50 ms).
constexpr UINT64 kKeyPromptTick = 500'000;
// A prompt without console input sleeps this long between looks.
constexpr UINT64 kIdleTick = 10'000'000;

constexpr UINTN kPasswordBoxWidth = 50;
constexpr UINTN kPasswordMaxLength = 32;
// Verdict texts of the password prompt, by the service's answer.
constexpr EFI_STRING_ID kVerdictTokens[] = {STR_AUTH_PASSWORD_REQUIRED, STR_INVALID_PASSWORD,
                                            STR_AUTH_PASSWORD_ACCEPTED, STR_AUTH_USER_ACCESS_GRANTED,
                                            STR_AUTH_ACCESS_DENIED,     STR_AUTH_TRY_AGAIN};

constinit struct {
  BOOLEAN Running;
  BOOLEAN Stopped;
} Checks = {};

bool Allowed(UINTN Answer) {
  return Answer == kAuthAllowed || Answer == kAuthAllowedUser;
}

void PromptSmi() {
  IoWrite8(kSmiPort, kPromptSmi);
}

void PollKeysForASecond() {
  EFI_EVENT tick = nullptr;
  bool timed =
      !EFI_ERROR(CreateTimer(&tick, nullptr, nullptr, TimerPeriodic, kPollSpacingMicroseconds * 10, TPL_CALLBACK));
  for (UINTN i = 0; i < kPollRounds; ++i) {
    RunHook2(PostKeyCheckHook, nullptr, 0);
    UINTN index = 0;
    if (!timed || EFI_ERROR(Driver.BootServices->WaitForEvent(1, &tick, &index)))
      Driver.BootServices->Stall(kPollSpacingMicroseconds);
  }
  CloseTimer(&tick);
}

// Sleeps until a key is waiting or, without console input or when Tick is
// given, until the tick passed: a prompt never spins the processor.
void SleepForKey(UINT64 Tick) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  EFI_EVENT timer = nullptr;
  UINT64 period = Tick != 0 ? Tick : kIdleTick;
  bool timed = !EFI_ERROR(CreateTimer(&timer, nullptr, nullptr, TimerRelative, period, TPL_CALLBACK));
  EFI_EVENT events[2];
  UINTN count = 0;
  if (in != nullptr && (Tick == 0 || !timed)) events[count++] = in->WaitForKey;
  if (timed) events[count++] = timer;
  UINTN index = 0;
  if (count == 0 || EFI_ERROR(Driver.BootServices->WaitForEvent(count, events, &index)))
    Driver.BootServices->Stall(UINTN(period / 10));
  CloseTimer(&timer);
}

bool ReadConsoleKey(EFI_INPUT_KEY* Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  return in != nullptr && !EFI_ERROR(in->ReadKeyStroke(in, Key));
}

// The prompt's key with its shift state when the console tells it.
bool ReadPromptKey(EXTENDED_KEY_DATA* Key) {
  *Key = EXTENDED_KEY_DATA{};
  ScopedProtocol<EXTENDED_KEY_CODE_PROTOCOL> extended(Driver.SystemTable->ConsoleInHandle);
  if (extended) return !EFI_ERROR(extended->ReadKey(extended.get(), Key));
  EFI_INPUT_KEY key{};
  if (!ReadConsoleKey(&key)) return false;
  Key->ScanCode = key.ScanCode;
  Key->UnicodeChar = key.UnicodeChar;
  return true;
}

// The machine stops for good: the password check's stop, which only takes
// keys and drops them.
[[noreturn]] void Halt() {
  Checks.Stopped = TRUE;
  StopMachine();
}

EFI_STRING_ID PasswordTitleToken(UINT32 Kind) {
  switch (Kind) {
    case kAuthKindPowerOn:
      return STR_PASSWORD_TITLE_POWER_ON;
    case kAuthKindSetup:
      return STR_PASSWORD_TITLE_SETUP;
    case kAuthKindDriveLock:
      return STR_PASSWORD_TITLE_DRIVELOCK;
    default:
      return STR_PASSWORD_TITLE;
  }
}

void DrawToken(UINTN Column, UINTN Row, EFI_STRING_ID Token, UINT8 Attribute) {
  PoolPtr<CHAR16> text(GetHiiString(kOwnHiiHandle, Token, nullptr));
  if (text) DrawString(Column, Row, text.get(), Attribute);
}

// Reads a password into Text (at most kPasswordMaxLength characters, shown
// as stars at Column, Row). Escape empties the entry.
void ReadPassword(CHAR16* Text, UINTN Column, UINTN Row) {
  UINTN length = 0;
  Text[0] = 0;
  for (;;) {
    FillRect(Column, Row, kPasswordMaxLength, 1, 0x07);
    for (UINTN i = 0; i < length; ++i) DrawString(Column + i, Row, u"*", 0x07);
    FlushScreen();
    EFI_INPUT_KEY key{};
    while (!ReadConsoleKey(&key)) SleepForKey(0);
    if (key.UnicodeChar == CHAR_CARRIAGE_RETURN) break;
    if (key.ScanCode == SCAN_ESC) {
      length = 0;
    } else if (key.UnicodeChar == CHAR_BACKSPACE) {
      if (length != 0) --length;
    } else if (key.UnicodeChar >= 0x20 && length < kPasswordMaxLength) {
      Text[length++] = key.UnicodeChar;
    }
    Text[length] = 0;
  }
  Text[length] = 0;
}

UINTN PasswordPrompt(PlatformAuthorisationProtocol* Service, AuthorisationRequest* Request) {
  ScreenSnapshot* saved = SaveScreen();
  FitGeometryToConsole(FALSE);
  ClearScreen(0x07);
  const UINTN column = Screen.ScreenColumns > kPasswordBoxWidth ? (Screen.ScreenColumns - kPasswordBoxWidth) / 2 : 0;
  const UINTN row = Screen.ScreenRows > 8 ? Screen.ScreenRows / 2 - 4 : 0;
  PoolPtr<CHAR16> text(static_cast<CHAR16*>(AllocZeroPool((kPasswordMaxLength + 1) * sizeof(CHAR16))));
  UINTN answer = kAuthStop;
  if (text) {
    DrawWindow(column, row, kPasswordBoxWidth, 7, 0x07, TRUE, FALSE);
    DrawToken(column + 2, row + 1, PasswordTitleToken(Request->Kind), 0x07);
    do {
      // The last verdict stays up while the next password is typed.
      ReadPassword(text.get(), column + 2, row + 3);
      FillRect(column + 2, row + 4, kPasswordBoxWidth - 4, 2, 0x07);
      answer = Service->CheckInput(Request, nullptr, text.get());
      // The typed secret is gone before anything else happens.
      __builtin_memset(text.get(), 0, (kPasswordMaxLength + 1) * sizeof(CHAR16));
      UINTN line = row + 4;
      if (answer == kAuthRefused) DrawToken(column + 2, line++, STR_INVALID_PASSWORD, 0x07);
      if (answer < sizeof(kVerdictTokens) / sizeof(kVerdictTokens[0]))
        DrawToken(column + 2, line, kVerdictTokens[answer], 0x07);
      FlushScreen();
    } while (answer == kAuthTryAgain);
  }
  if (answer == kAuthStop) Halt();
  ClearConsoleOnly(0x07);
  if (answer == kAuthAllowed) {
    RestoreScreen(saved);
  } else {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Driver.SystemTable->ConOut;
    if (out != nullptr) IgnoreStatus(out->SetAttribute(out, 0x07), "the next screen sets its own colours");
    FreeAndClear(&saved);
  }
  return answer;
}

UINTN KeyPrompt(PlatformAuthorisationProtocol* Service, AuthorisationRequest* Request) {
  if ((Flow.BootPolicyByte & kBootPolicyNoWait) == 0) {
    EXTENDED_KEY_DATA f1{};
    f1.ScanCode = SCAN_F1;
    UINTN answer = Service->CheckInput(Request, &f1, nullptr);
    if (answer == kAuthStop) Halt();
    // A service that wants another key after F1 gets the real prompt: asking
    // it again at once would only spin.
    if (answer != kAuthTryAgain && answer != kAuthKeyNeeded) return answer;
  }
  PromptSmi();
  FitGeometryToConsole(FALSE);
  const UINTN lastRow = Screen.ScreenRows != 0 ? Screen.ScreenRows - 1u : 0;
  DrawToken(0, lastRow, STR_POST_F1_BOOT_PROMPT, 0x17);
  FlushScreen();
  UINTN answer = kAuthKeyNeeded;
  do {
    SleepForKey(kKeyPromptTick);
    EXTENDED_KEY_DATA key{};
    // No key is handed over as an empty record: the service may count time.
    (void)ReadPromptKey(&key);
    answer = Service->CheckInput(Request, &key, nullptr);
  } while (answer == kAuthTryAgain || answer == kAuthKeyNeeded);
  PromptSmi();
  if (answer == kAuthStop) Halt();
  // The last row, where the prompt stood, blank again.
  PoolPtr<CHAR16> blanks(static_cast<CHAR16*>(AllocZeroPool((Screen.ScreenColumns + 1u) * sizeof(CHAR16))));
  for (UINTN i = 0; blanks && i + 1 < Screen.ScreenColumns; ++i) blanks[i] = u' ';
  if (blanks) DrawString(0, lastRow, blanks.get(), 0x07);
  FlushScreen();
  return answer;
}

// Asks the service about Action. kNoService when there is none; a stop
// answer never returns.
constexpr UINTN kNoService = ~UINTN(0);
UINTN Authorise(UINTN Action) {
  PlatformAuthorisationProtocol* service = nullptr;
  if (EFI_ERROR(LocateProtocol(&service)) || service == nullptr || service->Authorise == nullptr) return kNoService;
  AuthorisationRequest request{};
  UINTN answer = service->Authorise(Action, 0, &request);
  if ((answer == kAuthPasswordNeeded || answer == kAuthKeyNeeded) && request.Kind == kAuthKindSetup)
    PollKeysForASecond();
  while (answer == kAuthPasswordNeeded || answer == kAuthKeyNeeded) {
    IgnoreStatus(LeaveLogoScreen(), "without a logo on screen there is nothing to leave");
    if (service->CheckInput == nullptr) {
      answer = kAuthStop;
      break;
    }
    answer = answer == kAuthPasswordNeeded ? PasswordPrompt(service, &request) : KeyPrompt(service, &request);
  }
  if (answer == kAuthStop) Halt();
  return answer;
}

void BlankPostRows() {
  static constexpr UINT16 kRows[] = {23, 21, 20};
  for (UINT16 row : kRows)
    if (row < Screen.ScreenRows) FillRect(0, row, Screen.ScreenColumns, 1, 0x07);
  FlushScreen();
}

// The platform's boot-device menu: until the platform brings its own, the
// boot menu of this driver over the boot-now list. True when the user chose
// an entry to boot.
bool ShowPlatformBootDeviceMenu() {
  Flow.BootMenuChoiceMade = FALSE;
  if (EFI_ERROR(PrepareBootNowList())) return false;
  RunHook(BootMenuHook);
  return Flow.BootMenuChoiceMade;
}

void CheckStartupMenu() {
  if (!Allowed(Authorise(kActionStartupMenu))) return;
  IgnoreStatus(LeaveLogoScreen(), "without a logo on screen there is nothing to leave");
  WithdrawFeedbackTexts();
  BlankPostRows();
  PromptSmi();
}

void CheckActionTen() {
  (void)Authorise(kActionTen);
  if ((Flow.BootPolicyByte & kBootPolicyNoWait) != 0 && Flow.BootFlowValue == 0) PollKeysForASecond();
}

void CheckSetup() {
  UINTN answer = Authorise(kActionSetup);
  if (answer == kNoService) return;
  if (answer == kAuthRefused) {
    Flow.SetupRequested = FALSE;
    return;
  }
  if (!Allowed(answer)) return;
  ClearGraphicsScreen();
  // The platform decided the access level of this boot ("SystemAccess"
  // with it): setup's own password check then asks nothing more.
  SetAccessLevel(answer == kAuthAllowed ? kAccessAdministrator : kAccessUser);
  PromptSmi();
  Driver.BootPhase = kPhaseSetup;
  IgnoreStatus(EnterSetup(), "the boot goes on whatever setup ended with");
}

void CheckBootMenu() {
  UINTN answer = Authorise(kActionBootMenu);
  if (answer == kNoService || answer > kAuthAllowedUser) return;
  if (answer <= kAuthStop) Halt();
  ClearGraphicsScreen();
  PromptSmi();
  if (ShowPlatformBootDeviceMenu()) Flow.BootMenuChosen = TRUE;
}

void CheckRecovery() {
  if (Allowed(Authorise(kActionRecovery))) (void)RunHookWithResult(BootFlowAction4Hook, nullptr);
}

// The OS asked to stop in the firmware's UI at this boot.
void EnterFirmwareUi() {
  IgnoreStatus(LeaveLogoScreen(), "without a logo on screen there is nothing to leave");
  Driver.BootPhase = kPhaseBoot;
  HotKeyServiceProtocol* hotKeys = nullptr;
  if (!EFI_ERROR(Driver.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&kHotKeyServiceGuid), nullptr,
                                                     reinterpret_cast<VOID**>(&hotKeys))) &&
      hotKeys != nullptr && hotKeys->RegisterAction != nullptr) {
    IgnoreStatus(hotKeys->RegisterAction(kStartupMenuAction, 1, nullptr, nullptr),
                 "the platform shows its menu or not; the request is used up either way");
    return;
  }
  // Without the platform's menu the firmware's own UI is setup: the OS's
  // request must not be dropped with the bit that carried it.
  Driver.BootPhase = kPhaseSetup;
  IgnoreStatus(EnterSetup(), "the boot goes on whatever setup ended with");
}

void CheckOsIndications() {
  UINT64 supported = kOsIndicationBootToFirmwareUi;
  IgnoreStatus(Driver.RuntimeServices->SetVariable(u"OsIndicationsSupported", &EFI_GLOBAL_VARIABLE,
                                                   kOsIndicationsSupportedAttributes, sizeof(supported), &supported),
               "the OS then only misses the offer");
  UINTN size = 0;
  UINT32 attributes = 0;
  PoolPtr<UINT8> indications(
      static_cast<UINT8*>(ReadVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, &attributes, &size)));
  if (!indications || size == 0 || (indications[0] & kOsIndicationBootToFirmwareUi) == 0) return;
  // The request is used up first: a setup that resets the machine must not
  // bring it back at the next boot.
  indications[0] &= UINT8(~kOsIndicationBootToFirmwareUi);
  IgnoreStatus(
      Driver.RuntimeServices->SetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, attributes, size, indications.get()),
      "a store that refuses the write shows the UI again at the next boot");
  IgnoreStatus(Driver.RuntimeServices->SetVariable(u"LastBoot", &kLastBootGuid, 0, 0, nullptr), "may not exist");
  PlatformPolicyProtocol* policy = nullptr;
  if (!EFI_ERROR(LocateProtocol(&policy)) && policy != nullptr) policy->PolicyFlag = 0;
  EnterFirmwareUi();
}

}  // namespace

bool MachineStopped() {
  return Checks.Stopped;
}

void ResetBootTimeCheckState() {
  Checks.Running = FALSE;
  Checks.Stopped = FALSE;
}

UINTN EFIAPI BootTimeChecks(VOID*, UINT64) {
  // Escape in a boot menu opened from here runs this hook again; the checks
  // that are under way go on instead.
  if (Checks.Running) return 0;
  Checks.Running = TRUE;
  // Secure Boot's own check of a changed Secure Boot state goes first here
  // once Secure Boot configuration is part of the driver.
  CheckOsIndications();
  CheckStartupMenu();
  CheckActionTen();
  (void)Authorise(kActionDiagnostics);
  (void)Authorise(kActionNine);
  CheckSetup();
  CheckBootMenu();
  (void)Authorise(kActionNetworkBoot);
  CheckRecovery();
  Checks.Running = FALSE;
  if (Flow.BootMenuChosen) {
    Flow.BootMenuChosen = FALSE;
    RunHook(BootMenuLaunchHook);
  }
  return 0;
}
