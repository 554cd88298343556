// The registry of running exports (ExportTaskStore): task id -> the
// export's cancel flag, so that a request thread can cancel an export that
// a worker task runs. It holds references only: an entry whose export has
// ended and been freed is simply gone. Given a runs store, it also enters
// every registered export there and removes it with its entry, so that the
// program's next start knows which exports a killed run left behind.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "bll/export_task.h"
#include "infras/repos/task_runs_repo.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace bll {

// Thread-safe; each call holds the lock for its one lookup, insertion or
// removal.
class ExportTaskStore {
 public:
  // `runs`: null, or where registrations are recorded; must outlive the
  // registry. A failed write there is logged and changes nothing here.
  explicit ExportTaskStore(infras::repos::TaskRunsRepo* runs = nullptr) : runs_(runs) {}

  // Enters `exporter` under its task id, before its request is queued; an
  // earlier entry of the same id is replaced.
  template <class Q>
  void Register(const std::shared_ptr<bll::JobsExport<Q>>& exporter) {
    // The flag's pointer shares the exporter's lifetime.
    Register(exporter->export_task_id, std::shared_ptr<std::atomic<bool>>(exporter, &exporter->cancel));
  }
  void Register(const std::string& task_id, const std::shared_ptr<std::atomic<bool>>& cancel);

  // Sets the cancel flag of the export `task_id`. False when no export of
  // that id is registered (never was, has ended, or was freed).
  bool Cancel(const std::string& task_id);
  // Sets the cancel flag of every registered export still alive; how many.
  size_t CancelAll();
  // Removes the entry; no entry is fine.
  void Remove(const std::string& task_id);
  // Entries registered and not removed.
  size_t Size() const;

 private:
  infras::repos::TaskRunsRepo* const runs_;
  mutable platform::Mutex mu_;
  std::map<std::string, std::weak_ptr<std::atomic<bool>>> entries_ GUARDED_BY(mu_);
};

}  // namespace bll
