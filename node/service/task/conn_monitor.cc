// The connection watcher's loop.
#include "node/service/task/conn_monitor.h"

#include <algorithm>
#include <utility>

namespace node::service::task {

// Runs one thread that calls the wake, deadline and tick hooks until Finish stops and joins it.
// Wake and Finish set flags under mu_ and notify; run sleeps until a flag is set or the next tick
// or deadline is due. Hooks run on that thread, so none may call Finish, which would join itself.
ConnMonitor::ConnMonitor(std::chrono::milliseconds interval, Hooks hooks, std::optional<Clock::time_point> deadline)
    : interval_(interval), hooks_(std::move(hooks)), deadline_(deadline) {
  thread_ = std::thread([this] { run(); });
}

ConnMonitor::~ConnMonitor() { Finish(); }

void ConnMonitor::Wake() {
  platform::MutexLock lk(mu_);
  woken_ = true;
  cv_.notify_all();
}

void ConnMonitor::Finish() {
  {
    platform::MutexLock lk(mu_);
    done_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void ConnMonitor::run() {
  Clock::time_point next_tick = Clock::now() + interval_;
  bool deadline_fired = false;
  platform::MutexLock lk(mu_);
  while (!done_) {
    Clock::time_point until = next_tick;
    if (deadline_ && !deadline_fired) until = std::min(until, *deadline_);
    cv_.wait_until(lk.native(), until, [&]() REQUIRES(mu_) { return done_ || woken_; });
    if (done_) break;
    // Several Wake calls before this point lead to one hook call.
    const bool woken = std::exchange(woken_, false);
    // Hooks run unlocked, so they may call Wake; the flag is seen on the next pass.
    lk.unlock();
    if (woken && hooks_.wake) hooks_.wake();
    const Clock::time_point now = Clock::now();
    if (deadline_ && !deadline_fired && now >= *deadline_) {
      deadline_fired = true;
      if (hooks_.deadline) hooks_.deadline();
    }
    if (now >= next_tick) {
      if (hooks_.tick) hooks_.tick();
      next_tick += interval_;
      // Missed ticks are skipped: with interval 100, a tick due at 100 but seen at 350 is followed
      // by one at 450.
      if (next_tick <= now) next_tick = now + interval_;
    }
    lk.lock();
  }
}

}  // namespace node::service::task
