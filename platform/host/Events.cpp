/*
 * Implements boot-service events and TPLs on a simulated clock. Events live in a map keyed by an
 * ever-growing id, and callers get handles computed from that id. Signalling puts notification
 * functions on per-TPL queues, and DispatchAbove drains those queues from the highest TPL down to
 * the level being returned to. AdvanceTo fires armed timers and registered TimeSources in order of
 * due time, and Stall and Preempt both go through it. Invalid calls go through platform_.Reject,
 * and the status it returns is passed back to the caller.
 */
#include "platform/host/Events.h"

#include <algorithm>
#include <sstream>

#include "platform/host/Platform.h"

namespace host {
namespace {

// Event values are opaque non-canonical addresses: unique for the life of the
// platform (a closed event is never mistaken for a new one) and faulting if
// anyone dereferences them.
constexpr uintptr_t kEventBase = 0xE7E0'0000'0000'0000ull;

// Any type bit outside this mask is refused before the combination check below.
constexpr UINT32 kKnownTypeBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL |
                                  EVT_SIGNAL_EXIT_BOOT_SERVICES | EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
// Types must equal one entry exactly. For example, EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL passes the
// bit mask but matches no entry, so it is refused.
constexpr UINT32 kAllowedTypes[] = {
    0,
    EVT_TIMER,
    EVT_NOTIFY_WAIT,
    EVT_NOTIFY_SIGNAL,
    EVT_TIMER | EVT_NOTIFY_WAIT,
    EVT_TIMER | EVT_NOTIFY_SIGNAL,
    EVT_SIGNAL_EXIT_BOOT_SERVICES,
    EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE,
};

// CreateEvent gives this group to every event of type EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE.
constexpr EFI_GUID kVirtualAddressChangeGroup = {
    0x13fa7698, 0xc831, 0x49c7, {0x87, 0xea, 0x8f, 0x43, 0xfc, 0xc2, 0x51, 0x96}};

}  // namespace

// Does the reverse of HandleOf. A value below the base or off the 16-byte stride yields nullptr. A
// well-formed handle of a closed event also yields nullptr, because ids are never reused.
EventSystem::Event* EventSystem::Find(EFI_EVENT event) const {
  uintptr_t v = reinterpret_cast<uintptr_t>(event);
  if (v < kEventBase || (v - kEventBase) % 16 != 0) return nullptr;
  auto it = events_.find((v - kEventBase) / 16);
  return it == events_.end() ? nullptr : it->second.get();
}

// For example, id 2 becomes kEventBase + 0x20.
EFI_EVENT EventSystem::HandleOf(const Event& e) const {
  return reinterpret_cast<EFI_EVENT>(kEventBase + e.id * 16);
}

// Raising to the current level is allowed. A refused raise leaves tpl_ as it was and still returns
// it. Raising never dispatches; queued notifications wait for RestoreTpl.
EFI_TPL EventSystem::RaiseTpl(EFI_TPL newTpl) {
  EFI_TPL old = tpl_;
  if (newTpl > TPL_HIGH_LEVEL) {
    platform_.Reject(EFI_INVALID_PARAMETER, "RaiseTPL to invalid TPL " + std::to_string(newTpl));
    return old;
  }
  if (newTpl < tpl_) {
    platform_.Reject(EFI_INVALID_PARAMETER,
                     "RaiseTPL(" + std::to_string(newTpl) + ") below the current TPL " + std::to_string(tpl_));
    return old;
  }
  tpl_ = newTpl;
  return old;
}

// If the checks pass, every notification queued above oldTpl runs, and tpl_ ends at oldTpl.
void EventSystem::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    platform_.Reject(EFI_INVALID_PARAMETER,
                     "RestoreTPL(" + std::to_string(oldTpl) + ") above the current TPL " + std::to_string(tpl_));
    return;
  }
  if (oldTpl < TPL_APPLICATION) {
    platform_.Reject(EFI_INVALID_PARAMETER, "RestoreTPL to invalid TPL " + std::to_string(oldTpl));
    return;
  }
  DispatchAbove(oldTpl);
}

