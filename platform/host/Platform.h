// The host platform: a strict simulated UEFI firmware for tests, fuzzers and
// the terminal simulator.
//
// A HostPlatform owns real UEFI tables (system table, boot and runtime
// services, console protocols) whose EFIAPI entries bounce into the C++
// components below. Exactly one platform may be alive at a time: the boot- and
// runtime-service trampolines find it through HostPlatform::Current(). Tests
// build a fresh platform for each case; creating a second one while the first
// is alive aborts.
//
// Strictness: what real firmware rejects is rejected with the status real
// firmware returns. Calls that only a faulty caller makes (freeing an unknown
// pointer, closing an unknown event, installing a protocol twice on a handle,
// raising the TPL downwards ...) are also recorded as violations; by default a
// violation ends the run at once with a PlatformStop exception that names it,
// so a test cannot overlook it (SetViolationPolicy(kRecord) keeps going).
//
// Time: the platform has a virtual clock in 100 ns units. It moves only when a
// test advances it, when the driver stalls, or when the driver waits or polls
// with nothing else to do (the clock then jumps to the next timer or scripted
// key). Code that waits for something nothing can ever deliver ends the run
// with PlatformStop::kHang, or, inside a Session, hands control back to the test.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/SystemTable.h"

namespace hosthii {
class HostHii;
}

namespace host {

class HostPlatform;
class Memory;
class EventSystem;
class ProtocolDatabase;
class ImageLoader;
class VariableStore;
class TextConsole;
class Keyboard;
class Session;
class GraphicsOutput;
class Devices;
class PortIo;
class UnicodeCollation;
struct StatusCodeReport;

// Virtual-time units (100 ns, the unit of SetTimer).
constexpr uint64_t Us(uint64_t n) {
  return n * 10;
}
constexpr uint64_t Ms(uint64_t n) {
  return n * 10'000;
}
constexpr uint64_t Sec(uint64_t n) {
  return n * 10'000'000;
}

// Ends a run: thrown out of the running code's call stack (through the driver,
// which has no handlers) up to whoever started it.
class PlatformStop : public std::exception {
 public:
  enum Kind {
    kReset,      // ResetSystem was called
    kHang,       // the code waits for something that can never happen
    kViolation,  // the code broke a firmware rule (see HostPlatform::Violations)
    kAborted,    // the platform was destroyed while a session was suspended
  };
  PlatformStop(Kind kind, std::string message) : kind(kind), message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }

  Kind kind;
  std::string message;
  EFI_RESET_TYPE resetType = EfiResetCold;  // kReset only
  EFI_STATUS resetStatus = EFI_SUCCESS;
  std::vector<uint8_t> resetData;
};

enum class ViolationPolicy { kThrow, kRecord };

struct PlatformOptions {
  // Text modes offered by the console, mode 0 first (UEFI requires 80x25 as
  // mode 0). Tests restrict or extend this list.
  std::vector<std::pair<UINTN, UINTN>> textModes = {{80, 25}, {80, 50}, {100, 31}};
  int initialTextMode = 0;
  // Graphics modes (width, height); empty = no graphics output protocol.
  std::vector<std::pair<UINT32, UINT32>> graphicsModes = {{800, 600}, {1024, 768}, {1280, 800}};
  int initialGraphicsMode = 0;
  // Total bytes of the variable store (names, data and a 64-byte header each).
  size_t variableStoreSize = 128 * 1024;
  // Largest variable record (60-byte header, name and data) of the
  // non-volatile and the volatile store: the reference firmware's sizes.
  size_t maxVariableSize = 0x8400;
  size_t maxVolatileVariableSize = 0x40000;
  // Virtual time each boot- or runtime-service call lets pass as it returns,
  // firing the timers that come due (EventSystem::SetPreemption); 0 = timers
  // fire only while code waits or stalls. Whole-driver scenarios turn it on
  // so that notifications also interrupt code that is busy.
  uint64_t preemptionStep = 0;
  // Wall-clock time at virtual time zero.
  EFI_TIME startTime = {2026, 1, 15, 8, 30, 0, 0, 0, 0x07ff /*unspecified*/, 0, 0};
};

class HostPlatform {
 public:
  HostPlatform();
  explicit HostPlatform(const PlatformOptions& options);
  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  // The live platform; aborts when there is none.
  static HostPlatform& Current();
  static bool Exists();

  // ---- the tables the driver sees -----------------------------------------
  EFI_SYSTEM_TABLE* SystemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES* BootServices() { return &bootServices_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &runtimeServices_; }
  // The handle of the "firmware core" image: parent of images the test loads.
  EFI_HANDLE FirmwareImageHandle() const { return firmwareImage_; }

