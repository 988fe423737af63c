// The demo board: a UEFI application that plays the platform's part around
// the setup-browser driver inside OVMF. It installs the board's services,
// offers the board firmware volume, loads the driver from it by its
// firmware-file device path (the DXE dispatcher's part), prepares the boot
// options, and calls the driver's POST handshake (the boot manager's part).
#include "platform/board/BoardIds.h"
#include "platform/board/BoardText.h"
#include "platform/board/DebugLog.h"
#include "platform/board/DevicePathTools.h"
#include "platform/board/EspFile.h"
#include "platform/board/LoadOption.h"
#include "platform/board/app/BoardBootOptions.h"
#include "platform/board/app/BoardDiagnostics.h"
#include "platform/board/app/BoardPopups.h"
#include "platform/board/app/BoardVolume.h"
#include "platform/board/app/DriverLoader.h"
#include "platform/board/services/BadgingService.h"
#include "platform/board/services/BoardForms.h"
#include "platform/board/services/BootChecksServices.h"
#include "platform/board/services/ConsoleControlService.h"
#include "platform/board/services/ExtendedKeyCodeService.h"
#include "platform/board/services/SetupVariable.h"
#include "uefi/platform/PasswordServices.h"

using namespace board;

namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The marker interface on the board's image handle while it runs.
struct BoardRunning {
  UINT32 revision;
};
constinit BoardRunning gBoardRunning = {1};

UINT32 CountBoot(EFI_SYSTEM_TABLE* st) {
  UINT32 count = 0;
  UINTN size = sizeof(count);
  if (EFI_ERROR(st->RuntimeServices->GetVariable(kBootCountVariable, &kBoardVariableGuid, nullptr, &size, &count)) ||
      size != sizeof(count))
    count = 0;
  ++count;
  st->RuntimeServices->SetVariable(kBootCountVariable, &kBoardVariableGuid, kNvBsRt, sizeof(count), &count);
  return count;
}

// The driver's own setup variable: quiet boot is its byte 128.
constexpr EFI_GUID kOrblumSetupGuid = {0x189362e5, 0x80ee, 0x42a8, {0xac, 0xbe, 0x4f, 0x89, 0x27, 0xed, 0xd0, 0x01}};
constexpr UINTN kOrblumSetupSize = 129;

void EnableQuietBoot(EFI_SYSTEM_TABLE* st) {
  UINT8 data[kOrblumSetupSize] = {};
  UINTN size = sizeof(data);
  UINT32 attributes = 0;
  EFI_STATUS status = st->RuntimeServices->GetVariable(u"ORBLUMSetup", &kOrblumSetupGuid, &attributes, &size, data);
  if (EFI_ERROR(status) || size != kOrblumSetupSize) {
    for (UINT8& byte : data) byte = 0;
    attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  }
  data[kOrblumSetupSize - 1] = 1;
  status = st->RuntimeServices->SetVariable(u"ORBLUMSetup", &kOrblumSetupGuid, attributes, sizeof(data), data);
  Log("board: quiet boot on: %r\n", status);
}

