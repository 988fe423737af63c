/*
 * Simulates x86 I/O port access for host builds. A read or write first goes to a test handler
 * installed for that port. Without one, it goes to a built-in model of two 128-byte CMOS banks and
 * the software-SMI ports. Every access is appended to a log stamped with the caller's time, which
 * the query methods filter. The extern C functions at the end send the driver's sized port helpers
 * to the current platform's PortIo, using that platform's clock.
 */
#include "platform/host/PortIo.h"

#include "platform/host/Platform.h"

namespace host {

PortIo::PortIo() {
  // A plausible RTC/CMOS state: status register B in 24-hour binary mode off
  // (BCD), status register D "valid RAM and time".
  cmos_[0x0B] = 0x02;
  cmos_[0x0D] = 0x80;
}

uint32_t PortIo::Read(uint16_t port, uint8_t width, uint64_t now) {
  // Unclaimed ports float high: width 1 gives 0xFF, width 2 gives 0xFFFF, and any other width sets
  // all 32 bits.
  uint32_t value = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF;
  // A handler claims reads only if its read function is set, so a write-only handler leaves reads
  // to the model below.
  if (auto it = handlers_.find(port); it != handlers_.end() && it->second.read) {
    value = it->second.read(port, width);
  } else if (width == 1) {
    switch (port) {
      case 0x70:
        value = cmosIndex_;
        break;
      case 0x71:
        value = cmos_[cmosIndex_];
        break;
      case 0x72:
        value = extendedIndex_;
        break;
      case 0x73:
        value = extended_[extendedIndex_];
        break;
      case 0xB3:
        value = smiData_;
        break;
      default:
        break;
    }
  }
  log_.push_back({port, width, false, value, now});
  return value;
}

void PortIo::Write(uint16_t port, uint8_t width, uint32_t value, uint64_t now) {
  // Writes are logged before dispatch, so the log and SoftwareSmis already contain a 0xB2 write
  // when onSoftwareSmi runs for it.
  log_.push_back({port, width, true, value, now});
  if (auto it = handlers_.find(port); it != handlers_.end() && it->second.write) {
    it->second.write(port, width, value);
    return;
  }
  // Wider writes to the model's ports are only logged.
  if (width != 1) return;
  uint8_t v = uint8_t(value);
  switch (port) {
    case 0x70:
      // Masking bit 7 keeps the index inside the 128-byte bank: writing 0x8B selects index 0x0B.
      cmosIndex_ = v & 0x7F;
      break;
    case 0x71:
      cmos_[cmosIndex_] = v;
      break;
    case 0x72:
      extendedIndex_ = v & 0x7F;
      break;
    case 0x73:
      extended_[extendedIndex_] = v;
      break;
    case 0xB3:
      smiData_ = v;
      break;
    case 0xB2:
      // The callback receives whatever was last written to 0xB3, so the data byte must be written
      // before the command.
      if (onSoftwareSmi) onSoftwareSmi(v, smiData_);
      break;
    default:
      break;
  }
}

std::vector<PortIo::Access> PortIo::WritesTo(uint16_t port) const {
  std::vector<Access> out;
  for (auto& a : log_)
    if (a.write && a.port == port) out.push_back(a);
  return out;
}

std::vector<uint8_t> PortIo::SoftwareSmis() const {
  std::vector<uint8_t> out;
  for (auto& a : log_)
    if (a.write && a.port == 0xB2) out.push_back(uint8_t(a.value));
  return out;
}

}  // namespace host

using host::HostPlatform;

extern "C" {
// The Read result is truncated to the helper's width.
uint8_t HostPortRead8(uint16_t port) {
  auto& p = HostPlatform::Current();
  return uint8_t(p.Ports().Read(port, 1, p.Now()));
}
uint16_t HostPortRead16(uint16_t port) {
  auto& p = HostPlatform::Current();
  return uint16_t(p.Ports().Read(port, 2, p.Now()));
}
uint32_t HostPortRead32(uint16_t port) {
  auto& p = HostPlatform::Current();
  return p.Ports().Read(port, 4, p.Now());
}
void HostPortWrite8(uint16_t port, uint8_t value) {
  auto& p = HostPlatform::Current();
  p.Ports().Write(port, 1, value, p.Now());
}
void HostPortWrite16(uint16_t port, uint16_t value) {
  auto& p = HostPlatform::Current();
  p.Ports().Write(port, 2, value, p.Now());
}
void HostPortWrite32(uint16_t port, uint32_t value) {
  auto& p = HostPlatform::Current();
  p.Ports().Write(port, 4, value, p.Now());
}
}
