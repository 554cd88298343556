// Starting and joining a group of threads.
#include "node/service/task/thread_group.h"

namespace node::service::task {

// Each thread sets its entry's done flag under mu_ once its function returns, and the waiting
// methods watch those flags through cv_. Ended entries move to a local list under the lock and are
// joined after its release.
void ThreadGroup::reapLocked(std::list<Entry>* out) {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done) {
      auto next = std::next(it);
      // Splicing relinks the node into the other list, so the next position must be taken
      // beforehand.
      out->splice(out->end(), threads_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

void ThreadGroup::Spawn(std::function<void()> fn) {
  std::list<Entry> finished;
  {
    platform::MutexLock lk(mu_);
    reapLocked(&finished);
    threads_.emplace_back();
    // List elements keep their address while others come and go, so the thread can write through
    // this pointer later.
    Entry* e = &threads_.back();
    e->thread = std::thread([this, e, fn = std::move(fn)] {
      fn();
      platform::MutexLock g(mu_);
      e->done = true;
      cv_.notify_all();
    });
  }
  for (auto& e : finished) e.thread.join();
}

void ThreadGroup::JoinAll() {
  std::list<Entry> finished;
  {
    platform::MutexLock lk(mu_);
    cv_.wait(lk.native(), [&]() REQUIRES(mu_) {
      for (const auto& e : threads_) {
        if (!e.done) return false;
      }
      return true;
    });
    finished.splice(finished.end(), threads_);
  }
  for (auto& e : finished) e.thread.join();
}

bool ThreadGroup::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  platform::MutexLock lk(mu_);
  return cv_.wait_until(lk.native(), deadline, [&]() REQUIRES(mu_) {
    for (const auto& e : threads_) {
      if (!e.done) return false;
    }
    return true;
  });
}

size_t ThreadGroup::Running() const {
  platform::MutexLock lk(mu_);
  size_t n = 0;
  for (const auto& e : threads_) n += e.done ? 0 : 1;
  return n;
}

}  // namespace node::service::task
