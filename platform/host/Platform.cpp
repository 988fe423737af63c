/*
 * Builds the one live simulated firmware: it registers itself as the global instance, creates the
 * components, fills the UEFI tables, installs console, graphics and collation protocols on their
 * handles, and then computes the table CRCs. Service trampolines reach it through Current(), and
 * components report rule breaks through Reject, which records each one and, by policy, throws.
 * When code waits, Idle and NoteIdlePoll move the virtual clock or stop the run, and the watchdog
 * is a notify timer whose expiry throws a reset. Hex, GUID and UTF-8/UTF-16 helpers shared by the
 * components follow.
 */
#include "platform/host/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/Devices.h"
#include "platform/host/Events.h"
#include "platform/host/GraphicsOutput.h"
#include "platform/host/PortIo.h"
#include "platform/host/Images.h"
#include "platform/host/Keyboard.h"
#include "platform/host/Memory.h"
#include "platform/host/Protocols.h"
#include "platform/host/Session.h"
#include "platform/host/TextConsole.h"
#include "platform/host/UnicodeCollation.h"
#include "platform/host/Variables.h"
#include "support/Crc32.h"

#if HOST_PLATFORM_HII
#include "platform/host/hii/HostHii.h"
#else
namespace hosthii {
// Lets the hii_ member and its reset in the destructor compile when HII is off.
class HostHii {};  // built without HII: never instantiated
}  // namespace hosthii
#endif

