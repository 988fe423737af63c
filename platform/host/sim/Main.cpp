// sim: runs the setup-browser driver on the host platform in this terminal.
//
//   sim [--mode 80x25|100x31] [--vars FILE] [--hii FILE]... [--fv FILE]...
//       [--driver-guid GUID] [--dump SECONDS]
//
// The console grid is drawn with ANSI escapes (changed cells only), keys are
// read in raw mode and decoded from xterm and PC-ANSI sequences, and real time
// drives the virtual clock. Ctrl+] quits. With --dump (or when stdin is not a
// terminal) the driver runs for that much virtual time and the screen is
// printed as text.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dxe/strings/DriverStringPackage.h"
#include "dxe/core/PostScreenProtocol.h"
#include "platform/host/Keyboard.h"
#include "platform/board/services/BoardForms.h"
#include "platform/board/services/SetupVariable.h"
#include "platform/host/Scenario.h"
#include "platform/host/TextConsole.h"
#include "platform/host/sim/KeyDecoder.h"
#include "platform/host/sim/SimBoard.h"
#include "platform/host/sim/TerminalScreen.h"

// The driver's entry point, linked into this program and started through Scenario::LoadDriver.
extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

namespace {

struct Args {
  std::string mode;
  std::string vars;
  std::vector<std::string> hii;
  std::vector<std::string> volumes;
  std::string driverGuid;
  // A negative value means --dump was not given.
  double dumpSeconds = -1;
  // A comma-separated list of key names for KeyByName; it is used only outside interactive mode.
  std::string keys;
  bool board = false;
};

// A key of --keys by name: delete, esc, enter, up, down, left, right,
// pgup, pgdn, f1 … f12, or a single printable character.
bool KeyByName(const std::string& name, UINT16* scan, CHAR16* ch) {
  static const struct {
    const char* name;
    UINT16 scan;
    CHAR16 ch;
  } kNames[] = {{"delete", SCAN_DELETE, 0}, {"esc", SCAN_ESC, 0},      {"enter", SCAN_NULL, CHAR_CARRIAGE_RETURN},
                {"up", SCAN_UP, 0},         {"down", SCAN_DOWN, 0},    {"left", SCAN_LEFT, 0},
                {"right", SCAN_RIGHT, 0},   {"pgup", SCAN_PAGE_UP, 0}, {"pgdn", SCAN_PAGE_DOWN, 0}};
  for (const auto& k : kNames) {
    if (name == k.name) {
      *scan = k.scan;
      *ch = k.ch;
      return true;
    }
  }
  // Accepts "f1" to "f12". A non-numeric suffix makes atoi return 0, which is rejected.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = std::atoi(name.c_str() + 1);
    if (n >= 1 && n <= 12) {
      *scan = UINT16(SCAN_F1 + n - 1);
      *ch = 0;
      return true;
    }
  }
  // Only single characters from 0x21 to 0x7E are accepted.
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) {
    *scan = SCAN_NULL;
    *ch = CHAR16(name[0]);
    return true;
  }
  return false;
}

void Usage() {
  std::fprintf(stderr,
               "usage: sim [--mode 80x25|100x31] [--vars FILE] [--hii FILE]... [--fv FILE]...\n"
               "           [--driver-guid GUID] [--board] [--dump SECONDS [--keys K1,K2,...]]\n"
               "  --vars FILE         UEFI variables to start with (text format, see platform/host/Variables.h)\n"
               "  --hii FILE          HII package lists exported by another driver (forms to preview)\n"
               "  --fv FILE           a firmware volume to offer (e.g. the demo board's)\n"
               "  --driver-guid GUID  load the driver from that firmware file of the volumes\n"
               "  --board             the demo board's set-up: its \"Setup\" defaults, its setup forms in the\n"
               "                      HII database, its demo loaders' boot options and its POST lines, as\n"
               "                      the board application makes them in firmware\n"
               "  --dump SECONDS      run that long in virtual time, print the screen, exit\n"
               "  --keys K1,K2,...    with --dump: keys pressed one a second from 1 s on (delete, esc, enter,\n"
               "                      up, down, left, right, pgup, pgdn, f1 ... f12, or a character)\n"
               "Keys: the terminal's keys map to EFI keys; Ctrl+] quits.\n");
}

