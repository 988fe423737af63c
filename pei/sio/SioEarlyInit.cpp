// sio-early-init: programs the board's Super I/O chip before memory exists.
//
// The module runs from flash in place, so it keeps to what that allows: the
// register script is constant data in the image, there is no writable data,
// no call of any kind (port I/O is inline), and only a few registers of the
// caller's stack are used.
#include "uefi/Base.h"

namespace {

// One read-modify-write: read the port, keep the bits of andMask, set orValue,
// write the byte back. andMask 0 makes it a plain write after a read.
struct ScriptEntry {
  UINT16 port;
  UINT8 andMask;
  UINT8 orValue;
};
static_assert(sizeof(ScriptEntry) == 4);

struct PortWrite {
  UINT16 port;
  UINT8 value;
  UINT8 reserved;
};
static_assert(sizeof(PortWrite) == 4);

constexpr UINT16 kConfigIndex = 0x2E;   // configuration register select
constexpr UINT16 kConfigData = 0x2F;    // configuration register data
constexpr UINT16 kEcIndex = 0x0A35;     // environment controller at base 0x0A30: index
constexpr UINT16 kEcData = 0x0A36;      //   and data
constexpr UINT16 kGpioBlock1 = 0x0A01;  // logical device 7's second I/O block at 0x0A00, register 1

// Configuration register r <- v: select, then write.
#define SIO_SET(r, v)        \
  {kConfigIndex, 0x00, r}, { \
    kConfigData, 0x00, v     \
  }
// Configuration register r <- (current & mask).
#define SIO_KEEP(r, mask)    \
  {kConfigIndex, 0x00, r}, { \
    kConfigData, mask, 0x00  \
  }
// Environment controller register r <- v.
#define EC_SET(r, v)     \
  {kEcIndex, 0x00, r}, { \
    kEcData, 0x00, v     \
  }

constexpr ScriptEntry kScript[] = {
    // Enter configuration mode.
    {kConfigIndex, 0x00, 0x87},
    {kConfigIndex, 0x00, 0x01},
    {kConfigIndex, 0x00, 0x55},
    {kConfigIndex, 0x00, 0x55},
    SIO_SET(0x07, 0x07),  // logical device 7
    // Global configuration.
    SIO_SET(0x25, 0x00),
    SIO_SET(0x26, 0xF6),
    SIO_SET(0x27, 0x00),
    SIO_SET(0x28, 0x00),
    SIO_SET(0x29, 0x00),
    SIO_SET(0x2A, 0x00),
    SIO_KEEP(0x2B, 0x08),  // keep bit 3 only
    SIO_SET(0x2C, 0x01),
    // Logical device 7: active, I/O blocks at 0x0A50 and 0x0A00.
    SIO_SET(0x07, 0x07),
    SIO_SET(0x30, 0x01),
    SIO_SET(0x61, 0x50),
    SIO_SET(0x60, 0x0A),
    SIO_SET(0x63, 0x00),
    SIO_SET(0x62, 0x0A),
    SIO_SET(0xC1, 0x04),
    SIO_SET(0xC9, 0x04),
    {kGpioBlock1, 0x00, 0x04},  // through the block just decoded
    SIO_SET(0xCF, 0x10),
    // Logical device 4, the environment controller, at 0x0A30.
    SIO_SET(0x07, 0x04),
    SIO_SET(0x60, 0x0A),
    SIO_SET(0x61, 0x30),
    SIO_SET(0x30, 0x01),
    SIO_SET(0xF4, 0x60),
    SIO_SET(0xFA, 0x00),
    // Environment controller registers.
    EC_SET(0x00, 0x19),
    EC_SET(0x13, 0x70),
    EC_SET(0x14, 0xC0),
    EC_SET(0x50, 0xFF),
    EC_SET(0x51, 0x07),
    EC_SET(0x17, 0x81),
    EC_SET(0x70, 0x81),
    EC_SET(0x71, 0x2E),
    EC_SET(0x72, 0x5A),
    EC_SET(0x73, 0x4D),
    EC_SET(0x74, 0x20),
    EC_SET(0x75, 0x03),
    EC_SET(0xB0, 0x29),
    EC_SET(0xB1, 0x7F),
    EC_SET(0xB2, 0x22),
    EC_SET(0xB4, 0x2B),
    EC_SET(0xB5, 0x7F),
    EC_SET(0xB6, 0x22),
    SIO_KEEP(0x23, 0xFE),  // global register 0x23: clear bit 0 only
    // Logical device 5, the keyboard controller: ports 0x60/0x64, IRQ 1, active.
    SIO_SET(0x07, 0x05),
    SIO_SET(0x60, 0x00),
    SIO_SET(0x61, 0x60),
    SIO_SET(0x62, 0x00),
    SIO_SET(0x63, 0x64),
    SIO_SET(0x70, 0x01),
    SIO_SET(0x30, 0x01),
    // Leave configuration mode.
    SIO_SET(0x02, 0x02),
};
static_assert(sizeof(kScript) / sizeof(kScript[0]) == 107);

// Written after the script without reading first: enter configuration mode
// again and switch logical device 0x0A off, with no I/O base and no interrupt.
constexpr PortWrite kTail[] = {
    {kConfigIndex, 0x87}, {kConfigIndex, 0x01}, {kConfigIndex, 0x55}, {kConfigIndex, 0x55},
    {kConfigIndex, 0x07}, {kConfigData, 0x0A},  {kConfigIndex, 0x30}, {kConfigData, 0x00},
    {kConfigIndex, 0x60}, {kConfigData, 0x00},  {kConfigIndex, 0x61}, {kConfigData, 0x00},
    {kConfigIndex, 0x70}, {kConfigData, 0x00},  {kConfigIndex, 0x02}, {kConfigData, 0x02},
};

#undef SIO_SET
#undef SIO_KEEP
#undef EC_SET

__attribute__((always_inline)) inline UINT8 InByte(UINT16 port) {
  UINT8 value;
  __asm__ volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}

__attribute__((always_inline)) inline void OutByte(UINT16 port, UINT8 value) {
  __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

}  // namespace

// PEIM entry: the file handle and the PEI services are not needed.
extern "C" EFI_STATUS EFIAPI SioEarlyInitEntry(const void* fileHandle, const void* const* peiServices) {
#pragma clang loop unroll(disable)
  for (const ScriptEntry& entry : kScript) {
    const UINT8 current = InByte(entry.port);
    OutByte(entry.port, UINT8((current & entry.andMask) | entry.orValue));
  }
#pragma clang loop unroll(disable)
  for (const PortWrite& write : kTail) OutByte(write.port, write.value);
  return EFI_SUCCESS;
}
