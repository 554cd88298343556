// TaskExpiresManage: the set's upkeep, the reload, the locked check, the
// forced ends and the timer.
#include "transfer/service/core/task_expires.h"

#include <algorithm>
#include <ctime>

#include "osvik/utils/log/log.h"
#include "transfer/models/task.h"
#include "transfer/service/core/with_lock.h"

namespace transfer::core {

// Keeps unended tasks in a Redis sorted set, scored by the time at which their silence runs out,
// and force-ends those that fall due. Task events move a score forward or remove the id. The timer
// thread starts tick on checks_: it may first Sweep the task table for absent ids, then Check
// takes the due ones out and ForceFinish ends them or schedules a retry. mu_ guards the timer
// handle and stop_, sweep_mu_ the sweep counter and the last seen run id.
TaskExpiresManage::TaskExpiresManage(CoreDeps deps, TaskManage* tasks, TaskExpiresOptions options)
    : deps_(std::move(deps)),
      tasks_(tasks),
      options_(std::move(options)),
      key_(options_.key.empty() ? kTaskExpiresKey : options_.key),
      locks_(deps_.Locks()),
      interval_ms_(options_.interval.count()) {}

TaskExpiresManage::~TaskExpiresManage() { Stop(); }

int64_t TaskExpiresManage::now() const { return deps_.clock.Now(); }

namespace {

std::string localTime(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  char buf[32] = "";
  if (::localtime_r(&t, &tm) != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void TaskExpiresManage::add(const std::string& id, int64_t at) {
  OSVIK_DEBUGF("%s add task(%s) to expires sets, expires at: %s\n", String(), id, localTime(at));
  auto pool = deps_.redis->Pool();
  // Adding an id already present replaces its score, which is how a report extends the deadline. A
  // failure is only logged, and a later Sweep can add the missing id.
  auto r = pool.ok() ? pool->ZAdd(key_, static_cast<double>(at), id) : platform::Result<int64_t>(pool.status());
  if (!r.ok()) OSVIK_ERRORF("%s add task(%s): %s\n", String(), id, r.status().message());
}

void TaskExpiresManage::OnTaskCreate(const Task& task) { add(task.row.id, task.row.create_at + kTaskSilenceLimit); }

void TaskExpiresManage::OnTaskStart(const Task& task) { add(task.row.id, task.row.update_at + kTaskSilenceLimit); }

void TaskExpiresManage::OnTaskRunning(const Task& task, const msg::TaskState&) {
  // OnTaskEnd removes the id, so adding it here would put an ended task back.
  if (task.IsFinished()) return;
  add(task.row.id, task.row.update_at + kTaskSilenceLimit);
}

void TaskExpiresManage::OnTaskRunningBatch(const std::vector<TaskRunning>& batch) {
  // Goes from the last entry to the first unended one, so a batch costs at most one add. This
  // relies on a batch holding one task's reports, oldest first.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    if (it->task.IsFinished()) continue;
    add(it->task.row.id, it->task.row.update_at + kTaskSilenceLimit);
    return;
  }
}

void TaskExpiresManage::OnTaskEnd(const Task& task) {
  OSVIK_DEBUGF("%s task end,  zrem %s\n", String(), task.String());
  auto pool = deps_.redis->Pool();
  auto r = pool.ok() ? pool->ZRem(key_, task.row.id) : platform::Result<int64_t>(pool.status());
  if (!r.ok()) OSVIK_ERRORF("%s zrem task(%s): %s\n", String(), task.row.id, r.status().message());
}

platform::Result<int64_t> TaskExpiresManage::Count() {
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) return pool.status();
  auto r = pool->Command({"ZCARD", key_});
  if (!r.ok()) return r.status();
  auto n = r->AsInteger();
  if (!n) return platform::Status(platform::Code::kInternal, "ZCARD answered " + r->DebugString());
  return *n;
}

bool TaskExpiresManage::isReady() {
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) return true;
  platform::redis::SetOptions nx;
  nx.nx = true;
  // Set without an expiry, unlike the flag in ReadyFlagRaised, so that its later absence tells
  // RedisLostData that the data is gone.
  auto set = pool->Set(kReadyKey, "1", nx);
  return !set.ok() || !*set;  // only the instance that set the flag reloads
}

void TaskExpiresManage::Reload() {
  OSVIK_INFOF("%s start to reload\n", String());
  models::TaskFilter running;
  running.state = 0;  // row state 1
  for (int no = 1;; ++no) {
    Pagination page{100, no};
    auto tasks = models::GetTasks(*deps_.db, running, &page);
    if (!tasks.ok() || tasks->empty()) break;
    for (const auto& t : *tasks) add(t.id, t.update_at + kTaskSilenceLimit);
    std::this_thread::sleep_for(options_.reload_page_pause);
  }
  OSVIK_INFOF("%s reload over\n", String());
}

void TaskExpiresManage::Sweep(int64_t at) {
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) {
    OSVIK_ERRORF("%s sweep: %s\n", String(), pool.status().message());
    return;
  }
  int64_t added = 0;
  constexpr int kPage = 100;
  for (std::string after;;) {
    // Continues after the last id seen instead of by page number, so tasks that end meanwhile
    // don't shift unread rows out of the next page.
    auto tasks = models::GetUnendedTasksAfter(*deps_.db, after, kPage);
    if (!tasks.ok()) {
      OSVIK_ERRORF("%s sweep: %s\n", String(), tasks.status().message());
      return;
    }
    for (const auto& t : *tasks) {
      // Grants a full silence limit from the sweep when the last update is older, so a task isn't
      // ended at once because its entry was lost: at 5000 with update_at 1000 gives 5000 +
      // kTaskSilenceLimit.
      const int64_t deadline = std::max(t.update_at, at) + kTaskSilenceLimit;
      // NX leaves an existing deadline as it is; a reply of 1 means the id was missing.
      auto r = pool->Command({"ZADD", key_, "NX", std::to_string(deadline), t.id});
      if (!r.ok()) {
        OSVIK_ERRORF("%s sweep: %s\n", String(), r.status().message());
        return;
      }
      auto n = r->AsInteger();
      if (!n || *n == 0) continue;
      // A task that ended between the read and the add (its end removed
      // nothing yet) leaves the set again.
      auto now_row = models::GetTask(*deps_.db, t.id);
      if (!now_row.ok() || now_row->finish_at != 0 || now_row->state == models::kTaskEnded ||
          now_row->state == models::kTaskAborted) {
        (void)pool->ZRem(key_, t.id);
        continue;
      }
      ++added;
    }
    // A short page is the last one; leaving here also keeps back() off an empty list.
    if (static_cast<int>(tasks->size()) < kPage) break;
    after = tasks->back().id;
    std::this_thread::sleep_for(options_.reload_page_pause);
  }
  if (added > 0) OSVIK_WARNINGF("%s sweep: %d unended task(s) were missing from the set\n", String(), added);
}

