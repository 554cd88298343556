// The background worker with stand-in export steps and deletion work, on
// real Redis for the progress records: tasks side by side, failures logged
// and recorded, start failures survived, the registry emptied after every
// end, and a stop that waits for running tasks.
#include "bll/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bll/tests/gate.h"
#include "lib/tests/stderr_capture.h"
#include "mirel/utils/cache/redis.h"
#include "testing/env.h"
#include "testing/redis_fixture.h"

namespace bll {
namespace {

using bll::FileJobsExportRepo;
using bll::PkgJobsExportRepo;
using domain::models::DeleteCompanyState;
using domain::models::ExportState;
using domain::repos::FileJobQuery;
using domain::repos::PackageJobQuery;
using platform::Status;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Deletion work that runs a function given by the test and counts calls.
class StandInDeletion : public DeletionWork {
 public:
  std::function<std::optional<bll::Error>(const DeleteRequest&)> run = [](const DeleteRequest&) {
    return std::optional<bll::Error>();
  };
  std::atomic<int> calls{0};
  std::optional<bll::Error> DeleteProcess(const DeleteRequest& r) override {
    ++calls;
    return run(r);
  }
};

class WorkerTest : public testing_util::RedisTest {
 protected:
  void SetUp() override {
    RedisTest::SetUp();
    auto a = testing_util::RedisAddr();
    ASSERT_TRUE(mirel::cache::Init("redis://" + a.host + ":" + std::to_string(a.port), 4, 60, db(), "").ok());
    parts_.queues = &queues_;
    parts_.registry = &registry_;
    parts_.deletion = &deletion_;
    parts_.delete_states = &delete_states_;
    // Steps as a well-behaved export writes its record: open writes {1, 0},
    // close {2, 100} or, when cancelled, deletes it.
    parts_.pkg_jobs.open = [this](PkgJobsExportRepo& ex) { return writeState(ex, 1, 0); };
    parts_.pkg_jobs.process = [](PkgJobsExportRepo&, const PackageJobQuery&, int64_t) { return Status::Ok(); };
    parts_.pkg_jobs.close = [this](PkgJobsExportRepo& ex) {
      if (ex.cancel) {
        states_.Delete(ExportStateKey(ex.export_task_id));
        return Status::Ok();
      }
      return writeState(ex, 2, 100);
    };
    parts_.file_jobs.open = [this](FileJobsExportRepo& ex) { return writeState(ex, 1, 0); };
    parts_.file_jobs.process = [](FileJobsExportRepo&, const FileJobQuery&, int64_t) { return Status::Ok(); };
    parts_.file_jobs.close = [this](FileJobsExportRepo& ex) { return writeState(ex, 2, 100); };
  }
  void TearDown() override {
    worker_.reset();
    mirel::cache::Close();
    RedisTest::TearDown();
  }

  template <class Q>
  Status writeState(bll::JobsExport<Q>& ex, int64_t state, int64_t progress) {
    return states_.Update(ExportStateKey(ex.export_task_id), ExportState{state, progress, "", 0, "c1"});
  }

  BackgroundWorker& startWorker() {
    worker_ = std::make_unique<BackgroundWorker>(parts_);
    EXPECT_TRUE(worker_->Start().ok());
    return *worker_;
  }

  // Registers and queues an export of the query's kind, as the use case does.
  template <class Q>
  void queueExportTo(WorkQueues& queues, const std::string& id, const std::string& company) {
    JobsExportRequest<Q> r;
    r.exporter = std::make_shared<bll::JobsExport<Q>>();
    r.exporter->state_repo = &states_;
    r.exporter->export_task_id = id;
    r.query.company_id = company;
    registry_.Register(r.exporter);
    EXPECT_TRUE(queues.PushExport(std::move(r)));
  }
  void queuePkgExportTo(WorkQueues& queues, const std::string& id) { queueExportTo<PackageJobQuery>(queues, id, "c1"); }
  void queuePkgExport(const std::string& id, const std::string& company = "c1") {
    queueExportTo<PackageJobQuery>(queues_, id, company);
  }
  void queueFileExport(const std::string& id) { queueExportTo<FileJobQuery>(queues_, id, "c1"); }

  // Waits until the worker has dealt with `n` requests in all and no task
  // runs.
  void waitIdle(uint64_t n) { waitIdleOf(*worker_, n); }
  void waitIdleOf(const BackgroundWorker& worker, uint64_t n) {
    auto until = std::chrono::steady_clock::now() + seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (worker.Dispatched() >= n && worker.Running() == 0) return;
      std::this_thread::sleep_for(milliseconds(5));
    }
    ADD_FAILURE() << "the worker did not become idle";
  }

