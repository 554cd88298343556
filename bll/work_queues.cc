// The worker's two bounded queues under one lock.
#include "bll/work_queues.h"

namespace bll {

template <class T>
bool WorkQueues::push(T request) {
  // Waits on the size of the request's own queue only: with capacity 50, the 51st untaken export
  // blocks while deletions still get in.
  platform::MutexLock lock(mu_);
  std::deque<T>& queue = queueOf(request);
  not_full_.wait(lock.native(), [&]() REQUIRES(mu_) { return closed_ || queue.size() < capacity_; });
  // Tested after the wait, since Close also wakes producers whose queue is still full, and even a
  // queue with room takes nothing once closed.
  if (closed_) return false;
  queue.push_back(std::move(request));
  not_empty_.notify_one();
  return true;
}

bool WorkQueues::PushExport(ExportRequest request) { return push(std::move(request)); }
bool WorkQueues::PushDelete(DeleteRequest request) { return push(std::move(request)); }

std::optional<WorkItem> WorkQueues::Take() {
  platform::MutexLock lock(mu_);
  not_empty_.wait(lock.native(), [&]() REQUIRES(mu_) { return closed_ || !exports_.empty() || !deletes_.empty(); });
  if (closed_) return std::nullopt;
  // An export goes if no deletion waits or it is the exports' turn. With exports A and B and
  // deletion X queued at the start, the order is A, X, B.
  bool take_export = !exports_.empty() && (deletes_.empty() || export_turn_);
  std::optional<WorkItem> item;
  if (take_export) {
    item.emplace(std::move(exports_.front()));
    exports_.pop_front();
  } else {
    item.emplace(std::move(deletes_.front()));
    deletes_.pop_front();
  }
  // Set even when only one kind waited, so after a run of exports the next deletion to arrive goes
  // first.
  export_turn_ = !take_export;
  // Producers of both kinds wait on one condition; wake them all so the one
  // whose queue has room is among them.
  not_full_.notify_all();
  return item;
}

void WorkQueues::Close() {
  platform::MutexLock lock(mu_);
  closed_ = true;
  not_full_.notify_all();
  not_empty_.notify_all();
}

std::vector<WorkItem> WorkQueues::TakeRemaining() {
  // Leaves both queues empty, so a second call returns nothing.
  platform::MutexLock lock(mu_);
  std::vector<WorkItem> out;
  for (auto& r : exports_) out.emplace_back(std::move(r));
  for (auto& r : deletes_) out.emplace_back(std::move(r));
  exports_.clear();
  deletes_.clear();
  return out;
}

size_t WorkQueues::DeletionsQueued() const {
  platform::MutexLock lock(mu_);
  return deletes_.size();
}

}  // namespace bll
