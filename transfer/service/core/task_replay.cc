// Replaying a task's pending reports: read a batch while the lock is held,
// apply it (saving before announcing), take it off the list while the lock
// is still held, write the live figures.
#include <chrono>
#include <string>
#include <vector>

#include "osvik/utils/log/log.h"
#include "transfer/msg/json_codec.h"
#include "transfer/service/core/guarded_save.h"
#include "transfer/service/core/task_manage.h"

namespace transfer::core {
namespace {

// KEYS[1] the task's lock, KEYS[2] its list; ARGV[1] the holder's token,
// ARGV[2] the last index of a batch. While the lock holds the token:
// answers the list's first reports (an array, empty for an empty list);
// otherwise answers 0 and reads nothing. (The lock was just taken, or just
// renewed by the take of the batch before.)
const platform::redis::Script kReadBatch(R"(
if redis.call('GET', KEYS[1]) ~= ARGV[1] then return 0 end
return redis.call('LRANGE', KEYS[2], 0, tonumber(ARGV[2]))
)");

// KEYS as kReadBatch; ARGV[1] the holder's token, ARGV[2] the lock's expiry
// in ms, then the reports of a batch. While the lock holds the token it is
// renewed; when it expired and nobody holds it, it is taken again with the
// token only while the list still starts with the batch (no other holder
// came between). Then drops those reports from the head of the list when
// the list still starts with exactly them (answers 1; 0 when it does not).
// Answers -1 and changes nothing while another holder has the lock, or
// when the lock expired and another holder came and went in between (the
// list no longer starts with the batch): that replay has lost its lock and
// takes nothing, and is not handed the lock back.
const platform::redis::Script kTakeBatch(R"(
local holder = redis.call('GET', KEYS[1])
if holder ~= ARGV[1] and holder ~= false then return -1 end
local n = #ARGV - 2
local head = redis.call('LRANGE', KEYS[2], 0, n - 1)
local same = #head >= n
for i = 1, n do
  if same and head[i] ~= ARGV[i + 2] then same = false end
end
if holder == false then
  if not same then return -1 end
  redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
else
  redis.call('PEXPIRE', KEYS[1], ARGV[2])
end
if not same then return 0 end
redis.call('LTRIM', KEYS[2], n, -1)
return 1
)");

}  // namespace

void TaskManage::processBitrate(Task& t, uint64_t b) {
  t.bitrate = b;
  if (t.min_bitrate == 0) t.min_bitrate = b;
  if (b > t.max_bitrate) {
    t.max_bitrate = b;
  } else if (b < t.min_bitrate) {
    t.min_bitrate = b;
  }
  if (!t.stage_bitrates) t.stage_bitrates.emplace();
  t.stage_bitrates->Input(b);
}

TaskManage::Effects TaskManage::apply(Task& t, const msg::TaskState& r, int64_t now) {
  Effects e;
  if (r.state < 0 || r.state > 3) {
    OSVIK_ERRORF("unknown task state:%d\n", r.state);
    return e;
  }
  const int64_t at = r.timestamp < 1 ? now : r.timestamp;
  t.row.update_at = now;
  const int prev = t.row.state;
  const bool ended = t.IsFinished();
  auto start = [&] {
    // A task starts once: later reports find start_at set.
    if (t.row.start_at != 0) return;
    t.row.start_at = at;
    e.row = true;
    e.start = true;
    OSVIK_INFOF("task %s start\n", t.String());
  };

  if (!r.IsTaskReport()) {
    e.running = true;
    // The end settled the task's figures into its row and dropped its live
    // record: a late segment report is announced, and changes nothing of
    // the task.
    if (ended) return e;
    if (r.bitrate != 0) {
      processBitrate(t, r.bitrate);
      e.record = true;
    }
    if (prev == models::kTaskCreated) {
      t.row.state = models::kTaskRunning;
      e.row = true;
      start();
    }
    if (t.rt_total_bytes != r.total_bytes) {
      t.rt_total_bytes = r.total_bytes;
      e.record = true;
    }
    if (t.rt_total_traffic != r.total_traffic) {
      t.rt_total_traffic = r.total_traffic;
      e.record = true;
    }
    return e;
  }

  if (ended) {
    // An ended task takes no further task reports: a repeated end would
    // announce a second end, and a late start would reopen it.
    OSVIK_NOTICEF("%s has ended, task report with state %d ignored\n", t.String(), r.state);
    return e;
  }
  if (r.state != prev) {
    t.row.state = r.state;
    e.row = true;
  }
  switch (r.state) {
    case models::kTaskCreated: return e;
    case models::kTaskRunning: start(); return e;
    default: break;
  }
  if (r.total_traffic != 0) t.rt_total_traffic = r.total_traffic;
  if (r.total_bytes != 0) t.rt_total_bytes = r.total_bytes;
  int end_state = r.state;
  if (t.rt_total_traffic == 0) {
    OSVIK_NOTICEF("%s no data transfered\n", t.String());
    end_state = models::kTaskCreated;
  }
  t.row.total_bytes = t.rt_total_bytes;
  t.row.total_traffic = t.rt_total_traffic;
  t.row.state = end_state;
  t.row.avg_bitrate = t.stage_bitrates ? t.stage_bitrates->CalcAvg() : 0;
  t.row.min_bitrate = t.min_bitrate;
  t.row.max_bitrate = t.max_bitrate;
  t.row.finish_at = at;
  t.end_report_state = r.state;
  OSVIK_INFOF("%s end with state: %d\n", t.String(), end_state);
  e.row = true;
  e.end = true;
  return e;
}

platform::Status TaskManage::commit(Task& t, const Effects& e, const msg::TaskState& report) {
  if (auto s = saveRow(t, e); !s.ok()) return s;
  if (e.start) notifyStart(t);
  if (e.running) notifyRunning(t, report);
  if (e.end) notifyEnd(t);
  return {};
}

platform::Status TaskManage::saveRow(Task& t, const Effects& e) {
  if (e.row) {
    auto s = SaveTaskRow(*deps_.db, t.row, t.read, deps_.clock.Now());
    if (IsStaleRow(s)) {
      OSVIK_ERRORF("%s: %s; this holder's lock has expired, its changes are dropped\n", t.String(), s.message());
      return s;
    }
    if (!s.ok()) {
      // Nothing is announced that is not stored: the report is applied
      // again by the next replay.
      OSVIK_ERRORF("save %s: %s; the report is kept for the next replay\n", t.String(), s.message());
      return s;
    }
  }
  return {};
}

platform::Status TaskManage::replay(Task& t, osvik::lock::RedisLock& lock, bool* more) {
  using Steady = Clock::Steady;
  auto pool = deps_.redis->Pool();
  if (!pool.ok()) {
    OSVIK_ERRORF("%s replay: %s\n", t.String(), pool.status().message());
    return pool.status();
  }
  auto conn = pool->Borrow();
  if (!conn.ok()) {
    OSVIK_ERRORF("%s replay: %s\n", t.String(), conn.status().message());
    return conn.status();
  }
  const std::string key = StatesKey(t.row.id);
  const std::string last = std::to_string(kReplayBatch - 1);
  const std::string expiry_ms = std::to_string(lock.expiry().count());
  // Every take renews the lock; a batch that takes longer than a third of
  // the expiry renews it between its reports.
  const auto renew_every = lock.expiry() / 3;
  const Steady::time_point started = deps_.clock.SteadyNow();
  Steady::time_point renewed = started;  // the lock was just taken
  std::vector<TaskRunning> held;         // applied segment reports not yet announced
  for (;;) {
    // A batch stays in the list until it is applied: a process that stops
    // meanwhile leaves it to the next replay.
    auto read = conn->Eval(kReadBatch, {lock.key(), key}, {lock.token(), last});
    if (!read.ok()) {
      OSVIK_ERRORF("%s replay: %s\n", t.String(), read.status().message());
      return read.status();
    }
    if (read->type() != platform::redis::Reply::Type::kArray) {
      OSVIK_ERRORF("%s replay: %s expired before a batch was read; the reports stay for the next holder\n", t.String(),
                   lock.key());
      return lock.LostError();
    }
    const std::vector<platform::redis::Reply>& items = read->elements();
    if (items.empty()) {
      pending_.Drained(t.row.id);
      return {};
    }
    bool record_changed = false;  // by the reports of this batch applied so far
    bool ended_here = false;      // a report of this batch ended the task
    // Takes the batch's first n reports off the list while the lock holds.
    auto take = [&](size_t n) -> platform::Status {
      if (n == 0) return {};
      std::vector<std::string> args{lock.token(), expiry_ms};
      args.reserve(n + 2);
      for (size_t j = 0; j < n; ++j) args.push_back(items[j].str());
      auto r = conn->Eval(kTakeBatch, {lock.key(), key}, args);
      if (!r.ok()) {
        OSVIK_ERRORF("%s: %d applied reports left in the list, to be applied again: %s\n", t.String(), n,
                     r.status().message());
        return r.status();
      }
      const int64_t taken = r->AsInteger().value_or(0);
      if (taken < 0) {
        OSVIK_ERRORF("%s: %s expired while %d reports were applied; they stay for the next holder\n", t.String(),
                     lock.key(), n);
        return lock.LostError();
      }
      renewed = deps_.clock.SteadyNow();
      if (taken != 1) OSVIK_WARNINGF("%s: %d applied reports were taken by another replay\n", t.String(), n);
      return {};
    };
    for (size_t i = 0; i < items.size(); ++i) {
      if (deps_.clock.SteadyNow() - renewed >= renew_every) {
        if (auto s = lock.Extend(); osvik::lock::IsLockLost(s)) {
          // Nothing more is announced: the held reports stay in the list
          // with the rest of the batch.
          OSVIK_ERRORF("%s: %s expired in the middle of a batch; its reports stay for the next holder\n", t.String(),
                       lock.key());
          return s;
        } else if (!s.ok()) {
          OSVIK_WARNINGF("%s: renew %s: %s\n", t.String(), lock.key(), s.message());
        } else {
          renewed = deps_.clock.SteadyNow();
        }
      }
      msg::TaskState report;
      if (auto s = msg::Decode(items[i].str(), &report); !s.ok()) {
        OSVIK_WARNINGF("%s: pending report skipped: %s\n", t.String(), s.message());
        pending_.Taken(t.row.id);
        continue;
      }
      Task before = t;
      Effects e = apply(t, report, deps_.clock.Now());
      // What is announced keeps the order of the reports: the held ones go
      // before a report that saves the row, starts or ends the task.
      if (e.row || e.start || e.end) notifyRunning(&held);
      if (auto s = saveRow(t, e); !s.ok()) {
        // The next holder judges the reports on the current row; this
        // holder keeps what the earlier reports made of it. This report and
        // the batch's later ones stay at the head of the list. A stale
        // holder leaves the figures to the holder that replaced it.
        t = std::move(before);
        if (take(i).ok() && !IsStaleRow(s)) flushRecord(t, record_changed, ended_here);
        return s;
      }
      if (e.start) notifyStart(t);
      if (e.running) held.push_back({t, report});
      if (e.end) {
        notifyRunning(&held);
        notifyEnd(t);
        ended_here = true;
      }
      pending_.Taken(t.row.id);
      record_changed = record_changed || e.record;
    }
    notifyRunning(&held);
    // Taken only while the lock holds, then the figures: a replay that lost
    // its lock writes nothing, and the next holder applies the batch again
    // on the figures before it.
    if (auto s = take(items.size()); !s.ok()) return s;
    flushRecord(t, record_changed, ended_here);
    if (more != nullptr && deps_.clock.SteadyNow() - started >= kReplaySlice) {
      *more = true;
      return {};
    }
  }
}

void TaskManage::flushRecord(const Task& t, bool record_changed, bool ended_here) {
  if (ended_here) {
    // The hash holds the live figures of unended tasks only; the end
    // that removed them is not repeated by later reports.
    if (auto s = cache_->Del(t.row.id); !s.ok()) OSVIK_ERRORF("%s cache: %s\n", t.String(), s.message());
  } else if (record_changed && !t.IsFinished()) {
    if (auto s = putRecord(t); !s.ok()) OSVIK_ERRORF("%s cache: %s\n", t.String(), s.message());
  }
}

}  // namespace transfer::core
