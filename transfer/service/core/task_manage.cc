// TaskManage: the cache, rows, the pending-report list, forced ends, the
// active sets and stop requests. Applying reports is in task_replay.cc.
#include "transfer/service/core/task_manage.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "mirel/utils/object_id.h"
#include "osvik/utils/cache/redis_map.h"
#include "osvik/utils/log/log.h"
#include "transfer/models/tables.h"
#include "transfer/msg/json_codec.h"
#include "transfer/service/core/guarded_save.h"
#include "transfer/service/core/with_lock.h"
#include "transfer/service/core/zone_record.h"
#include "transfer/service/rpc/zone.h"

namespace transfer::core {
namespace {

// ForceFinish ends its conflict message with this text and IsTaskFinishedError recognises the
// failure by it alone, so both sides must keep using this one constant.
constexpr char kFinishedSuffix[] = " has been finished";

platform::Status noCache() { return {platform::Code::kInternal, "task cache not created"}; }

}  // namespace

bool IsTaskFinishedError(const platform::Status& s) {
  const std::string& m = s.message();
  // sizeof counts the closing NUL, so the 19-byte array gives n = 18. The size test has to come
  // before the subtraction: for a 10-character message, 10 - 18 would wrap round to a huge
  // position.
  const size_t n = sizeof(kFinishedSuffix) - 1;
  return !s.ok() && m.size() >= n && m.compare(m.size() - n, n, kFinishedSuffix) == 0;
}

TaskManage::TaskManage(CoreDeps deps, bool use_manage_rpc)
    : deps_(std::move(deps)),
      use_manage_rpc_(use_manage_rpc),
      locks_(deps_.Locks()),
      pending_(deps_.clock.SteadyFn()),
      replays_(kReplayThreads, "task-replay") {}

TaskManage::~TaskManage() { Stop(); }

// Both the replay threads and the background work hold `this`, so the destructor comes through
// here to end them while the members still exist.
void TaskManage::Stop() {
  replays_.Stop();
  background_.WaitAll();
}

bool TaskManage::Drain(std::chrono::steady_clock::time_point deadline) {
  // The answer is taken before Stop, which drops whatever is still queued; asked afterwards, an
  // unfinished drain would look like a complete one.
  const bool idle = replays_.WaitIdleUntil(deadline);
  if (!idle) {
    OSVIK_WARNINGF("stop: %d tasks' replays still waiting; their reports stay stored for a later replay\n",
                   replays_.keys());
  }
  Stop();
  return idle;
}

std::string TaskManage::StatesKey(const std::string& task_id) { return "zerin:task:" + task_id + ":states"; }
std::string TaskManage::LockKey(const std::string& task_id) { return "zerin:task:" + task_id + ":lock"; }
std::string TaskManage::ActiveTasksKey(const std::string& project_id) {
  return "zerin:project:" + project_id + ":active_tasks";
}

platform::Status TaskManage::CreateTaskCache(int n) {
  cache_ = osvik::cache::LRUCache::New2(osvik::cache::RedisMap::New(deps_.redis, kTasksHash), n,
                                        std::chrono::seconds(3600), std::chrono::seconds(600));
  if (!cache_) return {platform::Code::kInternal, "CreateTaskCache failed"};
  return {};
}

void TaskManage::AddWatcher(TaskWatcher* w) { hub_.Add(w, /*unique=*/true); }

// The plain lock without a read of the row, for CreateTask, which already holds the row it
// inserted.
platform::Status TaskManage::lockedDo(const std::string& task_id, const std::function<platform::Status()>& fn) {
  return WithLock(locks_, LockKey(task_id), fn);
}

// Joins the row with its live figures. `row` is the copy that gets changed, while `read` stays as
// loaded, because saveRow hands both to SaveTaskRow and a row changed since the read is refused as
// stale.
platform::Result<Task> TaskManage::loadRecord(const models::Task& row) {
  if (!cache_) return noCache();
  Task t;
  t.row = row;
  t.read = row;
  // An ended task's figures are settled in its row, and its live record
  // went with the end: it is not looked up again (a miss deletes the
  // entry once more).
  if (!t.IsFinished()) {
    // A miss is normal and leaves the figures at their defaults, to be filled in below; a record
    // that is found but cannot be decoded fails the whole load.
    if (auto v = cache_->Get(row.id)) {
      if (auto s = DecodeTaskRecord(*v, &t); !s.ok()) return s;
    }
  }
  bool changed = false;
  if (!t.stage_bitrates) {
    t.stage_bitrates.emplace();
    t.stage_bitrates->stage_cnt = kTaskStageCnt;
    changed = true;
  }
  // Zero means "not measured yet", so the row's figure fills the gap. With no live record and a
  // row maximum of 800, a next report of 500 leaves 800 standing; without this step processBitrate
  // would raise 0 to 500, and the end would write 500 over the 800.
  if (t.max_bitrate == 0 && row.max_bitrate != 0) {
    t.max_bitrate = row.max_bitrate;
    changed = true;
  }
  if (t.min_bitrate == 0 && row.min_bitrate != 0) {
    t.min_bitrate = row.min_bitrate;
    changed = true;
  }
  // The hash holds the live figures of unended tasks only.
  if (changed && !t.IsFinished()) {
    // Only logged, since `t` is already complete in memory and the next load fills the same gaps
    // again.
    if (auto s = putRecord(t); !s.ok()) OSVIK_ERRORF("%s cache: %s\n", t.String(), s.message());
  }
  return t;
}

platform::Status TaskManage::putRecord(const Task& t) {
  if (!cache_) return noCache();
  return cache_->Put(t.row.id, TaskRecordJson(t));
}

platform::Status TaskManage::CreateTask(models::Task& row) {
  if (!cache_) return noCache();
  if (row.id.empty()) row.id = mirel::GetMongoObjectId();
  row.state = models::kTaskCreated;
  if (auto s = models::TaskTable().Insert(*deps_.db, row); !s.ok()) return s;
  // Watchers are told inside the lock, so no replay or forced end of this task can announce at the
  // same moment.
  return lockedDo(row.id, [&]() -> platform::Status {
    auto t = loadRecord(row);
    if (!t.ok()) return t.status();
    OSVIK_INFOF("create task %s ok\n", t->String());
    notifyCreate(*t);
    return {};
  });
}

platform::Status TaskManage::SaveTaskState(const msg::TaskState& report) {
  // Read only to learn whether the task exists; the row itself is not used.
  auto row = models::GetTask(*deps_.db, report.task_id);
  if (!row.ok()) return row.status();
  return QueueTaskState(report);
}

platform::Status TaskManage::QueueTaskState(const msg::TaskState& report) {
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) return pool.status();
  auto n = pool->RPush(StatesKey(report.task_id), {msg::Encode(report)});
  if (!n.ok()) return n.status();
  // Counted after the push has succeeded, so a report that never reached the list does not stay
  // pending.
  pending_.Stored(report.task_id);
  return {};
}