// The demo board runs emulated: its password hashes take fewer rounds than
// the driver's default (made for a real PC), so that a check stays quick
// under emulation.
constinit BOARD_PASSWORD_POLICY_PROTOCOL gPasswordPolicy = {BOARD_PASSWORD_POLICY_REVISION, 4'000};

void InstallServices(EFI_SYSTEM_TABLE* st) {
  SetupVariableState setupState;
  EFI_STATUS status = EnsureSetupVariable(st, &setupState);
  if (EFI_ERROR(status))
    Log("board: \"Setup\" variable: %r\n", status);
  else
    Log("board: \"Setup\" variable %a\n", setupState == SetupVariableState::kPresent ? "present"
                                          : setupState == SetupVariableState::kWrittenDefaults
                                              ? "written with board defaults"
                                              : "had another size: replaced by board defaults");

  EFI_HANDLE consoleControl = nullptr;
  status = InstallConsoleControl(st, &consoleControl);
  Log("board: console-control service: %r\n", status);
  status = InstallExtendedKeyCode(st);
  Log("board: extended key-code service on the console-input handle: %r\n", status);
  EFI_HANDLE badging = nullptr;
  status = InstallBadging(st, &badging);
  Log("board: OEM badging service: %r\n", status);
  EFI_HANDLE policy = nullptr;
  status = st->BootServices->InstallProtocolInterface(&policy, &BOARD_PASSWORD_POLICY_PROTOCOL_GUID,
                                                      EFI_NATIVE_INTERFACE, &gPasswordPolicy);
  Log("board: password policy (%u hash rounds): %r\n", unsigned(gPasswordPolicy.HashIterations), status);

  // The setup forms go in before the driver loads: its image pages are
  // matched against the form sets in the database.
  PublishedForms forms;
  status = PublishBoardForms(st, &forms);
  if (EFI_ERROR(status))
    Log("board: setup forms: %r\n", status);
  else
    Log("board: setup forms 7b59104a-c00d-4158-87ff-f04d6396a915 in the HII database (%u package lists with forms)\n",
        unsigned(forms.formPackageLists));
}

DemoLoaderOption gDemoLoaders[] = {
    {u"Demo OS A", kDemoLoaderAPath, u"demo-os-a quiet", 0, false},
    {u"Demo OS B", kDemoLoaderBPath, u"demo-os-b verbose", 0, false},
};

void PrepareBootOptions(EFI_SYSTEM_TABLE* st, EFI_HANDLE image) {
  UINT16 sysPrep = 0;
  EFI_STATUS status = RegisterBoardSysPrep(st, image, &sysPrep);
  if (EFI_ERROR(status))
    Log("board: start-up entry SysPrep####: %r\n", status);
  else
    Log("board: starts at every boot as SysPrep%04X\n", unsigned(sysPrep));
  status = RegisterDemoOptions(st, image, gDemoLoaders, sizeof(gDemoLoaders) / sizeof(gDemoLoaders[0]));
  if (EFI_ERROR(status)) Log("board: demo boot options: %r\n", status);
  for (const DemoLoaderOption& loader : gDemoLoaders)
    Log("board: Boot%04X \"%s\" %a\n", unsigned(loader.number), loader.description,
        loader.created ? "created" : "present");
  RemoveBoardBootOptions(st, image);

  UINT16 order[64];
  UINTN size = sizeof(order);
  if (!EFI_ERROR(st->RuntimeServices->GetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, nullptr, &size, order))) {
    CHAR16 line[64 * 5 + 1];
    UINTN used = 0;
    for (UINTN i = 0; i < size / sizeof(UINT16); ++i)
      used += Format(line + used, sizeof(line) / sizeof(CHAR16) - used, " %04X", unsigned(order[i]));
    line[used] = 0;
    Log("board: BootOrder%s\n", line);
  }
}

// Written only by the test harness: words that set the machine up for a
// boot-flow test run ("wait=N" POST wait in seconds, "boot-next" BootNext =
// the second demo option, "boot-next-ui" BootNext = the firmware's own boot
// manager application (the option "UiApp"), "no-options" every boot option deleted,
// "short-form=GUID,N" an option first in BootOrder holding only a GPT
// hard-drive node for partition N with that unique GUID and the demo
// loader's path, "usb-class" one holding only a USB class node for any
// mass-storage device, "order-mess" a BootOrder to tidy up: see
// CreateMessyOrder; "boot-policy=N" the boot-policy service with byte N,
// "hot-key" Key0000 = Ctrl+Alt+B for the second demo option,
// "auth=A:R,..." the authorisation service answering R for action A,
// "auth-password=TEXT" the password its prompt accepts, "firmware-boot=N"
// from boot N on the board leaves at once without the driver, so that the
// firmware's own boot manager boots BootOrder, the reference the driver's
// boot flow is timed against).
constexpr const CHAR16* kTestBootPath = u"\\EFI\\board\\test-boot";

