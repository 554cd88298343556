// The task engine on real MariaDB and Redis: a report sequence's effect on
// the row, the live record and the watchers; ended tasks taking no second
// end; the start happening once; forced ends; stop requests to a zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "transfer/models/tables.h"
#include "transfer/service/core/guarded_save.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using ::testing::ElementsAre;

class CoreTaskTest : public OneFileTest {
 protected:
  std::optional<std::string> cached(const std::string& task_id) {
    auto v = redis().HGet(kTasksHash, task_id);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::nullopt;
  }
  std::vector<std::string> active() {
    auto ids = core().tasks.GetActiveTasks(kProject);
    EXPECT_TRUE(ids.ok());
    return ids.ok() ? *ids : std::vector<std::string>{};
  }
};

// Catches wrong times, totals or rate figures from a normal run, a live
// record that never appears or never goes, and watchers told out of order.
TEST_F(CoreTaskTest, ReportSequenceGivesTimesTotalsRatesAndEvents) {
  std::string id = StartTransfer(kUploader, file_, kOperationUpload);
  ASSERT_TRUE(cached(id).has_value()) << "a created task has its live record";
  Post(id, {TaskReport(id, 1, 1700000000)});
  EXPECT_THAT(active(), ElementsAre(id));
  Post(id, {SegReport(id, file_, 0, 1, 50, 0, 50, 60), SegReport(id, file_, 0, 1, 80, 500, 80, 90),
            SegReport(id, file_, 1, 1, 20, 300, 100, 115), SegReport(id, file_, 2, 1, 20, 800, 120, 140)});
  auto live = cached(id);
  ASSERT_TRUE(live.has_value());
  auto j = nlohmann::json::parse(*live);
  EXPECT_EQ(j["Bitrate"], 800);
  EXPECT_EQ(j["Minbitrate"], 300);
  EXPECT_EQ(j["Maxbitrate"], 800);
  EXPECT_EQ(j["RTTotalBytes"], 120);
  EXPECT_EQ(j["StageBitrates"]["Values"].size(), 3u) << "a bit rate of 0 is not a sample";

  Post(id, {TaskReport(id, 2, 1700000100, 300, 350)});
  models::Task row = TaskRow(id);
  EXPECT_EQ(row.state, models::kTaskEnded);
  EXPECT_EQ(row.start_at, 1700000000);
  EXPECT_EQ(row.finish_at, 1700000100);
  EXPECT_EQ(row.total_bytes, 300u);
  EXPECT_EQ(row.total_traffic, 350u);
  EXPECT_EQ(row.avg_bitrate, (500u + 300u + 800u) / 3);
  EXPECT_EQ(row.min_bitrate, 300u);
  EXPECT_EQ(row.max_bitrate, 800u);
  EXPECT_FALSE(cached(id).has_value()) << "an ended task leaves zerin:tasks";
  EXPECT_TRUE(active().empty());
  std::string seg0 = Unpacker().GenerateSegmentId(file_.id, 0);
  EXPECT_THAT(core().log.With("task."),
              ElementsAre("task.create " + id, "task.start " + id, "task.running " + id + " " + seg0 + " 1",
                          "task.running " + id + " " + seg0 + " 1",
                          "task.running " + id + " " + Unpacker().GenerateSegmentId(file_.id, 1) + " 1",
                          "task.running " + id + " " + Unpacker().GenerateSegmentId(file_.id, 2) + " 1",
                          "task.end " + id + " 2"));
}

// Catches a repeated end that rewrites totals and times or announces a
// second end (a second log row downstream), also for a task that ended in
// state 0 without traffic.
TEST_F(CoreTaskTest, EndedTaskIgnoresFurtherEndReports) {
  struct Case {
    const char* name;
    uint64_t first_traffic;
    int want_state;
  };
  for (const Case& c : {Case{"with traffic", 500, 2}, Case{"without traffic", 0, 0}}) {
    SCOPED_TRACE(c.name);
    core().log.Clear();
    std::string id = StartTransfer(kUploader, file_, kOperationUpload);
    Post(id, {TaskReport(id, 1, 1700000000), TaskReport(id, 2, 1700000050, c.first_traffic, c.first_traffic)});
    models::Task ended = TaskRow(id);
    ASSERT_EQ(ended.state, c.want_state);
    Post(id,
         {TaskReport(id, 3, 1700000090, 999, 999), TaskReport(id, 2, 1700000095, 7, 7), TaskReport(id, 1, 1700000099)});
    models::Task after = TaskRow(id);
    EXPECT_EQ(after.state, ended.state);
    EXPECT_EQ(after.finish_at, ended.finish_at);
    EXPECT_EQ(after.total_traffic, ended.total_traffic);
    EXPECT_EQ(core().log.With("task.end").size(), 1u);
    EXPECT_EQ(core().log.With("task.start").size(), 1u);
  }
}