bool ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    // Consumes the next argument. An option given last without its value falls through to the
    // error branch.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    // Help also returns false, so main prints the usage and exits with 2.
    if (k == "--help" || k == "-h") return false;
    if (k == "--mode" && (v = value()))
      a->mode = v;
    else if (k == "--vars" && (v = value()))
      a->vars = v;
    else if (k == "--hii" && (v = value()))
      a->hii.push_back(v);
    else if (k == "--fv" && (v = value()))
      a->volumes.push_back(v);
    else if (k == "--driver-guid" && (v = value()))
      a->driverGuid = v;
    else if (k == "--board")
      a->board = true;
    else if (k == "--dump" && (v = value()))
      a->dumpSeconds = std::atof(v);
    else if (k == "--keys" && (v = value()))
      a->keys = v;
    else {
      std::fprintf(stderr, "sim: unknown or incomplete option %s\n", k.c_str());
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = bool(in);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The terminal settings from before raw mode, restored on every exit path.
termios g_saved;
bool g_raw = false;

void RestoreTerminal() {
  // RestoreTerminal is reached from atexit, from the signal handler and from the end of main; the
  // flag makes every call after the first do nothing.
  if (!g_raw) return;
  g_raw = false;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  // Resets text attributes, shows the cursor again and leaves the alternate screen entered by
  // EnterRawMode.
  const char* leave = "\x1b[0m\x1b[?25h\x1b[?1049l";
  (void)!write(STDOUT_FILENO, leave, std::strlen(leave));
}

void OnSignal(int sig) {
  RestoreTerminal();
  // Re-raising with the default action lets the process end the way the signal would normally end
  // it, after the terminal is repaired.
  signal(sig, SIG_DFL);
  raise(sig);
}

void EnterRawMode() {
  tcgetattr(STDIN_FILENO, &g_saved);
  termios raw = g_saved;
  // With ICRNL cleared, Enter arrives as '\r'. With ISIG cleared, keys such as Ctrl+C reach
  // KeyDecoder as bytes instead of raising signals.
  raw.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_oflag &= ~OPOST;
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
  // With VMIN and VTIME at 0, read returns at once with whatever bytes are available; the main
  // loop waits with poll instead.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  g_raw = true;
  std::atexit(RestoreTerminal);
  signal(SIGTERM, OnSignal);
  signal(SIGHUP, OnSignal);
  const char* enter = "\x1b[?1049h\x1b[2J";
  (void)!write(STDOUT_FILENO, enter, std::strlen(enter));
}

// Repeats write after partial writes and gives up on an error or a zero return.
void WriteAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}

std::string StatusText(EFI_STATUS s) {
  if (s == EFI_SUCCESS) return "success";
  // Errors are shown as the status with the error bit cleared; warnings are shown as the raw
  // value.
  return EFI_ERROR(s) ? "error " + std::to_string(s & ~kEfiErrorBit) : "warning " + std::to_string(s);
}

}  // namespace