bool TaskExpiresManage::RedisLostData() {
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) return false;
  bool lost = false;
  if (auto exists = pool->Exists(kReadyKey); exists.ok() && !*exists) {
    // Only the instance that sets the flag again reports the loss.
    platform::redis::SetOptions nx;
    nx.nx = true;
    auto set = pool->Set(kReadyKey, "1", nx);
    lost = set.ok() && *set;
  }
  auto info = pool->Command({"INFO", "server"});
  if (!info.ok() || !info->is_string()) return lost;
  const std::string& text = info->str();
  const size_t at = text.find("run_id:");
  if (at == std::string::npos) return lost;
  // Skips the seven characters of "run_id:". Without a line end after the value, substr takes the
  // rest of the text.
  const size_t begin = at + 7;
  const std::string run_id = text.substr(begin, text.find_first_of("\r\n", begin) - begin);
  platform::MutexLock lock(sweep_mu_);
  // The first run id seen only sets the baseline. Later a restart shows here even when another
  // instance has already set the flag again.
  if (!run_id_.empty() && run_id != run_id_) lost = true;
  run_id_ = run_id;
  return lost;
}

platform::Result<std::vector<std::string>> TaskExpiresManage::Check(int64_t at) {
  std::vector<std::string> ids;
  auto s = WithLock(locks_, kLockKey, [&]() -> platform::Status {
    auto pool = deps_.redis->Pool();
    if (!pool.ok()) return pool.status();
    auto conn = pool->Borrow();
    if (!conn.ok()) return conn.status();
    auto due = conn->ZRangeByScore(key_, "-inf", std::to_string(at));
    if (!due.ok()) return due.status();
    ids = std::move(*due);
    if (ids.empty()) return {};
    platform::redis::Pipeline p;
    for (const auto& id : ids) p.Add({"ZREM", key_, id});
    // From here the returned list stands in for the set entries, so ForceFinish has to add back
    // what it can't end. If the removal fails the ids are still returned and may come due again,
    // which ForceFinish tolerates by skipping finished tasks.
    if (auto r = conn->Exec(p); !r.ok()) OSVIK_ERRORF("%s zrem expired: %s\n", String(), r.status().message());
    OSVIK_INFOF("%s check, expired tasks %v\n", String(), ids);
    return {};
  });
  if (!s.ok()) return s;
  return ids;
}

