// Turns the bytes a terminal sends for keys (xterm and PC-ANSI escape
// sequences, control characters, UTF-8) into EFI keys with shift state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uefi/protocol/SimpleTextIn.h"

namespace host::sim {

class KeyDecoder {
 public:
  // Feeds bytes; complete keys come out of Take(). A lone ESC stays pending
  // until Flush() (called when no more bytes followed within a short time).
  void Feed(const uint8_t* data, size_t size);
  void Flush();
  std::vector<EFI_KEY_DATA> Take();
  bool Pending() const { return !buffer_.empty(); }
  // The key that quits the simulator (Ctrl+]) was seen.
  bool QuitRequested() const { return quit_; }

 private:
  // Decodes one key from the front of buffer_; returns the bytes used, 0 when
  // more bytes are needed.
  size_t DecodeOne(bool final);
  void Emit(UINT16 scan, CHAR16 ch, UINT32 shift = 0);

  std::string buffer_;
  std::vector<EFI_KEY_DATA> keys_;
  bool quit_ = false;
};

}  // namespace host::sim
