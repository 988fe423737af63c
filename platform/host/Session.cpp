/*
 * Runs a body on its own thread, taking strict turns with the test thread through turn_ under
 * mutex_. Each side blocks until the turn comes back to it, so only one thread drives the platform
 * at a time. Idle hands the turn to the test once nothing is due before deadline_.
 */
#include "platform/host/Session.h"

#include "platform/host/Events.h"

namespace host {

Session::Session(HostPlatform& platform) : platform_(platform) {}

Session::~Session() {
  if (started_ && !finished_) {
    // abort_ makes the waiting body's Idle throw kAborted, so the body unwinds and Run hands the
    // turn back.
    abort_ = true;
    GiveTurnAndWait(Turn::kSession);
  }
  if (thread_.joinable()) thread_.join();
  if (platform_.ActiveSession() == this) platform_.SetActiveSession(nullptr);
}

void Session::GiveTurnAndWait(Turn to) {
  std::unique_lock lock(mutex_);
  turn_ = to;
  cv_.notify_all();
  Turn mine = to == Turn::kTest ? Turn::kSession : Turn::kTest;
  cv_.wait(lock, [&] { return turn_ == mine; });
}

void Session::Run(std::function<EFI_STATUS()> body) {
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return turn_ == Turn::kSession; });
  }
  try {
    result_ = body();
  } catch (const PlatformStop& stop) {
    stop_ = stop;
  } catch (...) {
    failure_ = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  finished_ = true;
  // Finishing always returns the turn to the test, with the result, stop or failure already
  // recorded.
  turn_ = Turn::kTest;
  cv_.notify_all();
}

void Session::Start(std::function<EFI_STATUS()> body, uint64_t budget) {
  if (started_) throw std::logic_error("Session::Start called twice");
  if (platform_.ActiveSession()) throw std::logic_error("another session is active on this platform");
  started_ = true;
  platform_.SetActiveSession(this);
  deadline_ = platform_.Now() + budget;
  thread_ = std::thread([this, body = std::move(body)]() mutable { Run(std::move(body)); });
  GiveTurnAndWait(Turn::kSession);
  RethrowFailures();
}

void Session::Continue(uint64_t budget) {
  if (!started_ || finished_) {
    // Nothing waits; time still passes for the rest of the platform.
    platform_.Events().AdvanceTo(platform_.Now() + budget);
    return;
  }
  deadline_ = platform_.Now() + budget;
  GiveTurnAndWait(Turn::kSession);
  RethrowFailures();
}

void Session::RethrowFailures() {
  if (finished_) {
    if (platform_.ActiveSession() == this) platform_.SetActiveSession(nullptr);
    if (thread_.joinable()) thread_.join();
  }
  if (failure_) {
    auto f = failure_;
    failure_ = nullptr;
    std::rethrow_exception(f);
  }
  // A reset or abort is a normal ending, read through WasReset and Stop; any other stop is
  // rethrown on the test thread.
  if (stop_ && stop_->kind != PlatformStop::kReset && stop_->kind != PlatformStop::kAborted) {
    PlatformStop s = *stop_;
    throw s;
  }
}

void Session::Idle(std::optional<uint64_t> next) {
  // If an event is due within the budget, time advances to it and Idle returns so the waiting code
  // checks again. For example, with now 0, deadline 100 and next 150, time moves to 100 and the
  // test gets the turn.
  if (next && *next <= deadline_) {
    platform_.Events().AdvanceTo(*next);
    return;
  }
  // Nothing happens before the limit: time runs up to it and the test decides.
  if (deadline_ > platform_.Now()) platform_.Events().AdvanceTo(deadline_);
  GiveTurnAndWait(Turn::kTest);
  if (abort_) throw PlatformStop(PlatformStop::kAborted, "session ended while the code was waiting");
}

}  // namespace host
