// What the file-job engine tells its watchers. Calls arrive in
// registration order under the file-job hub's mutex, after the job's Redis
// lock was released; a watcher must not call back into the file-job hub.
#pragma once

#include <vector>

#include "transfer/models/file.h"
#include "transfer/service/core/file_job.h"

namespace transfer::core {

class FileJobWatcher {
 public:
  virtual ~FileJobWatcher() = default;
  // The package of the job's file was deleted; `job` holds only its row.
  virtual void OnFileDeleted(const FileJob& job, const models::File& file) = 0;
  virtual void OnFileJobFinish(const FileJob& job) = 0;
  virtual void OnFileJobReset(const FileJob& job) = 0;
  virtual void OnFileJobRunning(const FileJob& job) = 0;
  // The job as it stood after each of several reports that one step of
  // the engine applied, oldest first (at least one). A watcher that can
  // take them in one step overrides this; by default OnFileJobRunning for
  // each, in order.
  virtual void OnFileJobRunningBatch(const std::vector<FileJob>& jobs) {
    for (const FileJob& j : jobs) OnFileJobRunning(j);
  }
  virtual void OnFileJobStart(const FileJob& job) = 0;
};

}  // namespace transfer::core