struct TestBoot {
  int wait = -1;
  bool bootNext = false;
  bool bootNextUi = false;
  bool noOptions = false;
  bool shortForm = false;
  UINT8 shortFormGuid[16] = {};
  UINT32 shortFormPartition = 1;
  bool usbClass = false;
  bool orderMess = false;
  bool popups = false;
  bool hotKey = false;
  int bootPolicy = -1;
  bool authorisation = false;
  AuthorisationSettings auth = {};
  UINT32 firmwareBootFrom = 0;  // 0: never
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" into the GUID's byte order (first
// three fields little-endian). False when the text is not a GUID.
bool ParseGuidText(const char* text, UINTN length, UINT8 (&guid)[16]) {
  if (length < 36) return false;
  UINT8 bytes[16];
  UINTN n = 0;
  for (UINTN i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[n++] = UINT8(high * 16 + low);
    i += 2;
  }
  static constexpr UINT8 kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (UINTN i = 0; i < 16; ++i) guid[i] = bytes[kOrder[i]];
  return true;
}

TestBoot ReadTestBoot(EFI_SYSTEM_TABLE* st, EFI_HANDLE image) {
  TestBoot test;
  void* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadEspFile(st, image, kTestBootPath, 256, &data, &size))) return test;
  const char* text = static_cast<const char*>(data);
  for (UINTN i = 0; i < size;) {
    while (i < size && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r')) ++i;
    UINTN start = i;
    while (i < size && text[i] != ' ' && text[i] != '\n' && text[i] != '\r') ++i;
    auto is = [&](const char* word) {
      UINTN n = 0;
      for (; word[n]; ++n)
        if (start + n >= i || text[start + n] != word[n]) return false;
      return start + n == i || word[n - 1] == '=';
    };
    if (is("wait=")) {
      test.wait = 0;
      for (UINTN j = start + 5; j < i && text[j] >= '0' && text[j] <= '9'; ++j)
        test.wait = test.wait * 10 + (text[j] - '0');
    } else if (is("boot-next-ui")) {
      test.bootNextUi = true;
    } else if (is("boot-next")) {
      test.bootNext = true;
    } else if (is("no-options")) {
      test.noOptions = true;
    } else if (is("short-form=")) {
      test.shortForm = ParseGuidText(text + start + 11, i - start - 11, test.shortFormGuid);
      UINTN j = start + 11 + 36;
      if (test.shortForm && j < i && text[j] == ',') {
        test.shortFormPartition = 0;
        for (++j; j < i && text[j] >= '0' && text[j] <= '9'; ++j)
          test.shortFormPartition = test.shortFormPartition * 10 + UINT32(text[j] - '0');
      }
    } else if (is("usb-class")) {
      test.usbClass = true;
    } else if (is("order-mess")) {
      test.orderMess = true;
    } else if (is("popups")) {
      test.popups = true;
    } else if (is("firmware-boot=")) {
      for (UINTN j = start + 14; j < i && text[j] >= '0' && text[j] <= '9'; ++j)
        test.firmwareBootFrom = test.firmwareBootFrom * 10 + UINT32(text[j] - '0');
    } else if (is("hot-key")) {
      test.hotKey = true;
    } else if (is("boot-policy=")) {
      test.bootPolicy = 0;
      for (UINTN j = start + 12; j < i && text[j] >= '0' && text[j] <= '9' && test.bootPolicy < 256; ++j)
        test.bootPolicy = test.bootPolicy * 10 + (text[j] - '0');
    } else if (is("auth=")) {
      test.authorisation = ParseAuthorisationRules(text + start + 5, i - start - 5, &test.auth);
    } else if (is("auth-password=")) {
      UINTN n = 0;
      for (UINTN j = start + 14; j < i && n + 1 < sizeof(test.auth.password) / sizeof(CHAR16); ++j)
        test.auth.password[n++] = CHAR16(UINT8(text[j]));
      test.auth.password[n] = 0;
    }
  }
  st->BootServices->FreePool(data);
  return test;
}