// Each round rescans from TPL_HIGH_LEVEL down, because a notification may queue one at a higher
// TPL. For example, with level TPL_APPLICATION and queues at TPL_NOTIFY and TPL_CALLBACK, the
// TPL_NOTIFY queue drains first at that TPL, then the TPL_CALLBACK one.
void EventSystem::DispatchAbove(EFI_TPL level) {
  for (;;) {
    int top = -1;
    for (int l = TPL_HIGH_LEVEL; l > int(level); --l)
      if (!queues_[l].empty()) {
        top = l;
        break;
      }
    if (top < 0) break;
    tpl_ = EFI_TPL(top);
    while (!queues_[top].empty()) {
      uint64_t id = queues_[top].front();
      queues_[top].pop_front();
      auto it = events_.find(id);
      // An id whose event no longer exists is dropped.
      if (it == events_.end()) continue;
      Event& e = *it->second;
      e.queued = false;
      // Signal-type events lose their signalled state when their notification is taken. Wait
      // events keep it so that Check can consume it.
      if (e.type & EVT_NOTIFY_SIGNAL) e.signaled = false;
      // These are copied before the call because the notification may close the event and free e.
      EFI_EVENT_NOTIFY fn = e.notify;
      void* ctx = e.context;
      EFI_EVENT handle = HandleOf(e);
      ++notifications_;
      // The event may be closed by its own notification function.
      fn(handle, ctx);
      // A notification may have raised or restored the TPL, so tpl_ is reset before the next one
      // runs.
      tpl_ = EFI_TPL(top);
    }
  }
  tpl_ = level;
}

// An event with no notification function is never queued. Requeueing first removes the earlier
// entry, so an id appears at most once and moves to the tail.
void EventSystem::Queue(Event& e) {
  if (e.notify == nullptr) return;
  if (e.queued) {
    auto& q = queues_[e.tpl];
    q.erase(std::remove(q.begin(), q.end(), e.id), q.end());
  }
  queues_[e.tpl].push_back(e.id);
  e.queued = true;
}

void EventSystem::QueueGroup(const EFI_GUID& group) {
  // Members join the firmware's list of signal events at its head as they
  // are created, and a group signal walks that list: the newest member is
  // queued first. Each is queued anew (moved to the tail if already queued).
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    Event& member = *it->second;
    // Only signal-type members are queued. Other members of the group are neither queued nor
    // marked signalled.
    if (member.hasGroup && member.group == group && (member.type & EVT_NOTIFY_SIGNAL)) Queue(member);
  }
}

void EventSystem::SignalOne(Event& e) {
  // Only the signalled event itself is marked: signalling another member of
  // its group before the notifications ran queues the whole group again.
  if (e.signaled) return;
  // Because an already signalled event returns early above, repeated signals before dispatch queue
  // it once. Wait events stop here with only the flag set.
  e.signaled = true;
  if (!(e.type & EVT_NOTIFY_SIGNAL)) return;
  if (e.hasGroup)
    QueueGroup(e.group);
  else
    Queue(e);
}

// Unknown handles are ignored silently here, while SignalEvent refuses them. Queuing happens at
// TPL_HIGH_LEVEL, then dispatch runs above the caller's TPL. A caller at TPL_NOTIFY therefore
// leaves TPL_CALLBACK notifications pending until its RestoreTpl.
void EventSystem::Signal(EFI_EVENT event) {
  Event* e = Find(event);
  if (!e) return;
  EFI_TPL old = tpl_;
  tpl_ = TPL_HIGH_LEVEL;
  SignalOne(*e);
  DispatchAbove(old);
}

