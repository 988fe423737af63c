// Draws the host console's cell grid on the user's terminal with ANSI escape
// sequences, redrawing only the cells that changed since the last frame, and
// a status line under the grid.
#pragma once

#include <string>
#include <vector>

#include "platform/host/TextConsole.h"

namespace host::sim {

class TerminalScreen {
 public:
  // Writes the frame's bytes to `out` (a string the caller sends to the terminal).
  void Draw(const TextConsole& console, const std::string& status, std::string& out);
  // Forces a full redraw next time (after a terminal resize, say).
  void Invalidate() { drawn_.clear(); }

 private:
  struct Cell {
    char16_t ch = 0;
    uint8_t attribute = 0xFF;
    bool operator==(const Cell&) const = default;
  };
  std::vector<Cell> drawn_;
  int columns_ = 0, rows_ = 0;
  std::string status_;
};

// The SGR sequence for an EFI text attribute (foreground, background, bright).
std::string AnsiAttribute(uint8_t attribute);

}  // namespace host::sim
