// The password box and the power-on and setup checks built on it.
#include "dxe/setup/PasswordCheck.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/Events.h"
#include "dxe/core/HiiText.h"
#include "dxe/core/HookDefaults.h"
#include "dxe/core/HookTable.h"
#include "dxe/core/PoolPtr.h"
#include "dxe/core/Protocol.h"
#include "dxe/core/Status.h"
#include "dxe/hii/ControlState.h"
#include "dxe/strings/DriverStrings.h"
#include "dxe/ui/Drawing.h"
#include "dxe/ui/ScreenBuffer.h"
#include "support/crypto/Sha256.h"
#include "uefi/RuntimeServices.h"
#include "uefi/platform/PasswordServices.h"
#include "uefi/protocol/StatusCode.h"
#include "uefi/protocol/SimpleTextIn.h"

namespace {

constexpr EFI_GUID kPromptStartGroup = {0x073e7e01, 0x2611, 0x4e85, {0xb8, 0x96, 0xa3, 0xb6, 0x76, 0x7c, 0xba, 0x00}};
constexpr EFI_GUID kAdministratorLoginGroup = {
    0x541d5a75, 0x95ee, 0x43c7, {0x9e, 0x5d, 0x23, 0x94, 0xdc, 0x48, 0x62, 0x49}};
constexpr EFI_GUID kUserLoginGroup = {0xab1404ca, 0x4801, 0x4208, {0x98, 0xbf, 0x30, 0xd5, 0x21, 0xda, 0xd4, 0xd3}};
constexpr EFI_GUID kLoginFailedGroup = {0xd69240c0, 0xdd40, 0x4f2d, {0x98, 0x63, 0x48, 0x48, 0xda, 0x6e, 0x61, 0x5f}};
constexpr EFI_GUID kPromptEndGroup = {0xb9b038b0, 0xe2b6, 0x4aab, {0x94, 0x35, 0x41, 0x65, 0xec, 0xfe, 0xd0, 0x32}};

constexpr UINT32 kPromptProgressCode = 0x03051006;
constexpr UINT32 kLoginFailedCode = 0x03051001;

constexpr UINT8 kBoxAttribute = 0x1F;
constexpr UINT8 kFieldAttribute = 0x0F;

VOID EFIAPI IgnoreSignal(EFI_EVENT, VOID*) {}

void SignalGroup(const EFI_GUID& Group) {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(
          Driver.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr, &Group, &event)))
    return;  // without an event nobody can be told; the check goes on
  Driver.BootServices->SignalEvent(event);
  Driver.BootServices->CloseEvent(event);
}

UINTN TextLength(const CHAR16* Text) {
  UINTN n = 0;
  while (Text != nullptr && Text[n] != 0) ++n;
  return n;
}

// The box in the middle of the screen: the title in its top line, the input
// field, a line for the verdict.
class PasswordBox {
 public:
  PasswordBox()
      : title_(GetHiiString(kOwnHiiHandle, STR_PASSWORD_TITLE, nullptr)),
        invalid_(GetHiiString(kOwnHiiHandle, STR_INVALID_PASSWORD, nullptr)) {
    field_ = TextLength(Invalid()) > kPasswordMaxLength ? TextLength(Invalid()) : kPasswordMaxLength;
    width_ = field_ + 4;
    column_ = Screen.ScreenColumns > width_ ? (Screen.ScreenColumns - width_) / 2 : 0;
    row_ = Screen.ScreenRows > kHeight ? (Screen.ScreenRows - kHeight) / 2 : 0;
  }

  void Draw(UINTN Typed) {
    DrawWindow(column_, row_, width_, kHeight, kBoxAttribute, TRUE, TRUE);
    // DrawCentredTitle may shorten the text it is given: a copy.
    CHAR16 title[kTitleRoom];
    const CHAR16* text = TextLength(title_.get()) != 0 ? title_.get() : u"Enter Password ";
    UINTN length = TextLength(text) < kTitleRoom - 1 ? TextLength(text) : kTitleRoom - 1;
    __builtin_memcpy(title, text, length * sizeof(CHAR16));
    title[length] = 0;
    DrawCentredTitle(width_, title, row_);
    ShowTyped(Typed);
  }

  // The field with one "*" per character typed.
  void ShowTyped(UINTN Typed) {
    FillRect(column_ + 2, row_ + 1, field_, 1, kFieldAttribute);
    CHAR16 stars[kPasswordMaxLength + 1];
    for (UINTN i = 0; i < Typed && i < kPasswordMaxLength; ++i) stars[i] = u'*';
    stars[Typed < kPasswordMaxLength ? Typed : kPasswordMaxLength] = 0;
    DrawString(column_ + 2, row_ + 1, stars, kFieldAttribute);
    FlushScreen();
  }

  void ShowInvalid(bool Shown) {
    FillRect(column_ + 2, row_ + 2, field_, 1, kBoxAttribute);
    if (Shown) DrawString(column_ + 2, row_ + 2, Invalid(), kBoxAttribute);
    FlushScreen();
  }

 private:
  static constexpr UINTN kHeight = 4;
  static constexpr UINTN kTitleRoom = 64;

