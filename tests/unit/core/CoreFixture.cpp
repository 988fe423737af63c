/*
 * Test doubles and builders for driver-level tests. FakeHii fills the four HII protocol tables: it
 * models package registration, language lists and string lookup, and every entry it does not model
 * answers EFI_NOT_FOUND. Its plain C entry points reach the instance through FakeHii::current, so
 * one FakeHii must exist while they can be called. FakeGop counts Blt calls and records fill
 * rectangles. DriverHarness packs the driver's sections into an in-memory firmware volume,
 * publishes that volume with a memory-mapped device path, registers an image description carrying
 * an HII package list, and then loads and starts the image through boot services.
 */
#include "tests/unit/core/CoreFixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "dxe/core/DriverEntry.h"
#include "dxe/core/Events.h"
#include "dxe/hii/SetupDataImage.h"
#include "platform/host/Images.h"
#include "platform/host/hii/HostHii.h"
#include "platform/host/Memory.h"
#include "platform/host/Protocols.h"
#include "tools/ffspack/FfsBuilder.h"
#include "tools/setupdata/FormTables.h"
#include "tools/setupdata/SetupDataLayout.h"

namespace coretest {

const EFI_GUID kSetupVariableGuid = {0xec87d643, 0xeba4, 0x4bb5, {0xa1, 0xe5, 0x3f, 0x3e, 0x36, 0xb2, 0x0d, 0xa9}};
const EFI_GUID kOrblumGuid = {0x189362e5, 0x80ee, 0x42a8, {0xac, 0xbe, 0x4f, 0x89, 0x27, 0xed, 0xd0, 0x01}};

// Set by the constructor and cleared by the destructor only while it still points at that
// instance, so the most recently built FakeHii receives the calls.
FakeHii* FakeHii::current = nullptr;

namespace {

// Each registration gets a distinct non-null handle built from the running count: the first is
// 0x4001, the second 0x4002.
EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL*, const EFI_HII_PACKAGE_LIST_HEADER* list, EFI_HANDLE,
                                 EFI_HII_HANDLE* handle) {
  if (list == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  ++FakeHii::current->registrations;
  *handle = reinterpret_cast<EFI_HII_HANDLE>(UINTN(0x4000 + FakeHii::current->registrations));
  return EFI_SUCCESS;
}

// Only a null handle is refused; any other handle counts as a removal, whether or not it was ever
// issued.
EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE handle) {
  if (handle == nullptr) return EFI_NOT_FOUND;
  ++FakeHii::current->removals;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL*, const CHAR8* language, EFI_HII_HANDLE handle,
                            EFI_STRING_ID id, EFI_STRING text, UINTN* size, EFI_FONT_INFO**) {
  return FakeHii::current->GetString(language, handle, id, text, size);
}

// A two-call size query: the caller needs the list plus its terminating NUL. For a list of 11
// characters, a smaller *size gets back 12 and EFI_BUFFER_TOO_SMALL.
EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, CHAR8* languages, UINTN* size) {
  const std::string& list = FakeHii::current->languages;
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  if (*size < list.size() + 1) {
    *size = list.size() + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(languages, list.c_str(), list.size() + 1);
  return EFI_SUCCESS;
}

// The cast assumes the protocol table sits at the start of FakeGop. Only fills are recorded as
// rectangles, but every Blt operation is counted.
EFI_STATUS EFIAPI CountingBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL*,
                              EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN, UINTN, UINTN x, UINTN y, UINTN width,
                              UINTN height, UINTN) {
  auto* gop = reinterpret_cast<FakeGop*>(This);
  ++gop->blts;
  if (operation == EfiBltVideoFill) gop->fills.push_back({x, y, width, height});
  return EFI_SUCCESS;
}

