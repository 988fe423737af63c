// A driver screen on the host platform: the driver's services and HII font
// pointed at a fresh platform, the screen images allocated, and the console
// in a 100 x 31 (or a given) mode. Console calls are shown as short strings
// so that tests compare whole call sequences.
#pragma once

#include <memory>
#include <string>

#include "platform/host/Platform.h"
#include "platform/host/TextConsole.h"

namespace screentest {

host::PlatformOptions ScreenOptions(std::vector<std::pair<UINTN, UINTN>> textModes = {{80, 25}, {100, 31}});

class ScreenHarness {
 public:
  explicit ScreenHarness(host::PlatformOptions options = ScreenOptions());
  ~ScreenHarness();

  host::TextConsole& Console() { return platform.Console(); }
  // Forgets the console's recorded calls and byte count.
  void Mark() { Console().ResetCounters(); }
  // Calls since the last Mark: "E0" EnableCursor(FALSE), "A1f" SetAttribute,
  // "C5,3" SetCursorPosition, "O'text'" OutputString, "X" ClearScreen,
  // joined by spaces.
  std::string Calls();

  host::HostPlatform platform;
};

std::string Utf8(std::u16string_view text);

}  // namespace screentest