  const CHAR16* Invalid() const { return TextLength(invalid_.get()) != 0 ? invalid_.get() : u"Invalid Password"; }

  PoolPtr<CHAR16> title_;
  PoolPtr<CHAR16> invalid_;
  UINTN field_ = kPasswordMaxLength;
  UINTN width_ = 0;
  UINTN column_ = 0;
  UINTN row_ = 0;
};

// The next key from the console, waiting for it. Every key typed counts (a
// password typed ahead must not lose characters), so the console is read
// directly rather than through the setup screens' key actions, which drop
// keys typed while a screen was drawn. An error means the keyboard cannot
// be read.
[[nodiscard]] EFI_STATUS NextKey(EFI_INPUT_KEY* Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  if (in == nullptr) return EFI_UNSUPPORTED;
  for (;;) {
    EFI_STATUS status = in->ReadKeyStroke(in, Key);
    if (status != EFI_NOT_READY) return status;
    UINTN index = 0;
    // Above TPL_APPLICATION waiting is refused: poll instead.
    if (EFI_ERROR(Driver.BootServices->WaitForEvent(1, &in->WaitForKey, &index))) Driver.BootServices->Stall(10'000);
  }
}

enum class Entry { kDone, kRestart, kFailed };

// Reads one entry into Text (room for 32 characters): printable characters
// are taken and echoed, Backspace takes the last one back, Enter ends,
// Escape asks for a fresh entry. Keys the box cannot take go to
// UnhandledKeyHook.
Entry ReadEntry(PasswordBox& Box, CHAR16* Text, UINTN* Length) {
  for (;;) {
    EFI_INPUT_KEY key = {};
    if (EFI_ERROR(NextKey(&key))) return Entry::kFailed;
    CHAR16 c = key.UnicodeChar;
    UINT16 scan = key.ScanCode;
    key = {};  // the key record held a typed character
    if (c == 0 && scan == SCAN_ESC) return Entry::kRestart;
    if (c == CHAR_CARRIAGE_RETURN) return Entry::kDone;
    if (c == CHAR_BACKSPACE) {
      if (*Length != 0) Text[--*Length] = 0;
      Box.ShowTyped(*Length);
    } else if (c >= 0x20 && c <= 0x7E && *Length < kPasswordMaxLength) {
      Text[(*Length)++] = c;
      Box.ShowTyped(*Length);
    } else if (c != 0) {
      // Beyond 32 characters, or a control character.
      RunHook(UnhandledKeyHook);
    }
    c = 0;
  }
}

// Waits for Enter (other keys are ignored). False when the keyboard cannot
// be read.
bool WaitForEnter() {
  for (;;) {
    EFI_INPUT_KEY key = {};
    if (EFI_ERROR(NextKey(&key))) return false;
    if (key.UnicodeChar == CHAR_CARRIAGE_RETURN) return true;
  }
}

// The user (1) or administrator (2) password the text is, masked with what
// is installed; the administrator wins when both match.
UINT8 MatchTyped(const CHAR16* Text, UINTN Length, UINT8 Installed) {
  UINT8 store[kPasswordStoreSize];
  UINT8 match = 0;
  if (ReadPasswordStore(store)) {
    if ((Installed & kUserPasswordInstalled) != 0 && PasswordMatchesField(Text, Length, store + kUserPasswordOffset))
      match = kAccessUser;
    if ((Installed & kAdministratorPasswordInstalled) != 0 &&
        PasswordMatchesField(Text, Length, store + kAdministratorPasswordOffset))
      match = kAccessAdministrator;
  }
  WipeSecret(store, sizeof(store));
  return match;
}

// CheckPassword, with the box left on screen after a failure when the
// caller is about to stop the machine in it.
UINT8 RunPasswordBox(UINT8 Mode, UINT8* Retries, bool KeepBoxOnFailure) {
  SignalGroup(kPromptStartGroup);
  IgnoreStatus(ReportProgress(EFI_PROGRESS_CODE, kPromptProgressCode), "status codes are informational");
  RunHook2(PostKeyCheckHook, nullptr, 0);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  if (in != nullptr) (void)in->Reset(in, FALSE);  // keys typed before the box must not count

  bool ownScreen = Screen.Buffer == nullptr;
  if (ownScreen && EFI_ERROR(ScreenInit())) ownScreen = false;
  ScreenSnapshot* saved = SaveScreen();

  UINT8 installed = InstalledPasswords();
  UINT8 granted = kAccessNone;
  PasswordBox box;
  // The typed text lives only in this pool block, wiped before it is freed.
  PoolPtr<CHAR16> text = PoolPtr<CHAR16>::Zeroed(kPasswordMaxLength + 1);
  bool failed = !text;
  box.Draw(0);
  while (!failed && *Retries != 0) {
    UINTN length = 0;
    Entry entry = ReadEntry(box, text.get(), &length);
    if (entry == Entry::kRestart) {
      WipeSecret(text.get(), (kPasswordMaxLength + 1) * sizeof(CHAR16));
      box.ShowTyped(0);
      continue;
    }
    if (entry == Entry::kFailed) {
      failed = true;
      break;
    }
    UINT8 match = MatchTyped(text.get(), length, installed);
    if (match == kAccessNone && length == 0) {
      if ((Mode & kCheckEmptyAsUser) != 0 && (installed & kUserPasswordInstalled) == 0) match = kAccessUser;
      if ((Mode & kCheckEmptyAsAdministrator) != 0 && (installed & kAdministratorPasswordInstalled) == 0)
        match = kAccessAdministrator;
    }
    WipeSecret(text.get(), (kPasswordMaxLength + 1) * sizeof(CHAR16));
    if (match != kAccessNone) {
      granted = (installed & kAdministratorPasswordInstalled) != 0 ? match : kAccessAdministrator;
      break;
    }
    box.ShowInvalid(true);
    box.ShowTyped(0);
    if (--*Retries == 0) break;
    // The message stays until Enter; then the next try.
    if (!WaitForEnter()) {
      failed = true;
      break;
    }
    box.ShowInvalid(false);
  }
  if (text) WipeSecret(text.get(), (kPasswordMaxLength + 1) * sizeof(CHAR16));
  text.reset();

  if (granted != kAccessNone) {
    SetAccessLevel(granted);
    SignalGroup(granted == kAccessAdministrator ? kAdministratorLoginGroup : kUserLoginGroup);
  } else {
    SignalGroup(kLoginFailedGroup);
    IgnoreStatus(ReportProgress(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kLoginFailedCode), "status codes are informational");
    box.ShowInvalid(true);
  }
  SignalGroup(kPromptEndGroup);
  if (granted == kAccessNone && KeepBoxOnFailure) {
    FreeAndClear(&saved);  // the machine stays in the box
  } else {
    RestoreScreen(saved);
  }
  if (ownScreen && (granted != kAccessNone || !KeepBoxOnFailure)) ReleaseScreenBuffers();
  return granted;
}

// Runs a check at TPL_APPLICATION (the keyboard is read by notifications
// below the caller's level), the level restored afterwards.
UINT8 PromptAtApplicationLevel(UINT8 Mode) {
  EFI_TPL old = Driver.BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  Driver.BootServices->RestoreTPL(TPL_APPLICATION);
  UINT8 retries = kPasswordRetries;
  UINT8 granted = RunPasswordBox(Mode, &retries, true);
  if (old > TPL_APPLICATION) (void)Driver.BootServices->RaiseTPL(old);
  if (granted == kAccessNone) StopMachine();
  return granted;
}

}  // namespace

