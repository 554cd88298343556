// The export registry.
#include "bll/export_registry.h"

namespace bll {

void ExportTaskStore::Register(const std::string& task_id, const std::shared_ptr<std::atomic<bool>>& cancel) {
  std::lock_guard lock(mu_);
  entries_[task_id] = cancel;
}

bool ExportTaskStore::Cancel(const std::string& task_id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(task_id);
  if (it == entries_.end()) return false;
  std::shared_ptr<std::atomic<bool>> flag = it->second.lock();
  if (!flag) return false;
  flag->store(true);
  return true;
}

size_t ExportTaskStore::CancelAll() {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (auto& [id, entry] : entries_) {
    if (std::shared_ptr<std::atomic<bool>> flag = entry.lock()) {
      flag->store(true);
      ++n;
    }
  }
  return n;
}

void ExportTaskStore::Remove(const std::string& task_id) {
  std::lock_guard lock(mu_);
  entries_.erase(task_id);
}

size_t ExportTaskStore::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace bll
