// A stand-in for an operating-system loader. It prints one line naming
// itself, its load options and BootCurrent. In a test run (the harness puts
// \EFI\demo\test-mode on the ESP) it ends QEMU through the isa-debug-exit
// port, resetting the machine once or twice first when the file asks for it;
// otherwise it waits for a key and resets the machine.
#include "platform/board/BoardIds.h"
#include "platform/board/BoardText.h"
#include "platform/board/DebugLog.h"
#include "platform/board/DevicePathTools.h"
#include "platform/board/EspFile.h"
#include "platform/board/LoadOption.h"
#include "platform/board/demo-loader/BgrtReport.h"
#include "uefi/protocol/GraphicsOutput.h"
#include "uefi/protocol/LoadedImage.h"

using namespace board;

namespace {

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// QEMU's isa-debug-exit device: writing V ends QEMU with status (V << 1) | 1.
constexpr UINT16 kDebugExitPort = 0xf4;
constexpr UINT8 kDebugExitValue = 0x10;  // exit status 33

void Out8(UINT16 port, UINT8 value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// The loader's own file name, from its loaded-image file path.
void OwnName(EFI_LOADED_IMAGE_PROTOCOL* loaded, CHAR16 (&name)[96]) {
  StrCopy(name, 96, u"(unknown)");
  const FILEPATH_DEVICE_PATH* node = loaded ? FindFileNode(loaded->FilePath, 0x10000) : nullptr;
  if (!node) return;
  UINTN chars = (DevicePathNodeLength(&node->Header) - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
  UINTN i = 0;
  for (; i < chars && i + 1 < 96 && node->PathName[i]; ++i) name[i] = node->PathName[i];
  name[i] = 0;
}

// Load options as text when they are UTF-16 (as the board writes them),
// otherwise their size.
void OptionsText(EFI_LOADED_IMAGE_PROTOCOL* loaded, CHAR16 (&text)[128]) {
  text[0] = 0;
  if (!loaded || !loaded->LoadOptions || loaded->LoadOptionsSize == 0) {
    StrCopy(text, 128, u"(none)");
    return;
  }
  const auto* options = static_cast<const CHAR16*>(loaded->LoadOptions);
  UINTN chars = loaded->LoadOptionsSize / sizeof(CHAR16);
  UINTN i = 0;
  bool printable = (loaded->LoadOptionsSize % 2) == 0;
  for (; printable && i < chars && options[i]; ++i) printable = options[i] >= 0x20 && options[i] < 0x7f;
  if (!printable || i + 1 > 126) {
    Format(text, 128, "(%u bytes)", unsigned(loaded->LoadOptionsSize));
    return;
  }
  text[0] = u'"';
  for (UINTN j = 0; j < i; ++j) text[j + 1] = options[j];
  text[i + 1] = u'"';
  text[i + 2] = 0;
}

// The POST wait the platform's "Setup" variable holds (byte 51, seconds):
// the setting a setup test changes and reads back after the reset.
void PrintPostWait(EFI_SYSTEM_TABLE* st) {
  constexpr EFI_GUID kSetupGuid = {0xec87d643, 0xeba4, 0x4bb5, {0xa1, 0xe5, 0x3f, 0x3e, 0x36, 0xb2, 0x0d, 0xa9}};
  constexpr UINTN kPostWaitOffset = 51;
  void* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadVariable(st, u"Setup", kSetupGuid, &data, &size)) || size <= kPostWaitOffset) {
    PrintAndLog(st, "demo-loader: Setup POST wait (none)\n");
  } else {
    PrintAndLog(st, "demo-loader: Setup POST wait %u\n", unsigned(static_cast<const UINT8*>(data)[kPostWaitOffset]));
  }
  if (data != nullptr) st->BootServices->FreePool(data);
}

// The screen the firmware handed over: the graphics mode (a resolution the
// platform's configuration chose shows here) and the text console's size.
void PrintScreenMode(EFI_SYSTEM_TABLE* st) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  unsigned width = 0, height = 0;
  if (!EFI_ERROR(st->BootServices->LocateProtocol(&guid, nullptr, reinterpret_cast<void**>(&gop))) && gop &&
      gop->Mode && gop->Mode->Info) {
    width = gop->Mode->Info->HorizontalResolution;
    height = gop->Mode->Info->VerticalResolution;
  }
  UINTN columns = 0, rows = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = st->ConOut;
  if (out && out->Mode && EFI_ERROR(out->QueryMode(out, UINTN(out->Mode->Mode), &columns, &rows))) columns = rows = 0;
  PrintAndLog(st, "demo-loader: screen %ux%u, text %ux%u\n", width, height, unsigned(columns), unsigned(rows));
}

