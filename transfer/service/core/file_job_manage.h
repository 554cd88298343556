// The file-job engine and its watcher hub: keeps each file job's segments
// and states up to date from the task engine's notifications (it is a
// TaskWatcher), from the client's confirmations of downloaded segments and
// from resets, and announces every change to its FileJobWatchers.
//
// Redis keys: "zerin:filejobs" (hash of run-time records) and
// "zerin:filejob:<id>:lock". All changes to one job happen under its lock,
// on the row read under the lock; the lock is released before the hub
// notifies. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "osvik/utils/cache/lru.h"
#include "platform/base/result.h"
#include "transfer/msg/outcome.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/file_job.h"
#include "transfer/service/core/file_job_watcher.h"
#include "transfer/service/core/hub.h"
#include "transfer/service/core/id_cache.h"
#include "transfer/service/core/keyed_queue.h"
#include "transfer/service/core/task_watcher.h"

namespace transfer::core {

inline constexpr char kFileJobsHash[] = "zerin:filejobs";

// Upload requests refused while the upload runs, before one goes ahead.
inline constexpr int kUploadBusyLimit = 3;

class FileJobManage final : public TaskWatcher {
 public:
  explicit FileJobManage(CoreDeps deps);
  FileJobManage(const FileJobManage&) = delete;
  FileJobManage& operator=(const FileJobManage&) = delete;

  // Makes the cache: an LRU index of at most n entries over
  // "zerin:filejobs", idle entries dropped after 3600 s by a pass every
  // 600 s. "CreateFileJobCache failed" without a Redis pool. REQUIRES:
  // called once, before any other operation.
  [[nodiscard]] platform::Status CreateFileJobCache(int n);

  // Appends w (not owned); null is ignored, a repeated watcher is called
  // twice. REQUIRES: start-up.
  void AddWatcher(FileJobWatcher* w);

  // Inserts a file_job row with the record's id (empty: a new object id,
  // stored back), user, operation, file and package, and state 0.
  [[nodiscard]] platform::Status CreateFileJob(models::FileJob& row);
  // The row (ErrNotExist when none) with its run-time record.
  [[nodiscard]] platform::Result<FileJob> GetFileJob(const std::string& user_id, const std::string& file_id,
                                                     int operation);
  // The file's upload job (operation 1) with its run-time record.
  [[nodiscard]] platform::Result<FileJob> GetUploadFileJob(const std::string& file_id);

  // A download whose client already holds the whole file: every segment
  // is confirmed; a job that becomes finished (state 2) by it is announced
  // finished. An upload job is not changed.
  [[nodiscard]] platform::Status FileJobForceFinish(const std::string& user_id, const std::string& file_id,
                                                    int operation);
  // The client's confirmation of finished download segments, taken as the
  // complete set: a segment not listed is not finished. Operation 1: no
  // change, success. Afterwards a job that became finished (state 2)
  // announces finish, one in state 1 or 3 running; a job that was already
  // finished and stays so announces nothing.
  [[nodiscard]] platform::Status FileJobUpdateProgress(const std::string& user_id, const std::string& file_id,
                                                       int operation, const std::vector<std::string>& seg_ids);
  // Starts the job over (state 0, all segments at 0) and announces reset.
  [[nodiscard]] platform::Status FileJobReset(const std::string& user_id, const std::string& file_id, int operation);

  // The busy rule of upload requests, under the upload job's lock: while
  // the job is transferring (state 1) each request raises the busy count;
  // one that leaves it below kUploadBusyLimit is refused (the caller answers
  // ErrUploadBusy), the one that reaches it goes ahead, and the count
  // returns to 0 whenever a request goes ahead. The job's read or lock
  // failure is returned.
  struct UploadBusy {
    bool refuse = false;        // answer ErrUploadBusy
    bool stop_running = false;  // goes ahead although the job is still transferring
    int busy_times = 0;         // the count after this request
  };
  [[nodiscard]] platform::Result<UploadBusy> CountUploadBusy(const std::string& user_id, const std::string& file_id);