// The same sender with the same reports in the same order gives the same key. The order matters
// because the stored indices are positions in exactly this list; a reordered batch gets a key of
// its own.
std::string TaskManage::BatchKey(const std::string& sender, const std::vector<msg::TaskState>& reports) {
  std::string text = sender;
  for (const auto& r : reports) text += "\n" + msg::Encode(r);
  return "zerin:task_batch:" + rpc::Sha256Hex(text);
}

std::set<size_t> TaskManage::StoredOfBatch(const std::string& batch_key) {
  std::set<size_t> out;
  auto pool = deps_.redis->Pool();
  auto r = pool.ok() ? pool->Command({"SMEMBERS", batch_key}) : platform::Result<platform::redis::Reply>(pool.status());
  if (!r.ok()) {
    OSVIK_ERRORF("stored reports of batch %s: %s\n", batch_key, r.status().message());
    return out;
  }
  auto members = r->AsStrings();
  if (!members.ok()) return out;
  for (const auto& m : *members) {
    char* end = nullptr;
    const unsigned long long i = std::strtoull(m.c_str(), &end, 10);
    // Accepts a member only when the number uses up the whole text: "12" gives index 12, while
    // "12x" stops at the x and is skipped, as is an empty member.
    if (end != m.c_str() && *end == '\0') out.insert(static_cast<size_t>(i));
  }
  return out;
}

