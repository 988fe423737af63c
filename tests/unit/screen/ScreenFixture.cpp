#include "tests/unit/screen/ScreenFixture.h"

#include <cstdio>

#include "dxe/core/DriverState.h"
#include "dxe/ui/GlyphWidth.h"
#include "dxe/ui/ScreenBuffer.h"
#include "platform/host/hii/HostHii.h"
#include "tests/unit/core/CoreFixture.h"

namespace screentest {

host::PlatformOptions ScreenOptions(std::vector<std::pair<UINTN, UINTN>> textModes) {
  host::PlatformOptions options;
  options.textModes = std::move(textModes);
  return options;
}

ScreenHarness::ScreenHarness(host::PlatformOptions options) : platform(options) {
  coretest::CaptureServices(platform);
  Driver.HiiFont = platform.Hii()->Font();
  ScreenInit();
  SelectTextMode();
  ClearScreen(0x07);
  FlushScreen();
  GetStringWidth(u" ");  // the width cache lives as long as the driver
  Mark();
}

ScreenHarness::~ScreenHarness() {
  ResetDriverState();
}

std::string Utf8(std::u16string_view text) {
  return host::Utf16ToUtf8(text);
}

std::string ScreenHarness::Calls() {
  std::string out;
  char item[64];
  for (const auto& call : platform.Console().Log()) {
    switch (call.kind) {
      case host::TextConsole::kEnableCursor:
        snprintf(item, sizeof item, "E%u", unsigned(call.a));
        break;
      case host::TextConsole::kSetAttribute:
        snprintf(item, sizeof item, "A%02x", unsigned(call.a));
        break;
      case host::TextConsole::kSetCursorPosition:
        snprintf(item, sizeof item, "C%u,%u", unsigned(call.a), unsigned(call.b));
        break;
      case host::TextConsole::kClearScreen:
        snprintf(item, sizeof item, "X");
        break;
      case host::TextConsole::kOutputString:
        if (!out.empty()) out += ' ';
        out += "O'" + Utf8(call.text) + "'";
        continue;
      default:
        snprintf(item, sizeof item, "?%d", int(call.kind));
    }
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out;
}

}  // namespace screentest
