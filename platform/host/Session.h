// A session runs code that waits for input (the driver's boot flow, a setup
// page) on its own thread, handing control back and forth with the test, so
// that a test can press keys and read the screen between steps:
//
//   host::Session s(platform);
//   s.Start([&] { return post->RunPostHandshake(post); }, host::Sec(1));
//   platform.Keys().Press(SCAN_F10);
//   s.Continue();                 // runs until the driver waits again
//   EXPECT_THAT(platform.Console().Text(0), ...);
//
// Only one of the two threads runs at any time, so the platform needs no
// locking. The session's code runs until it finishes or until it must wait
// for something that cannot happen before the session's time limit (now +
// the budget given to Start/Continue); virtual time then stands at the limit
// and the test has the turn. Resets end the session normally (see Stop());
// hangs and violations are rethrown in the test's thread.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/host/Platform.h"

namespace host {

class Session {
 public:
  explicit Session(HostPlatform& platform);
  ~Session();  // a suspended run is unwound (PlatformStop::kAborted inside it)
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs `body` until it finishes or waits with nothing due within `budget`.
  void Start(std::function<EFI_STATUS()> body, uint64_t budget = 0);
  // Gives the waiting code the turn again, with `budget` more virtual time.
  void Continue(uint64_t budget = 0);

  bool Finished() const { return finished_; }
  bool Waiting() const { return started_ && !finished_; }
  // The body's result (when it returned normally).
  EFI_STATUS Result() const { return result_; }
  // Set when the body ended through ResetSystem.
  const std::optional<PlatformStop>& Stop() const { return stop_; }
  bool WasReset() const { return stop_ && stop_->kind == PlatformStop::kReset; }

  // ---- called by the platform on the session's thread -----------------------
  bool OnSessionThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // The waiting code has nothing to do until `next` (if any).
  void Idle(std::optional<uint64_t> next);

 private:
  enum class Turn { kTest, kSession };
  void Run(std::function<EFI_STATUS()> body);
  void GiveTurnAndWait(Turn to);  // called by the side that has the turn
  void RethrowFailures();

  HostPlatform& platform_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Turn turn_ = Turn::kTest;
  bool started_ = false;
  bool finished_ = false;
  bool abort_ = false;
  uint64_t deadline_ = 0;
  EFI_STATUS result_ = EFI_SUCCESS;
  std::optional<PlatformStop> stop_;
  std::exception_ptr failure_;
};

}  // namespace host
