// The EFI_RUNTIME_SERVICES table of the host platform: variables, time on the
// virtual clock, and ResetSystem, which ends the run.
#include "platform/host/Events.h"
#include "platform/host/Platform.h"
#include "platform/host/Variables.h"

namespace host {
namespace {

HostPlatform& P() {
  return HostPlatform::Current();
}

// Services return through here: with preemption on, a timer that comes due
// as the service returns interrupts the caller (EventSystem::SetPreemption).
template <class T>
T Return(T value) {
  // Only the variable services below return through here; the time services return directly.
  P().Events().Preempt();
  return value;
}

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of the year, and January and
  // February belong to the previous year. Eras are 400-year blocks of 146097 days. Floor division
  // on negative years keeps yoe within 0..399.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}
void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
  // This is the inverse of DaysFromCivil, using the same March-based eras. mp values 0..9 map to
  // March through December, and 10..11 map to January and February of the next year, which is why
  // the year is bumped when m <= 2.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp + (mp < 10 ? 3 : -9);
  *y = int(yy + (*m <= 2));
}
unsigned DaysInMonth(int y, unsigned m) {
  // m must be 1..12. ValidTime checks Month before calling, so days[m - 1] stays in bounds.
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

int64_t ToSeconds(const EFI_TIME& t) {
  // Seconds are counted on a zone-less scale: TimeZone, Daylight and Nanosecond are ignored, so
  // times compare only by their date and clock fields.
  return DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
}

bool ValidTime(const EFI_TIME& t) {
  if (t.Year < 1900 || t.Year > 9999 || t.Month < 1 || t.Month > 12) return false;
  if (t.Day < 1 || t.Day > DaysInMonth(t.Year, t.Month)) return false;
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59 || t.Nanosecond > 999999999) return false;
  // 0x07ff is the standard's unspecified-zone value; any other zone must lie within plus or minus
  // 1440 minutes.
  if (!(t.TimeZone == 0x07ff || (t.TimeZone >= -1440 && t.TimeZone <= 1440))) return false;
  // Only the two low Daylight flag bits may be set.
  if (t.Daylight & ~3) return false;
  return true;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* caps) {
  if (!time) return EFI_INVALID_PARAMETER;
  const EFI_TIME& start = P().Options().startTime;
  uint64_t now = P().Now();
  // Now() counts 100 ns ticks, so dividing by 10,000,000 gives whole seconds. The clock is the
  // start time, plus any SetTime offset, plus the elapsed virtual time.
  int64_t secs = ToSeconds(start) + P().TimeOffsetSeconds() + int64_t(now / 10'000'000);
  int64_t days = secs / 86400, rem = secs % 86400;
  // Division truncates toward zero, so a negative total needs a floor: secs = -1 gives days 0 and
  // rem -1, which becomes day -1 at 86399, that is 23:59:59 of the previous day.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  *time = start;
  // Copying start first keeps its TimeZone and Daylight fields; only the date, clock and
  // nanosecond fields are overwritten.
  time->Year = UINT16(y);
  time->Month = UINT8(m);
  time->Day = UINT8(d);
  time->Hour = UINT8(rem / 3600);
  time->Minute = UINT8(rem / 60 % 60);
  time->Second = UINT8(rem % 60);
  // The tick remainder times 100 gives the nanoseconds within the current second.
  time->Nanosecond = UINT32(now % 10'000'000 * 100);
  if (caps) *caps = {1, 50'000'000, FALSE};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime(EFI_TIME* time) {
  if (!time || !ValidTime(*time)) return EFI_INVALID_PARAMETER;
  // Stores the offset that makes GetTime return *time at this moment: target seconds minus start
  // seconds minus elapsed seconds. Sub-second precision and the zone fields of *time are not kept.
  P().TimeOffsetSeconds() = ToSeconds(*time) - ToSeconds(P().Options().startTime) - int64_t(P().Now() / 10'000'000);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID**) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attrs, UINTN* size, VOID* data) {
  return Return(P().Variables().GetVariable(name, guid, attrs, size, data));
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* guid) {
  return Return(P().Variables().GetNextVariableName(size, name, guid));
}
EFI_STATUS EFIAPI SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attrs, UINTN size, const VOID* data) {
  return Return(P().Variables().SetVariable(name, guid, attrs, size, data));
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attrs, UINT64* max, UINT64* remaining, UINT64* maxSize) {
  return Return(P().Variables().QueryVariableInfo(attrs, max, remaining, maxSize));
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32* high) {
  if (!high) return EFI_INVALID_PARAMETER;
  *high = 1;
  return EFI_SUCCESS;
}

VOID EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, VOID* data) {
  // The guard on type keeps names[type] in bounds; any other value is labelled invalid.
  static const char* names[] = {"cold", "warm", "shutdown", "platform-specific"};
  PlatformStop stop(PlatformStop::kReset,
                    std::string("ResetSystem(") + (type <= EfiResetPlatformSpecific ? names[type] : "invalid") + ")");
  stop.resetType = type;
  stop.resetStatus = status;
  // Reset data is copied only when it is present and under 1 MiB; otherwise resetData stays empty.
  if (data && size && size < (1u << 20))
    stop.resetData.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  // The reset is recorded before the throw unwinds out of the driver. Inside a session,
  // Session::Run catches the PlatformStop, and RethrowFailures treats a reset as an ending, not as
  // an error.
  P().RecordReset(stop);
  throw stop;
}

EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

void InitRuntimeServicesTable(EFI_RUNTIME_SERVICES* rt) {
  rt->Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  rt->Hdr.Revision = (2u << 16) | 70u;
  rt->Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  rt->GetTime = GetTime;
  rt->SetTime = SetTime;
  rt->GetWakeupTime = GetWakeupTime;
  rt->SetWakeupTime = SetWakeupTime;
  rt->SetVirtualAddressMap = SetVirtualAddressMap;
  rt->ConvertPointer = ConvertPointer;
  rt->GetVariable = GetVariable;
  rt->GetNextVariableName = GetNextVariableName;
  rt->SetVariable = SetVariable;
  rt->GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  rt->ResetSystem = ResetSystem;
  rt->UpdateCapsule = UpdateCapsule;
  rt->QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  rt->QueryVariableInfo = QueryVariableInfo;
}

}  // namespace host
