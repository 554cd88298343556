// KeyedQueue: a ready list of keys, a timetable of keys waiting out a
// pause, and a fixed set of threads taking keys from the ready list.
#include "transfer/service/core/keyed_queue.h"

#include <pthread.h>

#include <algorithm>

namespace transfer::core {

KeyedQueue::KeyedQueue(size_t threads, const std::string& name) {
  threads = std::max<size_t>(threads, 1);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { run(); });
    if (!name.empty()) (void)pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
  }
}

KeyedQueue::~KeyedQueue() { Stop(); }

void KeyedQueue::Post(const std::string& key, Work work, int attempts, std::chrono::milliseconds pause, bool merge) {
  platform::MutexLock lock(mu_);
  if (stopping_) return;
  Key& k = keys_[key];
  const Clock::time_point now = Clock::now();
  if (merge && !k.items.empty() && k.items.front().merge) {
    Item& waiting = k.items.front();
    waiting.attempts_left = std::max(waiting.attempts_left, std::max(attempts, 1));
    if (waiting.not_before > now) {
      waiting.not_before = now;
      if (!k.running) scheduleLocked(key, k);
    }
    return;
  }
  Item item;
  item.work = std::move(work);
  item.attempts_left = std::max(attempts, 1);
  item.pause = pause;
  item.not_before = now;
  item.merge = merge;
  k.items.push_back(std::move(item));
  if (!k.running && k.items.size() == 1) scheduleLocked(key, k);
}

void KeyedQueue::scheduleLocked(const std::string& name, Key& k) {
  if (k.ready || k.items.empty()) return;
  if (k.items.front().not_before <= Clock::now()) {
    k.ready = true;
    ready_.push_back(name);
    cv_.notify_one();
  } else {
    delayed_.emplace(k.items.front().not_before, name);
    cv_.notify_all();  // a thread may wait for a later time
  }
}

void KeyedQueue::run() {
  platform::MutexLock lock(mu_);
  for (;;) {
    if (stopping_) return;
    // Keys whose pause is over join the ready list; an entry made stale by
    // a merge or a later pause is dropped.
    const Clock::time_point now = Clock::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      const std::string name = delayed_.begin()->second;
      delayed_.erase(delayed_.begin());
      auto it = keys_.find(name);
      if (it != keys_.end() && !it->second.running) scheduleLocked(name, it->second);
    }
    if (ready_.empty()) {
      if (delayed_.empty()) {
        cv_.wait(lock.native());
      } else {
        cv_.wait_until(lock.native(), delayed_.begin()->first);
      }
      continue;
    }
    const std::string name = std::move(ready_.front());
    ready_.pop_front();
    Key& k = keys_[name];
    k.ready = false;
    if (k.items.empty() || k.running) continue;
    Item item = std::move(k.items.front());
    k.items.pop_front();
    k.running = true;
    lock.unlock();
    const bool done = item.work();
    lock.lock();
    Key& after = keys_[name];
    after.running = false;
    // A mergeable item posted while this one ran is the same work and is
    // tried next anyway: it stands for this one's retry.
    const bool covered = item.merge && !after.items.empty() && after.items.front().merge;
    if (!done && --item.attempts_left > 0 && !stopping_ && !covered) {
      item.not_before = Clock::now() + item.pause;
      after.items.push_front(std::move(item));
    }
    if (after.items.empty()) {
      keys_.erase(name);
      idle_cv_.notify_all();
    } else {
      scheduleLocked(name, after);
    }
  }
}

void KeyedQueue::Stop() {
  {
    platform::MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  std::call_once(joined_, [this] {
    for (auto& t : threads_) t.join();
  });
  platform::MutexLock lock(mu_);
  keys_.clear();
  ready_.clear();
  delayed_.clear();
  idle_cv_.notify_all();
}

void KeyedQueue::WaitIdle() {
  platform::MutexLock lock(mu_);
  idle_cv_.wait(lock.native(), [this]() REQUIRES(mu_) { return keys_.empty(); });
}

bool KeyedQueue::WaitIdleUntil(Clock::time_point deadline) {
  platform::MutexLock lock(mu_);
  return idle_cv_.wait_until(lock.native(), deadline, [this]() REQUIRES(mu_) { return keys_.empty(); });
}

size_t KeyedQueue::keys() const {
  platform::MutexLock lock(mu_);
  return keys_.size();
}

}  // namespace transfer::core

namespace transfer::core {

bool KeyedQueue::Busy(const std::string& key) const {
  platform::MutexLock lock(mu_);
  return keys_.count(key) != 0;
}

}  // namespace transfer::core
