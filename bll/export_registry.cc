// The export registry.
#include "bll/export_registry.h"

#include "lib/log/log.h"

namespace bll {

// Maps task ids to weak references to cancel flags under one mutex, and mirrors the entries in the
// runs store when there is one. The store is written after the lock is released, so a slow write
// does not hold up a cancel from another thread.
void ExportTaskStore::Register(const std::string& task_id, const std::shared_ptr<std::atomic<bool>>& cancel) {
  {
    platform::MutexLock lock(mu_);
    entries_[task_id] = cancel;
  }
  if (runs_ == nullptr) return;
  if (platform::Status s = runs_->Claim(task_id); !s.ok()) {
    lib::log::Errorln("export " + task_id + ": cannot record it as running here: " + s.message());
  }
}

bool ExportTaskStore::Cancel(const std::string& task_id) {
  platform::MutexLock lock(mu_);
  auto it = entries_.find(task_id);
  if (it == entries_.end()) return false;
  // The locked pointer keeps the flag's owner alive until the store below is done, even if the
  // worker drops the export meanwhile.
  std::shared_ptr<std::atomic<bool>> flag = it->second.lock();
  if (!flag) return false;
  flag->store(true);
  return true;
}

size_t ExportTaskStore::CancelAll() {
  platform::MutexLock lock(mu_);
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
  size_t erased;
  {
    platform::MutexLock lock(mu_);
    erased = entries_.erase(task_id);
  }
  // Without an erased entry there is nothing to release, so a second Remove of the same id writes
  // nothing.
  if (runs_ == nullptr || erased == 0) return;
  if (platform::Status s = runs_->Release(task_id); !s.ok()) {
    lib::log::Errorln("export " + task_id + ": cannot record its end: " + s.message());
  }
}

size_t ExportTaskStore::Size() const {
  platform::MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace bll