// Catches a task left in state 0 by segment reports (so its file job never
// starts) and a start announced again by later reports.
TEST_F(CoreTaskTest, FirstSegmentReportStartsTaskOnce) {
  std::string id = StartTransfer(kUploader, file_, kOperationUpload);
  Post(id, {SegReport(id, file_, 0, 1, 10, 100)});
  models::Task row = TaskRow(id);
  EXPECT_EQ(row.state, models::kTaskRunning);
  EXPECT_NE(row.start_at, 0);
  Post(id, {SegReport(id, file_, 0, 1, 20, 100), TaskReport(id, 1, 1700000000)});
  EXPECT_EQ(TaskRow(id).start_at, row.start_at);
  EXPECT_EQ(core().log.With("task.start").size(), 1u);
  EXPECT_EQ(core().log.With("file.start").size(), 1u) << "the file job starts with the task";
}

// Catches a replay that fails on Redis (the reports stay queued) and is not
// tried again: a task's last reports have no later callback to replay them,
// so its end would wait for the silence watch. The list is swapped for a
// string while the replay is tried, then put back.
TEST_F(CoreTaskTest, FailedBackgroundReplayIsTriedAgain) {
  std::string id = StartTransfer(kUploader, file_, kOperationUpload);
  const std::string key = TaskManage::StatesKey(id);
  const std::string parked = key + ":parked";
  CORE_ASSERT_OK(core().tasks.SaveTaskState(SegReport(id, file_, 0, 1, 10, 100)));
  ASSERT_TRUE(redis().Command({"RENAME", key, parked}).ok());
  ASSERT_TRUE(redis().Set(key, "not a list").ok());
  core().tasks.ProcessTaskStatesAsync(id, 100, std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(TaskRow(id).state, models::kTaskCreated);
  // RENAME replaces the string in one step: a delete first would leave a
  // moment without the key, and a replay tried then finds nothing pending
  // and ends for good.
  ASSERT_TRUE(redis().Command({"RENAME", parked, key}).ok());
  // The row is saved before the start is announced: wait for the latter.
  for (int i = 0; i < 1000 && core().log.With("task.start").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(core().log.With("task.start").size(), 1u);
  EXPECT_EQ(TaskRow(id).state, models::kTaskRunning);
}

// The threads of this process.
int ThreadCount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// Catches a thread started per callback and task (they grow without bound
// while the task locks are held elsewhere or Redis is out) and reports of
// a task applied out of order or lost once the locks are free.
TEST_F(CoreTaskTest, ManyCallbacksWhileLocksAreHeldUseBoundedThreads) {
  constexpr int kTasks = 40, kCallbacks = 2000;
  std::vector<std::string> ids;
  for (int i = 0; i < kTasks; ++i) ids.push_back(StartTransfer(kUploader, file_, kOperationUpload));
  // Another holder has every task's lock for 1.5 s (the test locks' expiry
  // is 2 s, their attempts last 3 s).
  for (const auto& id : ids) {
    ASSERT_TRUE(redis().Command({"SET", TaskManage::LockKey(id), "elsewhere", "PX", "1500"}).ok());
  }
  const int before = ThreadCount();
  int peak = before;
  for (int i = 0; i < kCallbacks; ++i) {
    const std::string& id = ids[static_cast<size_t>(i % kTasks)];
    const int n = i / kTasks;  // 50 reports per task, traffic rising
    CORE_ASSERT_OK(core().tasks.SaveTaskState(SegReport(id, file_, n % 3, 1, 10, 100 + n, 10 * (n + 1), 10 * (n + 1))));
    core().tasks.ProcessTaskStatesAsync(id, 100, std::chrono::milliseconds(50));
    if (i % 100 == 0) peak = std::max(peak, ThreadCount());
  }
  peak = std::max(peak, ThreadCount());
  EXPECT_LE(peak - before, static_cast<int>(TaskManage::kReplayThreads) + 4);

  // The replay writes the live record after announcing its reports, so
  // the record is awaited too.
  const uint64_t last_traffic = 10 * (kCallbacks / kTasks);
  auto traffic = [&](const std::string& id) {
    auto live = cached(id);
    return live ? nlohmann::json::parse(*live).value("RTTotalTraffic", uint64_t{0}) : uint64_t{0};
  };
  for (const auto& id : ids) {
    bool drained = false;
    for (int i = 0; i < 1000 && !drained; ++i) {
      auto len = redis().Command({"LLEN", TaskManage::StatesKey(id)});
      ASSERT_TRUE(len.ok());
      drained = len->integer() == 0 && core().log.With("task.running " + id).size() == kCallbacks / kTasks &&
                traffic(id) == last_traffic;
      if (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(drained) << id;
    EXPECT_EQ(traffic(id), last_traffic) << "the last report last: " << id << " " << cached(id).value_or("no record");
  }
  EXPECT_EQ(core().log.With("task.running").size(), static_cast<size_t>(kCallbacks));
}

// Catches bad reports that change the row, and a timestamp of 0 kept as 0.
TEST_F(CoreTaskTest, UnknownStateIgnoredAndMissingTimestampIsNow) {
  std::string id = StartTransfer(kUploader, file_, kOperationUpload);
  Post(id, {TaskReport(id, 7, 1700000000)});
  EXPECT_EQ(TaskRow(id).state, models::kTaskCreated);
  UseStepClock();
  auto later = NewInstance();
  clock().Step(std::chrono::seconds(90));
  Post(*later, id, {TaskReport(id, 1, 0)});
  models::Task row = TaskRow(id);
  EXPECT_EQ(row.state, models::kTaskRunning);
  EXPECT_EQ(row.start_at, clock().Now()) << "the time the report was applied";
}

// Catches a forced end that leaves the task running, ignores the no-data
// rule, or ends an ended task a second time.
TEST_F(CoreTaskTest, ForceFinishEndsOnceAsFailedOrNoData) {
  std::string moved = StartTransfer(kUploader, file_, kOperationUpload);
  Post(moved, {TaskReport(moved, 1, 1700000000), SegReport(moved, file_, 0, 1, 10, 100, 10, 12)});
  std::string idle = NewTask(kUploader, file_, kOperationUpload);
  CORE_ASSERT_OK(core().tasks.ForceFinish(moved));
  CORE_ASSERT_OK(core().tasks.ForceFinish(idle));
  EXPECT_EQ(TaskRow(moved).state, models::kTaskAborted);
  EXPECT_EQ(TaskRow(moved).total_traffic, 12u);
  EXPECT_EQ(TaskRow(idle).state, models::kTaskCreated);
  EXPECT_NE(TaskRow(idle).finish_at, 0);
  auto again = core().tasks.ForceFinish(moved);
  EXPECT_TRUE(IsTaskFinishedError(again)) << again.ToString();
  EXPECT_NE(again.message().find(" has been finished"), std::string::npos);
  EXPECT_EQ(core().log.With("task.end").size(), 2u);
}

// Catches reports queued for tasks that do not exist (they would never be
// replayed) and a watcher registered twice being told twice.
TEST_F(CoreTaskTest, UnknownTaskRefusedAndRepeatedWatcherIgnored) {
  auto s = core().tasks.SaveTaskState(TaskReport(Id('9', 9), 1));
  EXPECT_TRUE(models::IsNotExist(s)) << s.ToString();
  core().tasks.AddWatcher(&core().task_rec);
  core().tasks.AddWatcher(nullptr);
  std::string id = NewTask(kUploader, file_, kOperationUpload);
  EXPECT_EQ(core().log.With("task.create").size(), 1u);
  (void)id;
}

// Catches a stale holder's save going through: the guarded save must match
// nothing once the row was written after it was read.
TEST_F(CoreTaskTest, GuardedSaveRefusesStaleRead) {
  std::string id = NewTask(kUploader, file_, kOperationUpload);
  models::Task read = TaskRow(id);
  models::Task fresh = read, fresh_read = read;
  fresh.state = models::kTaskRunning;
  CORE_ASSERT_OK(SaveTaskRow(db(), fresh, fresh_read, read.update_at + 5));
  models::Task stale = read, stale_read = read;
  stale.state = models::kTaskAborted;
  auto s = SaveTaskRow(db(), stale, stale_read, read.update_at + 6);
  EXPECT_TRUE(IsStaleRow(s)) << s.ToString();
  EXPECT_EQ(TaskRow(id).state, models::kTaskRunning);
  EXPECT_EQ(stale_read.state, read.state) << "a refused save leaves the read copy";
}

// Catches stop requests that skip the zone lookup or send the wrong ids.
TEST_F(CoreTaskTest, TasksStopAsksManagementThenZone) {
  fake().Answer("GET", "/manager_private/api/v1/zones/" + kZone,
                {200, {}, R"({"id":")" + kZone + R"(","host":")" + fake().BaseUrl() + R"(","secret_key":"s"})"});
  fake().Answer("POST", "/zone/api/v1/tasks/stop", {200, {}, "{}"});
  auto r = core().tasks.TasksStop(kZone, {Id('b', 1), Id('b', 2)});
  ASSERT_TRUE(r.ok()) << r.fault().ToString();
  auto stops = fake().RequestsTo("POST", "/zone/api/v1/tasks/stop");
  ASSERT_EQ(stops.size(), 1u);
  auto body = nlohmann::json::parse(stops[0].body);
  EXPECT_EQ(body.dump(), nlohmann::json({Id('b', 1), Id('b', 2)}).dump());
  EXPECT_EQ(stops[0].Header("Authorization").rfind("Bearer ", 0), 0u);

  fake().Answer("GET", "/manager_private/api/v1/zones/" + kZone, {500, {}, R"({"errno":151,"errmsg":"db failed"})"});
  EXPECT_FALSE(core().tasks.TasksStop(kZone, {Id('b', 1)}).ok());
  EXPECT_EQ(fake().RequestsTo("POST", "/zone/api/v1/tasks/stop").size(), 1u);
}

}  // namespace
}  // namespace transfer::core::core_testing
