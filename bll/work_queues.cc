// The worker's two bounded queues under one lock.
#include "bll/work_queues.h"

namespace bll {

template <class T>
bool WorkQueues::push(std::deque<T>& queue, T request) {
  std::unique_lock lock(mu_);
  not_full_.wait(lock, [&] { return closed_ || queue.size() < capacity_; });
  if (closed_) return false;
  queue.push_back(std::move(request));
  not_empty_.notify_one();
  return true;
}

bool WorkQueues::PushExport(ExportRequest request) { return push(exports_, std::move(request)); }
bool WorkQueues::PushDelete(DeleteRequest request) { return push(deletes_, std::move(request)); }

std::optional<WorkItem> WorkQueues::Take() {
  std::unique_lock lock(mu_);
  not_empty_.wait(lock, [&] { return closed_ || !exports_.empty() || !deletes_.empty(); });
  if (closed_) return std::nullopt;
  bool take_export = !exports_.empty() && (deletes_.empty() || export_turn_);
  std::optional<WorkItem> item;
  if (take_export) {
    item.emplace(std::move(exports_.front()));
    exports_.pop_front();
  } else {
    item.emplace(std::move(deletes_.front()));
    deletes_.pop_front();
  }
  export_turn_ = !take_export;
  // Producers of both kinds wait on one condition; wake them all so the one
  // whose queue has room is among them.
  not_full_.notify_all();
  return item;
}

void WorkQueues::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  not_full_.notify_all();
  not_empty_.notify_all();
}

std::vector<WorkItem> WorkQueues::TakeRemaining() {
  std::lock_guard lock(mu_);
  std::vector<WorkItem> out;
  for (auto& r : exports_) out.emplace_back(std::move(r));
  for (auto& r : deletes_) out.emplace_back(std::move(r));
  exports_.clear();
  deletes_.clear();
  return out;
}

size_t WorkQueues::DeletionsQueued() const {
  std::lock_guard lock(mu_);
  return deletes_.size();
}

}  // namespace bll