// The other settings of the board's setup pages that a test changes and
// reads back after the reset, one line: the Advanced page's serial port
// address, boot mode and machine label ("Setup") and quiet boot (the
// browser's own store), and the date and hour of the real-time clock, which
// the Main page sets at once.
void PrintSetupControls(EFI_SYSTEM_TABLE* st) {
  constexpr EFI_GUID kSetupGuid = {0xec87d643, 0xeba4, 0x4bb5, {0xa1, 0xe5, 0x3f, 0x3e, 0x36, 0xb2, 0x0d, 0xa9}};
  constexpr EFI_GUID kOrblumGuid = {0x189362e5, 0x80ee, 0x42a8, {0xac, 0xbe, 0x4f, 0x89, 0x27, 0xed, 0xd0, 0x01}};
  constexpr UINTN kSerialOffset = 0x100, kBootModeOffset = 0x102, kLabelOffset = 0x110, kLabelChars = 16;
  constexpr UINTN kQuietBootOffset = 128;
  void* data = nullptr;
  UINTN size = 0;
  unsigned serial = 0, mode = 0, quiet = 0;
  CHAR16 label[kLabelChars + 1] = {};
  if (!EFI_ERROR(ReadVariable(st, u"Setup", kSetupGuid, &data, &size)) && size >= kLabelOffset + 2 * kLabelChars) {
    const auto* bytes = static_cast<const UINT8*>(data);
    serial = bytes[kSerialOffset] | (unsigned(bytes[kSerialOffset + 1]) << 8);
    mode = bytes[kBootModeOffset];
    for (UINTN i = 0; i < kLabelChars; ++i) {
      CHAR16 c = CHAR16(bytes[kLabelOffset + 2 * i] | (bytes[kLabelOffset + 2 * i + 1] << 8));
      if (c == 0) break;
      label[i] = c;
    }
  }
  if (data != nullptr) st->BootServices->FreePool(data);
  data = nullptr;
  if (!EFI_ERROR(ReadVariable(st, u"ORBLUMSetup", kOrblumGuid, &data, &size)) && size > kQuietBootOffset)
    quiet = static_cast<const UINT8*>(data)[kQuietBootOffset];
  if (data != nullptr) st->BootServices->FreePool(data);
  EFI_TIME now{};
  if (EFI_ERROR(st->RuntimeServices->GetTime(&now, nullptr))) now = EFI_TIME{};
  PrintAndLog(
      st,
      "demo-loader: Setup serial 0x%x boot mode %u label \"%s\" quiet boot %u clock date %04u-%02u-%02u hour %02u\n",
      serial, mode, label, quiet, unsigned(now.Year), unsigned(now.Month), unsigned(now.Day), unsigned(now.Hour));
}

// BootOrder as the loader finds it, then one line per option in it: its
// number, attributes and description (what an OS installer would look at).
void PrintBootOrder(EFI_SYSTEM_TABLE* st) {
  void* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadVariable(st, u"BootOrder", EFI_GLOBAL_VARIABLE, &data, &size))) {
    PrintAndLog(st, "demo-loader: BootOrder (none)\n");
    return;
  }
  const auto* order = static_cast<const UINT16*>(data);
  UINTN count = size / sizeof(UINT16);
  CHAR16 line[64 * 5 + 1];
  UINTN used = 0;
  line[0] = 0;
  for (UINTN i = 0; i < count && i < 64; ++i)
    used += Format(line + used, sizeof(line) / sizeof(CHAR16) - used, " %04X", unsigned(order[i]));
  PrintAndLog(st, "demo-loader: BootOrder%s\n", line);
  for (UINTN i = 0; i < count && i < 64; ++i) {
    CHAR16 name[16];
    OptionVariableName(name, "Boot", order[i]);
    void* option = nullptr;
    UINTN optionSize = 0;
    LoadOptionView view{};
    if (EFI_ERROR(ReadVariable(st, name, EFI_GLOBAL_VARIABLE, &option, &optionSize))) {
      PrintAndLog(st, "demo-loader: %s missing\n", name);
      continue;
    }
    if (ParseLoadOption(option, optionSize, &view))
      PrintAndLog(st, "demo-loader: %s attributes 0x%x \"%s\"\n", name, unsigned(view.attributes), view.description);
    else
      PrintAndLog(st, "demo-loader: %s malformed\n", name);
    st->BootServices->FreePool(option);
  }
  st->BootServices->FreePool(data);
}