UINT8 CheckPassword(UINT8 Mode, UINT8* Retries) {
  if (Retries == nullptr) return kAccessNone;
  return RunPasswordBox(Mode, Retries, false);
}

UINT8 RequirePowerOnPassword() {
  if (!AccessLevelDecided() && (InstalledPasswords() & kUserPasswordInstalled) != 0) (void)PromptAtApplicationLevel(0);
  return SetupAccessLevel();
}

void StopMachine() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = Driver.SystemTable->ConIn;
  for (;;) {
    if (in == nullptr) {
      // Nothing can be typed: the processor sleeps between timer ticks
      // rather than spinning in a stall.
      EFI_EVENT tick = nullptr;
      UINTN index = 0;
      if (EFI_ERROR(CreateTimer(&tick, nullptr, nullptr, TimerRelative, 10'000'000, TPL_CALLBACK)) ||
          EFI_ERROR(Driver.BootServices->WaitForEvent(1, &tick, &index)))
        Driver.BootServices->Stall(1'000'000);
      CloseTimer(&tick);
      continue;
    }
    UINTN index = 0;
    (void)Driver.BootServices->WaitForEvent(1, &in->WaitForKey, &index);
    EFI_INPUT_KEY key;
    (void)in->ReadKeyStroke(in, &key);  // taken and ignored
  }
}

UINTN EFIAPI PostPasswordDefault(VOID*, UINT64) {
  if (AccessLevelDecided() || (InstalledPasswords() & kUserPasswordInstalled) == 0) return 0;
  (void)PromptAtApplicationLevel(0);
  return 1;
}

UINTN EFIAPI EnterSetupDefault(VOID*, UINT64) {
  if (AccessLevelDecided()) return 0;
  if ((InstalledPasswords() & kAdministratorPasswordInstalled) == 0) {
    SetAccessLevel(kAccessAdministrator);
    return 0;
  }
  (void)PromptAtApplicationLevel(kCheckEmptyAsUser);
  return 1;
}

UINTN EFIAPI PublishPasswordStatus(VOID*, UINT64) {
  UINT8 status[2] = {0, 0};
  PLATFORM_PASSWORD_SERVICE_PROTOCOL* service = nullptr;
  if (!EFI_ERROR(LocateProtocol(&service)) && service != nullptr && service->IsPasswordSet != nullptr) {
    status[0] = service->IsPasswordSet(0) ? 1 : 0;
    status[1] = service->IsPasswordSet(1) ? 1 : 0;
  }
  return UINTN(Driver.RuntimeServices->SetVariable(u"KvPasswordStatus", &kPasswordStatusGuid,
                                                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                                   sizeof(status), status));
}
