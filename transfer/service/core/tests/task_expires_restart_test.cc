// The silence watch across a restart of Redis that loses its data: a
// redis-server of this test's own, killed (it keeps nothing) and started
// again while tasks run.
#include <gtest/gtest.h>

#include <thread>

#include "testing/e2e/private_redis.h"
#include "testing/temp_dir.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using namespace std::chrono_literals;

class TaskExpiresRestartTest : public OneFileTest {
 protected:
  TaskExpiresRestartTest() { UseStepClock(); }
  void SetUp() override {
    OneFileTest::SetUp();
    if (HasFatalFailure()) return;
    CORE_ASSERT_OK(redis_.Start());
  }
  void TearDown() override {
    engines_.reset();
    redis_.Kill();
    OneFileTest::TearDown();
  }
  // Engines on the private Redis whose silence watch checks every 50 ms
  // on a clock the test moves.
  Engines& engines() {
    if (!engines_) {
      CoreDeps d = Deps();
      platform::redis::Options o;
      o.host = "127.0.0.1";
      o.port = redis_.port();
      d.redis = osvik::cache::RedisPool::FromOptions(o);
      TaskExpiresOptions e;
      e.interval = 50ms;
      engines_ = std::make_unique<Engines>(d, e);
    }
    return *engines_;
  }
  std::string task() { return StartTransfer(engines(), kUploader, file_, kOperationUpload); }
  void post(const std::string& id, const std::vector<msg::TaskState>& reports) {
    for (const auto& r : reports) CORE_ASSERT_OK(engines().tasks.SaveTaskState(r));
    CORE_ASSERT_OK(engines().tasks.ProcessTaskStates(id));
  }

  testing_util::TempDir dir_;
  // Snapshots only after minutes of writes: a kill loses everything.
  e2e::PrivateRedis redis_{dir_.path()};
  std::unique_ptr<Engines> engines_;
};

// Catches tasks left running for ever when Redis comes back empty: the
// silence watch kept its set only in Redis, so tasks whose end never came
// were never ended. The live figures went with the data: a task that only
// reported before the restart ends as its row says.
TEST_F(TaskExpiresRestartTest, TasksEndAfterRedisLostItsData) {
  const std::string finishing = task(), silent = task(), quiet = task(), never_started = task();
  const std::string ended_idle = task();  // ended without traffic: state 0, kept out of the set
  CORE_ASSERT_OK(engines().tasks.ForceFinish(ended_idle));
  for (const auto& id : {finishing, silent, quiet}) {
    post(id, {TaskReport(id, 1, 1700000000), SegReport(id, file_, 0, 1, 50, 1000, 50, 55)});
  }
  engines().expires.Serve();
  std::this_thread::sleep_for(200ms);  // checks note the server's run id

  redis_.Kill();
  CORE_ASSERT_OK(redis_.Start());
  // The pool finds the new server; running tasks report again, one ends.
  bool posted = false;
  for (int i = 0; i < 100 && !posted; ++i) {
    posted = engines().tasks.SaveTaskState(SegReport(silent, file_, 1, 1, 30, 1000, 80, 88)).ok();
    if (!posted) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(posted);
  CORE_ASSERT_OK(engines().tasks.ProcessTaskStates(silent));
  post(finishing, {TaskReport(finishing, 2, 1700000100, 300, 330)});
  // A check on the empty server puts the unended tasks back.
  for (int i = 0; i < 500; ++i) {
    auto n = engines().expires.Count();
    if (n.ok() && *n == 3) break;
    std::this_thread::sleep_for(20ms);
  }
  auto n = engines().expires.Count();
  ASSERT_TRUE(n.ok() && *n == 3) << "the set was not rebuilt";

  clock().Step(std::chrono::seconds(kTaskSilenceLimit + 100));
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = TaskRow(silent).finish_at != 0 && TaskRow(quiet).finish_at != 0 && TaskRow(never_started).finish_at != 0;
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  engines().expires.Stop();
  EXPECT_TRUE(ended) << "silent tasks still running after the silence limit";
  EXPECT_EQ(TaskRow(finishing).state, models::kTaskEnded);
  EXPECT_EQ(TaskRow(finishing).total_traffic, 330u);
  EXPECT_EQ(TaskRow(silent).state, models::kTaskAborted);
  EXPECT_EQ(TaskRow(silent).total_traffic, 88u);
  EXPECT_EQ(TaskRow(never_started).state, models::kTaskCreated) << "no traffic: ends in state 0";
  EXPECT_EQ(engines().log.With("task.end").size(), 5u) << "a task was ended twice";
  EXPECT_EQ(engines().log.With("task.end " + ended_idle).size(), 1u);
}

}  // namespace
}  // namespace transfer::core::core_testing