// Every Boot#### variable in the store, whether BootOrder names it or not.
void PrintBootVariables(EFI_SYSTEM_TABLE* st) {
  CHAR16 name[128] = {};
  CHAR16 line[64 * 5 + 1];
  line[0] = 0;
  UINTN used = 0;
  EFI_GUID guid{};
  for (;;) {
    UINTN size = sizeof(name);
    if (EFI_ERROR(st->RuntimeServices->GetNextVariableName(&size, name, &guid))) break;
    bool global = __builtin_memcmp(&guid, &EFI_GLOBAL_VARIABLE, sizeof(guid)) == 0;
    bool option = name[0] == u'B' && name[1] == u'o' && name[2] == u'o' && name[3] == u't' && name[8] == 0;
    for (UINTN i = 4; option && i < 8; ++i)
      option = (name[i] >= u'0' && name[i] <= u'9') || (name[i] >= u'A' && name[i] <= u'F');
    if (global && option && used + 6 < sizeof(line) / sizeof(CHAR16))
      used += Format(line + used, sizeof(line) / sizeof(CHAR16) - used, " %s", name + 4);
  }
  PrintAndLog(st, "demo-loader: Boot#### variables%s\n", line);
}

// What the boot before left for the loader: the boot menu popup's marker
// and the OS's request for the firmware UI (which the firmware clears).
void PrintBootMarkers(EFI_SYSTEM_TABLE* st) {
  constexpr EFI_GUID kMarkerGuid = {0xb540a530, 0x6978, 0x4da7, {0x91, 0xcb, 0x72, 0x07, 0xd7, 0x64, 0xd2, 0x62}};
  UINT32 marker = 0;
  UINTN size = sizeof(marker);
  if (!EFI_ERROR(st->RuntimeServices->GetVariable(u"BbsPopupCalled", &kMarkerGuid, nullptr, &size, &marker)) &&
      size == sizeof(marker))
    PrintAndLog(st, "demo-loader: BbsPopupCalled 0x%08x\n", unsigned(marker));
  else
    PrintAndLog(st, "demo-loader: BbsPopupCalled (none)\n");
  UINT64 indications = 0;
  size = sizeof(indications);
  if (!EFI_ERROR(
          st->RuntimeServices->GetVariable(u"OsIndications", &EFI_GLOBAL_VARIABLE, nullptr, &size, &indications)) &&
      size == sizeof(indications))
    PrintAndLog(st, "demo-loader: OsIndications 0x%x\n", unsigned(indications));
  else
    PrintAndLog(st, "demo-loader: OsIndications (none)\n");
}

// The OS asks for the firmware's UI at the next boot, as an OS's "restart
// into firmware settings" does; the request goes through the board (see
// kOsIndicationsRelayVariable).
void RequestFirmwareUi(EFI_SYSTEM_TABLE* st) {
  UINT64 indications = 1;  // boot to the firmware UI
  EFI_STATUS status = st->RuntimeServices->SetVariable(kOsIndicationsRelayVariable, &kBoardVariableGuid, kNvBsRt,
                                                       sizeof(indications), &indications);
  PrintAndLog(st, "demo-loader: OsIndications boot-to-firmware-UI set: %r\n", status);
}

enum class TestMode { kNone, kExit, kResetOnce, kResetTwice, kStartBoard, kFirmwareUiOnce };

TestMode ReadTestMode(EFI_SYSTEM_TABLE* st, EFI_HANDLE image) {
  void* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadEspFile(st, image, kDemoTestModePath, 256, &data, &size))) return TestMode::kNone;
  const char* text = static_cast<const char*>(data);
  auto startsWith = [&](const char* word) {
    UINTN i = 0;
    for (; word[i]; ++i)
      if (i >= size || text[i] != word[i]) return false;
    return true;
  };
  TestMode mode = startsWith("reset-once")       ? TestMode::kResetOnce
                  : startsWith("reset-twice")    ? TestMode::kResetTwice
                  : startsWith("start-board")    ? TestMode::kStartBoard
                  : startsWith("os-indications") ? TestMode::kFirmwareUiOnce
                                                 : TestMode::kExit;
  st->BootServices->FreePool(data);
  return mode;
}

