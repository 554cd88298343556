// Replaying a task's pending reports: pop, apply, save before announcing.
#include <string>
#include <vector>

#include "osvik/utils/log/log.h"
#include "transfer/msg/json_codec.h"
#include "transfer/service/core/guarded_save.h"
#include "transfer/service/core/task_manage.h"

namespace transfer::core {
namespace {

// Drops the first #ARGV reports of the list KEYS[1] when the list still
// starts with exactly those; answers 1 when it did. A replay whose lock
// expired while it worked finds its batch already taken by the holder that
// replaced it and then takes nothing that holder left.
const platform::redis::Script kTakeBatch(R"(
local n = #ARGV
local head = redis.call('LRANGE', KEYS[1], 0, n - 1)
if #head < n then return 0 end
for i = 1, n do
  if head[i] ~= ARGV[i] then return 0 end
end
redis.call('LTRIM', KEYS[1], n, -1)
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
    if (r.bitrate != 0) {
      processBitrate(t, r.bitrate);
      e.record = true;
    }
    if (prev == models::kTaskCreated && !ended) {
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
    e.running = true;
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
    auto s = SaveTaskRow(*deps_.db, t.row, t.read, models::NowUnix());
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

platform::Status TaskManage::replay(Task& t, bool* record_changed) {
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
  std::vector<TaskRunning> held;  // applied segment reports not yet announced
  for (;;) {
    // A batch stays in the list until it is applied: a process that stops
    // meanwhile leaves it to the next replay.
    auto read = conn->Command({"LRANGE", key, "0", last});
    if (!read.ok()) {
      OSVIK_ERRORF("%s replay: %s\n", t.String(), read.status().message());
      return read.status();
    }
    const std::vector<platform::redis::Reply>& items = read->elements();
    if (items.empty()) {
      pending_.Drained(t.row.id);
      return {};
    }
    // Takes the batch's first n reports off the list.
    auto take = [&](size_t n) -> platform::Status {
      if (n == 0) return {};
      std::vector<std::string> texts;
      texts.reserve(n);
      for (size_t j = 0; j < n; ++j) texts.push_back(items[j].str());
      auto r = conn->Eval(kTakeBatch, {key}, texts);
      if (!r.ok()) {
        OSVIK_ERRORF("%s: %d applied reports left in the list, to be applied again: %s\n", t.String(), n,
                     r.status().message());
        return r.status();
      }
      if (r->AsInteger().value_or(0) != 1) {
        OSVIK_WARNINGF("%s: %d applied reports were taken by another replay\n", t.String(), n);
      }
      return {};
    };
    for (size_t i = 0; i < items.size(); ++i) {
      msg::TaskState report;
      if (auto s = msg::Decode(items[i].str(), &report); !s.ok()) {
        OSVIK_WARNINGF("%s: pending report skipped: %s\n", t.String(), s.message());
        pending_.Taken(t.row.id);
        continue;
      }
      Task before = t;
      Effects e = apply(t, report, models::NowUnix());
      // What is announced keeps the order of the reports: the held ones go
      // before a report that saves the row, starts or ends the task.
      if (e.row || e.start || e.end) notifyRunning(&held);
      if (auto s = saveRow(t, e); !s.ok()) {
        // The next holder judges the reports on the current row; this
        // holder keeps what the earlier reports made of it. This report and
        // the batch's later ones stay at the head of the list.
        t = std::move(before);
        (void)take(i);
        return s;
      }
      if (e.start) notifyStart(t);
      if (e.running) held.push_back({t, report});
      if (e.end) {
        notifyRunning(&held);
        notifyEnd(t);
      }
      pending_.Taken(t.row.id);
      *record_changed = *record_changed || e.record;
    }
    notifyRunning(&held);
    if (auto s = take(items.size()); !s.ok()) return s;
  }
}

}  // namespace transfer::core