// The end-of-entire-path node: type, subtype, then a little-endian length of 4.
std::vector<uint8_t> EndNode() {
  return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

// An entry of the fakes that models nothing: it answers EFI_NOT_FOUND with
// the entry's own signature, so a caller never jumps to null.
template <typename Entry>
struct NotFound;
// Matches any entry type that returns EFI_STATUS, so Answer takes exactly the entry's own
// parameters.
template <typename... Args>
struct NotFound<EFI_STATUS(EFIAPI*)(Args...)> {
  static EFI_STATUS EFIAPI Answer(Args...) { return EFI_NOT_FOUND; }
};
template <typename Entry>
void AnswerNotFound(Entry& entry) {
  if (entry == nullptr) entry = &NotFound<Entry>::Answer;
}

}  // namespace

FakeHii::FakeHii() {
  // Set before anything else, so the static entry points reach this instance as soon as the tables
  // are filled.
  current = this;
  database.NewPackageList = NewPackageList;
  database.RemovePackageList = RemovePackageList;
  string.GetString = coretest::GetString;
  string.GetLanguages = GetLanguages;
  // The instance's own package list is header-only: its length is just the size of the header.
  ownList_.PackageLength = sizeof(ownList_);
  // The entries the fake does not model.
  AnswerNotFound(database.UpdatePackageList);
  AnswerNotFound(database.ListPackageLists);
  AnswerNotFound(database.ExportPackageLists);
  AnswerNotFound(database.RegisterPackageNotify);
  AnswerNotFound(database.UnregisterPackageNotify);
  AnswerNotFound(database.FindKeyboardLayouts);
  AnswerNotFound(database.GetKeyboardLayout);
  AnswerNotFound(database.SetKeyboardLayout);
  AnswerNotFound(database.GetPackageListHandle);
  AnswerNotFound(string.NewString);
  AnswerNotFound(string.SetString);
  AnswerNotFound(string.GetSecondaryLanguages);
  AnswerNotFound(font.StringToImage);
  AnswerNotFound(font.StringIdToImage);
  AnswerNotFound(font.GetGlyph);
  AnswerNotFound(font.GetFontInfo);
  AnswerNotFound(routing.ExtractConfig);
  AnswerNotFound(routing.ExportConfig);
  AnswerNotFound(routing.RouteConfig);
  AnswerNotFound(routing.BlockToConfig);
  AnswerNotFound(routing.ConfigToBlock);
  AnswerNotFound(routing.GetAltConfig);
}

FakeHii::~FakeHii() {
  if (current == this) current = nullptr;
}

// The platform's own HII protocols are uninstalled first. Each fake is then installed on a new
// handle, and the protocol named by skip is left out so a test can run without it.
void FakeHii::Install(host::HostPlatform& platform, const EFI_GUID* skip) {
  // The fakes stand in for the platform's own HII protocols.
  if (platform.Hii() != nullptr) platform.Hii()->UninstallFrom(platform.BootServices(), platform.HiiHandle());
  const std::pair<const EFI_GUID*, void*> protocols[] = {{&EFI_HII_FONT_PROTOCOL_GUID, &font},
                                                         {&EFI_HII_DATABASE_PROTOCOL_GUID, &database},
                                                         {&EFI_HII_STRING_PROTOCOL_GUID, &string},
                                                         {&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, &routing}};
  for (auto [guid, iface] : protocols) {
    if (skip != nullptr && *skip == *guid) continue;
    EFI_HANDLE handle = nullptr;
    platform.BootServices()->InstallProtocolInterface(&handle, guid, EFI_NATIVE_INTERFACE, iface);
  }
}

