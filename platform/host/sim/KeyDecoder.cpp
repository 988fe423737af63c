/*
 * Turns terminal input bytes into EFI_KEY_DATA. Feed appends bytes to buffer_ and repeatedly calls
 * DecodeOne, which recognises one key at the front and reports how many bytes it used. It returns
 * 0 when an escape sequence or UTF-8 character is still incomplete, and those bytes stay pending.
 * Flush calls DecodeOne in final mode, so an incomplete prefix is settled: usually a lone ESC key,
 * or the bytes are dropped. Emit queues keys in keys_, and Take hands them over and empties the
 * queue.
 */
#include "platform/host/sim/KeyDecoder.h"

namespace host::sim {
namespace {

// xterm modifier parameter (1 + bits: 1 shift, 2 alt, 4 ctrl) to EFI shift state.
UINT32 Modifiers(int param) {
  // Parameter 0 (absent) or 1 means no modifiers. For example, 6 gives bits 5, which is Shift plus
  // Ctrl.
  if (param < 2) return 0;
  int bits = param - 1;
  UINT32 s = 0;
  if (bits & 1) s |= EFI_LEFT_SHIFT_PRESSED;
  if (bits & 2) s |= EFI_LEFT_ALT_PRESSED;
  if (bits & 4) s |= EFI_LEFT_CONTROL_PRESSED;
  return s;
}

// The number before '~' in sequences such as ESC [ 3 ~ (Delete). Unlisted numbers, including 16
// and 22 between the function keys, give SCAN_NULL, and the caller then emits nothing.
UINT16 TildeKey(int code) {
  switch (code) {
    case 1:
    case 7:
      return SCAN_HOME;
    case 2:
      return SCAN_INSERT;
    case 3:
      return SCAN_DELETE;
    case 4:
    case 8:
      return SCAN_END;
    case 5:
      return SCAN_PAGE_UP;
    case 6:
      return SCAN_PAGE_DOWN;
    case 11:
      return SCAN_F1;
    case 12:
      return SCAN_F2;
    case 13:
      return SCAN_F3;
    case 14:
      return SCAN_F4;
    case 15:
      return SCAN_F5;
    case 17:
      return SCAN_F6;
    case 18:
      return SCAN_F7;
    case 19:
      return SCAN_F8;
    case 20:
      return SCAN_F9;
    case 21:
      return SCAN_F10;
    case 23:
      return SCAN_F11;
    case 24:
      return SCAN_F12;
    default:
      return SCAN_NULL;
  }
}

// Final letters. `pcAnsi` is a CSI sequence without parameters, where PC-ANSI
// terminals send ESC [ M..V for F1..F10, ESC [ I / G for PgUp/PgDn, ESC [ X for
// Delete and ESC [ @ for Insert; otherwise (SS3, or CSI with modifiers) the
// xterm meanings apply: P..S are F1..F4.
UINT16 LetterKey(char c, bool pcAnsi) {
  // Arrows, Home and End are decided before the PC-ANSI check, so they mean the same thing in
  // every form.
  switch (c) {
    case 'A':
      return SCAN_UP;
    case 'B':
      return SCAN_DOWN;
    case 'C':
      return SCAN_RIGHT;
    case 'D':
      return SCAN_LEFT;
    case 'H':
      return SCAN_HOME;
    case 'F':
      return SCAN_END;
    default:
      break;
  }
  if (pcAnsi) {
    // M..V covers ten letters, so ESC [ M is F1 and ESC [ V is F10.
    if (c >= 'M' && c <= 'V') return UINT16(SCAN_F1 + (c - 'M'));
    switch (c) {
      case 'I':
        return SCAN_PAGE_UP;
      case 'G':
        return SCAN_PAGE_DOWN;
      case 'X':
        return SCAN_DELETE;
      case '@':
        return SCAN_INSERT;
      default:
        return SCAN_NULL;
    }
  }
  if (c >= 'P' && c <= 'S') return UINT16(SCAN_F1 + (c - 'P'));
  return SCAN_NULL;
}

}  // namespace

void KeyDecoder::Emit(UINT16 scan, CHAR16 ch, UINT32 shift) {
  EFI_KEY_DATA k{};
  k.Key.ScanCode = scan;
  k.Key.UnicodeChar = ch;
  // Both state fields are flagged valid, so a shift state of 0 explicitly means that no modifier
  // was held.
  k.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | shift;
  k.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  keys_.push_back(k);
}

void KeyDecoder::Feed(const uint8_t* data, size_t size) {
  buffer_.append(reinterpret_cast<const char*>(data), size);
  while (!buffer_.empty()) {
    size_t used = DecodeOne(false);
    // Stops at an incomplete sequence; its bytes stay in buffer_ until more arrive or Flush runs.
    if (used == 0) break;
    buffer_.erase(0, used);
  }
}

void KeyDecoder::Flush() {
  while (!buffer_.empty()) {
    size_t used = DecodeOne(true);
    // The fallback of one byte keeps the loop from stalling if nothing is decoded.
    buffer_.erase(0, used ? used : 1);
  }
}

std::vector<EFI_KEY_DATA> KeyDecoder::Take() {
  std::vector<EFI_KEY_DATA> out;
  out.swap(keys_);
  return out;
}

size_t KeyDecoder::DecodeOne(bool final) {
  const std::string& b = buffer_;
  uint8_t c = uint8_t(b[0]);
  if (c == 0x1B) {
    if (b.size() == 1) {
      // A lone ESC may be the start of a sequence whose remaining bytes are still in transit.
      if (!final) return 0;
      Emit(SCAN_ESC, 0);
      return 1;
    }
    char kind = b[1];
    if (kind == '[' || kind == 'O') {
      // Parameters, then a final byte in 0x40..0x7E.
      size_t i = 2;
      if (kind == '[' && b.size() > 2 && b[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
        if (b.size() < 4) return final ? b.size() : 0;
        // Any fourth byte outside A..E still consumes the four bytes but yields no key.
        if (b[3] >= 'A' && b[3] <= 'E') Emit(UINT16(SCAN_F1 + (b[3] - 'A')), 0);
        return 4;
      }
      while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
      if (i >= b.size()) {
        // In final mode only the ESC is consumed and reported. The remaining bytes are then
        // decoded one by one as ordinary characters.
        if (!final) return 0;
        Emit(SCAN_ESC, 0);
        return 1;
      }
      std::string params = b.substr(2, i - 2);
      char fin = b[i];
      int first = 0, second = 0;
      size_t semi = params.find(';');
      if (!params.empty()) first = std::atoi(params.c_str());
      if (semi != std::string::npos) second = std::atoi(params.c_str() + semi + 1);
      // For ESC [ 1 ; 5 A, params is "1;5", so first is 1 and second is 5, which gives Ctrl.
      // LetterKey('A') then gives Up with Ctrl.
      UINT32 shift = Modifiers(second);
      if (fin == '~') {
        UINT16 scan = TildeKey(first);
        if (scan != SCAN_NULL) Emit(scan, 0, shift);
      } else if (fin == 'Z') {
        Emit(SCAN_NULL, CHAR_TAB, EFI_LEFT_SHIFT_PRESSED);
      } else {
        // "ESC [ 1 ; 5 A": first is 1, modifiers in the second parameter.
        UINT16 scan = LetterKey(fin, kind == '[' && params.empty());
        if (scan != SCAN_NULL) Emit(scan, 0, shift);
      }
      // The final byte is consumed even when it maps to no key, so unknown sequences are skipped
      // whole.
      return i + 1;
    }
    // ESC followed by a character: Alt+character.
    if (uint8_t(kind) >= 0x20 && uint8_t(kind) < 0x7F) {
      Emit(SCAN_NULL, CHAR16(kind), EFI_LEFT_ALT_PRESSED);
      return 2;
    }
    // ESC followed by a control byte, such as a second ESC, reports ESC and leaves the next byte
    // to be decoded next time.
    Emit(SCAN_ESC, 0);
    return 1;
  }
  if (c == 0x1D) {  // Ctrl+]
    // The quit byte produces no key.
    quit_ = true;
    return 1;
  }
  if (c == '\r' || c == '\n') {
    Emit(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    return 1;
  }
  if (c == '\t') {
    Emit(SCAN_NULL, CHAR_TAB);
    return 1;
  }
  // These checks come before the generic control-character mapping, so 0x08 is Backspace and 0x09
  // is Tab rather than Ctrl+H or Ctrl+I.
  if (c == 0x7F || c == 0x08) {
    Emit(SCAN_NULL, CHAR_BACKSPACE);
    return 1;
  }
  if (c < 0x20) {
    if (c == 0) return 1;
    // Maps control bytes to letters with Ctrl: 0x03 becomes 'c' with Ctrl held.
    Emit(SCAN_NULL, CHAR16('a' + c - 1), EFI_LEFT_CONTROL_PRESSED);
    return 1;
  }
  if (c < 0x80) {
    Emit(SCAN_NULL, CHAR16(c));
    return 1;
  }
  // UTF-8.
  size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // Waits for the missing continuation bytes; in final mode the incomplete character is dropped.
  if (b.size() < n) return final ? b.size() : 0;
  uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  // Continuation bytes are not checked. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(b[k]) & 0x3F);
  // A stray continuation byte or an unknown lead byte (n == 1), and four-byte characters above the
  // 16-bit CHAR16 range, are consumed without a key.
  if (n > 1 && cp < 0x10000) Emit(SCAN_NULL, CHAR16(cp));
  return n;
}

}  // namespace host::sim
