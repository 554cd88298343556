// The end signals reach the main thread through a process-wide self-pipe
// that their handler writes (Fail writes it too); the steps run on the main
// thread while a watchdog holds the deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/orderly_stop.h"

namespace platform {
namespace {

// The pipe's write end once a stop is built; never closed, since the
// handler stays installed. A byte is a signal's number, 0 for Fail.
int g_pipe[2] = {-1, -1};

void onEndSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  // Non-blocking: once the pipe holds what Run needs, later bytes drop.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  errno = saved;
}

// False when the pipe cannot be made: the signals then keep their default.
bool catchEndSignals() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // the other threads' calls go on
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // Signals held by an earlier mask (a parent's, a library's) come now.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ok = true;
  });
  return ok;
}

const char* signalName(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

long long millisOf(OrderlyStop::Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

OrderlyStop::OrderlyStop(std::chrono::milliseconds bound, StopLog log)
    : bound_(std::max(bound, std::chrono::milliseconds(1))), log_(std::move(log)) {
  if (!catchEndSignals() && log_.error) {
    log_.error(std::string("cannot catch the end signals, SIGTERM ends the process at once: ") + std::strerror(errno));
  }
}

OrderlyStop::~OrderlyStop() {
  for (std::thread& t : watchers_) {
    if (t.joinable()) t.join();
  }
}

void OrderlyStop::Then(std::string what, Step step) { steps_.emplace_back(std::move(what), std::move(step)); }

void OrderlyStop::Watch(std::string what, std::function<Status()> wait) {
  watchers_.emplace_back([this, what = std::move(what), wait = std::move(wait)] {
    Status s = wait();
    {
      platform::MutexLock lk(mu_);
      if (stopping_) return;
    }
    Fail(what + " stopped: " + (s.ok() ? std::string("closed") : s.message()));
  });
}

void OrderlyStop::Fail(std::string why) {
  {
    platform::MutexLock lk(mu_);
    if (stopping_ || !failure_.empty()) return;
    failure_ = why.empty() ? "failed" : std::move(why);
  }
  cv_.notify_all();
  unsigned char zero = 0;
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &zero, 1);
}

int OrderlyStop::waitForEnd() {
  if (g_pipe[0] < 0) {
    // No pipe: only Fail can end the wait.
    platform::MutexLock lk(mu_);
    cv_.wait(lk.native(), [this]() REQUIRES(mu_) { return !failure_.empty(); });
    return 0;
  }
  // poll, unlike read, is not restarted after a handler: a runtime that
  // runs handlers only once the interrupted call returns (the thread
  // sanitizer does) still gets to write the pipe.
  pollfd p{g_pipe[0], POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, -1);
    if (n < 0 && errno != EINTR) {
      if (log_.error) log_.error(std::string("waiting for the end signals: ") + std::strerror(errno));
      return 0;
    }
    if (n <= 0) continue;
    unsigned char b = 0;
    if (::read(g_pipe[0], &b, 1) == 1) return b;
  }
}

void OrderlyStop::watchdog(Clock::time_point deadline) {
  platform::MutexLock lk(mu_);
  if (cv_.wait_until(lk.native(), deadline, [this]() REQUIRES(mu_) { return steps_done_; })) return;
  const std::string step = step_;
  lk.unlock();
  GiveUp(step + " still under way");
}

void OrderlyStop::GiveUp(const std::string& why) {
  if (log_.error) {
    log_.error("stop did not end within " + std::to_string(bound_.count()) + " ms (" + why + "): exiting now");
  }
  if (log_.flush) log_.flush();
  std::_Exit(kStopOverrunStatus);
}

int OrderlyStop::Run(int failed_status) {
  const int sig = waitForEnd();
  const auto started = Clock::now();
  const auto deadline = started + bound_;
  std::string failure;
  {
    platform::MutexLock lk(mu_);
    stopping_ = true;
    failure = failure_.empty() ? "failed" : failure_;
  }
  if (sig != 0) {
    if (log_.info) {
      log_.info(std::string("stopping on ") + signalName(sig) + ": finishing the work taken within " +
                std::to_string(bound_.count()) + " ms");
    }
  } else if (log_.error) {
    log_.error("stopping: " + failure);
  }
  std::thread dog([this, deadline] { watchdog(deadline); });
  for (auto& [what, step] : steps_) {
    {
      platform::MutexLock lk(mu_);
      step_ = what;
    }
    if (log_.info) log_.info("stop: " + what);
    step(deadline);
  }
  {
    platform::MutexLock lk(mu_);
    step_ = "the listeners' watch";
  }
  for (std::thread& t : watchers_) {
    if (t.joinable()) t.join();
  }
  {
    platform::MutexLock lk(mu_);
    steps_done_ = true;
  }
  cv_.notify_all();
  dog.join();
  if (log_.info) log_.info("stopped in " + std::to_string(millisOf(Clock::now() - started)) + " ms");
  return sig != 0 ? 0 : failed_status;
}

Result<std::chrono::milliseconds> StopBound(const std::string& what, long long seconds) {
  if (seconds < 1 || seconds > 3600) {
    return Status(Code::kInvalid, what + ": " + std::to_string(seconds) + " is not a number of seconds in 1..3600");
  }
  return std::chrono::milliseconds(seconds * 1000);
}

}  // namespace platform