namespace host {

// Fill the service tables' function pointers; BuildTables calls them before setting the headers.
void InitBootServicesTable(EFI_BOOT_SERVICES* bs);
void InitRuntimeServicesTable(EFI_RUNTIME_SERVICES* rt);

namespace {

// Set in the constructor and cleared at the very end of the destructor; Current() aborts outside
// that span.
HostPlatform* g_current = nullptr;

// After this many polls in a row that found nothing, the clock moves on.
constexpr int kIdlePollLimit = 64;
// Time may jump forward on its own (no test interaction) at most this much
// before the run counts as hung.
constexpr uint64_t kIdleAdvanceLimit = Sec(3600);

// Distinct vendor GUIDs give the console-in and console-out handles different device paths; they
// differ only in their last byte.
constexpr EFI_GUID kConsoleInDeviceGuid = {
    0x6f1c3a50, 0x0d1e, 0x4b4a, {0x9e, 0x21, 0x3a, 0x55, 0x10, 0xc2, 0x7b, 0x01}};
constexpr EFI_GUID kConsoleOutDeviceGuid = {
    0x6f1c3a50, 0x0d1e, 0x4b4a, {0x9e, 0x21, 0x3a, 0x55, 0x10, 0xc2, 0x7b, 0x02}};

// One hardware vendor node appended to an end-only path. The bytes must outlive the protocol
// installed with their address, which is why the constructor keeps them in members.
std::vector<uint8_t> VendorHwPath(const EFI_GUID& guid) {
  VENDOR_DEVICE_PATH node{};
  node.Header.Type = HARDWARE_DEVICE_PATH;
  node.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLength(&node.Header, sizeof node);
  node.Guid = guid;
  return AppendDevicePathNode(EndDevicePath(), &node, sizeof node);
}

}  // namespace

HostPlatform::HostPlatform() : HostPlatform(PlatformOptions{}) {}

HostPlatform::HostPlatform(const PlatformOptions& options) : options_(options) {
  // A second instance would retarget every trampoline through g_current, so creation aborts
  // instead.
  if (g_current) {
    std::fprintf(stderr, "host platform: a second platform was created while one is alive\n");
    std::abort();
  }
  g_current = this;
  // Each component gets this platform; Memory is created first and reset last by the destructor.
  memory_ = std::make_unique<Memory>(*this);
  events_ = std::make_unique<EventSystem>(*this);
  protocols_ = std::make_unique<ProtocolDatabase>(*this);
  images_ = std::make_unique<ImageLoader>(*this);
  variables_ = std::make_unique<VariableStore>(
      *this, options_.variableStoreSize,
      VariableStore::Limits{.maxVariableSize = options_.maxVariableSize,
                            .maxVolatileVariableSize = options_.maxVolatileVariableSize});
  console_ = std::make_unique<TextConsole>(*this, options_.textModes, options_.initialTextMode);
  keyboard_ = std::make_unique<Keyboard>(*this);
  // Every event close is forwarded to the protocol database.
  events_->onClose = [this](EFI_EVENT e) { protocols_->EventClosed(e); };
  // Tables are filled here, but their CRCs are computed only at the end of construction, after
  // ConIn, ConOut and the handles are set.
  BuildTables();
  firmwareImage_ = images_->CreateFirmwareImage();
  keyboard_->Initialize();
  systemTable_.ConIn = keyboard_->SimpleTextIn();
  systemTable_.ConOut = console_->Protocol();
  systemTable_.StdErr = console_->Protocol();
  consoleInPath_ = VendorHwPath(kConsoleInDeviceGuid);
  consoleOutPath_ = VendorHwPath(kConsoleOutDeviceGuid);
  // Null handles make InstallMultiple create new handles.
  EFI_HANDLE in = nullptr, out = nullptr;
  protocols_->InstallMultiple(&in, {{&EFI_DEVICE_PATH_PROTOCOL_GUID, consoleInPath_.data()},
                                    {&EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, keyboard_->SimpleTextIn()},
                                    {&EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, keyboard_->SimpleTextInEx()}});
  // Collected first so the graphics protocol joins the same handle only when graphics modes are
  // configured.
  std::vector<std::pair<const EFI_GUID*, void*>> outProtocols = {
      {&EFI_DEVICE_PATH_PROTOCOL_GUID, consoleOutPath_.data()},
      {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, console_->Protocol()}};
  if (!options_.graphicsModes.empty()) {
    graphics_ = std::make_unique<GraphicsOutput>(*this, options_.graphicsModes, options_.initialGraphicsMode);
    outProtocols.push_back({&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, graphics_->Protocol()});
  }
  protocols_->InstallMultiple(&out, outProtocols);
  systemTable_.ConsoleInHandle = in;
  systemTable_.ConsoleOutHandle = out;
  // Standard error shares the console-out handle and protocol.
  systemTable_.StandardErrorHandle = out;
  devices_ = std::make_unique<Devices>(*this);
  ports_ = std::make_unique<PortIo>();
  collation_ = std::make_unique<UnicodeCollation>();
  protocols_->InstallMultiple(&collationHandle_, {{&EFI_UNICODE_COLLATION_PROTOCOL2_GUID, collation_->Protocol2()},
                                                  {&EFI_UNICODE_COLLATION_PROTOCOL_GUID, collation_->Original()}});
#if HOST_PLATFORM_HII
  hii_ = std::make_unique<hosthii::HostHii>(&bootServices_);
  hii_->SetRuntimeServices(&runtimeServices_);
  // HII rule breaks are recorded and stop the run under the same policy as the platform's own.
  hii_->SetViolationHandler([this](EFI_STATUS status, const std::string& what) { return Reject(status, what); });
  hii_->InstallOn(&bootServices_, &hiiHandle_);
#endif
  // Must follow every table change above, since the CRCs cover the final contents.
  UpdateTableCrcs();
  // Preemption is enabled only once the tables are complete.
  events_->SetPreemption(options_.preemptionStep);
}

HostPlatform::~HostPlatform() {
  // HII hands pool memory back as it goes; components that hold events go
  // before the event system.
  hii_.reset();
  devices_.reset();
  graphics_.reset();
  keyboard_.reset();
  console_.reset();
  images_.reset();
  protocols_.reset();
  collation_.reset();
  events_.reset();
  variables_.reset();
  memory_.reset();
  // Cleared last, so components being destroyed can still call Current().
  g_current = nullptr;
}

HostPlatform& HostPlatform::Current() {
  if (!g_current) {
    std::fprintf(stderr, "host platform: a UEFI service was called with no platform alive\n");
    std::abort();
  }
  return *g_current;
}

bool HostPlatform::Exists() {
  return g_current != nullptr;
}

// HeaderSize set here bounds the CRC range in UpdateTableCrcs; FirmwareVendor points into vendor_,
// which lives as long as the platform.
void HostPlatform::BuildTables() {
  InitBootServicesTable(&bootServices_);
  InitRuntimeServicesTable(&runtimeServices_);
  systemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systemTable_.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION_2_70;
  systemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  systemTable_.FirmwareVendor = vendor_.data();
  systemTable_.FirmwareRevision = 0x00010000;
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;
}

// Republishes the configuration array and recomputes each header CRC over HeaderSize bytes with
// the CRC field zeroed first. A push or erase can move the array's storage, so this runs after
// every change to configTables_.
void HostPlatform::UpdateTableCrcs() {
  systemTable_.NumberOfTableEntries = configTables_.size();
  systemTable_.ConfigurationTable = configTables_.empty() ? nullptr : configTables_.data();
  auto crc = [](auto* table) {
    table->Hdr.CRC32 = 0;
    table->Hdr.CRC32 = Crc32(table, table->Hdr.HeaderSize);
  };
  crc(&bootServices_);
  crc(&runtimeServices_);
  crc(&systemTable_);
}

uint64_t HostPlatform::Now() const {
  return events_->Now();
}

void HostPlatform::AdvanceTime(uint64_t duration) {
  // A deliberate advance by the test resets the idle budget that Idle counts against.
  idleAdvance_ = 0;
  // While a session is suspended waiting and this is the test's thread, the time is handed to the
  // session; otherwise timers fire here on the caller's thread.
  if (session_ && session_->Waiting() && !session_->OnSessionThread()) {
    session_->Continue(duration);
    return;
  }
  events_->AdvanceTo(Now() + duration);
}

EFI_STATUS HostPlatform::Reject(EFI_STATUS status, const std::string& what) {
  // Recorded before any throw, so Violations() lists it even when the run stops; under kRecord the
  // caller gets status back.
  violations_.push_back(what);
  if (violationPolicy_ == ViolationPolicy::kThrow) throw PlatformStop(PlatformStop::kViolation, what);
  return status;
}

void HostPlatform::NoteIdlePoll() {
  // The 64th empty poll in a row counts as a wait; Idle resets the counter.
  if (++idlePolls_ >= kIdlePollLimit) Idle("polling");
}

void HostPlatform::Idle(const char* where) {
  idlePolls_ = 0;
  std::optional<uint64_t> next = events_->NextDue();
  // On the session thread the session decides what happens, given the next due time.
  if (session_ && session_->OnSessionThread()) {
    session_->Idle(next);
    return;
  }
  if (next) {
    // step is 0 when the timer is already due. With only a periodic 1 s timer armed, each idle
    // adds Sec(1) and the 3601st jump exceeds the limit and throws, unless AdvanceTime resets the
    // budget in between.
    uint64_t step = *next > Now() ? *next - Now() : 0;
    idleAdvance_ += step;
    if (idleAdvance_ > kIdleAdvanceLimit)
      throw PlatformStop(PlatformStop::kHang, std::string(where) + ": an hour of virtual time passed with no input");
    events_->AdvanceTo(*next);
    return;
  }
  // Nothing due and nothing scripted: the wait can never end.
  throw PlatformStop(PlatformStop::kHang,
                     std::string(where) + ": waiting, but no timer is armed and no key is scripted");
}

EFI_STATUS HostPlatform::InstallConfigurationTable(const EFI_GUID* guid, void* table) {
  if (!guid) return Reject(EFI_INVALID_PARAMETER, "InstallConfigurationTable with a null GUID");
  // A known GUID gets its pointer replaced, or with a null table its entry removed; a null table
  // for an unknown GUID is EFI_NOT_FOUND without a violation. Pointers from FindConfigurationTable
  // point into this vector and are invalid after any change.
  for (size_t i = 0; i < configTables_.size(); ++i)
    if (configTables_[i].VendorGuid == *guid) {
      if (table)
        configTables_[i].VendorTable = table;
      else
        configTables_.erase(configTables_.begin() + i);
      UpdateTableCrcs();
      return EFI_SUCCESS;
    }
  if (!table) return EFI_NOT_FOUND;
  configTables_.push_back({*guid, table});
  UpdateTableCrcs();
  return EFI_SUCCESS;
}

const EFI_CONFIGURATION_TABLE* HostPlatform::FindConfigurationTable(const EFI_GUID& guid) const {
  for (auto& t : configTables_)
    if (t.VendorGuid == guid) return &t;
  return nullptr;
}

EFI_STATUS HostPlatform::ImportHiiPackages(const std::string& path) {
#if HOST_PLATFORM_HII
  // The forms get a driver handle of their own, as if another driver had
  // published them (no configuration access: their questions are not live).
  VENDOR_DEVICE_PATH node{};
  node.Header.Type = HARDWARE_DEVICE_PATH;
  node.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLength(&node.Header, sizeof node);
  // The last GUID byte is the incremented import count, so the first import ends in 1 and the
  // second in 2, giving each driver handle its own path.
  node.Guid = {0x3c1d7a60, 0x4e21, 0x4f0b, {0x8d, 0x11, 0x5a, 0x73, 0, 0, 0, UINT8(++importedLists_)}};
  // Kept because the installed device-path protocol points at these bytes.
  importPaths_.push_back(AppendDevicePathNode(EndDevicePath(), &node, sizeof node));
  EFI_HANDLE driver = nullptr;
  EFI_STATUS s =
      protocols_->Install(&driver, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, importPaths_.back().data());
  if (EFI_ERROR(s)) return s;
  return hii_->ImportPackageListsFile(path, driver, nullptr);
#else
  (void)path;
  return EFI_UNSUPPORTED;
#endif
}

void HostPlatform::StatusCodeSink(const StatusCodeReport& report) {
  devices_->ReportStatusCode(report);
}

EFI_STATUS HostPlatform::NextMonotonicCount(UINT64* count) {
  *count = ++monotonic_;
  return EFI_SUCCESS;
}

// The watchdog resets the machine when it runs out, as on firmware: code that
// arms it (or leaves the boot manager's armed) and then waits too long is
// reset in the middle of what it does.
EFI_STATUS HostPlatform::SetWatchdog(UINTN timeoutSeconds) {
  watchdog_ = timeoutSeconds;
  // Created once and reused by later calls.
  if (!watchdogEvent_) {
    events_->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WatchdogExpired, this, nullptr, &watchdogEvent_);
    events_->MarkInternal(watchdogEvent_);
  }
  // Timeout 0 cancels the pending timer; any other value re-arms it from now and replaces the old
  // deadline, e.g. 300 gives one expiry at Now() + Sec(300).
  if (timeoutSeconds == 0)
    events_->SetTimer(watchdogEvent_, TimerCancel, 0);
  else
    events_->SetTimer(watchdogEvent_, TimerRelative, Sec(timeoutSeconds));
  return EFI_SUCCESS;
}

