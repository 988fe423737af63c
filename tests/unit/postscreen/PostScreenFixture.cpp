/*
 * Implements the pieces the POST screen tests build on. FakeAcpiTables keeps a copy of every table
 * installed through its protocol, under keys that count up from 1, and counts installs and
 * uninstalls. Bmp24 builds 24-bit BMP files in memory from a colour callback. PostScreenHarness
 * points the driver's global state at the host platform's graphics output and HII services, and
 * owns the progress bar record. AddVolume packs raw files into a firmware volume and installs it
 * as an FV2 protocol handle, keeping the volume bytes and the FV object alive for the harness's
 * lifetime.
 */
#include "tests/unit/postscreen/PostScreenFixture.h"

#include "dxe/core/DriverState.h"
#include "dxe/core/PostScreenProtocol.h"
#include "platform/host/GraphicsOutput.h"
#include "platform/host/hii/HostHii.h"
#include "tools/ffspack/FfsBuilder.h"

namespace postscreentest {

namespace {

// The cast works only because protocol is the first member of FakeAcpiTables, so the protocol
// pointer and the object share an address.
FakeAcpiTables* Self(EFI_ACPI_TABLE_PROTOCOL* p) {
  return reinterpret_cast<FakeAcpiTables*>(p);
}

EFI_STATUS EFIAPI Install(EFI_ACPI_TABLE_PROTOCOL* This, const VOID* table, UINTN size, UINTN* key) {
  FakeAcpiTables* self = Self(This);
  auto* bytes = static_cast<const uint8_t*>(table);
  *key = self->nextKey++;
  // The bytes are copied, so the test can still read the table after the caller frees its own
  // buffer.
  self->tables[*key] = std::vector<uint8_t>(bytes, bytes + size);
  ++self->installs;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Uninstall(EFI_ACPI_TABLE_PROTOCOL* This, UINTN key) {
  FakeAcpiTables* self = Self(This);
  // Every call is counted, including calls with an unknown key, which answer EFI_NOT_FOUND.
  ++self->uninstalls;
  return self->tables.erase(key) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Little-endian store, matching how BMP headers and ACPI fields are read back with Get32.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(value >> (8 * i));
}

}  // namespace

FakeAcpiTables::FakeAcpiTables() {
  protocol.InstallAcpiTable = Install;
  protocol.UninstallAcpiTable = Uninstall;
}

// The channels wrap mod 256, and Red is x + y + 1, so even pixel (0,0) is not black and can be
// told apart from a cleared screen.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Gradient(UINT32 x, UINT32 y) {
  return {UINT8(x), UINT8(y), UINT8(x + y + 1), 0};
}

std::vector<uint8_t> Bmp24(UINT32 width, UINT32 height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL (*colour)(UINT32, UINT32)) {
  // BMP rows are padded to a multiple of 4 bytes: width 300 gives 900 bytes (no padding), and
  // width 1 gives (3 + 3) / 4 * 4 = 4.
  const uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
  // 54 bytes of headers: the 14-byte file header followed by the 40-byte info header; fields not
  // set here, such as compression, stay zero.
  std::vector<uint8_t> file(54 + size_t(rowBytes) * height);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, uint32_t(file.size()));
  Put32(file, 10, 54);
  Put32(file, 14, 40);
  Put32(file, 18, width);
  // A positive height marks the file as bottom-up, which is why row y is written at height - 1 - y
  // below.
  Put32(file, 22, height);
  file[26] = 1;
  file[28] = 24;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL p = colour(x, y);
      uint8_t* cell = &file[54 + size_t(height - 1 - y) * rowBytes + 3 * x];
      cell[0] = p.Blue;
      cell[1] = p.Green;
      cell[2] = p.Red;
    }
  return file;
}

host::PlatformOptions GraphicsOptions(std::vector<std::pair<UINT32, UINT32>> modes, int initialMode) {
  host::PlatformOptions options = screentest::ScreenOptions();
  options.graphicsModes = std::move(modes);
  options.initialGraphicsMode = initialMode;
  return options;
}

PostScreenHarness::PostScreenHarness(host::PlatformOptions options) : ScreenHarness(options) {
  // GopChosen is true only when the platform was built with graphics modes; an empty mode list
  // leaves ActiveGop null.
  if (platform.HasGraphics()) Driver.ActiveGop = platform.Graphics().Protocol();
  Driver.GopChosen = Driver.ActiveGop != nullptr;
  Driver.HiiDatabase = platform.Hii()->Database();
  Driver.HiiString = platform.Hii()->String();
  // Tests read and write PostScreen.ProgressBar directly; the destructor deletes it and resets the
  // global to null, so the next harness starts from a fresh record.
  PostScreen.ProgressBar = new ProgressBarRecord{};
}

PostScreenHarness::~PostScreenHarness() {
  delete PostScreen.ProgressBar;
  PostScreen.ProgressBar = nullptr;
}

// Each (name, data) pair becomes one FFS file holding a single raw section; every call adds a
// separate volume on its own new handle.
void PostScreenHarness::AddVolume(const std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>>& files) {
  std::vector<ffspack::Bytes> ffs;
  for (const auto& [name, data] : files) {
    ffspack::FileOptions options;
    options.name = name;
    ffs.push_back(ffspack::MakeFile(options, {ffspack::MakeSection(EFI_SECTION_RAW, data)}));
  }
  volumes_.push_back(ffspack::MakeVolume({}, ffs));
  auto fv = std::make_unique<FirmwareVolume2Buffer>();
  // A volume that FirmwareVolume2Buffer refuses throws, so a malformed test volume fails loudly
  // instead of quietly leaving the file unfound.
  if (EFI_ERROR(fv->Init(platform.BootServices(), volumes_.back().data(), volumes_.back().size())))
    throw std::runtime_error("volume rejected");
  EFI_HANDLE handle = nullptr;
  platform.BootServices()->InstallProtocolInterface(&handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                    &fv->protocol);
  fvs_.push_back(std::move(fv));
}

// Nothing publishes ACPI tables unless a test calls this; without it, the table service is never
// installed on a handle.
void PostScreenHarness::InstallAcpi() {
  EFI_HANDLE handle = nullptr;
  platform.BootServices()->InstallProtocolInterface(&handle, &EFI_ACPI_TABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                    &acpi.protocol);
}

}  // namespace postscreentest