void ApplyTestWait(EFI_SYSTEM_TABLE* st, int wait) {
  if (wait < 0 || wait > 255) return;
  UINT8 setup[kSetupVariableSize];
  UINTN size = sizeof(setup);
  UINT32 attributes = 0;
  if (EFI_ERROR(st->RuntimeServices->GetVariable(kSetupVariableName, &kSetupVariableGuid, &attributes, &size, setup)) ||
      size != sizeof(setup))
    return;
  setup[kSetupPostWaitSeconds] = UINT8(wait);
  EFI_STATUS status =
      st->RuntimeServices->SetVariable(kSetupVariableName, &kSetupVariableGuid, attributes, size, setup);
  Log("board: test: POST wait %d s: %r\n", wait, status);
}

// BootNext only on the first boot: the next boot shows that it was used up.
void ApplyTestOptions(EFI_SYSTEM_TABLE* st, const TestBoot& test, UINT32 boot) {
  if (test.bootNext && boot == 1) {
    UINT16 next = gDemoLoaders[1].number;
    EFI_STATUS status =
        st->RuntimeServices->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, kNvBsRt, sizeof(next), &next);
    Log("board: test: BootNext Boot%04X: %r\n", unsigned(next), status);
  }
  UINT16 ui = 0;
  if (test.bootNextUi && boot == 1 && FindBootOptionNamed(st, u"UiApp", &ui)) {
    EFI_STATUS status = st->RuntimeServices->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, kNvBsRt, sizeof(ui), &ui);
    Log("board: test: BootNext Boot%04X (UiApp): %r\n", unsigned(ui), status);
    // The language the browser's texts are fetched in while the application runs.
    static const CHAR16* const kLanguageNames[] = {u"PlatformLang", u"PlatformLangCodes"};
    for (const CHAR16* name : kLanguageNames) {
      char value[64] = {0};
      UINTN size = sizeof(value) - 1;
      status = st->RuntimeServices->GetVariable(const_cast<CHAR16*>(name), &EFI_GLOBAL_VARIABLE, nullptr, &size, value);
      Log("board: test: %s \"%a\": %r\n", name, EFI_ERROR(status) ? "" : value, status);
    }
  }
  if (test.noOptions) {
    UINT16 order[64];
    UINTN size = sizeof(order);
    if (!EFI_ERROR(st->RuntimeServices->GetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, nullptr, &size, order))) {
      for (UINTN i = 0; i < size / sizeof(UINT16); ++i) {
        CHAR16 name[16];
        Format(name, 16, "Boot%04X", unsigned(order[i]));
        st->RuntimeServices->SetVariable(name, &EFI_GLOBAL_VARIABLE, kNvBsRt, 0, nullptr);
      }
    }
    st->RuntimeServices->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, kNvBsRt, 0, nullptr);
    Log("board: test: every boot option deleted\n");
  }
}

// Writes Boot#### (the first free number) holding `path`; puts it first in
// BootOrder when `first`, otherwise leaves BootOrder alone.
void CreateTestOption(EFI_SYSTEM_TABLE* st, const CHAR16* description, const EFI_DEVICE_PATH_PROTOCOL* path,
                      const CHAR16* optionalData, UINT32 attributes, bool first) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  UINT16 number = 0;
  CHAR16 name[16];
  for (;; ++number) {
    OptionVariableName(name, "Boot", number);
    UINTN size = 0;
    if (st->RuntimeServices->GetVariable(name, &EFI_GLOBAL_VARIABLE, nullptr, &size, nullptr) == EFI_NOT_FOUND) break;
    if (number == 0xFFFF) return;
  }
  void* option = nullptr;
  UINTN optionSize = 0;
  UINTN dataSize = 0;
  while (optionalData[dataSize]) ++dataSize;
  EFI_STATUS status = BuildLoadOption(bs, attributes, description, path, optionalData, (dataSize + 1) * sizeof(CHAR16),
                                      &option, &optionSize);
  if (!EFI_ERROR(status)) {
    status = st->RuntimeServices->SetVariable(name, &EFI_GLOBAL_VARIABLE, kNvBsRt, optionSize, option);
    bs->FreePool(option);
  }
  if (!EFI_ERROR(status) && first) {
    UINT16 order[65];
    UINTN size = sizeof(order) - sizeof(UINT16);
    if (EFI_ERROR(st->RuntimeServices->GetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, nullptr, &size, order + 1)))
      size = 0;
    order[0] = number;
    status =
        st->RuntimeServices->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, kNvBsRt, size + sizeof(UINT16), order);
  }
  Log("board: test: Boot%04X \"%s\" attributes 0x%x %a: %r\n", unsigned(number), description, unsigned(attributes),
      first ? "first in BootOrder" : "outside BootOrder", status);
}

