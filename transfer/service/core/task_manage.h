// The task engine and its watcher hub: creates task rows, queues the
// progress reports that nodes send through their zones, replays them one
// task at a time under the task's Redis lock, and turns them into the
// task's state, times, bit-rate figures and totals. Every change goes to the
// registered TaskWatchers.
//
// A replay keeps its lock for as long as it runs (each batch read and take
// renews it, and so does a long batch between its reports), and gives it up
// after kReplaySlice of work when more reports wait. Each batch is read and
// taken off the list by a script that first checks that the lock still
// holds this replay's token, so a replay whose lock expired takes and
// writes nothing more; the live record is written after every batch.
//
// Redis keys: "zerin:tasks" (hash of run-time records), "zerin:task:<id>:states"
// (list of pending reports, oldest first), "zerin:task:<id>:lock" and
// "zerin:project:<project>:active_tasks" (set of started, unended tasks).
//
// Thread-safe: replays of different tasks run at once, one per task. Lock order:
// a task's Redis lock, then the hub's mutex of the task's package (watchers
// then take file-job and package-job locks and hubs).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "osvik/utils/cache/lru.h"
#include "platform/base/result.h"
#include "transfer/models/task.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"
#include "transfer/service/core/background.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/hub.h"
#include "transfer/service/core/keyed_queue.h"
#include "transfer/service/core/pending_reports.h"
#include "transfer/service/core/task.h"
#include "transfer/service/core/task_watcher.h"

namespace transfer::core {

inline constexpr char kTasksHash[] = "zerin:tasks";

// The failure of ForceFinish for a task that had already ended.
bool IsTaskFinishedError(const platform::Status& s);

class TaskManage {
 public:
  // use_manage_rpc: stop requests find the zone's record at the
  // management service; otherwise in the local zone table.
  explicit TaskManage(CoreDeps deps, bool use_manage_rpc = true);
  // Stop().
  ~TaskManage();
  TaskManage(const TaskManage&) = delete;
  TaskManage& operator=(const TaskManage&) = delete;

  // Makes the task cache: an LRU index of at most n entries over the hash
  // "zerin:tasks", entries idle for 3600 s dropped by a pass every 600 s.
  // Fails with "CreateTaskCache failed" without a Redis pool. REQUIRES:
  // called once, before any other operation.
  [[nodiscard]] platform::Status CreateTaskCache(int n);

  // Registers w (not owned; it outlives the hub). A null watcher, or one
  // already registered, is ignored. REQUIRES: start-up, before any report.
  void AddWatcher(TaskWatcher* w);

  // Inserts a task row with the fields the caller set (id empty: a new
  // object id, stored in row) and state 0, then, under the task's lock,
  // loads its run-time record and notifies OnTaskCreate. The insert's
  // failure is returned and nothing else happens; a failure of the lock or
  // of the record is returned with the row kept.
  [[nodiscard]] platform::Status CreateTask(models::Task& row);

  // Appends the report to its task's pending list and counts it in
  // pending() until a replay takes it. ErrNotExist (the models'
  // not-found error) when the task does not exist; a database, encoding or
  // Redis failure otherwise. The report is then dropped.
  [[nodiscard]] platform::Status SaveTaskState(const msg::TaskState& report);
  // SaveTaskState without the read of the row, for a caller that has just
  // read it (a report of a task without a row is never applied).
  [[nodiscard]] platform::Status QueueTaskState(const msg::TaskState& report);

  // A zone resends a whole batch of reports when the callback failed for
  // one of them; the reports stored by the failed attempt must not be
  // stored again. These keep, for one hour, the indices an attempt stored
  // under the batch's key (a digest of its sender and reports). A Redis
  // failure is logged: StoredOfBatch then knows none.
  std::set<size_t> StoredOfBatch(const std::string& batch_key);
  void RememberStoredOfBatch(const std::string& batch_key, const std::set<size_t>& stored);
  void ForgetBatch(const std::string& batch_key);
  static std::string BatchKey(const std::string& sender, const std::vector<msg::TaskState>& reports);

