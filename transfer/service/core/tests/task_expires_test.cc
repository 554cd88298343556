// The silence watch on real MariaDB and Redis: deadlines that follow a
// task's signs of life, one forced end per due task across two checking
// instances, the switch-off, the single reload, and due tasks put back
// when their forced end fails.
#include <gtest/gtest.h>

#include <thread>

#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using namespace std::chrono_literals;

class CoreTaskExpiresTest : public OneFileTest {
 protected:
  CoreTaskExpiresTest() { UseStepClock(); }
  std::optional<int64_t> score(const std::string& id) {
    auto r = redis().Command({"ZSCORE", kTaskExpiresKey, id});
    EXPECT_TRUE(r.ok());
    if (!r.ok() || r->is_nil()) return std::nullopt;
    return std::stoll(r->str());
  }
  static TaskExpiresOptions every(std::chrono::milliseconds interval) {
    TaskExpiresOptions o;
    o.interval = interval;
    return o;
  }
  // Every deadline set so far has passed.
  void beLate() { clock().Step(std::chrono::seconds(kTaskSilenceLimit + 100)); }
  bool waitEnded(const std::vector<std::string>& ids) {
    for (int i = 0; i < 500; ++i) {
      bool all = true;
      for (const auto& id : ids) all = all && TaskRow(id).finish_at != 0;
      if (all) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

// Catches deadlines that do not move with a task's reports, or move by
// another time than the report's, and an ended task left in the set for a
// check to end again.
TEST_F(CoreTaskExpiresTest, DeadlineFollowsSignsOfLife) {
  std::string id = StartTransfer(kUploader, file_, kOperationUpload);
  EXPECT_EQ(score(id), TaskRow(id).create_at + kTaskSilenceLimit);
  // The row's insert stamps create_at itself; the engines' saves read the
  // clock.
  const int64_t report_at = clock().Now() + 42;
  clock().Step(std::chrono::seconds(42));
  Post(id, {TaskReport(id, 1, 1700000000), SegReport(id, file_, 0, 1, 10, 100, 10, 12)});
  EXPECT_EQ(TaskRow(id).update_at, report_at);
  EXPECT_EQ(score(id), report_at + kTaskSilenceLimit);
  Post(id, {TaskReport(id, 2, 1700000050, 300, 320)});
  EXPECT_FALSE(score(id).has_value());
  auto due = core().expires.Check(clock().Now() + 10 * kTaskSilenceLimit);
  ASSERT_TRUE(due.ok());
  EXPECT_TRUE(due->empty());
}

// Catches a due task ended twice (two end notifications, two log rows) when
// two instances check at once, and the no-data rule not applied.
TEST_F(CoreTaskExpiresTest, TwoInstancesEndEachDueTaskOnce) {
  std::string moved = StartTransfer(kUploader, file_, kOperationUpload);
  Post(moved, {TaskReport(moved, 1, 1700000000), SegReport(moved, file_, 0, 1, 10, 100, 10, 12)});
  std::string idle = NewTask(kUploader, file_, kOperationUpload);
  beLate();
  auto a = NewInstance(every(50ms));
  auto b = NewInstance(every(50ms));
  a->expires.Serve();
  b->expires.Serve();
  ASSERT_TRUE(waitEnded({moved, idle}));
  std::this_thread::sleep_for(200ms);  // a few more ticks on both
  a->expires.Stop();
  b->expires.Stop();
  EXPECT_EQ(TaskRow(moved).state, models::kTaskAborted);
  EXPECT_EQ(TaskRow(idle).state, models::kTaskCreated) << "no traffic: ends in state 0";
  for (const auto& id : {moved, idle}) {
    size_t ends = a->log.With("task.end " + id).size() + b->log.With("task.end " + id).size();
    EXPECT_EQ(ends, 1u) << id;
  }
  auto n = core().expires.Count();
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
}

// Catches a watch that runs (or reloads) although it is switched off.
TEST_F(CoreTaskExpiresTest, IntervalZeroSwitchesTheWatchOff) {
  std::string id = NewTask(kUploader, file_, kOperationUpload);
  beLate();
  auto a = NewInstance(every(0ms));
  a->expires.Serve();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(TaskRow(id).finish_at, 0);
  auto flag = redis().Exists(TaskExpiresManage::kReadyKey);
  ASSERT_TRUE(flag.ok());
  EXPECT_FALSE(*flag);
}

// Catches every instance reloading at start (only the first one that sets
// the ready flag does) and a reload that misses running tasks.
TEST_F(CoreTaskExpiresTest, OnlyTheFirstInstanceReloads) {
  std::string id = StartTransfer(kUploader, file_, kOperationUpload);
  Post(id, {TaskReport(id, 1, 1700000000)});
  CORE_ASSERT_OK(redis().ZRem(kTaskExpiresKey, id));
  beLate();
  auto a = NewInstance(every(std::chrono::hours(1)));
  a->expires.Serve();
  EXPECT_EQ(score(id), TaskRow(id).update_at + kTaskSilenceLimit);
  CORE_ASSERT_OK(redis().ZRem(kTaskExpiresKey, id));
  auto b = NewInstance(every(std::chrono::hours(1)));
  b->expires.Serve();
  EXPECT_FALSE(score(id).has_value());
}

// Catches a due task lost for good when its forced end fails (here its lock
// is held elsewhere): it must come back with a short deadline.
TEST_F(CoreTaskExpiresTest, FailedForcedEndIsPutBack) {
  std::string id = NewTask(kUploader, file_, kOperationUpload);
  osvik::lock::LockOptions hold;
  hold.expiry = 30s;
  auto held = osvik::lock::NewRedisLock(osvik::lock::LockFactory(Deps().redis, hold), TaskManage::LockKey(id));
  CORE_ASSERT_OK(held->Lock());
  CoreDeps impatient = Deps();
  impatient.lock_options.tries = 2;
  beLate();
  TaskExpiresOptions o = every(std::chrono::hours(1));
  o.retry_delay = 45s;
  Engines e(impatient, o);
  const int64_t now = clock().Now();
  auto due = e.expires.Check(now);
  ASSERT_TRUE(due.ok());
  EXPECT_EQ(*due, std::vector<std::string>{id});
  EXPECT_FALSE(score(id).has_value()) << "a check takes its ids out";
  e.expires.ForceFinish(*due);
  EXPECT_EQ(TaskRow(id).finish_at, 0);
  auto back = score(id);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, now + 45);
  CORE_ASSERT_OK(held->Unlock());
  e.expires.ForceFinish({id});
  EXPECT_NE(TaskRow(id).finish_at, 0);
  EXPECT_FALSE(score(id).has_value());
}

}  // namespace
}  // namespace transfer::core::core_testing