  // Drops the cached records of these jobs from "zerin:filejobs" (one
  // HDEL); a Redis failure is logged and returned. No ids: success.
  [[nodiscard]] platform::Status ClearFileJobsCache(const std::vector<std::string>& job_ids);
  // Writes the record to the cache.
  [[nodiscard]] platform::Status SaveCache(const FileJob& job);
  // The job's file row, read on first use; null when it cannot be read.
  const models::File* File(FileJob& job);

  // Announces that the package of `file` was deleted (package deletion).
  void NotifyDelete(const FileJob& job, const models::File& file);

  // TaskWatcher: a task's start starts its file job; each segment report
  // updates that segment; an upload task that ends with state 2 finishes
  // its file job when the file has no segments (an empty file). When the
  // job cannot take the change (its lock not had, its row not read or not
  // saved), nothing of it is cached or announced and the change is tried
  // again on the engine's retry threads, kRetryPause apart, at most
  // kRetryAttempts times; the job's later changes from tasks queue behind
  // it.
  void OnTaskCreate(const Task&) override {}
  void OnTaskEnd(const Task& task) override;
  void OnTaskRunning(const Task& task, const msg::TaskState& report) override;
  // The reports in one step: one lock, one read of the row and the record,
  // at most one save of each; then the job after each report is announced,
  // in order, as OnTaskRunning would.
  void OnTaskRunningBatch(const std::vector<TaskRunning>& batch) override;
  void OnTaskStart(const Task& task) override;

  // Drops the retries not started and waits for those running. Idempotent.
  void Stop();
  static constexpr int kRetryAttempts = 60;
  static constexpr std::chrono::milliseconds kRetryPause{1000};
  static constexpr size_t kRetryThreads = 4;

  static std::string LockKey(const std::string& job_id);

 private:
  enum class TaskEvent { kStart = 0, kRunning = 1, kEnd = 2 };
  static bool worthRetry(const platform::Status& s);
  // Applies the task's change now, or queues it behind this job's waiting
  // retries; a failure worth a retry is queued.
  // `reports`: a running event's segment reports, oldest first.
  void forTask(TaskEvent event, const Task& task, std::vector<msg::TaskState> reports);
  platform::Status applyTask(TaskEvent event, const Task& task, const std::vector<msg::TaskState>& reports);
  platform::Status taskStart(const Task& task);
  platform::Status taskRunning(const Task& task, const std::vector<msg::TaskState>& reports);
  platform::Status taskEnd(const Task& task);

  // Names the job's lock (a read, or the id cache), takes the lock, reads
  // the row again, loads the record and runs work on it; the lock goes on
  // every way out.
  platform::Status safeDo(const std::string& user_id, const std::string& file_id, int operation,
                          const std::function<platform::Status(FileJob&)>& work);
  platform::Result<FileJob> loadRecord(const models::FileJob& row);
  void loadSegs(FileJob& job);
  // Saves the row (guarded); a failure (a stale row or another) is logged
  // and returned, and the caller then caches and announces nothing.
  platform::Status saveRow(FileJob& job);
  void putCache(const FileJob& job);

  // The update steps (file_job_update.cc).
  struct Changed {
    bool row = false;     // the row changed
    bool record = false;  // RTFinishedSize changed
  };
  // One segment report applied to the job in memory; what it changed.
  Changed updateSegState(FileJob& job, int index, const msg::TaskState& report);
  Changed updateState(FileJob& job, int candidate, bool force);
  platform::Status updateProgress(FileJob& job, const std::vector<std::string>& seg_ids);
  platform::Status reload(FileJob& job);

  void notifyStart(const FileJob& j);
  void notifyRunning(const FileJob& j);
  void notifyFinish(const FileJob& j);
  void notifyReset(const FileJob& j);

  CoreDeps deps_;
  osvik::lock::LockFactory locks_;
  std::unique_ptr<osvik::cache::LRUCache> cache_;
  WatcherHub<FileJobWatcher> hub_;
  IdCache ids_;                        // (user, file, operation) -> job id
  KeyedQueue retries_{kRetryThreads};  // by IdCache key; last: its work uses the members above
};

}  // namespace transfer::core