  std::optional<ExportState> exportState(const std::string& id) {
    auto s = states_.Get(ExportStateKey(id));
    if (!s.ok()) return std::nullopt;
    return *s;
  }

  WorkQueues queues_;
  ExportTaskStore registry_;
  StandInDeletion deletion_;
  infras::repos::ExportStateRepo states_;
  infras::repos::DeleteCompanyStateRepo delete_states_;
  WorkerParts parts_;
  std::unique_ptr<BackgroundWorker> worker_;
};

// Catches: exports run one after the other (a second export waiting for the
// first to end), and a deletion held up by an export.
TEST_F(WorkerTest, ExportsAndDeletionsRunSideBySide) {
  bll_test::Gate gate;
  parts_.pkg_jobs.process = [&](PkgJobsExportRepo&, const PackageJobQuery&, int64_t) {
    return gate.Pass() ? Status::Ok() : Status(platform::Code::kTimeout, "gate");
  };
  deletion_.run = [&](const DeleteRequest&) {
    gate.Pass();
    return std::optional<bll::Error>();
  };
  startWorker();
  queuePkgExport("e1");
  queuePkgExport("e2");
  ASSERT_TRUE(queues_.PushDelete({"d1", "c9"}));
  // All three are inside their work at once before any may leave it.
  EXPECT_TRUE(gate.WaitArrived(3)) << "the tasks did not run side by side";
  gate.Open();
  waitIdle(3);
  EXPECT_EQ(exportState("e1")->state, 2);
  EXPECT_EQ(exportState("e2")->state, 2);
  EXPECT_EQ(deletion_.calls.load(), 1);
  EXPECT_EQ(registry_.Size(), 0u);
}

// Catches: a deletion's error not logged, or logged in another form than
// its text, without the caller's place on the structured logger.
TEST_F(WorkerTest, DeletionErrorIsLoggedAsItsText) {
  deletion_.run = [](const DeleteRequest&) {
    return std::optional<bll::Error>(bll::NewDatabaseError("count failed: server gone"));
  };
  lib_test::StderrCapture err;
  startWorker();
  ASSERT_TRUE(queues_.PushDelete({"d1", "c1"}));
  waitIdle(1);
  ASSERT_TRUE(worker_->Stop(seconds(10)));
  std::string text = err.Text();
  EXPECT_NE(text.find("<Error(http:500 code:151 reason:count failed: server gone)>"), std::string::npos) << text;
  EXPECT_NE(text.find("level=error"), std::string::npos) << text;
  EXPECT_NE(text.find("worker.cc:"), std::string::npos) << text;
}

// Catches: a task whose thread cannot start crashing or stopping the
// worker, leaving its registry entry, or leaving the console to poll a
// record that never tells of the failure.
TEST_F(WorkerTest, TaskThatCannotStartIsRecordedAndLaterOnesRun) {
  std::atomic<int> starts{0};
  ThreadStarter real = DefaultThreadStarter();
  parts_.start_thread = [&](std::function<void()> body) -> std::optional<std::thread> {
    if (starts++ < 2) return std::nullopt;
    return real(std::move(body));
  };
  lib_test::StderrCapture err;
  startWorker();
  ASSERT_TRUE(queues_.PushDelete({"d1", "c7"}));
  queuePkgExport("e1", "c8");
  waitIdle(2);

  auto d = delete_states_.Get("d1");
  ASSERT_TRUE(d.ok()) << d.status().ToString();
  EXPECT_EQ(d->state, 1);
  EXPECT_EQ(d->err_no, 100);
  EXPECT_EQ(d->company_id, "c7");
  auto e = exportState("e1");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->state, 1);
  EXPECT_EQ(e->err_no, 100);
  EXPECT_EQ(e->company_id, "c8");
  EXPECT_EQ(registry_.Size(), 0u);
  EXPECT_NE(err.Text().find("cannot start the deletion task d1"), std::string::npos);
  EXPECT_EQ(deletion_.calls.load(), 0);

  ASSERT_TRUE(queues_.PushDelete({"d2", "c7"}));
  queueFileExport("e2");
  waitIdle(4);
  EXPECT_EQ(deletion_.calls.load(), 1);
  EXPECT_EQ(exportState("e2")->state, 2);
}

