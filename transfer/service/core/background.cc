// BackgroundTasks: one thread per task, reaped when started anew or joined.
#include "transfer/service/core/background.h"

namespace transfer::core {

// Splicing moves the list node itself, so the Slot keeps its address and the pointer held by its
// thread stays valid. The next iterator is taken first, because afterwards `it` belongs to *out.
void BackgroundTasks::reapLocked(std::list<Slot>* out) {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->done) {
      auto next = std::next(it);
      out->splice(out->end(), slots_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

void BackgroundTasks::Start(std::function<void()> fn) {
  std::list<Slot> finished;
  {
    platform::MutexLock lock(mu_);
    reapLocked(&finished);
    slots_.emplace_back();
    Slot* slot = &slots_.back();
    // The thread is stored while mu_ is held and the task needs mu_ to set done, so a slot seen as
    // done has its thread in place.
    slot->thread = std::thread([this, slot, fn = std::move(fn)] {
      fn();
      platform::MutexLock l(mu_);
      slot->done = true;
    });
  }
  for (auto& s : finished) s.thread.join();
}

void BackgroundTasks::WaitAll() {
  for (;;) {
    // Joined without mu_, which the tasks need in order to end. The loop looks again because a
    // joined task may have started another.
    std::list<Slot> all;
    {
      platform::MutexLock lock(mu_);
      if (slots_.empty()) return;
      all.splice(all.end(), slots_);
    }
    for (auto& s : all) s.thread.join();
  }
}

}  // namespace transfer::core
