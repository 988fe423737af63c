// I/O port access on the host build.
//
// The driver's port helpers call these four functions on the host build (on
// the firmware build they execute IN/OUT). They are plain C functions, not
// EFIAPI: they are a link-time seam, not a protocol. Every access is recorded
// by the live platform's port model, which also simulates the CMOS (standard
// bank at index/data ports 0x70/0x71, extended bank at 0x72/0x73; bit 7 of a
// 0x70 index write is the NMI mask and not part of the index) and the
// software-SMI port 0xB2 (with its data port 0xB3). Reads of other ports return
// all ones unless a test installs a handler for the port.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

extern "C" {
uint8_t HostPortRead8(uint16_t port);
uint16_t HostPortRead16(uint16_t port);
uint32_t HostPortRead32(uint16_t port);
void HostPortWrite8(uint16_t port, uint8_t value);
void HostPortWrite16(uint16_t port, uint16_t value);
void HostPortWrite32(uint16_t port, uint32_t value);
}

namespace host {

class PortIo {
 public:
  struct Access {
    uint16_t port;
    uint8_t width;  // bytes
    bool write;
    uint32_t value;
    uint64_t time;
  };
  struct Handler {
    std::function<uint32_t(uint16_t port, uint8_t width)> read;
    std::function<void(uint16_t port, uint8_t width, uint32_t value)> write;
  };

  PortIo();

  uint32_t Read(uint16_t port, uint8_t width, uint64_t now);
  void Write(uint16_t port, uint8_t width, uint32_t value, uint64_t now);

  // ---- test API -------------------------------------------------------------
  const std::vector<Access>& Log() const { return log_; }
  std::vector<Access> WritesTo(uint16_t port) const;
  void ClearLog() { log_.clear(); }
  uint8_t Cmos(uint8_t index) const { return cmos_[index & 0x7F]; }
  void SetCmos(uint8_t index, uint8_t value) { cmos_[index & 0x7F] = value; }
  uint8_t ExtendedCmos(uint8_t index) const { return extended_[index & 0x7F]; }
  void SetExtendedCmos(uint8_t index, uint8_t value) { extended_[index & 0x7F] = value; }
  // Values written to the software-SMI port 0xB2, in order.
  std::vector<uint8_t> SoftwareSmis() const;
  // Called for each write to 0xB2 (after it is recorded), e.g. to act as SMM.
  std::function<void(uint8_t command, uint8_t data)> onSoftwareSmi;
  void SetHandler(uint16_t port, Handler handler) { handlers_[port] = std::move(handler); }

 private:
  uint8_t cmos_[128] = {};
  uint8_t extended_[128] = {};
  uint8_t cmosIndex_ = 0, extendedIndex_ = 0;
  uint8_t smiData_ = 0;
  std::map<uint16_t, Handler> handlers_;
  std::vector<Access> log_;
};

}  // namespace host
