// Reports of different packages in parallel: one package's contended job
// lock does not stall the others, and each package's watchers still see
// exactly the order a serial run gives, with replays on two instances.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "osvik/utils/lock/redis_lock.h"
#include "platform/redis/redis.h"
#include "transfer/service/core/hub.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using namespace std::chrono_literals;

// File-job and package-job events per package, in arrival order.
class PerPackage : public FileJobWatcher, public PackageJobWatcher {
 public:
  void OnFileDeleted(const FileJob&, const models::File&) override {}
  void OnFileJobFinish(const FileJob& j) override { file("finish", j); }
  void OnFileJobReset(const FileJob& j) override { file("reset", j); }
  void OnFileJobRunning(const FileJob& j) override { file("running", j); }
  void OnFileJobStart(const FileJob& j) override { file("start", j); }
  void OnPackageBecomeDownloadable(const PackageJob& j) override { pkg("downloadable", j); }
  void OnPackageJobFinish(const PackageJob& j) override { pkg("finish", j); }
  void OnPackageJobFinishAll(const PackageJob& j) override { pkg("finish_all", j); }
  void OnPackageJobRunning(const PackageJob& j) override { pkg("running", j); }
  void OnPackageJobStart(const PackageJob& j) override { pkg("start", j); }
  void OnPackageJobUnFinishAll(const PackageJob& j) override { pkg("unfinish_all", j); }

  std::vector<std::string> Of(const std::string& package_id) {
    std::lock_guard lk(mu_);
    return events_[package_id];
  }

 private:
  void file(const char* what, const FileJob& j) {
    add(j.row.package_id, std::string("file.") + what + " " + std::to_string(j.row.state) + " " +
                              j.row.segs_state_bitmap + " " + std::to_string(j.GetFinishedSize()));
  }
  void pkg(const char* what, const PackageJob& j) {
    add(j.row.package_id,
        std::string("pkg.") + what + " " + std::to_string(j.row.operation) + " " + std::to_string(j.row.state));
  }
  void add(const std::string& package_id, std::string e) {
    std::lock_guard lk(mu_);
    events_[package_id].push_back(std::move(e));
  }
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> events_;
};

// One post: these reports of the one file's upload task, then a replay.
struct Step {
  std::vector<std::pair<int, std::pair<int, uint64_t>>> segs;  // (segment, (state, accu bytes)); -1: task report
};

class CoreHubParallelTest : public CoreTest {
 protected:
  // A fresh instance with the per-package recorder wired behind the
  // start-up watchers.
  std::unique_ptr<Engines> instance() {
    auto e = NewInstance();
    e->file_jobs.AddWatcher(&seen_);
    e->package_jobs.AddWatcher(&seen_);
    return e;
  }
  PerPackage seen_;

  static std::vector<msg::TaskState> reports(const std::string& t, const models::File& f, const Step& s) {
    std::vector<msg::TaskState> out;
    for (const auto& [seg, st] : s.segs)
      out.push_back(seg < 0 ? TaskReport(t, st.first, 1700000000, 300, 300)
                            : SegReport(t, f, seg, st.first, st.second, 1000));
    return out;
  }
};