void TaskExpiresManage::ForceFinish(const std::vector<std::string>& ids) {
  // Computed once, so the failures of one batch come due together.
  const int64_t retry_at = now() + options_.retry_delay.count();
  for (const auto& id : ids) {
    auto task = tasks_->GetTask(id);
    if (!task.ok()) {
      if (models::IsNotExist(task.status())) continue;  // the task row is gone
      OSVIK_ERRORF("task(%s) load for force finish failed, err:%s; retried at %v\n", id, task.status().message(),
                   retry_at);
      add(id, retry_at);
      continue;
    }
    if (task->IsFinished()) continue;
    auto s = tasks_->ForceFinish(id);
    // The task may have ended between the load above and this call, which counts as done.
    if (s.ok() || IsTaskFinishedError(s)) continue;
    OSVIK_ERRORF("task(%s) force finish failed, err:%s\n", id, s.message());
    add(id, retry_at);
  }
}

void TaskExpiresManage::tick() {
  // Called before sweep_mu_ is taken below, as it locks that mutex itself.
  bool sweep = RedisLostData();
  if (sweep) OSVIK_WARNINGF("%s Redis restarted without the set, rebuilding it from the task table\n", String());
  {
    platform::MutexLock lock(sweep_mu_);
    // With sweep_every 3, the third tick after a sweep sweeps again; at zero or below only a
    // detected loss does.
    if (options_.sweep_every > 0 && ++checks_since_sweep_ >= options_.sweep_every) sweep = true;
    if (sweep) checks_since_sweep_ = 0;
  }
  if (sweep) Sweep(now());
  // The time is read anew, as the sweep may have taken long.
  auto ids = Check(now());
  if (!ids.ok()) {
    OSVIK_ERRORF("%s check: %s\n", String(), ids.status().message());
    return;
  }
  if (!ids->empty()) ForceFinish(*ids);
}

void TaskExpiresManage::timerLoop(std::chrono::milliseconds interval) {
  auto next = std::chrono::steady_clock::now() + interval;
  platform::MutexLock lock(mu_);
  while (!cv_.wait_until(lock.native(), next, [&]() REQUIRES(mu_) { return stop_; })) {
    next += interval;  // the next tick is armed before this one's check runs
    lock.unlock();
    // Runs without mu_ held, so Stop can set its flag while a check is under way.
    checks_.Start([this] { tick(); });
    lock.lock();
  }
}

void TaskExpiresManage::Serve() {
  const std::chrono::milliseconds interval(interval_ms_.load());
  if (interval.count() < 1) return;
  // Reloads on the caller's thread, so Serve returns only after it, and the first check comes one
  // interval later.
  if (!isReady()) Reload();
  platform::MutexLock lock(mu_);
  if (timer_.joinable() || stop_) return;
  timer_ = std::thread([this, interval] { timerLoop(interval); });
}

void TaskExpiresManage::Stop() {
  std::thread t;
  {
    platform::MutexLock lock(mu_);
    stop_ = true;
    t = std::move(timer_);
  }
  cv_.notify_all();
  if (t.joinable()) t.join();
  // Comes after the join: with the timer thread gone, no further check can start behind this wait.
  checks_.WaitAll();
}

}  // namespace transfer::core
