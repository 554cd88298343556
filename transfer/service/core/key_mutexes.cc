// KeyMutexes: a ticket queue per key, dropped when nobody uses it.
#include "transfer/service/core/key_mutexes.h"

namespace transfer::core {

KeyMutexes::Held KeyMutexes::Acquire(const std::string& key, std::chrono::milliseconds wait) {
  platform::MutexLock lock(mu_);
  auto& slot = entries_[key];
  if (!slot) slot = std::make_unique<Entry>();
  Entry& e = *slot;
  ++e.users;
  const uint64_t ticket = e.next_ticket++;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (e.serving != ticket) {
    if (e.cv.wait_until(lock.native(), deadline) == std::cv_status::timeout && e.serving != ticket) {
      // Give the ticket up; a release passes over it when it comes round.
      e.abandoned.insert(ticket);
      --e.users;
      return Held();
    }
  }
  return Held(this, key);
}

void KeyMutexes::release(const std::string& key) {
  platform::MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  Entry& e = *it->second;
  ++e.serving;
  while (e.abandoned.erase(e.serving) > 0) ++e.serving;
  if (--e.users == 0) {
    entries_.erase(it);
    return;
  }
  e.cv.notify_all();
}

KeyMutexes& KeyMutexes::Process() {
  static KeyMutexes* instance = new KeyMutexes();
  return *instance;
}

}  // namespace transfer::core
