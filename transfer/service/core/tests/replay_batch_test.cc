// A replay takes a task's waiting reports in batches: the Redis commands of
// one replay are bounded by the batches, not by the reports, and the
// reports keep their order through the task, file-job and package-job
// engines. Commands are counted on a redis-server of this test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/e2e/private_redis.h"
#include "testing/temp_dir.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

class ReplayBatchTest : public OneFileTest {
 protected:
  void SetUp() override {
    OneFileTest::SetUp();
    if (HasFatalFailure()) return;
    CORE_ASSERT_OK(redis_.Start());
    platform::redis::Options o;
    o.host = "127.0.0.1";
    o.port = redis_.port();
    CoreDeps d = Deps();
    d.redis = osvik::cache::RedisPool::FromOptions(o);
    engines_ = std::make_unique<Engines>(d);
    auto pool = d.redis->Pool();
    CORE_ASSERT_OK(pool);
    pool_.emplace(*pool);
  }
  void TearDown() override {
    engines_.reset();
    redis_.Kill();
    OneFileTest::TearDown();
  }
  // Commands the server has run so far (INFO commandstats, this INFO not
  // counted).
  int64_t commands() {
    auto info = pool_->Command({"INFO", "commandstats"});
    EXPECT_TRUE(info.ok());
    if (!info.ok()) return -1;
    const std::string& text = info->str();
    int64_t n = 0;
    for (size_t at = text.find(":calls="); at != std::string::npos; at = text.find(":calls=", at + 1)) {
      n += std::atoll(text.c_str() + at + 7);
    }
    return n;
  }
  // Calls of one command the server has run so far ("hdel").
  int64_t calls(const std::string& command) {
    auto info = pool_->Command({"INFO", "commandstats"});
    EXPECT_TRUE(info.ok());
    if (!info.ok()) return -1;
    const std::string& text = info->str();
    const std::string head = "cmdstat_" + command + ":calls=";
    const size_t at = text.find(head);
    return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + head.size());
  }

  testing_util::TempDir dir_;
  e2e::PrivateRedis redis_{dir_.path()};
  std::unique_ptr<Engines> engines_;
  std::optional<platform::redis::Pool> pool_;
};

// Catches a replay that goes back to Redis for every report (a pop, the
// file job's and the package job's lock and records per report: about ten
// commands each), and a batch that loses, repeats or reorders reports: the
// task's totals come from its last segment report, the events of every
// engine arrive in the reports' order, and the job finishes exactly once.
TEST_F(ReplayBatchTest, ManyReportsOfOneTaskInFewCommandsAndInOrder) {
  Engines& e = *engines_;
  const std::string t = StartTransfer(e, kUploader, file_, kOperationUpload);
  Post(e, t, {TaskReport(t, 1, 1700000000)});
  e.log.Clear();

  // 150 progress reports over the three segments (more than two batches),
  // then each segment finished and the end without totals.
  std::vector<msg::TaskState> reports;
  std::vector<std::string> expected_running;
  uint64_t max_bitrate = 0;
  for (int i = 0; i < 150; ++i) {
    const uint64_t bitrate = 1000 + (i * 7919) % 5000;
    max_bitrate = std::max(max_bitrate, bitrate);
    reports.push_back(SegReport(t, file_, i % 3, 1, 1 + i / 3, bitrate, 10 * i + 1, 11 * i + 1));
  }
  for (int seg = 0; seg < 3; ++seg) reports.push_back(SegReport(t, file_, seg, 2, 100, 900, 2000 + seg, 2200 + seg));
  for (const auto& r : reports) {
    expected_running.push_back("task.running " + t + " " + r.segment_id + " " + std::to_string(r.state));
  }
  reports.push_back(TaskReport(t, 2, 1700000100));
  for (const auto& r : reports) CORE_ASSERT_OK(e.tasks.SaveTaskState(r));

  const int64_t before = commands();
  CORE_ASSERT_OK(e.tasks.ProcessTaskStates(t));
  const int64_t used = commands() - before - 1;
  std::printf("%zu reports replayed in %lld Redis commands\n", reports.size(), static_cast<long long>(used));
  // Three batches of about fifteen commands each (the server counts the
  // commands of the scripts that read and take a batch while checking the
  // task's lock, and the live record is written after each batch), the
  // finishes of the file job, the package job and the task: about 90 (one
  // report at a time took about ten per report, 1,500 here).
  EXPECT_LE(used, 100) << "bounded by the batches (" << TaskManage::kReplayBatch << " reports each), not the reports";

  EXPECT_EQ(e.log.With("task.running"), expected_running);
  auto ends = e.log.With("task.end");
  ASSERT_EQ(ends.size(), 1u);
  // The running events all come before the end.
  const auto all = e.log.All();
  size_t last_running = 0, end_at = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].rfind("task.running", 0) == 0) last_running = i;
    if (all[i].rfind("task.end", 0) == 0) end_at = i;
  }
  EXPECT_LT(last_running, end_at);

  models::Task row = TaskRow(t);
  EXPECT_EQ(row.state, models::kTaskEnded);
  EXPECT_EQ(row.total_bytes, 2002u) << "the last segment report's totals";
  EXPECT_EQ(row.total_traffic, 2202u);
  EXPECT_EQ(row.max_bitrate, max_bitrate);
  EXPECT_EQ(row.min_bitrate, 900u);

  // The file job took every progress report in order (each segment's
  // bytes only grow until it finishes), then finished once.
  auto files = e.log.With("file.");
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(e.log.With("file.finish").size(), 1u);
  EXPECT_EQ(files.back(), "file.finish " + kUploader + " 1 2 0b111");
  EXPECT_EQ(e.log.With("file.running").size(), 152u) << "one per report before the finish";
  models::FileJob job = FileJobRow(kUploader, file_.id, kOperationUpload);
  EXPECT_EQ(job.state, models::kFileJobFinished);
  EXPECT_EQ(job.finished_size, 300u);
  EXPECT_EQ(job.finished_times, 1);
  EXPECT_EQ(e.log.With("pkg.finish ").size(), 1u);
  EXPECT_EQ(PackageJobRow(kUploader, pkg_, kOperationUpload).state, models::kPackageJobFinishedAll);

  auto left = pool_->Command({"LLEN", TaskManage::StatesKey(t)});
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->AsInteger().value_or(-1), 0);
  EXPECT_EQ(e.tasks.pending().count(), 0u);
}

