// OrderlyStop in a child process of its own: the end signal, a listener that
// stops on its own, a step that overruns the bound, a second signal.
#include "platform/base/orderly_stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

// What the child did: the letters its steps wrote, in order, and how it
// ended.
struct Outcome {
  std::string steps;
  int status = -1;  // exit status; -1 when a signal ended it
  std::chrono::milliseconds took{0};
};

struct Case {
  const char* name;
  std::chrono::milliseconds bound;
  // A step's sleep, after it wrote its letter.
  std::chrono::milliseconds step_sleep;
  bool listener_fails;  // Watch returns at once instead of a signal
  bool second_signal;   // the first step sends SIGTERM to its own process
  // Sent by the child to itself once the stop is built, before Run; 0:
  // none.
  int signal;
  bool signal_before_stop;  // sent before the stop is built instead
  const char* want_steps;
  int want_status;
};

// Runs the case in a child: two steps ("a", "b") and a watched listener
// that returns once step "a" ran (or at once, listener_fails). The end
// signal comes before Run waits, so it must be kept until then.
Outcome runInChild(const Case& c) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t p = fork();
  if (p == 0) {
    close(out[0]);
    if (c.signal_before_stop) kill(getpid(), c.signal);
    std::mutex mu;
    std::condition_variable cv;
    bool listener_stopped = c.listener_fails;
    {
      OrderlyStop stop(c.bound, {});
      if (c.signal != 0 && !c.signal_before_stop) kill(getpid(), c.signal);
      stop.Watch("http", [&] {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return listener_stopped; });
        return Status(Code::kIo, "listener failed");
      });
      for (const char* letter : {"a", "b"}) {
        stop.Then(letter, [&, letter](OrderlyStop::Clock::time_point deadline) {
          // Each step is told the deadline of the whole stop.
          if (deadline > OrderlyStop::Clock::now() + c.bound) _exit(90);
          [[maybe_unused]] ssize_t n = write(out[1], letter, 1);
          if (c.second_signal) kill(getpid(), SIGTERM);
          {
            std::lock_guard lk(mu);
            listener_stopped = true;
          }
          cv.notify_all();
          std::this_thread::sleep_for(c.step_sleep);
        });
      }
      int status = stop.Run(5);
      _exit(status);
    }
  }
  close(out[1]);
  Outcome o;
  char buf[16];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) o.steps.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(p, &status, 0);
  o.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// Catches: a signal that ends the process without the steps (or with a
// status other than 0), steps run out of order or without the deadline, a
// signal that comes before Run lost, one that comes during start-up (before
// the stop exists) no longer ending the process, a listener that fails on
// its own left unnoticed or reported as success, a second signal that kills
// the stop half-way, and a stuck step that holds the process past its bound
// (it sleeps 60 s; the process must end long before with status 1).
TEST(OrderlyStop, Cases) {
  const Case cases[] = {
      {"sigterm", 5000ms, 0ms, false, false, SIGTERM, false, "ab", 0},
      {"sigint", 5000ms, 0ms, false, false, SIGINT, false, "ab", 0},
      {"during start-up", 5000ms, 0ms, false, false, SIGTERM, true, "", -1},
      {"listener fails", 5000ms, 0ms, true, false, 0, false, "ab", 5},
      {"second signal", 5000ms, 0ms, false, true, SIGTERM, false, "ab", 0},
      {"overrun", 300ms, 60000ms, false, false, SIGTERM, false, "a", kStopOverrunStatus},
  };
  for (const Case& c : cases) {
    Outcome o = runInChild(c);
    EXPECT_EQ(o.steps, c.want_steps) << c.name;
    EXPECT_EQ(o.status, c.want_status) << c.name;
    EXPECT_LT(o.took, 30s) << c.name;
  }
}

TEST(StopBound, Range) {
  EXPECT_EQ(StopBound("[api] stop_timeout", 30).value_or(0ms), 30000ms);
  EXPECT_EQ(StopBound("[api] stop_timeout", 1).value_or(0ms), 1000ms);
  for (long long bad : {0LL, -1LL, 3601LL}) {
    auto r = StopBound("[api] stop_timeout", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.status().message().find("[api] stop_timeout"), std::string::npos);
  }
}

}  // namespace
}  // namespace platform