  // ---- components -----------------------------------------------------------
  Memory& Pool() { return *memory_; }
  EventSystem& Events() { return *events_; }
  ProtocolDatabase& Protocols() { return *protocols_; }
  ImageLoader& Images() { return *images_; }
  VariableStore& Variables() { return *variables_; }
  TextConsole& Console() { return *console_; }
  Keyboard& Keys() { return *keyboard_; }
  // Only when options.graphicsModes is not empty.
  bool HasGraphics() const { return graphics_ != nullptr; }
  GraphicsOutput& Graphics() { return *graphics_; }
  Devices& Hardware() { return *devices_; }
  // The HII database, string, font and config-routing protocols (installed on
  // HiiHandle()); null when the platform is built without them.
  hosthii::HostHii* Hii() { return hii_.get(); }
  EFI_HANDLE HiiHandle() const { return hiiHandle_; }
  // Registers package lists exported to a file (ExportPackageLists format)
  // for a new driver handle of their own. EFI_UNSUPPORTED without HII.
  EFI_STATUS ImportHiiPackages(const std::string& path);
  PortIo& Ports() { return *ports_; }
  // EFI_UNICODE_COLLATION_PROTOCOL2 and the original protocol, installed on
  // CollationHandle().
  UnicodeCollation& Collation() { return *collation_; }
  EFI_HANDLE CollationHandle() const { return collationHandle_; }
  const PlatformOptions& Options() const { return options_; }

  // ---- time -----------------------------------------------------------------
  uint64_t Now() const;
  // Lets time pass (timers fire, scripted keys arrive). Outside a session the
  // notification functions run on the caller's thread, as after an interrupt.
  void AdvanceTime(uint64_t duration);

  // ---- violations -----------------------------------------------------------
  void SetViolationPolicy(ViolationPolicy policy) { violationPolicy_ = policy; }
  const std::vector<std::string>& Violations() const { return violations_; }
  void ClearViolations() { violations_.clear(); }
  // Records a violation and (by policy) stops the run; returns `status` for
  // the service to hand back.
  EFI_STATUS Reject(EFI_STATUS status, const std::string& what);

  // ---- configuration tables -------------------------------------------------
  const EFI_CONFIGURATION_TABLE* FindConfigurationTable(const EFI_GUID& guid) const;

  // Session support (see Session.h). The idle hook is called when running code
  // cannot make progress before `deadline` without outside input.
  Session* ActiveSession() const { return session_; }
  void SetActiveSession(Session* session) { session_ = session; }

  // Called by services that found nothing to do (polls returning
  // EFI_NOT_READY). After a run of such polls the clock moves on.
  void NoteIdlePoll();
  // Called when running code must wait: moves the clock to the next event, or
  // hands control to the test, or stops the run with kHang.
  void Idle(const char* where);

  // Internal: where the status-code protocol delivers reports.
  void StatusCodeSink(const StatusCodeReport& report);
  // Internal: services without a component of their own.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, void* table);
  EFI_STATUS NextMonotonicCount(UINT64* count);
  EFI_STATUS SetWatchdog(UINTN timeoutSeconds);
  // The last watchdog timeout set (seconds; 0 = disabled).
  UINTN WatchdogTimeout() const { return watchdog_; }
  // Seconds SetTime moved the wall clock away from options.startTime.
  int64_t& TimeOffsetSeconds() { return timeOffset_; }
  // The reset that ended the last run, if any.
  const std::optional<PlatformStop>& LastReset() const { return lastReset_; }
  void RecordReset(const PlatformStop& stop) { lastReset_ = stop; }

 private:
  void BuildTables();
  void UpdateTableCrcs();
  static void EFIAPI WatchdogExpired(EFI_EVENT event, void* context);

  PlatformOptions options_;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  std::vector<EFI_CONFIGURATION_TABLE> configTables_;
  std::u16string vendor_ = u"Host Platform";
  std::vector<uint8_t> consoleInPath_, consoleOutPath_;

  std::unique_ptr<Memory> memory_;
  std::unique_ptr<EventSystem> events_;
  std::unique_ptr<ProtocolDatabase> protocols_;
  std::unique_ptr<ImageLoader> images_;
  std::unique_ptr<VariableStore> variables_;
  std::unique_ptr<TextConsole> console_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<GraphicsOutput> graphics_;
  std::unique_ptr<Devices> devices_;
  std::unique_ptr<PortIo> ports_;
  std::unique_ptr<UnicodeCollation> collation_;
  EFI_HANDLE collationHandle_ = nullptr;
  std::unique_ptr<hosthii::HostHii> hii_;
  EFI_HANDLE hiiHandle_ = nullptr;
  int importedLists_ = 0;
  std::vector<std::vector<uint8_t>> importPaths_;

  EFI_HANDLE firmwareImage_ = nullptr;
  ViolationPolicy violationPolicy_ = ViolationPolicy::kThrow;
  std::vector<std::string> violations_;
  int idlePolls_ = 0;
  uint64_t idleAdvance_ = 0;
  uint64_t monotonic_ = 0;
  UINTN watchdog_ = 0;
  EFI_EVENT watchdogEvent_ = nullptr;
  int64_t timeOffset_ = 0;
  std::optional<PlatformStop> lastReset_;
  Session* session_ = nullptr;
};

// Small helpers shared by the components.
std::string GuidToString(const EFI_GUID& guid);
bool ParseGuid(const std::string& text, EFI_GUID* guid);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Hex(uint64_t value);

}  // namespace host
