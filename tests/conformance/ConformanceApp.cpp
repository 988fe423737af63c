// The conformance program as a UEFI application for real firmware: it writes
// the answer table to the first serial port (COM1) between a begin and an end
// line, bypassing the console so that no terminal translation touches the
// text, then ends the machine through QEMU's isa-debug-exit device.
#include "tests/conformance/ConformanceCases.h"
#include "uefi/BootServices.h"
#include "uefi/protocol/SimpleTextOut.h"

namespace {

constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT16 kLineStatus = kCom1 + 5;
constexpr UINT8 kTransmitEmpty = 0x20;
// QEMU's isa-debug-exit device: writing V ends QEMU with status (V << 1) | 1.
constexpr UINT16 kDebugExitPort = 0xf4;
constexpr UINT8 kDebugExitValue = 0x10;  // exit status 33

void Out8(UINT16 port, UINT8 value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

UINT8 In8(UINT16 port) {
  UINT8 value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void SerialByte(char c) {
  for (int spin = 0; spin < 100000 && !(In8(kLineStatus) & kTransmitEmpty); ++spin) {
  }
  Out8(kCom1, UINT8(c));
}

void SerialLine(void*, const char* line) {
  for (const char* p = "conformance| "; *p; ++p) SerialByte(*p);
  while (*line) SerialByte(*line++);
  SerialByte('\r');
  SerialByte('\n');
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ConformanceEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  st->ConOut->OutputString(st->ConOut, const_cast<CHAR16*>(u"conformance: running\r\n"));
  SerialLine(nullptr, "begin");
  RunConformance(image, st, SerialLine, nullptr);
  SerialLine(nullptr, "end");
  Out8(kDebugExitPort, kDebugExitValue);
  return EFI_SUCCESS;
}
