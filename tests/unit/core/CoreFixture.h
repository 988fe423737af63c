// Test support for the driver core on the host platform: small fake HII and
// graphics protocols (real protocol tables whose entries bounce into C++),
// the driver's firmware volume, and a harness that loads the driver the way
// the DXE dispatcher does.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dxe/core/DriverState.h"
#include "platform/host/Platform.h"
#include "support/fv/FirmwareVolume2Buffer.h"

namespace coretest {

// HII database and string protocols over a map of texts; font and config
// routing are present, and every entry the fake does not model answers
// EFI_NOT_FOUND.
class FakeHii {
 public:
  FakeHii();
  ~FakeHii();

  // Installs the four protocols, each on a handle of its own; the one named
  // in `skip` (by GUID) is left out.
  void Install(host::HostPlatform& platform, const EFI_GUID* skip = nullptr);

  // The package list the image loader publishes on the driver's image handle.
  EFI_HII_PACKAGE_LIST_HEADER* OwnPackageList() { return &ownList_; }
  // Texts of every package list that NewPackageList registered (the fake
  // does not parse packages): language -> token -> text.
  std::map<std::string, std::map<EFI_STRING_ID, std::u16string>> texts;
  // Languages the package reports, in order.
  std::string languages = "en-US;fr-FR";
  // GetString refuses a null buffer with EFI_INVALID_PARAMETER, as some
  // string services do.
  bool rejectNullBuffer = false;

  int registrations = 0;
  int removals = 0;
  std::vector<std::string> languagesAsked;

  EFI_HII_DATABASE_PROTOCOL database{};
  EFI_HII_STRING_PROTOCOL string{};
  EFI_HII_FONT_PROTOCOL font{};
  EFI_HII_CONFIG_ROUTING_PROTOCOL routing{};

  static FakeHii* current;
  EFI_STATUS GetString(const CHAR8* language, EFI_HII_HANDLE handle, EFI_STRING_ID id, EFI_STRING text, UINTN* size);

 private:
  EFI_HII_PACKAGE_LIST_HEADER ownList_{};
};

// A graphics output that counts its Blt calls.
struct FakeGop {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};
  int blts = 0;
  std::vector<std::vector<UINTN>> fills;  // x, y, width, height of every video fill
  FakeGop();
};

std::vector<uint8_t> MemMapPath(uint64_t start);
std::vector<uint8_t> AppendNode(std::vector<uint8_t> path, const std::vector<uint8_t>& node);
std::vector<uint8_t> FvFileNode(const EFI_GUID& name);
std::vector<uint8_t> PciPath(uint8_t device);

// The board's setup data image as the setupdata tool builds it: from the
// variable list alone, or, given the board's compiled forms (a package
// list), with their pages as in the firmware's driver file.
// Extra special-control lines ("special <variable> <flags> <kind> [text]",
// with their variables) are read after the board's list.
std::vector<uint8_t> BoardSetupData(const std::vector<uint8_t>& formsPackageList = {},
                                    const std::string& extraSource = {});
// A freeform section with the given subtype GUID and data.
std::vector<uint8_t> FreeformSection(const EFI_GUID& subtype, const std::vector<uint8_t>& data);

extern const EFI_GUID kSetupVariableGuid;
extern const EFI_GUID kOrblumGuid;

// Points the driver's service pointers at the platform without running the
// entry, for utilities that only need the services.
void CaptureServices(host::HostPlatform& platform);

// The driver loaded from a firmware volume as the DXE dispatcher does it.
class DriverHarness {
 public:
  explicit DriverHarness(host::PlatformOptions options = DefaultOptions());
  ~DriverHarness();

  static host::PlatformOptions DefaultOptions();

  // Sections of the driver's file; by default the PE32 stand-in, the name
  // and the board's setup data.
  std::vector<std::vector<uint8_t>> sections;

  // An HII protocol Start leaves out (by GUID), or null.
  const EFI_GUID* missingHii = nullptr;
  // Use the platform's own HII protocols instead of the fakes, and publish
  // this package list on the image handle (the fakes' empty list when null).
  bool platformHii = false;
  const void* packageList = nullptr;

  // Builds the volume, installs it, loads and starts the driver.
  EFI_STATUS Start();

  host::HostPlatform platform;
  FakeHii hii;
  EFI_HANDLE image = nullptr;
  EFI_HANDLE volumeHandle = nullptr;
  uint64_t mark = 0;  // pool mark taken before the driver started

 private:
  std::vector<uint8_t> volume_;
  std::unique_ptr<FirmwareVolume2Buffer> fv_;
  std::vector<uint8_t> volumePath_;
};

}  // namespace coretest