// Catches: every report of an instance stalled behind one package's
// contended file-job lock (one mutex for the whole task hub).
TEST_F(CoreHubParallelTest, OtherPackagesAdvanceWhileOnePackagesFileJobLockIsHeld) {
  // Attempts enough to outlast the outside holder however slow the machine.
  CoreDeps deps = Deps();
  deps.lock_options.tries = 1500;
  auto e = std::make_unique<Engines>(deps);
  std::string pa = MakePackage({300}, {});
  // The hubs stripe by package: B must not share A's stripe, or it waits
  // for A by design (one draw in 64 did).
  std::string pb = MakePackage({300}, {});
  while (WatcherHub<FileJobWatcher>::StripeOf(pb) == WatcherHub<FileJobWatcher>::StripeOf(pa)) {
    pb = MakePackage({300}, {});
  }
  models::File fa = Files(pa).at(0), fb = Files(pb).at(0);
  std::string ta = StartTransfer(kUploader, fa, kOperationUpload);
  std::string tb = StartTransfer(kUploader, fb, kOperationUpload);
  std::string job_a = FileJobRow(kUploader, fa.id, kOperationUpload).id;

  // Package A's file job is locked by someone else (another instance).
  osvik::lock::LockOptions long_hold;
  long_hold.expiry = 30s;
  long_hold.tries = 1;
  auto outside =
      osvik::lock::NewRedisLock(osvik::lock::LockFactory(Deps().redis, long_hold), FileJobManage::LockKey(job_a));
  ASSERT_TRUE(outside);
  CORE_ASSERT_OK(outside->Lock());

  std::atomic<bool> a_done{false};
  CORE_ASSERT_OK(e->tasks.SaveTaskState(TaskReport(ta, 1, 1700000000)));
  std::thread a([&] {
    (void)e->tasks.ProcessTaskStates(ta);  // waits on A's file-job lock
    a_done = true;
  });
  // A's replay holds its task lock, then the hub: wait until it is under way.
  for (int i = 0; i < 200; ++i) {
    auto r = redis().Command({"EXISTS", TaskManage::LockKey(ta)});
    if (r.ok() && r->is_integer() && r->integer() == 1) break;
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(100ms);

  Post(*e, tb, {TaskReport(tb, 1, 1700000000), SegReport(tb, fb, 0, 2, 100)});
  EXPECT_FALSE(a_done.load()) << "package B waited for package A's lock";
  EXPECT_EQ(FileJobRow(kUploader, fb.id, kOperationUpload).segs_state_bitmap, "0b1");
  EXPECT_EQ(FileJobRow(kUploader, fa.id, kOperationUpload).state, 0);

  CORE_ASSERT_OK(outside->Unlock());
  a.join();
  EXPECT_EQ(FileJobRow(kUploader, fa.id, kOperationUpload).state, 1);
}

// Catches: a package's watchers seeing its events in another order, or
// missing some, when replays of many packages run at once on two
// instances (the stripes of the three hubs by package, the local queue
// before each Redis lock).
TEST_F(CoreHubParallelTest, EachPackageSeesTheSerialOrderUnderParallelReplays) {
  const std::vector<std::vector<Step>> sequences = {
      // Task start, segment by segment, a late report for a finished one.
      {{{{-1, {1, 0}}}},
       {{{0, {1, 50}}}},
       {{{0, {2, 100}}}},
       {{{1, {1, 30}}}},
       {{{0, {1, 10}}}},
       {{{1, {2, 100}}, {2, {3, 100}}}},
       {{{-1, {2, 0}}}}},
      // Everything in two batches, segments out of order.
      {{{{-1, {1, 0}}, {2, {2, 100}}, {0, {1, 40}}}}, {{{1, {2, 100}}, {0, {2, 100}}, {-1, {2, 0}}}}},
  };
  auto one = instance();
  auto two = instance();

  // The order each sequence gives when it runs alone.
  std::vector<std::vector<std::string>> expected;
  for (const auto& seq : sequences) {
    std::string p = MakePackage({300}, {});
    models::File f = Files(p).at(0);
    std::string t = StartTransfer(kUploader, f, kOperationUpload);
    for (const Step& s : seq) Post(*one, t, reports(t, f, s));
    expected.push_back(seen_.Of(p));
    ASSERT_FALSE(expected.back().empty());
  }

  struct Run {
    size_t seq;
    std::string pkg, task;
    models::File file;
  };
  std::vector<Run> runs;
  for (int copy = 0; copy < 4; ++copy)
    for (size_t s = 0; s < sequences.size(); ++s) {
      Run r;
      r.seq = s;
      r.pkg = MakePackage({300}, {});
      r.file = Files(r.pkg).at(0);
      r.task = StartTransfer(kUploader, r.file, kOperationUpload);
      runs.push_back(std::move(r));
    }
  // Each package's posts in order from one thread, its replays alternating
  // between the two instances.
  std::vector<std::thread> threads;
  for (const Run& r : runs)
    threads.emplace_back([&, r] {
      int i = 0;
      for (const Step& s : sequences[r.seq]) Post(++i % 2 ? *one : *two, r.task, reports(r.task, r.file, s));
    });
  for (auto& t : threads) t.join();

  for (const Run& r : runs) {
    EXPECT_EQ(seen_.Of(r.pkg), expected[r.seq]) << "sequence " << r.seq;
    EXPECT_EQ(FileJobRow(kUploader, r.file.id, kOperationUpload).state, models::kFileJobFinished);
    EXPECT_EQ(TaskRow(r.task).state, 2);
  }
}

}  // namespace
}  // namespace transfer::core::core_testing
