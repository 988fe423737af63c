// Exports the reference firmware's HII database (every package list, as
// ExportPackageLists writes them) to the first serial port as hex lines, so
// that its forms and strings can serve as test fixtures on the host
// (tests/qemu/export_ovmf_hii.py collects them), then ends QEMU.
#include "uefi/BootServices.h"
#include "uefi/SystemTable.h"
#include "uefi/protocol/HiiDatabase.h"

namespace {

constexpr UINT16 kCom1 = 0x3F8;
constexpr UINT16 kLineStatus = kCom1 + 5;
constexpr UINT8 kTransmitEmpty = 0x20;
// QEMU's isa-debug-exit device: writing V ends QEMU with status (V << 1) | 1.
constexpr UINT16 kDebugExitPort = 0xf4;
constexpr UINT8 kDebugExitValue = 0x10;  // exit status 33
constexpr UINTN kBytesPerLine = 64;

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

void SerialText(const char* text) {
  while (*text) SerialByte(*text++);
}

void SerialHex(UINT64 value, int digits) {
  for (int i = digits - 1; i >= 0; --i) SerialByte("0123456789abcdef"[(value >> (4 * i)) & 0xF]);
}

void Finish(const char* status) {
  SerialText("hii-export| end ");
  SerialText(status);
  SerialText("\r\n");
  Out8(kDebugExitPort, kDebugExitValue);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HiiExportEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* st) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  SerialText("hii-export| begin\r\n");
  void* found = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(const_cast<EFI_GUID*>(&EFI_HII_DATABASE_PROTOCOL_GUID), nullptr, &found))) {
    Finish("no-database");
    return EFI_NOT_FOUND;
  }
  auto* database = static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);
  UINTN size = 0;
  EFI_STATUS status = database->ExportPackageLists(database, nullptr, &size, nullptr);
  void* buffer = nullptr;
  if (status != EFI_BUFFER_TOO_SMALL || EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size, &buffer)) ||
      EFI_ERROR(
          database->ExportPackageLists(database, nullptr, &size, static_cast<EFI_HII_PACKAGE_LIST_HEADER*>(buffer)))) {
    Finish("export-failed");
    return EFI_DEVICE_ERROR;
  }
  SerialText("hii-export| size ");
  SerialHex(size, 8);
  SerialText("\r\n");
  const auto* bytes = static_cast<const UINT8*>(buffer);
  for (UINTN at = 0; at < size; at += kBytesPerLine) {
    SerialText("hii-export| ");
    for (UINTN i = at; i < size && i < at + kBytesPerLine; ++i) SerialHex(bytes[i], 2);
    SerialText("\r\n");
  }
  bs->FreePool(buffer);
  Finish("ok");
  return EFI_SUCCESS;
}