// "order-mess": BootOrder the driver must tidy up. A hidden option first, a
// number without a Boot#### variable second, and an active and an inactive
// option that BootOrder does not name.
void CreateMessyOrder(EFI_SYSTEM_TABLE* st) {
  EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  EFI_DEVICE_PATH_PROTOCOL* path = AppendFileName(st->BootServices, &end, kDemoLoaderAPath);
  if (!path) return;
  CreateTestOption(st, u"Orphan active", path, u"orphan", LOAD_OPTION_ACTIVE, false);
  CreateTestOption(st, u"Orphan inactive", path, u"orphan", 0, false);
  UINT16 order[66];
  UINTN size = sizeof(order) - 2 * sizeof(UINT16);
  if (EFI_ERROR(st->RuntimeServices->GetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, nullptr, &size, order + 2)))
    size = 0;
  order[1] = 0x0F00;  // no Boot0F00 exists
  EFI_STATUS status = st->RuntimeServices->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, kNvBsRt,
                                                       size + 2 * sizeof(UINT16), order + 1);
  Log("board: test: Boot0F00 (no variable) first in BootOrder: %r\n", status);
  CreateTestOption(st, u"Hidden option", path, u"hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, true);
  st->BootServices->FreePool(path);
}

// Key0000: Ctrl+Alt+B boots the second demo option, as an OS's boot
// manager settings would register it. The key names the option by the
// checksum of its variable, so it is made after the option.
void CreateHotKey(EFI_SYSTEM_TABLE* st) {
  constexpr UINT32 kKeyControl = 0x200, kKeyAlt = 0x400, kOneKey = 1u << 30;
  UINT16 number = gDemoLoaders[1].number;
  CHAR16 name[16];
  OptionVariableName(name, "Boot", number);
  void* option = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadVariable(st, name, EFI_GLOBAL_VARIABLE, &option, &size);
  UINT32 crc = 0;
  if (!EFI_ERROR(status)) {
    status = st->BootServices->CalculateCrc32(option, size, &crc);
    st->BootServices->FreePool(option);
  }
  if (!EFI_ERROR(status)) {
    struct {
      UINT32 keyData;
      UINT32 crc;
      UINT16 option;
      UINT16 scan;
      CHAR16 character;
    } __attribute__((packed)) key = {kKeyControl | kKeyAlt | kOneKey, crc, number, 0, u'b'};
    status = st->RuntimeServices->SetVariable(u"Key0000", &EFI_GLOBAL_VARIABLE, kNvBsRt, sizeof(key), &key);
  }
  Log("board: test: Key0000 Ctrl+Alt+B for Boot%04X: %r\n", unsigned(number), status);
}

void CreateTestOptions(EFI_SYSTEM_TABLE* st, const TestBoot& test, UINT32 boot) {
  if (test.hotKey) CreateHotKey(st);
  if (boot != 1) return;
  if (test.orderMess) CreateMessyOrder(st);
  if (test.usbClass) {
    struct {
      USB_CLASS_DEVICE_PATH usb;
      EFI_DEVICE_PATH_PROTOCOL end;
    } __attribute__((packed)) path = {};
    path.usb.Header = {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, {sizeof(path.usb), 0}};
    path.usb.VendorId = 0xFFFF;
    path.usb.ProductId = 0xFFFF;
    path.usb.DeviceClass = 0x08;
    path.usb.DeviceSubClass = 0xFF;
    path.usb.DeviceProtocol = 0xFF;
    path.end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    CreateTestOption(st, u"USB stick", &path.usb.Header, u"usb-class stick", LOAD_OPTION_ACTIVE, true);
  }
  if (test.shortForm) {
    HARDDRIVE_DEVICE_PATH disk = {};
    disk.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {sizeof(disk), 0}};
    disk.PartitionNumber = test.shortFormPartition;
    for (UINTN i = 0; i < 16; ++i) disk.Signature[i] = test.shortFormGuid[i];
    disk.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    disk.SignatureType = SIGNATURE_TYPE_GUID;
    EFI_DEVICE_PATH_PROTOCOL* single = SingleNodePath(st->BootServices, &disk.Header);
    EFI_DEVICE_PATH_PROTOCOL* path = single ? AppendFileName(st->BootServices, single, kDemoLoaderBPath) : nullptr;
    if (path) CreateTestOption(st, u"Second disk", path, u"short-form second disk", LOAD_OPTION_ACTIVE, true);
    if (single) st->BootServices->FreePool(single);
    if (path) st->BootServices->FreePool(path);
  }
}

