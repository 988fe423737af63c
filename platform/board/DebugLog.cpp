#include "platform/board/DebugLog.h"

#include "platform/board/BoardText.h"

namespace board {
namespace {

constexpr UINT16 kDebugConsolePort = 0x402;
// An isa-debugcon device reads back this value; an unused port reads 0xFF.
constexpr UINT8 kDebugConsoleAnswer = 0xE9;

UINT8 In8(UINT16 port) {
  UINT8 value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

UINT32 In32(UINT16 port) {
  UINT32 value;
  __asm__ volatile("inl %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void Out8(UINT16 port, UINT8 value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// Asked once: writing to a port nobody decodes is not harmless on every board.
constinit int gConsolePresent = -1;

bool ConsolePresent() {
  if (gConsolePresent < 0) gConsolePresent = In8(kDebugConsolePort) == kDebugConsoleAnswer ? 1 : 0;
  return gConsolePresent == 1;
}

void LogV(const char* format, va_list args) {
  if (!ConsolePresent()) return;
  CHAR16 line[256];
  FormatV(line, 256, format, args);
  for (const CHAR16* p = line; *p; ++p) Out8(kDebugConsolePort, *p < 0x80 ? UINT8(*p) : UINT8('?'));
}

}  // namespace

UINT32 AcpiTimerTicks() {
  constexpr UINT16 kAcpiTimerPort = 0x600 + 8;
  return In32(kAcpiTimerPort) & 0xFFFFFF;
}

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(format, args);
  va_end(args);
}

void PrintAndLog(EFI_SYSTEM_TABLE* st, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  PrintV(st, format, args);
  LogV(format, again);
  va_end(again);
  va_end(args);
}

}  // namespace board