void EFIAPI HostPlatform::WatchdogExpired(EFI_EVENT, void* context) {
  auto* self = static_cast<HostPlatform*>(context);
  PlatformStop stop(PlatformStop::kReset, "the watchdog timer expired");
  stop.resetType = EfiResetCold;
  stop.resetStatus = EFI_TIMEOUT;
  // Recorded before the throw, so LastReset() holds it whoever catches the stop.
  self->RecordReset(stop);
  throw stop;
}

// ---- helpers ----------------------------------------------------------------

std::string Hex(uint64_t value) {
  char buf[24];
  // Lowercase, no padding: 255 gives "0xff"; the largest value needs 18 characters plus the
  // terminator.
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string GuidToString(const EFI_GUID& g) {
  char buf[40];
  // Lowercase, 36 characters; the first two Data4 bytes form the fourth group and the other six
  // the last.
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool ParseGuid(const std::string& t, EFI_GUID* g) {
  // Accepts only the 36-character dashed form, in either case. Fields parsed before a failure have
  // already been written to *g.
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  auto hex = [&](size_t pos, size_t n, uint64_t* out) {
    uint64_t v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      char c = t[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    *out = v;
    return true;
  };
  uint64_t v;
  if (!hex(0, 8, &v)) return false;
  g->Data1 = UINT32(v);
  if (!hex(9, 4, &v)) return false;
  g->Data2 = UINT16(v);
  if (!hex(14, 4, &v)) return false;
  g->Data3 = UINT16(v);
  // Data4 bytes start at 19 and 21, then skip the dash at 23 and continue from 24.
  static const size_t pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!hex(pos[i], 2, &v)) return false;
    g->Data4[i] = UINT8(v);
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one is combined: D83D DE00 gives 0x1F600, written as F0
    // 9F 98 80. An unpaired surrogate becomes a three-byte sequence of its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    uint8_t b = uint8_t(text[i]);
    uint32_t c;
    size_t n;
    // The lead byte picks the length; a byte that is no valid lead, including a stray continuation
    // byte, becomes '?' and decoding goes on at the next byte.
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if ((b >> 5) == 6) {
      c = b & 0x1F;
      n = 2;
    } else if ((b >> 4) == 14) {
      c = b & 0x0F;
      n = 3;
    } else if ((b >> 3) == 30) {
      c = b & 0x07;
      n = 4;
    } else {
      out += u'?';
      ++i;
      continue;
    }
    // A sequence cut short by the end of the text gives one '?' and ends decoding.
    if (i + n > text.size()) {
      out += u'?';
      break;
    }
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (uint8_t(text[i + k]) & 0x3F);
    i += n;
    // Code points from 0x10000 up become a surrogate pair: 0x1F600 gives D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

}  // namespace host
