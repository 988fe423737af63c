// Events, timers and task priority levels on the virtual clock.
//
// Notification functions run as firmware runs them: a signalled event's
// notification is queued at its TPL and runs as soon as the current TPL is
// below it: at once when signalled from a lower TPL, otherwise exactly when
// RestoreTPL drops below it. Queued notifications run highest TPL first, in
// the order they were queued within one TPL, with the current TPL raised to
// theirs while they run. Signalling a member of an event group queues every
// member, the most recently created first (the reference firmware's order).
//
// Timers fire from the virtual clock (AdvanceTo), in due-time order; a timer
// firing is a signal from "interrupt level", so its notification runs at once
// only when the interrupted code runs below the event's TPL.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/BootServices.h"

namespace host {

class HostPlatform;

// Something other than a timer that happens at a virtual time (scripted keys).
class TimeSource {
 public:
  virtual std::optional<uint64_t> NextDue() const = 0;
  virtual void Fire(uint64_t now) = 0;

 protected:
  ~TimeSource() = default;
};

class EventSystem {
 public:
  // The period of a periodic timer armed with a zero period (one timer tick).
  static constexpr uint64_t kTimerTick = 100'000;  // 10 ms

  explicit EventSystem(HostPlatform& platform) : platform_(platform) {}

  // ---- boot services --------------------------------------------------------
  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context,
                         const EFI_GUID* group, EFI_EVENT* event);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);
  EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);
  EFI_STATUS Stall(UINTN microseconds);

  // ---- platform and test API ------------------------------------------------
  EFI_TPL CurrentTpl() const { return tpl_; }
  uint64_t Now() const { return now_; }
  // Earliest armed timer or time-source event.
  std::optional<uint64_t> NextDue() const;
  // Fires everything due up to `time` in order and sets the clock to `time`.
  void AdvanceTo(uint64_t time);
  // Signals every event of a group (as the firmware does for ReadyToBoot).
  void SignalGroup(const EFI_GUID& group);
  void AddTimeSource(TimeSource* source) { sources_.push_back(source); }
  void RemoveTimeSource(TimeSource* source);
  // Events created by the platform itself are not counted as the caller's.
  void MarkInternal(EFI_EVENT event);
  bool IsEvent(EFI_EVENT event) const { return Find(event) != nullptr; }
  bool IsSignaled(EFI_EVENT event) const;
  bool IsTimerArmed(EFI_EVENT event) const;
  // Events created by callers (not the platform) still open.
  size_t OpenEventCount() const;
  std::string OpenEventReport() const;
  uint64_t NotificationCount() const { return notifications_; }
  // Called with each event as it is closed (protocol-notify registrations go).
  std::function<void(EFI_EVENT)> onClose;
  // Signals an event from platform code (no violation checks).
  void Signal(EFI_EVENT event);

  // Preemption. On real firmware the timer interrupt arrives while code runs,
  // so a notification can run between any two service calls of code at a
  // lower TPL, not only while that code waits or stalls. With a non-zero
  // step, every boot- and runtime-service call lets `step` of virtual time
  // pass as it returns and fires whatever comes due by then; notifications
  // above the caller's TPL run before the service returns to it. Off (0) by
  // default, so that code which counts exact virtual time is not disturbed.
  static constexpr uint64_t kPreemptionStep = 1'000;  // 100 us per call
  void SetPreemption(uint64_t step) { preemptionStep_ = step; }
  uint64_t Preemption() const { return preemptionStep_; }
  // Called by the service tables as each call returns.
  void Preempt();

 private:
  struct Event {
    uint64_t id = 0;
    UINT32 type = 0;
    EFI_TPL tpl = 0;
    EFI_EVENT_NOTIFY notify = nullptr;
    void* context = nullptr;
    bool hasGroup = false;
    EFI_GUID group{};
    bool signaled = false;
    bool queued = false;
    bool internal = false;
    bool armed = false;
    uint64_t due = 0;
    uint64_t period = 0;
    uint64_t armSequence = 0;
  };

  Event* Find(EFI_EVENT event) const;
  EFI_EVENT HandleOf(const Event& e) const;
  void SignalOne(Event& e);
  void QueueGroup(const EFI_GUID& group);
  void Queue(Event& e);
  void DispatchAbove(EFI_TPL level);
  EFI_STATUS Check(Event& e);

  HostPlatform& platform_;
  std::map<uint64_t, std::unique_ptr<Event>> events_;
  std::deque<uint64_t> queues_[TPL_HIGH_LEVEL + 1];
  std::vector<TimeSource*> sources_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  uint64_t now_ = 0;
  uint64_t nextId_ = 1;
  uint64_t armSequence_ = 0;
  uint64_t notifications_ = 0;
  uint64_t preemptionStep_ = 0;
  bool preempting_ = false;
};

}  // namespace host