// Catches late reports of a task the silence watch ended that change what
// the end settled: the row's state, times, totals and rates, a second end
// or start, the task back in its project's active set or in the silence
// watch, and a live record written again or deleted again by every replay.
// They are stored (the callback answers 200) and replayed; their segment
// reports are announced as progress, nothing more.
TEST_F(ReplayBatchTest, LateReportsOfAnEndedTaskChangeNothingTheEndSettled) {
  Engines& e = *engines_;
  const std::string t = StartTransfer(e, kUploader, file_, kOperationUpload);
  Post(e, t, {TaskReport(t, 1, 1700000000), SegReport(t, file_, 0, 1, 40, 500, 50, 60)});
  CORE_ASSERT_OK(e.tasks.ForceFinish(t));
  const models::Task ended = TaskRow(t);
  ASSERT_EQ(ended.state, models::kTaskAborted);
  auto live = pool_->HGet(kTasksHash, t);
  CORE_ASSERT_OK(live);
  ASSERT_FALSE(live->has_value()) << "the end drops the live record";
  auto watched = e.expires.Count();
  CORE_ASSERT_OK(watched);
  ASSERT_EQ(*watched, 0);
  e.log.Clear();

  const int64_t hdel_before = calls("hdel");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const auto& r : {SegReport(t, file_, 1, 1, 30 + round, 900, 80, 90),
                          SegReport(t, file_, 2, 1, 20 + round, 700, 100 + round, 120 + round), TaskReport(t, 1),
                          TaskReport(t, 2, 1700000300, 999, 999)}) {
      CORE_ASSERT_OK(e.tasks.SaveTaskState(r));
    }
    CORE_ASSERT_OK(e.tasks.ProcessTaskStates(t));
  }

  const models::Task after = TaskRow(t);
  EXPECT_EQ(after.state, ended.state);
  EXPECT_EQ(after.start_at, ended.start_at);
  EXPECT_EQ(after.finish_at, ended.finish_at);
  EXPECT_EQ(after.update_at, ended.update_at) << "the row is not written again";
  EXPECT_EQ(after.total_bytes, ended.total_bytes);
  EXPECT_EQ(after.total_traffic, ended.total_traffic);
  EXPECT_EQ(after.avg_bitrate, ended.avg_bitrate);
  EXPECT_EQ(after.min_bitrate, ended.min_bitrate);
  EXPECT_EQ(after.max_bitrate, ended.max_bitrate);
  EXPECT_TRUE(e.log.With("task.end").empty());
  EXPECT_TRUE(e.log.With("task.start").empty());
  EXPECT_EQ(e.log.With("task.running").size(), 4u) << "the segment reports are announced as progress";
  auto active = e.tasks.GetActiveTasks(kProject);
  CORE_ASSERT_OK(active);
  EXPECT_TRUE(active->empty());
  watched = e.expires.Count();
  CORE_ASSERT_OK(watched);
  EXPECT_EQ(*watched, 0) << "an ended task stays out of the silence watch";
  live = pool_->HGet(kTasksHash, t);
  CORE_ASSERT_OK(live);
  EXPECT_FALSE(live->has_value()) << "no live record for an ended task";
  EXPECT_EQ(calls("hdel"), hdel_before) << "the record is not deleted again";
  auto left = pool_->Command({"LLEN", TaskManage::StatesKey(t)});
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->AsInteger().value_or(-1), 0) << "the late reports were taken";
}

}  // namespace
}  // namespace transfer::core::core_testing