// Checks run in this order: null Event, unknown bits, combination, group conflict, then notify
// function and TPL. The first failure wins.
EFI_STATUS EventSystem::CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context,
                                    const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr) return platform_.Reject(EFI_INVALID_PARAMETER, "CreateEvent with a null Event");
  if (type & ~kKnownTypeBits) return platform_.Reject(EFI_INVALID_PARAMETER, "CreateEvent with unknown type bits");
  // The combinations the firmware creates. EVT_RUNTIME needs the event's
  // notification and context in runtime memory, which nothing on the host
  // (a boot-service driver included) has.
  bool allowed = false;
  for (UINT32 t : kAllowedTypes) allowed = allowed || type == t;
  if (!allowed) return platform_.Reject(EFI_INVALID_PARAMETER, "CreateEvent with the type combination " + Hex(type));
  // The two special types name their group and may not carry one of their own.
  EFI_GUID impliedGroup{};
  bool implied = false;
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    impliedGroup = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
    implied = true;
  } else if (type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    impliedGroup = kVirtualAddressChangeGroup;
    implied = true;
  }
  if (implied && group) return platform_.Reject(EFI_INVALID_PARAMETER, "CreateEventEx with a group and a group type");
  bool wantsNotify = (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  if (wantsNotify) {
    if (notify == nullptr)
      return platform_.Reject(EFI_INVALID_PARAMETER, "CreateEvent of a notify type without a function");
    // The notification TPL is checked only for notify types and is ignored for the others.
    if (notifyTpl != TPL_CALLBACK && notifyTpl != TPL_NOTIFY)
      return platform_.Reject(EFI_INVALID_PARAMETER, "CreateEvent with notification TPL " + std::to_string(notifyTpl));
  }
  auto e = std::make_unique<Event>();
  e->id = nextId_++;
  e->type = type;
  // Events without a notify type get TPL 0 and no function, so Queue skips them.
  e->tpl = wantsNotify ? notifyTpl : 0;
  e->notify = wantsNotify ? notify : nullptr;
  e->context = const_cast<void*>(context);
  if (group || implied) {
    e->hasGroup = true;
    e->group = group ? *group : impliedGroup;
  }
  *event = HandleOf(*e);
  // Ids only grow, so map order is creation order; QueueGroup's reverse walk depends on this.
  events_[e->id] = std::move(e);
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  Event* e = Find(event);
  if (!e) return platform_.Reject(EFI_INVALID_PARAMETER, "SetTimer on an unknown event " + Hex(uintptr_t(event)));
  if (!(e->type & EVT_TIMER)) return platform_.Reject(EFI_INVALID_PARAMETER, "SetTimer on an event without EVT_TIMER");
  switch (type) {
    // Cancelling leaves the signalled state and the arm sequence as they were.
    case TimerCancel:
      e->armed = false;
      return EFI_SUCCESS;
    case TimerRelative:
      if (triggerTime == 0) {
        // Due at once: the firmware signals it before SetTimer returns.
        e->armed = false;
        Signal(event);
        return EFI_SUCCESS;
      }
      e->armed = true;
      e->period = 0;
      e->due = now_ + triggerTime;
      break;
    case TimerPeriodic:
      e->armed = true;
      // A periodic interval of 0 means kTimerTick.
      e->period = triggerTime ? triggerTime : kTimerTick;
      e->due = now_ + e->period;
      break;
    default:
      return platform_.Reject(EFI_INVALID_PARAMETER, "SetTimer with an invalid type");
  }
  // When timers are due at the same time, AdvanceTo fires the one armed first, using this
  // sequence.
  e->armSequence = ++armSequence_;
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::SignalEvent(EFI_EVENT event) {
  if (!Find(event))
    return platform_.Reject(EFI_INVALID_PARAMETER, "SignalEvent on an unknown event " + Hex(uintptr_t(event)));
  Signal(event);
  return EFI_SUCCESS;
}

// Unlike SignalOne, this marks no member signalled and ignores that member's signalled state.
void EventSystem::SignalGroup(const EFI_GUID& group) {
  EFI_TPL old = tpl_;
  tpl_ = TPL_HIGH_LEVEL;
  QueueGroup(group);
  DispatchAbove(old);
}

// A pending notification is removed so it never runs. onClose receives the old handle after the
// event is gone.
EFI_STATUS EventSystem::CloseEvent(EFI_EVENT event) {
  Event* e = Find(event);
  if (!e) return platform_.Reject(EFI_INVALID_PARAMETER, "CloseEvent of an unknown event " + Hex(uintptr_t(event)));
  if (e->queued) {
    auto& q = queues_[e->tpl];
    q.erase(std::remove(q.begin(), q.end(), e->id), q.end());
  }
  uint64_t id = e->id;
  events_.erase(id);
  if (onClose) onClose(event);
  return EFI_SUCCESS;
}

// A success consumes the signal, so a second Check returns EFI_NOT_READY until the event is
// signalled again.
EFI_STATUS EventSystem::Check(Event& e) {
  if (!e.signaled && (e.type & EVT_NOTIFY_WAIT)) {
    // A wait event's notification function is how it learns it should be
    // signalled (a key arrived ...): run it now if the TPL allows.
    EFI_TPL old = tpl_;
    tpl_ = TPL_HIGH_LEVEL;
    Queue(e);
    DispatchAbove(old);
  }
  if (e.signaled) {
    e.signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EventSystem::CheckEvent(EFI_EVENT event) {
  Event* e = Find(event);
  if (!e) return platform_.Reject(EFI_INVALID_PARAMETER, "CheckEvent of an unknown event " + Hex(uintptr_t(event)));
  if (e->type & EVT_NOTIFY_SIGNAL)
    return platform_.Reject(EFI_INVALID_PARAMETER, "CheckEvent of an EVT_NOTIFY_SIGNAL event");
  EFI_STATUS s = Check(*e);
  if (s == EFI_NOT_READY) platform_.NoteIdlePoll();
  return s;
}

// Every handle is checked before any waiting, and *index points at the first bad one. Polling goes
// in array order, so the lowest-indexed ready event wins. The loop ends only when an event is
// ready or has vanished, with platform_.Idle called between rounds.
EFI_STATUS EventSystem::WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (count == 0 || events == nullptr || index == nullptr)
    return platform_.Reject(EFI_INVALID_PARAMETER, "WaitForEvent with no events or a null Index");
  if (tpl_ != TPL_APPLICATION)
    return platform_.Reject(EFI_UNSUPPORTED, "WaitForEvent at TPL " + std::to_string(tpl_) + " (must be APPLICATION)");
  for (UINTN i = 0; i < count; ++i) {
    Event* e = Find(events[i]);
    if (!e || (e->type & EVT_NOTIFY_SIGNAL)) {
      *index = i;
      return platform_.Reject(EFI_INVALID_PARAMETER,
                              e ? "WaitForEvent on an EVT_NOTIFY_SIGNAL event" : "WaitForEvent on an unknown event");
    }
  }
  for (;;) {
    for (UINTN i = 0; i < count; ++i) {
      Event* e = Find(events[i]);
      if (!e) {  // closed by a notification function meanwhile
        *index = i;
        return EFI_INVALID_PARAMETER;
      }
      if (Check(*e) == EFI_SUCCESS) {
        *index = i;
        return EFI_SUCCESS;
      }
    }
    platform_.Idle("WaitForEvent");
  }
}

EFI_STATUS EventSystem::Stall(UINTN microseconds) {
  // Timers and sources that fall due within the stalled span fire before the call returns.
  AdvanceTo(now_ + Us(microseconds));
  return EFI_SUCCESS;
}

// Returns nullopt when no timer is armed and no source has anything due.
std::optional<uint64_t> EventSystem::NextDue() const {
  std::optional<uint64_t> best;
  for (auto& [id, e] : events_)
    if (e->armed && (!best || e->due < *best)) best = e->due;
  for (auto* s : sources_)
    if (auto t = s->NextDue(); t && (!best || *t < *best)) best = t;
  return best;
}

// Each round fires the earliest item due by time, and a timer goes before a source due at the same
// moment. Rounds rescan because firing can arm new timers. A periodic timer advances from its old
// due time, so with period 10, due 10 and time 35, it fires at 10, 20 and 30. now_ never moves
// backwards.
void EventSystem::AdvanceTo(uint64_t time) {
  for (;;) {
    Event* timer = nullptr;
    for (auto& [id, e] : events_)
      if (e->armed && e->due <= time &&
          (!timer || e->due < timer->due || (e->due == timer->due && e->armSequence < timer->armSequence)))
        timer = e.get();
    TimeSource* source = nullptr;
    uint64_t sourceDue = 0;
    for (auto* s : sources_)
      if (auto t = s->NextDue(); t && *t <= time && (!source || *t < sourceDue)) {
        source = s;
        sourceDue = *t;
      }
    if (!timer && !source) break;
    if (timer && (!source || timer->due <= sourceDue)) {
      now_ = std::max(now_, timer->due);
      if (timer->period) {
        timer->due += timer->period;
      } else {
        timer->armed = false;
      }
      Signal(HandleOf(*timer));
    } else {
      now_ = std::max(now_, sourceDue);
      source->Fire(now_);
    }
  }
  now_ = std::max(now_, time);
}

void EventSystem::Preempt() {
  // An interrupt does not interrupt itself: services called by the
  // notifications it runs do not move the clock again.
  if (preemptionStep_ == 0 || preempting_) return;
  preempting_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{preempting_};
  AdvanceTo(now_ + preemptionStep_);
}

void EventSystem::RemoveTimeSource(TimeSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void EventSystem::MarkInternal(EFI_EVENT event) {
  // Internal events are left out of OpenEventCount and OpenEventReport.
  if (Event* e = Find(event)) e->internal = true;
}

bool EventSystem::IsSignaled(EFI_EVENT event) const {
  Event* e = Find(event);
  return e && e->signaled;
}

bool EventSystem::IsTimerArmed(EFI_EVENT event) const {
  Event* e = Find(event);
  return e && e->armed;
}

size_t EventSystem::OpenEventCount() const {
  size_t n = 0;
  for (auto& [id, e] : events_) n += !e->internal;
  return n;
}

std::string EventSystem::OpenEventReport() const {
  std::ostringstream s;
  // Writes one line per non-internal event, in id order.
  for (auto& [id, e] : events_)
    if (!e->internal)
      s << "event #" << id << " type " << Hex(e->type) << " tpl " << e->tpl << (e->armed ? " armed" : "")
        << (e->hasGroup ? " group " + GuidToString(e->group) : "") << "\n";
  return s.str();
}

}  // namespace host
