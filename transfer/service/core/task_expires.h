// The silence watch: every task that has not ended sits in a Redis sorted
// set shared by all service instances, scored by the Unix time from which
// it counts as silent (its last sign of life + 600 s). As a TaskWatcher it
// keeps the set current; a timer checks the set at a fixed interval and
// force-ends the tasks that fell due. A check that finds Redis restarted
// without its data, and every sweep_every-th check, puts the unended
// tasks of the table back into the set, so none is left running for ever.
//
// Redis keys: the set (default "zerin:task_expires"), "zerin:task_expires:ready"
// (SET NX once: the first instance ever started reloads the set from the
// database) and "zerin:task_expires:lock" (one check at a time across
// instances, so each due id goes to exactly one instance).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"
#include "transfer/service/core/background.h"
#include "transfer/service/core/deps.h"
#include "transfer/service/core/task_manage.h"
#include "transfer/service/core/task_watcher.h"

namespace transfer::core {

inline constexpr char kTaskExpiresKey[] = "zerin:task_expires";
inline constexpr int64_t kTaskSilenceLimit = 600;  // seconds

struct TaskExpiresOptions {
  // The check period; 0 or less switches the watch off.
  std::chrono::milliseconds interval{std::chrono::seconds(60)};
  // The set's key; empty means kTaskExpiresKey.
  std::string key;
  // How soon a due task is tried again when loading or ending it failed.
  std::chrono::seconds retry_delay{60};
  // The pause after each page of a reload.
  std::chrono::milliseconds reload_page_pause{50};
  // Every this many checks, the unended tasks of the table that are
  // missing from the set are put back (see Sweep); 0 or less: never.
  int sweep_every = 10;
};

class TaskExpiresManage final : public TaskWatcher {
 public:
  // tasks: the task engine the forced ends go through (not owned).
  TaskExpiresManage(CoreDeps deps, TaskManage* tasks, TaskExpiresOptions options = {});
  // Stop().
  ~TaskExpiresManage() override;
  TaskExpiresManage(const TaskExpiresManage&) = delete;
  TaskExpiresManage& operator=(const TaskExpiresManage&) = delete;

  // REQUIRES: before Serve.
  void SetCheckInterval(std::chrono::milliseconds d) { interval_ms_.store(d.count()); }

  // Starts the watch: nothing when the interval is 0 or less. Reloads the
  // set first when this instance is the first to set the ready flag, then
  // arms the timer and returns. Ticks come one interval apart; each checks
  // the set on a task of its own and force-ends what fell due.
  void Serve();
  // Ends the timer and waits for the checks and forced ends under way.
  void Stop();

  // Adds every running task (row state 1) with its update_at + 600, 100
  // rows a page; stops at the first empty page or read error.
  void Reload();
  // Puts every unended task (row state 0 or 1, no finish time) that is missing from the
  // set back into it, with a deadline a silence limit after the later of
  // its update_at and `now` (its last report may be newer than the row);
  // entries already there are kept. 100 rows a page; stops at the first
  // read error.
  void Sweep(int64_t now);
  // Whether Redis lost the set since this instance last looked: the ready
  // flag is gone (Redis restarted without its data; this instance then
  // sets it again) or the server's run id changed. The first call only
  // notes the run id.
  bool RedisLostData();

  // ZCARD of the set.
  [[nodiscard]] platform::Result<int64_t> Count();
  // Under the check lock: takes the ids whose deadline is at or before
  // `now` out of the set and returns them. The lock's failure or the read's
  // is returned (nothing taken).
  [[nodiscard]] platform::Result<std::vector<std::string>> Check(int64_t now);
  // Force-ends each task (under its lock, TaskManage::ForceFinish) unless it
  // has ended; one that cannot be loaded or ended goes back into the set
  // with a deadline retry_delay ahead, and is logged.
  void ForceFinish(const std::vector<std::string>& ids);

  std::string String() const { return "<TaskExpiresManage>"; }

  void OnTaskCreate(const Task& task) override;
  void OnTaskEnd(const Task& task) override;
  void OnTaskRunning(const Task& task, const msg::TaskState& report) override;
  // One deadline for the batch: the latest report's.
  void OnTaskRunningBatch(const std::vector<TaskRunning>& batch) override;
  void OnTaskStart(const Task& task) override;

  static constexpr char kReadyKey[] = "zerin:task_expires:ready";
  static constexpr char kLockKey[] = "zerin:task_expires:lock";

 private:
  bool isReady();
  void add(const std::string& id, int64_t at);
  void tick();
  void timerLoop(std::chrono::milliseconds interval);
  int64_t now() const;

  CoreDeps deps_;
  TaskManage* tasks_;
  TaskExpiresOptions options_;
  std::string key_;
  osvik::lock::LockFactory locks_;
  std::atomic<int64_t> interval_ms_;

  platform::Mutex sweep_mu_;
  std::string run_id_ GUARDED_BY(sweep_mu_);  // the Redis server's, as last seen
  int checks_since_sweep_ GUARDED_BY(sweep_mu_) = 0;

  platform::Mutex mu_;
  std::condition_variable cv_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread timer_ GUARDED_BY(mu_);
  BackgroundTasks checks_;
};

}  // namespace transfer::core
