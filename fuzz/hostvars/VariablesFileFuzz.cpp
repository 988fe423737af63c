// Fuzzes the simulator's variables-file parser (text from the user's disk),
// and the store's write checks (global names, load options, device paths,
// sizes) with the values it loads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/Platform.h"
#include "platform/host/Variables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::HostPlatform platform;
  auto& vars = platform.Variables();
  std::string error;
  // "file" entries must not reach outside a folder that does not exist.
  vars.LoadText(std::string(reinterpret_cast<const char*>(data), size), "/nonexistent-fuzz-folder", &error);
  std::string saved = vars.SaveText();
  for (auto v : std::vector(vars.All())) vars.Erase(v.name, v.guid);
  if (!vars.LoadText(saved, "/nonexistent-fuzz-folder", &error)) __builtin_trap();  // our own output must load
  // Every value written again as a driver would write it.
  for (auto v : std::vector(vars.All())) {
    vars.Erase(v.name, v.guid);
    (void)platform.RuntimeServices()->SetVariable(v.name.c_str(), &v.guid, v.attributes, v.data.size(), v.data.data());
  }
  for (auto v : std::vector(vars.All())) vars.Erase(v.name, v.guid);
  vars.ClearWrites();
  return 0;
}
