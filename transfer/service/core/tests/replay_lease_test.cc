// Two task managers on one Redis replaying one task that keeps getting
// reports: the replay that holds the task's lock keeps it past the lock's
// expiry for as long as it works, no report is applied twice or lost, and
// the live record counts every report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using namespace std::chrono_literals;

// The applied segment reports of one manager, by their "traffic" (a serial
// number here).
class AppliedReports : public TaskWatcher {
 public:
  void OnTaskCreate(const Task&) override {}
  void OnTaskEnd(const Task&) override {}
  void OnTaskStart(const Task&) override {}
  void OnTaskRunning(const Task&, const msg::TaskState& r) override {
    std::lock_guard lock(mu_);
    ++times_[r.traffic];
  }
  std::map<uint64_t, int> Times() {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  std::mutex mu_;
  std::map<uint64_t, int> times_;
};

class ReplayLeaseTest : public OneFileTest {
 protected:
  static constexpr auto kExpiry = 1000ms;  // the least the row guards allow
  CoreDeps ShortLocks() {
    CoreDeps d = Deps();
    d.lock_options.expiry = kExpiry;
    return d;
  }
};

// Catches a replay that works past its lock's expiry without renewing it
// (the other manager then takes the lock and applies the same batch: a
// report announced twice, "taken by another replay", "lock lost" at the
// release) and a live record written only when a replay ends (it then
// misses the reports of a replay that lost its lock). A feeding thread
// keeps the task's list from emptying for four lock expiries, storing and
// posting each report through one manager or the other in turn.
TEST_F(ReplayLeaseTest, TwoManagersKeepTheLockWhileBusyAndApplyEachReportOnce) {
  // Lines that tell of a replay acting on a lock it no longer held.
  auto lost = LogCapture::Start(osvik::log::kWarning, {"lock lost", "expired", "taken by another replay"});
  Engines a(ShortLocks()), b(ShortLocks());
  AppliedReports applied_a, applied_b;
  a.tasks.AddWatcher(&applied_a);
  b.tasks.AddWatcher(&applied_b);
  const std::string t = StartTransfer(a, kUploader, file_, kOperationUpload);
  Post(a, t, {TaskReport(t, 1, 1700000000)});

  // Who holds the lock, sampled: the longest time one token held it.
  std::atomic<bool> feeding{true};
  std::chrono::milliseconds longest{0};
  std::thread sampler([&] {
    std::string token;
    auto since = std::chrono::steady_clock::now();
    while (feeding) {
      auto v = redis().Get(TaskManage::LockKey(t));
      const std::string now_token = v.ok() && v->has_value() ? **v : std::string();
      const auto now = std::chrono::steady_clock::now();
      if (now_token != token) {
        token = now_token;
        since = now;
      } else if (!token.empty()) {
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - since));
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  struct Joined {
    std::atomic<bool>& flag;
    std::thread& thread;
    ~Joined() {
      flag = false;
      if (thread.joinable()) thread.join();
    }
  } joined{feeding, sampler};

  // Reports numbered from 1 by "traffic", each with a bit rate (a sample of
  // the live record). The list is kept at 100 to 300 waiting reports.
  uint64_t fed = 0;
  const auto stop_at = std::chrono::steady_clock::now() + 4 * kExpiry;
  while (std::chrono::steady_clock::now() < stop_at) {
    auto waiting = redis().Command({"LLEN", TaskManage::StatesKey(t)});
    ASSERT_TRUE(waiting.ok());
    if (waiting->AsInteger().value_or(0) >= 200) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    Engines& via = (fed / 100) % 2 == 0 ? a : b;
    for (int i = 0; i < 100; ++i) {
      ++fed;
      msg::TaskState r = SegReport(t, file_, static_cast<int>(fed % 3), 1, fed % 100, 1000 + fed, fed, fed);
      r.traffic = fed;
      CORE_ASSERT_OK(via.tasks.QueueTaskState(r));
    }
    via.tasks.ProcessTaskStatesAsync(t);
  }
  feeding = false;
  sampler.join();

  // Both managers' replays end once the list is empty.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    auto waiting = redis().Command({"LLEN", TaskManage::StatesKey(t)});
    ASSERT_TRUE(waiting.ok());
    if (waiting->AsInteger().value_or(-1) == 0 && a.tasks.pending().count() == 0 && b.tasks.pending().count() == 0) {
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the replays did not drain the list";
    std::this_thread::sleep_for(20ms);
  }
  a.tasks.Stop();
  b.tasks.Stop();

  std::printf("%llu reports fed over %lld ms; one lock token held for up to %lld ms\n",
              static_cast<unsigned long long>(fed), static_cast<long long>((4 * kExpiry).count()),
              static_cast<long long>(longest.count()));
  EXPECT_GT(longest, kExpiry + kExpiry / 2) << "a busy replay keeps its lock past the expiry";

  std::map<uint64_t, int> times = applied_a.Times();
  for (const auto& [n, k] : applied_b.Times()) times[n] += k;
  size_t twice = 0, missing = 0;
  for (uint64_t n = 1; n <= fed; ++n) {
    auto it = times.find(n);
    if (it == times.end()) {
      ++missing;
    } else if (it->second != 1) {
      ++twice;
    }
  }
  EXPECT_EQ(missing, 0u) << "reports never applied";
  EXPECT_EQ(twice, 0u) << "reports applied more than once";
  EXPECT_EQ(times.size(), fed);
  EXPECT_GT(applied_a.Times().size(), 0u);
  EXPECT_TRUE(lost->Lines().empty()) << lost->Text();

  // The live record holds one bit-rate sample per report and the last
  // report's totals.
  auto live = redis().HGet(kTasksHash, t);
  CORE_ASSERT_OK(live);
  ASSERT_TRUE(live->has_value());
  auto j = nlohmann::json::parse(**live);
  const auto& stage = j["StageBitrates"];
  const size_t values = stage["Values"].is_array() ? stage["Values"].size() : 0;
  const size_t stages = stage["StageValues"].is_array() ? stage["StageValues"].size() : 0;
  EXPECT_EQ(values + stages * stage["StageCnt"].get<size_t>(), fed) << "every report counted once";
  EXPECT_EQ(j["RTTotalTraffic"].get<uint64_t>(), fed);
  EXPECT_EQ(j["Maxbitrate"].get<uint64_t>(), 1000 + fed);
}

}  // namespace
}  // namespace transfer::core::core_testing