// An OS's request for the firmware UI left for the driver (see
// kOsIndicationsRelayVariable): into OsIndications, once.
void RelayOsIndications(EFI_SYSTEM_TABLE* st) {
  UINT64 indications = 0;
  UINTN size = sizeof(indications);
  if (EFI_ERROR(st->RuntimeServices->GetVariable(kOsIndicationsRelayVariable, &kBoardVariableGuid, nullptr, &size,
                                                 &indications)) ||
      size != sizeof(indications))
    return;
  st->RuntimeServices->SetVariable(kOsIndicationsRelayVariable, &kBoardVariableGuid, kNvBsRt, 0, nullptr);
  EFI_STATUS status =
      st->RuntimeServices->SetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, kNvBsRt, size, &indications);
  Log("board: OsIndications 0x%x for the driver: %r\n", unsigned(indications), status);
}

// The platform services the boot flow asks before booting, when a test
// wants them.
void InstallBootCheckServices(EFI_SYSTEM_TABLE* st, const TestBoot& test) {
  if (test.bootPolicy >= 0 && test.bootPolicy <= 255) {
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = InstallBootPolicy(st, UINT8(test.bootPolicy), &handle);
    Log("board: test: boot-policy service, byte 0x%02x: %r\n", unsigned(test.bootPolicy), status);
  }
  if (test.authorisation) {
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = InstallAuthorisation(st, test.auth, &handle);
    Log("board: test: authorisation service with %u rules: %r\n", unsigned(test.auth.ruleCount), status);
  }
}

bool EspFileExists(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, const CHAR16* path) {
  void* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadEspFile(st, image, path, 4096, &data, &size))) return false;
  st->BootServices->FreePool(data);
  return true;
}