void TaskManage::RememberStoredOfBatch(const std::string& batch_key, const std::set<size_t>& stored) {
  // SADD needs at least one member.
  if (stored.empty()) return;
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) {
    OSVIK_ERRORF("remember stored reports of batch %s: %s\n", batch_key, pool.status().message());
    return;
  }
  platform::redis::Args add{"SADD", batch_key};
  for (size_t i : stored) add.push_back(std::to_string(i));
  platform::redis::Pipeline p;
  p.Add(add);
  // Set anew on each call, so the hour runs from the latest attempt, while SADD keeps the indices
  // of the earlier ones.
  p.Add({"EXPIRE", batch_key, "3600"});
  auto conn = pool->Borrow();
  auto r = conn.ok() ? conn->Exec(p) : platform::Result<std::vector<platform::redis::Reply>>(conn.status());
  if (!r.ok()) OSVIK_ERRORF("remember stored reports of batch %s: %s\n", batch_key, r.status().message());
}

void TaskManage::ForgetBatch(const std::string& batch_key) {
  // Best effort: a key that could not be deleted goes when its expiry runs out.
  if (auto pool = deps_.redis->Pool(); pool.ok()) (void)pool->Del(batch_key);
}

platform::Status TaskManage::lockedRecordDo(const std::string& task_id,
                                            const std::function<platform::Status(Task&, osvik::lock::RedisLock&)>& fn,
                                            bool read_first) {
  // This read only spares a lock for a task that does not exist; fn works on
  // the row read under the lock.
  if (read_first) {
    auto named = models::GetTask(*deps_.db, task_id);
    if (!named.ok()) return named.status();
  }
  return WithHeldLock(locks_, LockKey(task_id), [&](osvik::lock::RedisLock& lock) -> platform::Status {
    // Read again because another holder may have changed or ended the task while this call waited
    // for the lock; judging the earlier row could end a task twice.
    auto row = models::GetTask(*deps_.db, task_id);
    if (!row.ok()) return row.status();
    auto t = loadRecord(*row);
    if (!t.ok()) return t.status();
    return fn(*t, lock);
  });
}

platform::Status TaskManage::ProcessTaskStates(const std::string& task_id, bool* more) {
  // Cleared first, so a failure before the replay starts cannot leave an old true behind.
  if (more != nullptr) *more = false;
  // Reports are stored for existing tasks only: the row is read under the
  // lock alone.
  return lockedRecordDo(
      task_id, [&](Task& t, osvik::lock::RedisLock& lock) { return replay(t, lock, more); },
      /*read_first=*/false);
}

// Takes no lock, so while a replay runs the row and the live figures may come from slightly
// different moments.
platform::Result<Task> TaskManage::GetTask(const std::string& task_id) {
  auto row = models::GetTask(*deps_.db, task_id);
  if (!row.ok()) return row.status();
  return loadRecord(*row);
}

// Ends the task by making up an end report and sending it through the same apply and commit as a
// node's report, so totals, averages and announcements follow the same rules. It does not touch
// the pending list.
platform::Status TaskManage::ForceFinish(const std::string& task_id) {
  return lockedRecordDo(task_id, [&](Task& t, osvik::lock::RedisLock&) -> platform::Status {
    OSVIK_WARNINGF("task %s force finish\n", t.String());
    // apply ignores task reports for an ended task and returns no effects, so without this test
    // commit would succeed and the caller would believe it had ended the task.
    if (t.IsFinished()) return {platform::Code::kConflict, t.String() + kFinishedSuffix};
    msg::TaskState report;
    report.task_id = t.row.id;
    report.file_id = t.row.file_id;
    report.state = models::kTaskAborted;
    report.timestamp = deps_.clock.Now();
    report.operation = t.row.operation;
    Effects e = apply(t, report, report.timestamp);
    if (auto s = commit(t, e, report); !s.ok()) return s;
    // Deleted only after the save, so a failed save keeps the live figures for another try. An
    // entry left behind by a failed delete is not read again, as loadRecord skips the lookup for
    // ended tasks.
    if (auto s = cache_->Del(task_id); !s.ok()) OSVIK_ERRORF("%s cache: %s\n", t.String(), s.message());
    return {};
  });
}