// The language is recorded before it is checked, so refused requests are logged too. Each later
// check can end the lookup: an unlisted language, then a language with no table, then an unknown
// id.
EFI_STATUS FakeHii::GetString(const CHAR8* language, EFI_HII_HANDLE, EFI_STRING_ID id, EFI_STRING text, UINTN* size) {
  if (language == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  languagesAsked.push_back(language);
  // Wrapping both sides in ';' makes only a whole entry match, so "en" does not match inside
  // "en-US".
  std::string list = ";" + languages + ";";
  if (list.find(";" + std::string(language) + ";") == std::string::npos) return EFI_INVALID_LANGUAGE;
  auto byLanguage = texts.find(language);
  if (byLanguage == texts.end()) return EFI_NOT_FOUND;
  auto entry = byLanguage->second.find(id);
  if (entry == byLanguage->second.end()) return EFI_NOT_FOUND;
  // The size is in bytes and counts the terminator: a 5-character string needs 12.
  UINTN needed = (entry->second.size() + 1) * sizeof(CHAR16);
  // rejectNullBuffer lets a test choose between EFI_INVALID_PARAMETER and the usual size answer
  // when the caller probes with a null buffer.
  if (text == nullptr && rejectNullBuffer) return EFI_INVALID_PARAMETER;
  if (text == nullptr || *size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(text, entry->second.c_str(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

FakeGop::FakeGop() {
  protocol.Blt = CountingBlt;
}

// A 24-byte memory-mapped node: memory type at byte 4, start address at 8, and end at 16 set to
// start + 0xFFFF. The end node follows, so the path is 28 bytes.
std::vector<uint8_t> MemMapPath(uint64_t start) {
  std::vector<uint8_t> node(24, 0);
  node[0] = HARDWARE_DEVICE_PATH;
  node[1] = HW_MEMMAP_DP;
  node[2] = 24;
  node[4] = EfiBootServicesData;
  std::memcpy(&node[8], &start, 8);
  uint64_t end = start + 0xFFFF;
  std::memcpy(&node[16], &end, 8);
  auto end4 = EndNode();
  node.insert(node.end(), end4.begin(), end4.end());
  return node;
}

// The path must end in a 4-byte end node; that node is dropped, the new node is appended, and a
// fresh end node closes the path again.
std::vector<uint8_t> AppendNode(std::vector<uint8_t> path, const std::vector<uint8_t>& node) {
  path.resize(path.size() - 4);
  path.insert(path.end(), node.begin(), node.end());
  auto end = EndNode();
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

// A 20-byte firmware-file node (4-byte header plus the 16-byte GUID) with no end node, meant to go
// through AppendNode.
std::vector<uint8_t> FvFileNode(const EFI_GUID& name) {
  std::vector<uint8_t> node(20, 0);
  node[0] = MEDIA_DEVICE_PATH;
  node[1] = MEDIA_PIWG_FW_FILE_DP;
  node[2] = 20;
  std::memcpy(&node[4], &name, 16);
  return node;
}

// A 12-byte ACPI node, then a 6-byte PCI node with function 0 and the given device, then the end
// node.
std::vector<uint8_t> PciPath(uint8_t device) {
  std::vector<uint8_t> path = {ACPI_DEVICE_PATH,     ACPI_DP,   12, 0, 0xd0, 0x41,  0x03, 0x0a, 0, 0, 0, 0,
                               HARDWARE_DEVICE_PATH, HW_PCI_DP, 6,  0, 0,    device};
  auto end = EndNode();
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

// The board's variable source is read from SB_BOARD_VARIABLES, and extraSource is appended on a
// new line; a source that fails to parse, a forms package that cannot be added, or an empty image
// throws runtime_error with the builder's message.
std::vector<uint8_t> BoardSetupData(const std::vector<uint8_t>& formsPackageList, const std::string& extraSource) {
  std::ifstream in(SB_BOARD_VARIABLES);
  std::stringstream text;
  text << in.rdbuf() << "\n" << extraSource;
  setupdata::ImageSource source;
  std::string error;
  if (!setupdata::ReadBoardSource(text.str(), &source, &error)) throw std::runtime_error(error);
  if (!formsPackageList.empty()) {
    // As the firmware build does it: the spacer record first, then the
    // pages of the compiled forms.
    ControlRecord spacer{};
    // A zeroed record that leads nowhere, placed before the compiled form pages.
    spacer.DestPageId = kNoDestPage;
    source.controls.emplace_back(reinterpret_cast<const uint8_t*>(&spacer),
                                 reinterpret_cast<const uint8_t*>(&spacer) + sizeof spacer);
    std::vector<uint8_t> formPackage;
    if (!setupdata::FirstFormPackage(formsPackageList, &formPackage, &error) ||
        !setupdata::AddFormSet(formPackage, &source, &error))
      throw std::runtime_error(error);
  }
  auto image = setupdata::BuildImage(source, &error);
  if (image.empty()) throw std::runtime_error(error);
  return image;
}

std::vector<uint8_t> FreeformSection(const EFI_GUID& subtype, const std::vector<uint8_t>& data) {
  return ffspack::MakeFreeformSection(subtype, data);
}

// Driver state is reset before the table pointers are stored, so nothing from an earlier test
// stays in Driver.
void CaptureServices(host::HostPlatform& platform) {
  ResetDriverState();
  Driver.SystemTable = platform.SystemTable();
  Driver.BootServices = platform.BootServices();
  Driver.RuntimeServices = platform.RuntimeServices();
}

host::PlatformOptions DriverHarness::DefaultOptions() {
  host::PlatformOptions options;
  // With no graphics modes, the platform is built without a display mode list.
  options.graphicsModes.clear();
  return options;
}

// The default sections are a four-byte PE32 section starting with 'M', 'Z', a UI name section, and
// a freeform section with the default board setup data; a test can change sections before Start.
DriverHarness::DriverHarness(host::PlatformOptions options) : platform(options) {
  static const uint8_t kStandIn[] = {'M', 'Z', 0, 0};
  sections = {ffspack::MakeSection(EFI_SECTION_PE32, kStandIn), ffspack::MakeUiSection(u"setup-browser"),
              FreeformSection(kSetupDataSectionGuid, BoardSetupData())};
}

DriverHarness::~DriverHarness() = default;

EFI_STATUS DriverHarness::Start() {
  ResetDriverState();
  // The fakes are installed unless the test asked for the platform's own HII; missingHii names one
  // protocol to leave out.
  if (!platformHii) hii.Install(platform, missingHii);

  ffspack::FileOptions file;
  file.name = kDriverFileGuid;
  file.type = EFI_FV_FILETYPE_DRIVER;
  // The volume is rebuilt from the current sections on each Start.
  volume_ = ffspack::MakeVolume({}, {ffspack::MakeFile(file, sections)});
  fv_ = std::make_unique<FirmwareVolume2Buffer>();
  EFI_BOOT_SERVICES* bs = platform.BootServices();
  if (EFI_ERROR(fv_->Init(bs, volume_.data(), volume_.size()))) throw std::runtime_error("volume rejected");
  // The memory-mapped path covers the volume's own buffer, starting at its address.
  volumePath_ = MemMapPath(reinterpret_cast<uintptr_t>(volume_.data()));
  bs->InstallMultipleProtocolInterfaces(&volumeHandle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_->protocol,
                                        &EFI_DEVICE_PATH_PROTOCOL_GUID, volumePath_.data(), nullptr);

  host::ImageSpec desc;
  desc.name = "setup-browser";
  desc.entry = [](EFI_HANDLE handle, EFI_SYSTEM_TABLE* table) { return DriverEntry(handle, table); };
  // The file node appended to the volume path names the same file GUID as the volume's one driver
  // file.
  desc.devicePath = AppendNode(volumePath_, FvFileNode(kDriverFileGuid));
  desc.fileGuid = kDriverFileGuid;
  desc.driver = true;
  // The image's HII resource, which the loader publishes on its handle.
  const auto* list =
      static_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(packageList != nullptr ? packageList : hii.OwnPackageList());
  const auto* listBytes = reinterpret_cast<const uint8_t*>(list);
  desc.hiiPackageList.assign(listBytes, listBytes + list->PackageLength);
  // The description is registered before LoadImage is called.
  platform.Images().Register(desc);
  // LoadImage takes a non-const pointer, so it gets a copy of the path, and the registered
  // description is left as it is.
  auto path = desc.devicePath;
  EFI_STATUS status = bs->LoadImage(FALSE, platform.FirmwareImageHandle(),
                                    reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image);
  if (EFI_ERROR(status)) return status;
  // The pool mark is taken after loading and before the driver's entry point runs.
  mark = platform.Pool().Mark();
  return bs->StartImage(image, nullptr, nullptr);
}

}  // namespace coretest
