/*
 * Owns one HostPlatform and at most one Session, and forwards test actions to them. Each
 * Add/Register call applies to the live platform at once and also stores a lambda in recipes_,
 * which Build replays on every new platform; this is how Reboot rebuilds the same devices and
 * images. Run, Press and Advance give control to the session thread until its code waits again,
 * while the reading methods only query the platform.
 */
#include "platform/host/Scenario.h"

#include "platform/host/Events.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "platform/host/TextConsole.h"
#include "platform/host/Variables.h"

namespace host {

PlatformOptions Scenario::Defaults() {
  PlatformOptions options;
  options.preemptionStep = EventSystem::kPreemptionStep;
  return options;
}

Scenario::Scenario(PlatformOptions options) : options_(std::move(options)) {
  Build();
}

Scenario::~Scenario() {
  // The session goes first: its destructor aborts a waiting body and clears the platform's active
  // session, and both steps need the platform still alive.
  session_.reset();
  platform_.reset();
}

void Scenario::Build() {
  platform_ = std::make_unique<HostPlatform>(options_);
  // Recipes capture this rather than the platform, so on a rebuild they reach the new platform_.
  // At construction there are none yet.
  for (auto& r : recipes_) r();
}

EFI_HANDLE Scenario::AddFirmwareVolume(std::vector<uint8_t> volume, const EFI_GUID& fallbackName) {
  recipes_.push_back([this, volume, fallbackName] { platform_->Hardware().AddFirmwareVolume(volume, fallbackName); });
  return platform_->Hardware().AddFirmwareVolume(std::move(volume), fallbackName);
}

EFI_HANDLE Scenario::AddFileSystem(const FileSystemSpec& desc) {
  recipes_.push_back([this, desc] { platform_->Hardware().AddFileSystem(desc); });
  return platform_->Hardware().AddFileSystem(desc);
}

EFI_HANDLE Scenario::AddBlockDevice(const BlockDeviceSpec& desc) {
  recipes_.push_back([this, desc] { platform_->Hardware().AddBlockDevice(desc); });
  return platform_->Hardware().AddBlockDevice(desc);
}

EFI_HANDLE Scenario::AddUsbDevice(const UsbDeviceSpec& desc) {
  recipes_.push_back([this, desc] { platform_->Hardware().AddUsbDevice(desc); });
  return platform_->Hardware().AddUsbDevice(desc);
}

void Scenario::RegisterImage(const ImageSpec& desc) {
  recipes_.push_back([this, desc] { platform_->Images().Register(desc); });
  platform_->Images().Register(desc);
}

bool Scenario::LoadVariables(const std::string& path, std::string* error) {
  return platform_->Variables().LoadFile(path, error);
}

EFI_STATUS Scenario::LoadDriver(EFI_IMAGE_ENTRY_POINT entry, const DriverOptions& options) {
  ImageSpec desc;
  desc.name = options.name;
  desc.entry = [entry](EFI_HANDLE image, EFI_SYSTEM_TABLE* st) { return entry(image, st); };
  desc.driver = true;
  desc.fileGuid = options.fileGuid;
  desc.hiiPackageList = options.hiiPackageList;
  std::vector<uint8_t> path;
  // With a volume, the driver loads by its FvVol/FvFile path through the firmware-volume device
  // just added, and that device also becomes a recipe for Reboot.
  if (!options.volume.empty()) {
    EFI_HANDLE fv = AddFirmwareVolume(options.volume);  // SetupError when it is no volume
    path = Append(platform_->Hardware().DevicePathOf(fv), FvFileNode(options.fileGuid));
  } else {
    // Without a volume, the image buffer is 'MZ' followed by the name's bytes, and LoadImage
    // receives that buffer.
    desc.buffer.assign(options.name.begin(), options.name.end());
    desc.buffer.insert(desc.buffer.begin(), {'M', 'Z'});
  }
  driverBuffer_ = desc.buffer;
  platform_->Images().Register(desc);
  auto* bs = platform_->BootServices();
  EFI_HANDLE image = nullptr;
  EFI_STATUS s = path.empty()
                     ? bs->LoadImage(FALSE, platform_->FirmwareImageHandle(), nullptr, driverBuffer_.data(),
                                     driverBuffer_.size(), &image)
                     : bs->LoadImage(FALSE, platform_->FirmwareImageHandle(),
                                     reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image);
  if (EFI_ERROR(s)) return s;
  if (!options.loadOptions.empty()) {
    // Kept in a member because LoadOptions points into it. The size is in bytes and includes the
    // terminating null: u"ab" gives (2 + 1) * 2 = 6.
    loadOptions_ = options.loadOptions;
    auto* li = platform_->Images().LoadedImage(image);
    li->LoadOptions = loadOptions_.data();
    li->LoadOptionsSize = UINT32((loadOptions_.size() + 1) * 2);
  }
  driverImage_ = image;
  s = bs->StartImage(image, nullptr, nullptr);
  if (EFI_ERROR(s)) driverImage_ = nullptr;
  return s;
}

void Scenario::Run(std::function<EFI_STATUS()> body, uint64_t budget) {
  // A finished session is destroyed here, which joins its thread, before Session::Start checks
  // that the platform has no active session.
  if (session_ && session_->Waiting()) throw std::logic_error("Scenario::Run while a session is waiting");
  session_.reset();
  session_ = std::make_unique<Session>(*platform_);
  session_->Start(std::move(body), budget);
}

void Scenario::Press(UINT16 scan, CHAR16 ch, UINT32 shift) {
  platform_->Keys().Press(scan, ch, shift);
  // Continue(0) lets the session run only at the current virtual time, so it handles the key and
  // stops at its next wait.
  if (Running()) session_->Continue(0);
}

void Scenario::Type(std::u16string_view text) {
  // Newlines are sent as carriage returns.
  for (char16_t c : text) Press(SCAN_NULL, c == u'\n' ? CHAR_CARRIAGE_RETURN : c);
}

void Scenario::Advance(uint64_t duration) {
  // With a waiting session, time passes through the session, so its code runs as events come due;
  // otherwise the platform clock just moves.
  if (Running())
    session_->Continue(duration);
  else
    platform_->AdvanceTime(duration);
}

std::optional<EFI_RESET_TYPE> Scenario::ResetType() const {
  // Only a session that ended through ResetSystem carries a reset type.
  if (session_ && session_->WasReset()) return session_->Stop()->resetType;
  return std::nullopt;
}

std::string Scenario::Screen() const {
  return platform_->Console().Text();
}
std::string Scenario::Row(int row) const {
  return platform_->Console().Row(row);
}
uint8_t Scenario::AttributeAt(int column, int row) const {
  return platform_->Console().AttributeAt(column, row);
}
bool Scenario::ScreenContains(std::string_view text) const {
  return platform_->Console().Contains(text);
}

std::optional<std::vector<uint8_t>> Scenario::Variable(std::u16string_view name, const EFI_GUID& guid) const {
  return platform_->Variables().Get(name, guid);
}
const std::vector<StatusCodeReport>& Scenario::StatusCodes() const {
  return platform_->Hardware().StatusCodes();
}
std::vector<PortIo::Access> Scenario::PortWrites(uint16_t port) const {
  return platform_->Ports().WritesTo(port);
}
std::vector<ProtocolDatabase::Change> Scenario::ProtocolHistory(const EFI_GUID& guid) const {
  return platform_->Protocols().History(guid);
}
std::string Scenario::LeakReport(uint64_t mark) const {
  return platform_->Pool().LeakReport(mark);
}
uint64_t Scenario::MemoryMark() const {
  return platform_->Pool().Mark();
}

void Scenario::Reboot() {
  // The session references the platform, so it ends before the platform is copied and destroyed.
  session_.reset();
  auto nv = platform_->Variables().NonVolatile();
  uint8_t cmos[128], extended[128];
  for (int i = 0; i < 128; ++i) {
    cmos[i] = platform_->Ports().Cmos(uint8_t(i));
    extended[i] = platform_->Ports().ExtendedCmos(uint8_t(i));
  }
  // The old image handle disappears with the platform, and the driver is not loaded again.
  driverImage_ = nullptr;
  platform_.reset();
  Build();
  // Build replays the recipes; after that, the saved non-volatile variables and both 128-byte CMOS
  // banks are restored on the new platform.
  for (auto& v : nv) platform_->Variables().Put(v.name, v.guid, v.attributes, v.data);
  for (int i = 0; i < 128; ++i) {
    platform_->Ports().SetCmos(uint8_t(i), cmos[i]);
    platform_->Ports().SetExtendedCmos(uint8_t(i), extended[i]);
  }
}

}  // namespace host