[[noreturn]] void RestartOnKey(EFI_SYSTEM_TABLE* st) {
  PrintAndLog(st, "board: nothing left to boot; press a key to restart\n");
  if (st->ConIn) {
    UINTN index = 0;
    st->BootServices->WaitForEvent(1, &st->ConIn->WaitForKey, &index);
  }
  st->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  for (;;) __builtin_trap();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BoardEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  void* running = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&kBoardRunningGuid, nullptr, &running))) {
    Log("board: already running: not started again\n");
    return EFI_ALREADY_STARTED;
  }
  EFI_HANDLE self = image;
  bs->InstallProtocolInterface(&self, &kBoardRunningGuid, EFI_NATIVE_INTERFACE, &gBoardRunning);
  // The board owns the machine from here on; the boot manager's watchdog
  // would reset it while the user sits in setup.
  bs->SetWatchdogTimer(0, 0, 0, nullptr);

  UINT32 boot = CountBoot(st);
  // The one line the board shows on the screen before the driver takes it
  // over: that the board runs, and which boot this is. Everything else goes
  // to the debug log only.
  Print(st, "\n");
  if (st->ConOut) st->ConOut->SetAttribute(st->ConOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Print(st, "board: demo board starting (boot %u)", unsigned(boot));
  if (st->ConOut) st->ConOut->SetAttribute(st->ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  Print(st, "\n");
  Log("board: demo board starting (boot %u)\n", unsigned(boot));
  if (st->ConOut && st->ConOut->Mode) {
    UINTN columns = 0, rows = 0;
    st->ConOut->QueryMode(st->ConOut, UINTN(st->ConOut->Mode->Mode), &columns, &rows);
    Log("board: console %ux%u (text mode %d of %d)\n", unsigned(columns), unsigned(rows), int(st->ConOut->Mode->Mode),
        int(st->ConOut->Mode->MaxMode));
  }
  InstallServices(st);
  const bool quietBoot = EspFileExists(st, image, kQuietBootPath);
  if (quietBoot) EnableQuietBoot(st);
  PrepareBootOptions(st, image);
  TestBoot test = ReadTestBoot(st, image);
  ApplyTestWait(st, test.wait);
  ApplyTestOptions(st, test, boot);
  CreateTestOptions(st, test, boot);
  if (test.firmwareBootFrom >= 2 && boot >= test.firmwareBootFrom) {
    Log("board: test: leaving the boot to the firmware's boot manager at ACPI timer %u\n", unsigned(AcpiTimerTicks()));
    bs->UninstallProtocolInterface(self, &kBoardRunningGuid, &gBoardRunning);
    // Not a success: the boot manager goes on to the next option.
    return EFI_NOT_STARTED;
  }
  InstallBootCheckServices(st, test);
  RelayOsIndications(st);

  BoardVolume volume{};
  EFI_STATUS status = InstallBoardVolume(st, image, &volume);
  if (EFI_ERROR(status)) {
    PrintAndLog(st, "board: board firmware volume %s: %r\n", kBoardVolumePath, status);
  } else {
    Log("board: firmware volume %s installed (%u bytes)\n", kBoardVolumePath, unsigned(volume.size));
    EFI_STATUS started = EFI_NOT_STARTED;
    EntryDiagnostics diagnostics;
    BeginEntryDiagnostics(st, image, &diagnostics);
    LoadDriverFromVolume(st, image, volume, kDriverFileGuid, EspFileExists(st, image, kLoadFromBufferPath), &started);
    ReportEntryDiagnostics(st, volume, diagnostics);
  }

  void* postScreen = nullptr;
  status = bs->LocateProtocol(&kPostScreenProtocolGuid, nullptr, &postScreen);
  if (EFI_ERROR(status) || !postScreen) {
    // No driver owns the screen: the user sees why the POST screen is missing.
    PrintAndLog(st, "board: PostScreenProtocol not installed: %r\n", status);
  } else {
    // The board's POST messages, as a platform prints them on the POST screen:
    // from here on the screen is the driver's, and the board writes to it only
    // through the driver's services.
    auto showPostLine = static_cast<ShowPostLineFn*>(postScreen)[kShowPostLineSlot];
    EFI_STATUS shown = showPostLine(u"Quenby demo board - POST messages");
    showPostLine(u"Board services installed, firmware volume ready");
    Log("board: ShowPostLine: %r\n", shown);
    if (quietBoot) {
      // Under the logo, white on navy, 40 pixels above the bottom edge, centred.
      auto drawLogoText = static_cast<DrawLogoTextFn*>(postScreen)[kDrawLogoTextSlot];
      EFI_STATUS drawn = drawLogoText(u"Quenby demo board", 0, 40, 5, {255, 255, 255, 0}, {128, 0, 0, 0});
      Log("board: DrawLogoText: %r\n", drawn);
    }
    if (test.popups) ArmBoardPopups(st, postScreen);
    Log("board: hand-over to RunPostHandshake at ACPI timer %u\n", unsigned(AcpiTimerTicks()));
    Log("board: PostScreenProtocol found: calling RunPostHandshake\n");
    auto handshake = *static_cast<RunPostHandshakeFn*>(postScreen);
    status = handshake(nullptr, nullptr, nullptr, nullptr);
    Log("board: RunPostHandshake returned: %r\n", status);
  }
  // The driver's boot flow boots and does not come back. Until it does, the
  // board boots BootOrder itself.
  Log("board: booting BootOrder itself\n");
  BootFromBootOrder(st, image);
  RestartOnKey(st);
}
