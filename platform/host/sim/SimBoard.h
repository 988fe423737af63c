// The demo board on the host platform, as the board's application makes it
// in firmware before it hands over to the driver: the "Setup" defaults, the
// board's setup forms, the demo loaders' boot options (images that print a
// line and return, as a loader that gives up does) and, after the driver's
// entry, the board's POST lines.
#pragma once

#include <string>

#include "platform/host/Platform.h"

namespace host::sim {

// Sets the board up on Platform; the error text, or empty.
std::string SetUpDemoBoard(HostPlatform& platform);

// The board's own POST lines, through the driver's POST screen protocol,
// once the handshake has put the POST screen up.
void ShowBoardPostLines(const void* postScreen);

// What a demo loader prints when it is started.
inline constexpr const char* kDemoLoaderLine = "demo-loader: started";

}  // namespace host::sim
