#include "dxe/core/PortIo.h"

// The firmware images are built for the PE target, which defines _WIN32.
#if defined(_WIN32)

UINT8 IoRead8(UINT16 Port) {
  UINT8 value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(Port));
  return value;
}

void IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}

#else

extern "C" {
uint8_t HostPortRead8(uint16_t port);
void HostPortWrite8(uint16_t port, uint8_t value);
}

UINT8 IoRead8(UINT16 Port) {
  return HostPortRead8(Port);
}

void IoWrite8(UINT16 Port, UINT8 Value) {
  HostPortWrite8(Port, Value);
}

#endif
