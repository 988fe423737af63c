// The POST screen on the host platform: a driver screen with graphics output,
// an ACPI table service that keeps what is installed, firmware volumes with
// image files, and small bitmap files made in memory.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "support/fv/FirmwareVolume2Buffer.h"
#include "tests/unit/screen/ScreenFixture.h"
#include "uefi/protocol/AcpiTable.h"
#include "uefi/protocol/GraphicsOutput.h"

namespace postscreentest {

// EFI_ACPI_TABLE_PROTOCOL keeping each installed table under its key.
struct FakeAcpiTables {
  EFI_ACPI_TABLE_PROTOCOL protocol{};
  std::map<UINTN, std::vector<uint8_t>> tables;
  UINTN nextKey = 1;
  int installs = 0, uninstalls = 0;
  FakeAcpiTables();
};

// A 24-bit bottom-up bitmap file of Width x Height pixels of colour(x, y).
std::vector<uint8_t> Bmp24(UINT32 width, UINT32 height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL (*colour)(UINT32, UINT32));
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Gradient(UINT32 x, UINT32 y);

host::PlatformOptions GraphicsOptions(std::vector<std::pair<UINT32, UINT32>> modes = {{800, 600}, {1024, 768}},
                                      int initialMode = 1);

class PostScreenHarness : public screentest::ScreenHarness {
 public:
  explicit PostScreenHarness(host::PlatformOptions options = GraphicsOptions());
  ~PostScreenHarness();

  // A volume of files (name, raw section data) installed as a new handle.
  void AddVolume(const std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>>& files);
  void InstallAcpi();

  FakeAcpiTables acpi;

 private:
  std::vector<std::vector<uint8_t>> volumes_;
  std::vector<std::unique_ptr<FirmwareVolume2Buffer>> fvs_;
};

}  // namespace postscreentest
