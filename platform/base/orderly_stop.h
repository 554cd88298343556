// The orderly stop of a service: once start-up has built it, SIGINT and
// SIGTERM are caught; the main thread waits for one of them (or for a
// listener that stops on its own), then runs the program's stop steps in
// order under one deadline. A stop that overruns its deadline ends the
// process at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace platform {

// Where the stop writes its lines: `info` for its steps, `error` for what
// went wrong. Either may be empty. Called from the stopping threads.
struct StopLog {
  std::function<void(const std::string&)> info;
  std::function<void(const std::string&)> error;
  // Called before the process ends on its own after an overrun, so that
  // buffered lines reach their outputs.
  std::function<void()> flush;
};

// Exit status of a stop whose steps did not end within the bound.
inline constexpr int kStopOverrunStatus = 1;

// One per process, built by main once start-up can no longer block (before
// the listeners start); Run is called once, on the main thread. Watch and
// Fail are thread-safe.
class OrderlyStop {
 public:
  using Clock = std::chrono::steady_clock;
  // One stop step. `deadline` is the end of the whole stop; a step that
  // waits for work bounds its wait by it.
  using Step = std::function<void(Clock::time_point deadline)>;

  // `bound`: from the signal to the end of the last step (at least 1 ms).
  // From here on SIGINT and SIGTERM no longer end the process: whichever
  // thread takes one, it is kept for Run (before, they end it as by
  // default: nothing has been taken yet). They stay caught for the rest of
  // the process's life.
  OrderlyStop(std::chrono::milliseconds bound, StopLog log);
  // Joins the watch threads. REQUIRES: Run has returned, or was never
  // called and no watched server still runs. The signals stay caught.
  ~OrderlyStop();
  OrderlyStop(const OrderlyStop&) = delete;
  OrderlyStop& operator=(const OrderlyStop&) = delete;

  // Adds a step; the steps run in the order added. `what` names it in the
  // log. REQUIRES: before Run.
  void Then(std::string what, Step step);

  // Runs `wait` (a listener's Wait) on a thread of its own; when it returns
  // before a stop has begun, the wait of Run ends as with Fail, with `what`
  // and the status in the reason. The thread ends once a stop step has
  // stopped the listener.
  void Watch(std::string what, std::function<Status()> wait);

  // Ends the wait of Run without a signal (a listener that failed); the
  // first reason is kept. Ignored once a stop has begun.
  void Fail(std::string why);

  // Waits for SIGINT, SIGTERM or Fail, then runs the steps in order. A
  // second signal meanwhile changes nothing. Returns 0 after a signal and
  // `failed_status` after Fail, once every step has ended. When the
  // deadline passes first, the step under way is logged and the process
  // exits at once with kStopOverrunStatus, leaving alone whatever the
  // unfinished step still uses.
  int Run(int failed_status = 1);

  // For a step whose work did not end by the deadline and that cannot let
  // the next steps release what that work uses: logs `why` and exits at
  // once with kStopOverrunStatus.
  [[noreturn]] void GiveUp(const std::string& why);

  std::chrono::milliseconds bound() const { return bound_; }

 private:
  // Blocks until an end signal arrives or Fail is called; the signal's
  // number, or 0 after Fail.
  int waitForEnd();
  void watchdog(Clock::time_point deadline);

  const std::chrono::milliseconds bound_;
  const StopLog log_;
  std::vector<std::pair<std::string, Step>> steps_;
  std::vector<std::thread> watchers_;

  platform::Mutex mu_;
  std::condition_variable cv_;  // the steps ended
  bool stopping_ GUARDED_BY(mu_) = false;
  bool steps_done_ GUARDED_BY(mu_) = false;
  std::string failure_ GUARDED_BY(mu_);
  std::string step_ GUARDED_BY(mu_);  // the step under way
};

// A stop bound setting in whole seconds: `seconds` when it lies in 1..3600,
// else kInvalid naming `what`.
[[nodiscard]] Result<std::chrono::milliseconds> StopBound(const std::string& what, long long seconds);

}  // namespace platform
