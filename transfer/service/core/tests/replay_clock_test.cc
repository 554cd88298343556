// A replay times its lock renewals and its slice of work by the engines'
// clock: stepped by the test, the renewal in the middle of a batch and the
// end of the slice come at once, where real time would take seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using namespace std::chrono_literals;

// Runs `on_start` when a task starts and `on_running` at each announced
// segment report, both on the replay's thread while it holds the lock.
class ReplayProbe : public TaskWatcher {
 public:
  void OnTaskCreate(const Task&) override {}
  void OnTaskEnd(const Task&) override {}
  void OnTaskStart(const Task&) override {
    if (on_start) on_start();
  }
  void OnTaskRunning(const Task&, const msg::TaskState&) override {
    if (on_running) on_running();
  }

  std::function<void()> on_start;
  std::function<void()> on_running;
};

class ReplayClockTest : public OneFileTest {
 protected:
  ReplayClockTest() { UseStepClock(); }

  // Stores the task's start and then n progress reports of its first
  // segment, none replayed yet.
  void store(Engines& e, const std::string& t, int n) {
    CORE_ASSERT_OK(e.tasks.SaveTaskState(TaskReport(t, 1, 1700000000)));
    for (int i = 0; i < n; ++i) CORE_ASSERT_OK(e.tasks.SaveTaskState(SegReport(t, file_, 0, 1, 1 + i % 99, 1000)));
  }
  int64_t waiting(const std::string& t) {
    auto n = redis().Command({"LLEN", TaskManage::StatesKey(t)});
    EXPECT_TRUE(n.ok());
    return n.ok() ? n->AsInteger().value_or(-1) : -1;
  }
  int64_t lockMillisLeft(const std::string& t) {
    auto n = redis().Command({"PTTL", TaskManage::LockKey(t)});
    EXPECT_TRUE(n.ok());
    return n.ok() ? n->AsInteger().value_or(-1) : -1;
  }
};

// Catches a replay that never gives its thread up while more reports wait
// (or gives it up before its slice is used): the clock steps over the
// slice during the first batch, so the replay stops after that batch and
// leaves the rest; unstepped, the same reports all go in one replay.
TEST_F(ReplayClockTest, SliceEndsAfterTheBatchInWhichTheClockPassedIt) {
  const int extra = 6;
  ReplayProbe probe;
  core().tasks.AddWatcher(&probe);

  const std::string whole = StartTransfer(kUploader, file_, kOperationUpload);
  store(core(), whole, static_cast<int>(TaskManage::kReplayBatch) + extra);
  bool more = true;
  CORE_ASSERT_OK(core().tasks.ProcessTaskStates(whole, &more));
  EXPECT_FALSE(more);
  EXPECT_EQ(waiting(whole), 0);

  const std::string sliced = NewTask(kUploader, file_, kOperationUpload);
  probe.on_start = [&] { clock().Step(TaskManage::kReplaySlice); };
  store(core(), sliced, static_cast<int>(TaskManage::kReplayBatch) + extra);
  more = false;
  CORE_ASSERT_OK(core().tasks.ProcessTaskStates(sliced, &more));
  EXPECT_TRUE(more) << "the slice was used up";
  EXPECT_EQ(waiting(sliced), extra + 1) << "one batch of " << TaskManage::kReplayBatch << " reports taken";

  probe.on_start = nullptr;
  CORE_ASSERT_OK(core().tasks.ProcessTaskStates(sliced, &more));
  EXPECT_FALSE(more);
  EXPECT_EQ(waiting(sliced), 0);
}

// Catches a batch that outlasts a third of the lock's expiry without
// renewing the lock between its reports: the start report's watcher steps
// the clock by that third and shortens the key as if that time had gone
// by; the next report renews it to the full expiry. Unstepped, the key
// keeps what was left.
TEST_F(ReplayClockTest, BatchRenewsTheLockOnceAThirdOfTheExpiryHasPassed) {
  CoreDeps d = Deps();
  d.lock_options.expiry = 30s;
  Engines e(d);
  ReplayProbe probe;
  e.tasks.AddWatcher(&probe);

  struct Case {
    const char* name;
    std::chrono::milliseconds step;
    bool renewed;
  };
  const std::vector<Case> cases = {{"a third of the expiry", 10s, true}, {"less", 9999ms, false}};
  std::vector<std::string> tasks = {StartTransfer(e, kUploader, file_, kOperationUpload)};
  tasks.push_back(NewTask(e, kUploader, file_, kOperationUpload));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string& t = tasks[i];
    probe.on_start = [&] {
      clock().Step(c.step);
      auto s = redis().Command({"PEXPIRE", TaskManage::LockKey(t), "5000"});
      EXPECT_TRUE(s.ok());
    };
    int64_t left = -1;
    probe.on_running = [&] {
      if (left == -1) left = lockMillisLeft(t);
    };
    store(e, t, 3);
    CORE_ASSERT_OK(e.tasks.ProcessTaskStates(t));
    if (c.renewed) {
      EXPECT_GT(left, 5000) << c.name;
    } else {
      EXPECT_GT(left, 0) << c.name;
      EXPECT_LE(left, 5000) << c.name;
    }
    EXPECT_EQ(waiting(t), 0) << c.name;
    probe.on_start = nullptr;
    probe.on_running = nullptr;
  }
}

}  // namespace
}  // namespace transfer::core::core_testing