  // Replays the task's pending reports in order under its lock, batch by
  // batch, writing the live record after each batch. Fails with the row's
  // read error, the lock's failure or a Redis failure reading the list (the
  // reports stay queued) or the record's load error. A failed save ends the
  // replay with its failure, and the report being applied goes back to the
  // head of the list unannounced. When the save was refused because the row
  // changed since it was read (kConflict: this replay outlived its lock),
  // the figures of that batch do not reach the cache; after any other
  // failure those of the reports already taken do. A replay that finds its
  // lock gone (osvik::lock::IsLockLost) stops before it announces, takes or
  // writes anything more: the batch stays for the holder that replaced it.
  // With `more` given, the replay gives the lock up once it has worked for
  // kReplaySlice and sets *more when reports may still wait; without it, it
  // runs until the list is empty.
  [[nodiscard]] platform::Status ProcessTaskStates(const std::string& task_id, bool* more = nullptr);
  // ProcessTaskStates queued by task on kReplayThreads threads: one task's
  // replays run one at a time in order, posts for a task whose replay has
  // not started yet are merged into it. A replay that gave up its lock after
  // kReplaySlice queues the next one behind the other tasks' replays. A replay that fails (Redis out of
  // reach, the lock not had, a save refused) is tried again `pause` later,
  // at most `attempts` times in all: the reports stay queued meanwhile, and
  // a task's last reports have no later callback to replay them. Failures
  // are logged at ERROR; a task that no longer exists ends the attempts.
  void ProcessTaskStatesAsync(const std::string& task_id, int attempts = kReplayAttempts,
                              std::chrono::milliseconds pause = kReplayPause);
  // Drops the replays not started (their reports stay queued), waits for
  // those running and for the work TasksStopAsync started. Idempotent.
  void Stop();
  // The orderly stop: lets the replays posted so far (and their retries)
  // run until none is left or `deadline` passes, then Stop(). False when
  // some were still waiting at the deadline; their reports stay stored for
  // a later replay of the task.
  bool Drain(std::chrono::steady_clock::time_point deadline);
  static constexpr int kReplayAttempts = 60;
  static constexpr std::chrono::milliseconds kReplayPause{1000};
  static constexpr size_t kReplayThreads = 16;
  // Reports a replay reads from the list with one command.
  static constexpr size_t kReplayBatch = 64;
  // How long one asynchronous replay works before it gives up its lock and
  // thread to the replays queued behind it (checked after each batch).
  static constexpr std::chrono::milliseconds kReplaySlice{2000};

  // The reports this process stored that no replay has taken yet. A task
  // whose replays end (its row gone, or its attempts spent) is no longer
  // counted: nothing works on its list until its next report.
  const PendingReports& pending() const { return pending_; }

  // The row (its read error, ErrNotExist included) with its run-time record.
  [[nodiscard]] platform::Result<Task> GetTask(const std::string& task_id);

  // Ends the task as failed (state 3; 0 when it never moved data) under
  // its lock, judging the row as read under the lock. A task that has
  // already ended fails with "<task text> has been finished" (see
  // IsTaskFinishedError); the lock's or the row's failures as is.
  [[nodiscard]] platform::Status ForceFinish(const std::string& task_id);

  // SMEMBERS of the project's active set.
  [[nodiscard]] platform::Result<std::vector<std::string>> GetActiveTasks(const std::string& project_id);

  // Finds the zone's record (ZoneRecord), then asks that zone's
  // "/tasks/stop" for the ids; either failure is returned.
  Outcome<> TasksStop(const std::string& zone_id, const std::vector<std::string>& task_ids);
  // TasksStop on a thread of its own that nobody waits for; a failure is
  // logged at ERROR.
  void TasksStopAsync(const std::string& zone_id, std::vector<std::string> task_ids);

  static std::string StatesKey(const std::string& task_id);
  static std::string LockKey(const std::string& task_id);
  static std::string ActiveTasksKey(const std::string& project_id);

 private:
  // What applying one report changed and what it has to announce.
  struct Effects {
    bool row = false;     // the row changed: save before announcing
    bool record = false;  // the live figures changed: cache at the end
    bool start = false;
    bool running = false;
    bool end = false;
  };

  platform::Result<Task> loadRecord(const models::Task& row);
  [[nodiscard]] platform::Status putRecord(const Task& t);
  platform::Status lockedDo(const std::string& task_id, const std::function<platform::Status()>& fn);
  // Reads the row (naming the lock; skipped without `read_first`), takes
  // the task's lock, reads the row again, loads the record and runs fn on it
  // with the held lock.
  platform::Status lockedRecordDo(const std::string& task_id,
                                  const std::function<platform::Status(Task&, osvik::lock::RedisLock&)>& fn,
                                  bool read_first = true);
  // Applies the pending reports, kReplayBatch at a time, each batch read
  // and taken off the list only while `lock` still holds (a batch another
  // holder took meanwhile is not taken twice), its figures written after
  // it; the segment reports of a batch are announced together (before any
  // row save, and at the batch's end). Stops when the list is empty, or
  // (with `more`) after kReplaySlice, setting *more. REQUIRES: lock held.
  platform::Status replay(Task& t, osvik::lock::RedisLock& lock, bool* more);
  // After a batch: drops the live record when the batch ended the task,
  // else writes it when the batch changed it.
  void flushRecord(const Task& t, bool record_changed, bool ended_here);
  Effects apply(Task& t, const msg::TaskState& report, int64_t now);
  static void processBitrate(Task& t, uint64_t b);
  // Saves the row when e.row, then notifies what e names.
  platform::Status commit(Task& t, const Effects& e, const msg::TaskState& report);
  // The save of commit: the row when e.row, a refusal or failure logged.
  platform::Status saveRow(Task& t, const Effects& e);

  void notifyCreate(const Task& t);
  void notifyStart(const Task& t);
  void notifyRunning(const Task& t, const msg::TaskState& report);
  // Announces the held segment reports (none: nothing) and empties the list.
  void notifyRunning(std::vector<TaskRunning>* held);
  void notifyEnd(const Task& t);

  CoreDeps deps_;
  const bool use_manage_rpc_;
  osvik::lock::LockFactory locks_;
  std::unique_ptr<osvik::cache::LRUCache> cache_;
  WatcherHub<TaskWatcher> hub_;
  BackgroundTasks background_;
  PendingReports pending_;
  KeyedQueue replays_;  // last: its threads use the members above
};

}  // namespace transfer::core