UINT32 CountRun(EFI_SYSTEM_TABLE* st) {
  UINT32 runs = 0;
  UINTN size = sizeof(runs);
  if (EFI_ERROR(
          st->RuntimeServices->GetVariable(kLoaderRunsVariable, &kDemoLoaderVariableGuid, nullptr, &size, &runs)) ||
      size != sizeof(runs))
    runs = 0;
  ++runs;
  st->RuntimeServices->SetVariable(kLoaderRunsVariable, &kDemoLoaderVariableGuid, kNvBsRt, sizeof(runs), &runs);
  return runs;
}

// Starts the board's file again while the board runs (it started this
// loader), as a boot manager would when the board were a boot option.
void StartBoardAgain(EFI_SYSTEM_TABLE* st, EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL* loaded) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  void* device = nullptr;
  EFI_STATUS status =
      loaded ? bs->HandleProtocol(loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &device) : EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  if (!EFI_ERROR(status)) {
    path = AppendFileName(bs, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(device), u"\\EFI\\BOOT\\BOOTX64.EFI");
    if (!path) status = EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE board = nullptr;
  if (!EFI_ERROR(status)) status = bs->LoadImage(FALSE, image, path, nullptr, 0, &board);
  if (path) bs->FreePool(path);
  if (!EFI_ERROR(status)) status = bs->StartImage(board, nullptr, nullptr);
  PrintAndLog(st, "demo-loader: the board started again returned: %r\n", status);
}

[[noreturn]] void Reset(EFI_SYSTEM_TABLE* st) {
  st->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  for (;;) __builtin_trap();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI DemoLoaderEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  Log("demo-loader: entered at ACPI timer %u\n", unsigned(AcpiTimerTicks()));
  EFI_BOOT_SERVICES* bs = st->BootServices;
  bs->SetWatchdogTimer(0, 0, 0, nullptr);
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded));

  CHAR16 name[96];
  CHAR16 options[128];
  OwnName(loaded, name);
  OptionsText(loaded, options);
  UINT16 current = 0;
  UINTN size = sizeof(current);
  CHAR16 bootCurrent[16];
  if (!EFI_ERROR(st->RuntimeServices->GetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE, nullptr, &size, &current)) &&
      size == sizeof(current))
    Format(bootCurrent, 16, "Boot%04X", unsigned(current));
  else
    StrCopy(bootCurrent, 16, u"(none)");
  UINT32 run = CountRun(st);
  PrintAndLog(st, "demo-loader: %s started, load options %s, BootCurrent %s, run %u\n", name, options, bootCurrent,
              unsigned(run));
  PrintBgrtReport(st);
  PrintPostWait(st);
  PrintScreenMode(st);
  PrintSetupControls(st);
  PrintBootOrder(st);
  PrintBootVariables(st);
  PrintBootMarkers(st);

  TestMode mode = ReadTestMode(st, image);
  switch (mode) {
    case TestMode::kFirmwareUiOnce:
      if (run == 1) {
        RequestFirmwareUi(st);
        PrintAndLog(st, "demo-loader: first run: resetting the machine\n");
        Reset(st);
      }
      PrintAndLog(st, "demo-loader: test run: leaving QEMU\n");
      Out8(kDebugExitPort, kDebugExitValue);
      st->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
      return EFI_SUCCESS;
    case TestMode::kResetOnce:
    case TestMode::kResetTwice:
      if (run == 1 || (run == 2 && mode == TestMode::kResetTwice)) {
        PrintAndLog(st, "demo-loader: %a run: resetting the machine\n", run == 1 ? "first" : "second");
        Reset(st);
      }
      [[fallthrough]];
    case TestMode::kStartBoard:
    case TestMode::kExit:
      if (mode == TestMode::kStartBoard) StartBoardAgain(st, image, loaded);
      PrintAndLog(st, "demo-loader: test run: leaving QEMU\n");
      Out8(kDebugExitPort, kDebugExitValue);
      // Without the exit device the write does nothing: shut down instead.
      st->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
      return EFI_SUCCESS;
    case TestMode::kNone:
      break;
  }
  PrintAndLog(st, "demo-loader: this is where an operating system would start. Press a key to restart.\n");
  if (st->ConIn) {
    UINTN index = 0;
    st->ConIn->Reset(st->ConIn, FALSE);
    bs->WaitForEvent(1, &st->ConIn->WaitForKey, &index);
    EFI_INPUT_KEY key{};
    st->ConIn->ReadKeyStroke(st->ConIn, &key);
    PrintAndLog(st, "demo-loader: key scan 0x%02x char 0x%04x: restarting\n", unsigned(key.ScanCode),
                unsigned(key.UnicodeChar));
  }
  Reset(st);
}