platform::Result<std::vector<std::string>> TaskManage::GetActiveTasks(const std::string& project_id) {
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) return pool.status();
  auto r = pool->Command({"SMEMBERS", ActiveTasksKey(project_id)});
  if (!r.ok()) return r.status();
  return r->AsStrings();
}

Outcome<> TaskManage::TasksStop(const std::string& zone_id, const std::vector<std::string>& task_ids) {
  auto zone = ZoneRecord(deps_, use_manage_rpc_, zone_id);
  if (!zone.ok()) return zone.fault();
  return rpc::Zone(*zone, ZoneCallOptions(deps_)).StopTasks(task_ids);
}

void TaskManage::ProcessTaskStatesAsync(const std::string& task_id, int attempts, std::chrono::milliseconds pause) {
  // One replay drains the whole list, so a post while one waits is merged
  // into it; a post while one runs queues the next.
  auto tried = std::make_shared<int>(0);
  replays_.Post(
      task_id,
      [this, task_id, attempts, pause, tried] {
        bool more = false;
        auto s = ProcessTaskStates(task_id, &more);
        if (s.ok()) {
          // Behind the replays queued meanwhile, with its attempts anew.
          if (more) ProcessTaskStatesAsync(task_id, attempts, pause);
          return true;
        }
        // Trying again cannot bring the row back, so true tells the queue that the work is over.
        if (models::IsNotExist(s)) {
          OSVIK_ERRORF("process states of task %s failed, %s\n", task_id, s);
          pending_.Drained(task_id);
          return true;
        }
        ++*tried;
        OSVIK_ERRORF("process states of task %s failed (attempt %d), %s\n", task_id, *tried, s);
        // The queue stops at the same limit, so this false is the last one: with `attempts` 3, the
        // third failure lands here. The defaults, 60 attempts with 1000 ms between them, ride out
        // a Redis outage of about a minute.
        if (*tried >= attempts) {
          OSVIK_ERRORF("states of task %s stay queued for its next report\n", task_id);
          pending_.Drained(task_id);
        }
        return false;
      },
      attempts, pause, /*merge=*/true);
}

void TaskManage::TasksStopAsync(const std::string& zone_id, std::vector<std::string> task_ids) {
  // The ids move into the closure because the thread may run after the caller has returned.
  background_.Start([this, zone_id, ids = std::move(task_ids)] {
    auto r = TasksStop(zone_id, ids);
    if (!r.ok()) OSVIK_ERRORF("stop tasks %v on zone %s: %s\n", ids, zone_id, r.fault().ToString());
  });
}

void TaskManage::notifyCreate(const Task& t) {
  hub_.Notify(t.row.package_id, [&](TaskWatcher& w) { w.OnTaskCreate(t); });
}

void TaskManage::notifyStart(const Task& t) {
  // Added before the watchers run, so one that asks for the project's active tasks normally finds
  // this one. A Redis failure does not hold back the announcement.
  if (auto pool = deps_.redis->Pool(); pool.ok()) {
    (void)pool->Command({"SADD", ActiveTasksKey(t.row.project_id), t.row.id});
  }
  hub_.Notify(t.row.package_id, [&](TaskWatcher& w) { w.OnTaskStart(t); });
}

void TaskManage::notifyRunning(const Task& t, const msg::TaskState& report) {
  hub_.Notify(t.row.package_id, [&](TaskWatcher& w) { w.OnTaskRunning(t, report); });
}

void TaskManage::notifyRunning(std::vector<TaskRunning>* held) {
  if (held->empty()) return;
  // One replay fills the list from a single task, so the first entry's package stands for them
  // all.
  hub_.Notify(held->front().task.row.package_id, [&](TaskWatcher& w) { w.OnTaskRunningBatch(*held); });
  // Emptied here because replay keeps using the same list; otherwise the next announcement would
  // repeat these reports.
  held->clear();
}

void TaskManage::notifyEnd(const Task& t) {
  // Removing a task that never started, such as one force-ended while only created, changes
  // nothing in the set.
  if (auto pool = deps_.redis->Pool(); pool.ok()) {
    (void)pool->Command({"SREM", ActiveTasksKey(t.row.project_id), t.row.id});
  }
  hub_.Notify(t.row.package_id, [&](TaskWatcher& w) { w.OnTaskEnd(t); });
}

}  // namespace transfer::core