// Catches: a registry entry left behind by an export that failed or was
// cancelled, and a failure that leaves the record looking like a running
// export (no errno) or loses its progress.
TEST_F(WorkerTest, EveryEndEmptiesTheRegistryAndFailuresShowInTheRecord) {
  struct Row {
    const char* name;
    const char* fail_at;  // "", "open", "process", "close"
    bool cancel;
    std::optional<ExportState> record;  // nullopt: no record left
  };
  const Row rows[] = {
      {"success", "", false, ExportState{2, 100, "", 0, "c1"}},
      {"open fails", "open", false, ExportState{1, 0, "", 100, "c1"}},
      {"process fails", "process", false, ExportState{1, 40, "", 100, "c1"}},
      {"close fails", "close", false, ExportState{1, 40, "", 100, "c1"}},
      {"cancelled", "", true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string fail = row.fail_at;
    bll_test::Gate opened;
    WorkQueues queues;
    WorkerParts parts = parts_;
    parts.queues = &queues;
    parts.pkg_jobs.open = [&, fail](PkgJobsExportRepo& ex) {
      Status s = writeState(ex, 1, 0);
      opened.Pass();
      return fail == "open" ? Status(platform::Code::kIo, "no workbook") : s;
    };
    parts.pkg_jobs.process = [&, fail](PkgJobsExportRepo& ex, const PackageJobQuery&, int64_t) {
      if (ex.cancel) return Status::Ok();
      Status s = writeState(ex, 1, 40);
      return fail == "process" ? Status(platform::Code::kIo, "job query failed") : s;
    };
    parts.pkg_jobs.close = [close = parts_.pkg_jobs.close, fail](PkgJobsExportRepo& ex) {
      return fail == "close" ? Status(platform::Code::kIo, "disk full") : close(ex);
    };
    BackgroundWorker worker(parts);
    ASSERT_TRUE(worker.Start().ok());

    std::string id = std::string("task-") + row.name;
    queuePkgExportTo(queues, id);
    ASSERT_TRUE(opened.WaitArrived(1));
    if (row.cancel) {
      EXPECT_TRUE(registry_.Cancel(id));
    }
    opened.Open();
    waitIdleOf(worker, 1);
    EXPECT_TRUE(worker.Stop(seconds(10)));
    EXPECT_EQ(registry_.Size(), 0u);
    EXPECT_FALSE(registry_.Cancel(id)) << "a cancel after the end must find nothing";
    auto got = exportState(id);
    ASSERT_EQ(got.has_value(), row.record.has_value());
    if (got) {
      EXPECT_EQ(got->state, row.record->state);
      EXPECT_EQ(got->progress, row.record->progress);
      EXPECT_EQ(got->err_no, row.record->err_no);
      EXPECT_EQ(got->company_id, row.record->company_id);
    }
  }
}

// Catches: a stop that returns (so start-up closes the pools) while a task
// still runs, one that hangs on a stuck task past its deadline, and a
// stopped worker that still takes requests.
TEST_F(WorkerTest, StopWaitsForRunningTasksUpToItsDeadline) {
  bll_test::Gate gate;
  std::atomic<bool> finished{false};
  deletion_.run = [&](const DeleteRequest&) {
    gate.Pass();
    finished = true;
    return std::optional<bll::Error>();
  };
  startWorker();
  ASSERT_TRUE(queues_.PushDelete({"d1", "c1"}));
  ASSERT_TRUE(gate.WaitArrived(1));
  EXPECT_FALSE(worker_->Stop(milliseconds(50))) << "the task is still running";
  EXPECT_FALSE(queues_.PushDelete({"d2", "c1"}));
  gate.Open();
  auto until = std::chrono::steady_clock::now() + seconds(10);
  while (!finished && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_TRUE(finished.load());
  while (worker_->Running() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(deletion_.calls.load(), 1);
}

TEST_F(WorkerTest, StopReturnsOnlyAfterTheRunningTaskEnds) {
  bll_test::Gate gate;
  std::atomic<bool> finished{false};
  parts_.pkg_jobs.process = [&](PkgJobsExportRepo&, const PackageJobQuery&, int64_t) {
    gate.Pass();
    std::this_thread::sleep_for(milliseconds(50));
    finished = true;
    return Status::Ok();
  };
  startWorker();
  queuePkgExport("e1");
  ASSERT_TRUE(gate.WaitArrived(1));
  std::thread opener([&] {
    std::this_thread::sleep_for(milliseconds(100));
    gate.Open();
  });
  EXPECT_TRUE(worker_->Stop(seconds(10)));
  EXPECT_TRUE(finished.load()) << "Stop returned while the export ran";
  opener.join();
  EXPECT_EQ(registry_.Size(), 0u);
}

// Catches: an export still running at the stop's deadline left running
// (so the pools close under it) instead of cancelled, a cancelled export
// that keeps its record, and a stop that waits the whole cancel time
// although the export ended, or gives up on it.
TEST_F(WorkerTest, StopCancelsExportsStillRunningAfterItsDeadline) {
  bll_test::Gate gate;
  parts_.pkg_jobs.process = [&](PkgJobsExportRepo& ex, const PackageJobQuery&, int64_t) {
    gate.Pass(seconds(0));
    while (!ex.cancel.load()) std::this_thread::sleep_for(milliseconds(1));
    return Status::Ok();
  };
  startWorker();
  queuePkgExport("e1");
  ASSERT_TRUE(gate.WaitArrived(1));
  auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(worker_->Stop(milliseconds(50), seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, seconds(10));
  EXPECT_EQ(worker_->Running(), 0u);
  EXPECT_EQ(registry_.Size(), 0u);
  EXPECT_FALSE(exportState("e1").has_value()) << "a cancelled export's record is deleted";
}

// Catches: a stop that hangs on a deletion, which cannot be cancelled,
// past its deadline and cancel time.
TEST_F(WorkerTest, StopGivesUpOnADeletionAfterItsDeadline) {
  bll_test::Gate gate;
  deletion_.run = [&](const DeleteRequest&) {
    gate.Pass();
    return std::optional<bll::Error>();
  };
  startWorker();
  ASSERT_TRUE(queues_.PushDelete({"d1", "c1"}));
  ASSERT_TRUE(gate.WaitArrived(1));
  auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(worker_->Stop(milliseconds(20), seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, seconds(10)) << "no export to cancel: no cancel wait";
  gate.Open();
  auto until = std::chrono::steady_clock::now() + seconds(10);
  while (worker_->Running() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
}

// Catches: requests dropped at a stop keeping their registry entries, and
// a producer left waiting on a full queue when the worker stops.
TEST_F(WorkerTest, StopDropsUntakenRequestsAndReleasesProducers) {
  WorkQueues small(1);
  parts_.queues = &small;
  BackgroundWorker held(parts_);  // never started: nothing is taken
  auto ex = std::make_shared<PkgJobsExportRepo>();
  ex->export_task_id = "queued";
  registry_.Register(ex);
  PkgJobsExportRequest r;
  r.exporter = ex;
  ASSERT_TRUE(small.PushExport(r));
  std::atomic<int> refused{0};
  std::thread producer([&] { refused += small.PushExport(r) ? 0 : 1; });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(held.Stop(seconds(1)));
  producer.join();
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(registry_.Size(), 0u);
  EXPECT_EQ(held.Start().code(), platform::Code::kInvalid);
}

// Catches: the 51st producer refused, or never released, once the worker
// that was held begins to take requests.
TEST_F(WorkerTest, FiftyFirstProducerWaitsForTheHeldWorker) {
  for (int i = 0; i < 50; ++i) queuePkgExport("e" + std::to_string(i));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    queuePkgExport("e50");
    pushed = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(pushed.load());
  startWorker();
  producer.join();
  waitIdle(51);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(exportState("e" + std::to_string(i))->state, 2) << i;
  EXPECT_EQ(registry_.Size(), 0u);
}

// Catches: a deletion not entered among this instance's running tasks
// while it runs (a dead instance's deletion could not be taken over), or
// left there once it ended; the lease not taken with the worker, or left
// to lapse after an orderly stop with nothing running.
TEST_F(WorkerTest, ADeletionIsEnteredWhileItRunsAndTheLeaseGoesWithTheWorker) {
  infras::repos::TaskRunsRepo runs(infras::repos::kDeletionRunsPrefix, "admin@host/:8080");
  infras::repos::TaskLeaseRepo leases;
  TaskLease lease(TaskLeaseParts{"admin@host/:8080", seconds(60), &leases, nullptr, &runs, &states_, &delete_states_});
  parts_.deletion_runs = &runs;
  parts_.lease = &lease;
  std::vector<std::string> while_running;
  deletion_.run = [&](const DeleteRequest&) {
    while_running = runs.Claimed().value_or(std::vector<std::string>{});
    return std::optional<bll::Error>();
  };
  BackgroundWorker& w = startWorker();
  auto conn = mirel::cache::Get();
  ASSERT_TRUE(conn.ok());
  const std::string lease_key = infras::repos::TaskLeaseRepo::LeaseKey("admin@host/:8080");
  EXPECT_TRUE(conn->Exists(lease_key).value_or(false));
  ASSERT_TRUE(queues_.PushDelete(DeleteRequest{"t1", "c1"}));
  waitIdle(1);
  EXPECT_EQ(while_running, std::vector<std::string>{"t1"});
  EXPECT_TRUE(runs.Claimed().value_or(std::vector<std::string>{"x"}).empty());
  EXPECT_TRUE(w.Stop(seconds(5)));
  EXPECT_FALSE(conn->Exists(lease_key).value_or(true));
  EXPECT_TRUE(leases.Owners().value_or(std::vector<std::string>{"x"}).empty());
}

}  // namespace
}  // namespace bll
