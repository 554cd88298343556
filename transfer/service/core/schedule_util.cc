// Ticker, ready flag and log times of the package schedules.
#include "transfer/service/core/schedule_util.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace transfer::core {

// Gives the package schedules a timer thread, along with small Redis and time helpers. Start and
// Stop hand the thread over under mu_, and loop waits on cv_ with stop_ as its predicate, so a
// stop cuts the wait short. Stopping is final, since stop_ is never cleared.
bool Ticker::Start(std::chrono::milliseconds interval, std::function<void()> fn) {
  if (interval.count() < 1) return false;
  platform::MutexLock lock(mu_);
  if (thread_.joinable() || stop_) return false;
  thread_ = std::thread([this, interval, fn = std::move(fn)] { loop(interval, fn); });
  return true;
}

void Ticker::loop(std::chrono::milliseconds interval, const std::function<void()>& fn) {
  auto next = std::chrono::steady_clock::now() + interval;
  platform::MutexLock lock(mu_);
  while (!cv_.wait_until(lock.native(), next, [&]() REQUIRES(mu_) { return stop_; })) {
    lock.unlock();
    fn();
    lock.lock();
    next += interval;
    auto now = std::chrono::steady_clock::now();
    // A missed deadline is dropped, not caught up: with a 10 s interval, a call that runs from 10
    // s to 35 s leaves next at 20 s, so it moves to 45 s.
    if (next < now) next = now + interval;
  }
}

void Ticker::Stop() {
  std::thread t;
  {
    platform::MutexLock lock(mu_);
    stop_ = true;
    // Moved out under the lock but joined outside it, because loop needs mu_ to see stop_ and
    // leave.
    t = std::move(thread_);
  }
  cv_.notify_all();
  if (t.joinable()) t.join();
}

bool ReadyFlagRaised(osvik::cache::RedisPool& redis, const std::string& key, std::chrono::seconds ttl) {
  auto pool = redis.Pool();
  if (!pool.ok()) return true;
  platform::redis::SetOptions opt;
  opt.nx = true;
  opt.ex = ttl;
  auto set = pool->Set(key, "1", opt);
  return !set.ok() || !*set;
}

platform::Result<std::optional<int64_t>> ZScoreSeconds(osvik::cache::RedisPool& redis, const std::string& key,
                                                       const std::string& member) {
  auto pool = redis.Pool();
  if (!pool.ok()) return pool.status();
  auto r = pool->Command({"ZSCORE", key, member});
  if (!r.ok()) return r.status();
  if (r->is_nil()) return std::optional<int64_t>();
  auto text = r->AsString();
  if (!text) return platform::Status(platform::Code::kInternal, "ZSCORE answered " + r->DebugString());
  // Redis sends scores as text, possibly with a fraction or exponent, hence the double:
  // "1700000000.6" gives 1700000001.
  return std::optional<int64_t>(static_cast<int64_t>(std::llround(std::strtod(text->c_str(), nullptr))));
}

std::string LocalTimeText(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  char buf[64] = "";
  if (::localtime_r(&t, &tm) != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %Z", &tm);
  return buf;
}

}  // namespace transfer::core