// Any problem with the arguments, files or set-up exits with status 2 before the driver runs.
int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    Usage();
    return 2;
  }
  host::PlatformOptions options;
  if (!args.mode.empty()) {
    int found = -1;
    for (size_t i = 0; i < options.textModes.size(); ++i)
      if (std::to_string(options.textModes[i].first) + "x" + std::to_string(options.textModes[i].second) == args.mode)
        found = int(i);
    if (found < 0) {
      std::fprintf(stderr, "sim: no text mode %s\n", args.mode.c_str());
      return 2;
    }
    options.initialTextMode = found;
  }

  host::Scenario scenario(options);
  host::HostPlatform& platform = scenario.Platform();
  // The simulator shows what goes wrong instead of stopping at once.
  platform.SetViolationPolicy(host::ViolationPolicy::kRecord);
  std::string error;
  if (!args.vars.empty() && !scenario.LoadVariables(args.vars, &error)) {
    std::fprintf(stderr, "sim: %s: %s\n", args.vars.c_str(), error.c_str());
    return 2;
  }
  // Imported packages are in the HII database before the driver starts.
  for (auto& file : args.hii) {
    EFI_STATUS s = platform.ImportHiiPackages(file);
    if (EFI_ERROR(s)) {
      std::fprintf(stderr, "sim: %s: HII package lists not imported (%s)\n", file.c_str(), StatusText(s).c_str());
      return 2;
    }
  }
  host::DriverOptions driver;
  // The driver's image carries its string package as its HII resource.
  driver.hiiPackageList.assign(kDriverStringPackage, kDriverStringPackage + kDriverStringPackageSize);
  for (auto& file : args.volumes) {
    bool ok;
    auto bytes = ReadFile(file, &ok);
    if (!ok) {
      std::fprintf(stderr, "sim: cannot read %s\n", file.c_str());
      return 2;
    }
    // With --driver-guid, the first --fv volume is the one the driver is loaded from; every other
    // volume is added to the scenario as is.
    if (!args.driverGuid.empty() && driver.volume.empty()) {
      driver.volume = std::move(bytes);  // LoadDriver adds it
    } else {
      try {
        scenario.AddFirmwareVolume(std::move(bytes));
      } catch (const host::SetupError& e) {
        std::fprintf(stderr, "sim: %s: %s\n", file.c_str(), e.what());
        return 2;
      }
    }
  }
  if (!args.driverGuid.empty() && !host::ParseGuid(args.driverGuid, &driver.fileGuid)) {
    std::fprintf(stderr, "sim: bad GUID %s\n", args.driverGuid.c_str());
    return 2;
  }

  // SetUpDemoBoard reports success with an empty string.
  if (args.board) {
    std::string failed = host::sim::SetUpDemoBoard(platform);
    if (!failed.empty()) {
      std::fprintf(stderr, "sim: the board's set-up failed: %s\n", failed.c_str());
      return 2;
    }
  }

  std::string state;
  EFI_STATUS entry = EFI_NOT_STARTED;
  try {
    // LoadDriver can stop the run by throwing PlatformStop; the message is kept for the status
    // line.
    entry = scenario.LoadDriver(DriverEntry, driver);
  } catch (const host::PlatformStop& stop) {
    state = std::string("driver entry stopped: ") + stop.what();
  }
  if (state.empty()) state = "driver entry: " + StatusText(entry);
  // The POST protocol may be absent, for example when the entry failed; every handshake call
  // checks for it first.
  auto* post = scenario.Locate<POST_SCREEN_PROTOCOL>(kPostScreenProtocolGuid);
  // With --board, the handshake first runs 100 ms so the POST screen is up, then the board's lines
  // are shown, then the rest of the budget passes. A 5 s budget becomes 100 ms, then the lines,
  // then 4.9 s. An interactive budget of 0 skips the final advance.
  auto runHandshake = [&](uint64_t budget) {
    try {
      // The board prints its lines once the POST screen is up.
      scenario.Run([post] { return post->RunPostHandshake(0, 0, 0, 0); }, args.board ? host::Ms(100) : budget);
      if (args.board && !scenario.Finished()) {
        host::sim::ShowBoardPostLines(post);
        if (budget > host::Ms(100)) scenario.Advance(budget - host::Ms(100));
      }
      state = "handshake running";
    } catch (const host::PlatformStop& stop) {
      state = std::string("stopped: ") + stop.what();
    }
  };
  auto updateState = [&] {
    if (scenario.Finished()) {
      if (auto reset = scenario.ResetType())
        state = "the driver reset the machine (type " + std::to_string(*reset) + ")";
      else
        state = "handshake returned: " + StatusText(scenario.Result());
    }
    // Only the most recent violation is appended.
    if (!platform.Violations().empty()) state += " | violation: " + platform.Violations().back();
  };

  // Interactive mode needs no --dump and a terminal on both stdin and stdout; otherwise the
  // program dumps once and exits.
  bool interactive = args.dumpSeconds < 0 && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (!interactive) {
    // Scripted keys, for screen captures: the first at 1 s, then one a second.
    size_t at = 0;
    // An empty name, such as after a trailing comma, fails KeyByName and ends the run with status
    // 2.
    while (!args.keys.empty() && at <= args.keys.size()) {
      size_t end = args.keys.find(',', at);
      std::string name = args.keys.substr(at, end == std::string::npos ? std::string::npos : end - at);
      UINT16 scan = 0;
      CHAR16 ch = 0;
      if (!KeyByName(name, &scan, &ch)) {
        std::fprintf(stderr, "sim: unknown key %s\n", name.c_str());
        return 2;
      }
      platform.Keys().Press(scan, ch, 0, host::Sec(1));  // after the previous key
      if (end == std::string::npos) break;
      at = end + 1;
    }
    // Without --dump, a non-terminal run lasts 1 s of virtual time. --dump 2.5 gives 2500 ms.
    uint64_t budget = host::Ms(uint64_t((args.dumpSeconds < 0 ? 1.0 : args.dumpSeconds) * 1000));
    // Without a POST protocol, or after a failed entry, only the clock advances.
    if (post && EFI_ERROR(entry) == false)
      runHandshake(budget);
    else
      platform.AdvanceTime(budget);
    updateState();
    std::printf("%s\n-- %s\n", platform.Console().Text().c_str(), state.c_str());
    return 0;
  }

  EnterRawMode();
  // The interactive loop supplies time itself, so the handshake is started with no extra budget.
  if (post && !EFI_ERROR(entry)) runHandshake(0);
  host::sim::KeyDecoder decoder;
  host::sim::TerminalScreen screen;
  auto last = std::chrono::steady_clock::now();
  auto lastByte = last;
  for (;;) {
    updateState();
    char clock[32];
    // The virtual clock counts 1e7 units per second, so 25,000,000 shows as t=2.5s.
    std::snprintf(clock, sizeof clock, "t=%.1fs", double(platform.Now()) / 1e7);
    std::string frame;
    screen.Draw(platform.Console(), std::string(" sim | ") + clock + " | " + state + " | Ctrl+] quits ", frame);
    WriteAll(frame);

    // Sleep until input arrives or the next timer is due (at most 50 ms).
    int timeout = 50;
    // Converts the time until the next event to milliseconds (10,000 clock units each), rounded up
    // by one. For example, 123,456 units ahead gives 13 ms. An event already due polls without
    // waiting.
    if (auto due = platform.Events().NextDue(); due && *due > platform.Now())
      timeout = int(std::min<uint64_t>(50, (*due - platform.Now()) / 10'000 + 1));
    else if (due)
      timeout = 0;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, timeout) > 0) {
      uint8_t buf[256];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) {
        decoder.Feed(buf, size_t(n));
        lastByte = std::chrono::steady_clock::now();
      }
    }
    // A lone ESC is a key once nothing follows it for a moment.
    if (decoder.Pending() && std::chrono::steady_clock::now() - lastByte > std::chrono::milliseconds(40))
      decoder.Flush();
    // Quitting happens before this round's keys are delivered.
    if (decoder.QuitRequested()) break;
    // Decoded keys are pressed at the current virtual time.
    for (auto& key : decoder.Take()) platform.Keys().PressAt(key, platform.Now());

    auto now = std::chrono::steady_clock::now();
    // Real elapsed time in microseconds times 10 gives clock units, so 50 ms of real time advances
    // the virtual clock by 500,000.
    uint64_t elapsed = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count()) * 10;
    last = now;
    try {
      scenario.Advance(elapsed);
    } catch (const host::PlatformStop& stop) {
      // A stop does not leave the loop; the screen keeps showing the stopped state until Ctrl+].
      state = std::string("stopped: ") + stop.what();
    }
  }
  RestoreTerminal();
  return 0;
}
