// The spreadsheet exports run by the real worker over the real
// repositories, MariaDB and Redis, with the workbooks read back: cells,
// header style and widths; the progress after each row; cancellation
// from another thread before and during the rows; and the rows of a
// package whose sender and receiver read failed once.
#include "bll/export_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "bll/export_use_case.h"
#include "bll/worker.h"
#include "infras/repos/log_task_repos.h"
#include "infras/repos/package_repos.h"
#include "infras/repos/tests/repo_fixture.h"
#include "infras/repos/tests/rows.h"
#include "infras/repos/user_repo.h"
#include "infras/repos/workspace_repo.h"
#include "infras/rpc/manage_rpc.h"
#include "testing/job_reports.h"
#include "testing/temp_dir.h"
#include "testing/xlsx_reader.h"

namespace bll {
namespace {

namespace fs = std::filesystem;
namespace m = domain::models;
namespace r = domain::repos;
using testing_util::AdminDb;
using testing_util::reports::kStart;

// Package jobs whose sender and receiver read fails the first `failures`
// times.
class FlakyPackageJobs : public r::IPackageJobRepo {
 public:
  explicit FlakyPackageJobs(r::IPackageJobRepo& real) : real_(real) {}
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  r::List<m::PackageJob> Find(const r::PackageJobQuery* q) override { return real_.Find(q); }
  r::Result<m::PackageJob> Get(const std::string& u, const std::string& p, int64_t op) override {
    return real_.Get(u, p, op);
  }
  r::Result<r::JobsOf<m::PackageJob>> GetByPackage(const std::string& id, std::optional<int64_t> op) override {
    ++reads;
    if (failures.fetch_sub(1) > 0) return platform::Status(platform::Code::kIo, "scripted failure");
    return real_.GetByPackage(id, op);
  }

 private:
  r::IPackageJobRepo& real_;
};

// Packages of which some are not found.
class SomePackagesGone : public r::IPackageRepo {
 public:
  explicit SomePackagesGone(r::IPackageRepo& real) : real_(real) {}
  std::set<std::string> gone;
  r::List<m::Package> Find(const r::PackageQuery* q) override { return real_.Find(q); }
  r::Result<m::Package> GetByID(const std::string& id) override {
    if (gone.count(id)) return r::ErrNotFound();
    return real_.GetByID(id);
  }

 private:
  r::IPackageRepo& real_;
};

// Tasks read with a look at the export's progress record first: each
// job's tasks are read before its row, so the looks show the progress
// written after every earlier row.
class ProgressSpy : public r::ITaskRepo {
 public:
  ProgressSpy(r::ITaskRepo& real, infras::repos::ExportStateRepo& states) : real_(real), states_(states) {}
  std::string key;  // set before the export runs
  r::List<m::Task> Find(const r::TaskQuery* q) override {
    {
      std::lock_guard lock(mu_);
      if (!key.empty()) {
        auto s = states_.Get(key);
        seen_.push_back(s.ok() ? s->progress : -1);
      }
    }
    return real_.Find(q);
  }
  std::vector<int64_t> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  r::ITaskRepo& real_;
  infras::repos::ExportStateRepo& states_;
  std::mutex mu_;
  std::vector<int64_t> seen_;
};

class ExportStepsTest : public infras::repos::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (HasFatalFailure()) return;
    UseSharedRedis();
    testing_util::reports::WriteJobReportRows(db(AdminDb::kZerin));
    auto& z = db(AdminDb::kZerin);
    packages_.emplace(z);
    package_jobs_.emplace(z);
    files_.emplace(z);
    file_jobs_.emplace(z);
    tasks_.emplace(z);
    manage_.emplace("http://127.0.0.1:9");
    users_.emplace(z, *manage_);
    workspaces_.emplace(z);
    flaky_.emplace(*package_jobs_);
    gone_.emplace(*packages_);
    spy_.emplace(*tasks_, states_);
    repos_ = {&*gone_, &*flaky_, &*files_, &*file_jobs_, &*spy_, &*users_, &*workspaces_};
    uc_.emplace(states_, z, queues_, registry_);
  }
  void TearDown() override {
    if (worker_) worker_->Stop(std::chrono::seconds(30));
    worker_.reset();
    RepoTest::TearDown();
  }

  // The worker with the real steps; `pause` between file-job rows.
  void startWorker(std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    WorkerParts parts;
    parts.queues = &queues_;
    parts.registry = &registry_;
    ExportStepOptions options;
    options.file_row_pause = pause;
    options.page_rows = 2;  // several pages even for the fixture
    parts.pkg_jobs = PackageJobExportSteps(repos_, options);
    parts.file_jobs = FileJobExportSteps(repos_, options);
    worker_ = std::make_unique<BackgroundWorker>(parts);
    ASSERT_TRUE(worker_->Start().ok());
  }

  // Waits until no export is registered or running.
  void waitEnded() {
    for (int i = 0; i < 3000 && (registry_.Size() > 0 || worker_->Running() > 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(registry_.Size(), 0u);
  }

  std::optional<m::ExportState> state(const std::string& id) {
    auto s = states_.Get(ExportStateKey(id));
    if (!s.ok()) return std::nullopt;
    return *s;
  }

  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().string());
    return out;
  }

  static r::PackageJobQuery packageQuery() {
    r::PackageJobQuery q;
    q.end = kStart + 1000;
    return q;
  }
  static r::FileJobQuery fileQuery() {
    r::FileJobQuery q;
    q.end = kStart + 1000;
    return q;
  }

  infras::repos::ExportStateRepo states_;
  WorkQueues queues_;
  ExportTaskStore registry_;
  std::optional<ExportUseCase> uc_;
  ExportUseCase& exports() { return *uc_; }
  std::optional<infras::repos::PackageRepo> packages_;
  std::optional<infras::repos::PackageJobRepo> package_jobs_;
  std::optional<infras::repos::FileRepo> files_;
  std::optional<infras::repos::FileJobRepo> file_jobs_;
  std::optional<infras::repos::TaskRepo> tasks_;
  std::optional<infras::rpc::ManageRPC> manage_;
  std::optional<infras::repos::UserRepo> users_;
  std::optional<infras::repos::WorkspaceRepo> workspaces_;
  std::optional<FlakyPackageJobs> flaky_;
  std::optional<SomePackagesGone> gone_;
  std::optional<ProgressSpy> spy_;
  JobRepos repos_;
  std::unique_ptr<BackgroundWorker> worker_;
  testing_util::TempDir dir_;
};

// Catches: a wrong header, style or width; a cell joined from the wrong
// record; times not moved by the offset (or the duration moved); peers
// repeated; the missing package's size and count not shown as zeros; the
// url not naming the saved file; the file outside the report directory;
// a package's jobs read again for each row of a page.
TEST_F(ExportStepsTest, PackageJobWorkbook) {
  gone_->gone = {"p2"};  // read away between the job query and the row
  startWorker();
  auto id = exports().ExportPackageJobs(dir_.path(), packageQuery(), 28800);
  ASSERT_TRUE(id.ok()) << id.status().ToString();
  EXPECT_EQ(id->size(), 24u);
  waitEnded();
  auto st = state(*id);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->state, 2);
  EXPECT_EQ(st->progress, 100);
  EXPECT_EQ(st->err_no, 0);
  auto files = reports();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = fs::path(files[0]).filename().string();
  EXPECT_EQ(st->url, "assets/transfer_report/" + name);
  ASSERT_EQ(name.size(), 24 + 1 + 32 + 5) << name;
  EXPECT_EQ(name.substr(0, 25), *id + "-");
  EXPECT_EQ(name.substr(57), ".xlsx");

  auto book = testing_util::ReadXlsx(files[0]);
  ASSERT_TRUE(book.ok()) << book.status().ToString();
  ASSERT_EQ(book->sheets, std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(book->Row(1, 16), std::vector<std::string>(std::begin(kPackageJobHeaders), std::end(kPackageJobHeaders)));
  for (int c = 0; c < 16; ++c) {
    const auto& cell = book->cells.at(testing_util::ColumnName(c) + "1");
    EXPECT_EQ(cell.fill, "000000") << c;
    EXPECT_EQ(cell.font, "FFFFFF") << c;
  }
  const double widths[16] = {10, 10, 10, 20, 20, 10, 15, 10, 20, 20, 12, 12, 12, 20, 12, 12};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(book->Width(testing_util::ColumnName(c)), widths[c]) << c;
  using Row = std::vector<std::string>;
  EXPECT_EQ(book->Row(2, 16),
            (Row{"Plans", "alice", "name-of-c1", "Design", "upload", "alice", "bob,carol,", "finished",
                 "2019-7-5 08:03:09", "2019-7-5 09:04:10", "1h1m1s", "p1", "1.50", "20bps", "3", "x,y,"}));
  EXPECT_EQ(book->Row(3, 16),
            (Row{"Plans", "bob", "name-of-c1", "Design", "download", "alice", "bob,carol,", "finished",
                 "2019-7-5 08:03:19", "2019-7-5 08:03:19", "0s", "p1", "1.50", "0bps", "3", ""}));
  EXPECT_EQ(book->Row(4, 16),
            (Row{"Plans", "carol", "name-of-c2", "Design", "download", "alice", "bob,carol,", "transfer",
                 "2019-7-5 08:03:29", "2019-7-5 08:03:14", "", "p1", "1.50", "0bps", "3", ""}));
  EXPECT_EQ(book->Row(5, 16), (Row{"", "carol", "name-of-c2", "", "upload", "carol", "", "idle", "2019-7-5 08:03:39",
                                   "", "", "p2", "0.00", "0bps", "0", ""}));
  EXPECT_EQ(book->LastRow(), 5);
  // Pages of two: pj1 and pj2 of p1, then pj3 of p1 and pj4 of p2.
  EXPECT_EQ(flaky_->reads, 3) << "a package's jobs are read once per page, not per row";
}

// Catches: a file job in state 100 shown as finished, the file's package
// title or size missing, and a job whose package is gone written.
TEST_F(ExportStepsTest, FileJobWorkbook) {
  startWorker();
  auto id = exports().ExportFileJobs(dir_.path() + "/", fileQuery(), 0);
  ASSERT_TRUE(id.ok());
  waitEnded();
  ASSERT_EQ(state(*id).value_or(m::ExportState{}).state, 2);
  auto files = reports();
  ASSERT_EQ(files.size(), 1u);
  auto book = testing_util::ReadXlsx(files[0]);
  ASSERT_TRUE(book.ok()) << book.status().ToString();
  EXPECT_EQ(book->Row(1, 16), std::vector<std::string>(std::begin(kFileJobHeaders), std::end(kFileJobHeaders)));
  const double widths[16] = {10, 10, 10, 20, 20, 10, 15, 12, 20, 20, 12, 12, 20, 12, 12, 20};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(book->Width(testing_util::ColumnName(c)), widths[c]) << c;
  using Row = std::vector<std::string>;
  EXPECT_EQ(book->Row(2, 16),
            (Row{"a.txt", "alice", "name-of-c1", "Design", "upload", "alice", "bob,carol,", "finished",
                 "2019-7-5 00:03:09", "2019-7-5 00:04:10", "1m1s", "f1", "0.00", "20bps", "Plans", "x,y,"}));
  EXPECT_EQ(book->Row(3, 16), (Row{"a.txt", "bob", "name-of-c1", "Design", "download", "alice", "bob,carol,", "",
                                   "2019-7-5 00:03:19", "", "", "f1", "0.00", "0bps", "Plans", ""}));
  EXPECT_EQ(book->Row(4, 16), (Row{"b.bin", "carol", "name-of-c2", "Design", "download", "alice", "bob,carol,", "idle",
                                   "2019-7-5 00:03:29", "", "", "f2", "2.00", "0bps", "Plans", ""}));
  EXPECT_EQ(book->Row(5, 16).at(0), "c.dat");
  EXPECT_EQ(book->LastRow(), 5) << "the job of the gone package is not written";
}

// Catches: the sender and receivers of a package left empty for the rest
// of the export after one failed read of them.
TEST_F(ExportStepsTest, FailedSenderReadIsTriedAgainForTheNextJob) {
  flaky_->failures = 1;
  startWorker();
  auto id = exports().ExportFileJobs(dir_.path(), fileQuery(), 0);
  ASSERT_TRUE(id.ok());
  waitEnded();
  auto files = reports();
  ASSERT_EQ(files.size(), 1u);
  auto book = testing_util::ReadXlsx(files[0]);
  ASSERT_TRUE(book.ok());
  // fj1's row is left out; fj2 and fj3 of the same package carry names.
  EXPECT_EQ(book->Text("L2"), "f1");
  EXPECT_EQ(book->Text("B2"), "bob");
  EXPECT_EQ(book->Text("F2"), "alice");
  EXPECT_EQ(book->Text("G2"), "bob,carol,");
  EXPECT_EQ(book->Text("F3"), "alice");
  EXPECT_EQ(book->Text("G3"), "bob,carol,");
  EXPECT_EQ(book->LastRow(), 4);
}

// Catches: progress not written after each row, rounded up, or not 100
// with state 2 at the end.
TEST_F(ExportStepsTest, ProgressAfterEveryRow) {
  r::PackageJobQuery q = packageQuery();
  q.workspace_id = "w1";  // pj1, pj2, pj3
  // Queued before the worker starts, so the spy knows the key first.
  auto id = exports().ExportPackageJobs(dir_.path(), q, 0);
  ASSERT_TRUE(id.ok());
  spy_->key = ExportStateKey(*id);
  startWorker();
  waitEnded();
  // Before the first row 0 (the open step's), then 33 and 66.
  EXPECT_EQ(spy_->Seen(), (std::vector<int64_t>{0, 33, 66}));
  auto st = state(*id);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->state, 2);
  EXPECT_EQ(st->progress, 100);
}

// Catches: GetExportState answering nothing (or another task's record)
// while the progress record exists, losing the company kept with it, or
// making up a record for an unknown task.
TEST_F(ExportStepsTest, GetExportStateAnswersTheProgressRecord) {
  r::PackageJobQuery q = packageQuery();
  q.company_id = "c1";
  auto id = exports().ExportPackageJobs(dir_.path(), q, 0);
  ASSERT_TRUE(id.ok());
  auto before = exports().GetExportState(*id);
  EXPECT_EQ(before.status().code(), platform::Code::kNotFound) << "no record before the worker opens it";
  startWorker();
  waitEnded();
  auto got = exports().GetExportState(*id);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  auto stored = state(*id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(m::StoredForm(*got).dump(), m::StoredForm(*stored).dump());
  EXPECT_EQ(got->state, 2);
  EXPECT_EQ(got->company_id, "c1");
  auto unknown = exports().GetExportState("0123456789abcdef01234567");
  EXPECT_EQ(unknown.status().code(), platform::Code::kNotFound);
  EXPECT_EQ(unknown.status().message(), "Get export state from cache error!");
}

// Catches: a cancel raised from a request thread not stopping the
// export, leaving its record or a file behind, or racing the worker.
TEST_F(ExportStepsTest, CancelFromAnotherThread) {
  // Before the first row: the worker is not started until the flag is up.
  auto early = exports().ExportFileJobs(dir_.path(), fileQuery(), 0);
  ASSERT_TRUE(early.ok());
  std::thread([&] { EXPECT_TRUE(exports().CancelExport(*early)); }).join();
  startWorker(std::chrono::milliseconds(5));
  waitEnded();
  EXPECT_FALSE(state(*early)) << "a cancelled export's record is deleted";
  EXPECT_TRUE(reports().empty());

  // During the rows: many jobs at 5 ms a row, cancelled while running.
  for (int i = 0; i < 200; ++i) {
    infras::repos::rows::FileJob(db(AdminDb::kZerin), "many" + std::to_string(i), "mf" + std::to_string(i), "p1", "u2",
                                 2, kStart + 50);
  }
  auto id = exports().ExportFileJobs(dir_.path(), fileQuery(), 0);
  ASSERT_TRUE(id.ok());
  for (int i = 0; i < 500 && state(*id).value_or(m::ExportState{}).progress < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread canceller([&] { EXPECT_TRUE(exports().CancelExport(*id)); });
  canceller.join();
  waitEnded();
  EXPECT_FALSE(state(*id));
  EXPECT_TRUE(reports().empty());
  // An export that ended is run by no worker: nothing to cancel.
  EXPECT_FALSE(exports().CancelExport(*id));
}

// Catches: a failed job query reported as success or losing its record;
// a file export of a missing workspace writing rows, and a package export
// of one refusing.
TEST_F(ExportStepsTest, FailuresShowInTheRecord) {
  startWorker();
  r::FileJobQuery fq = fileQuery();
  fq.workspace_id = "nowhere";
  auto file = exports().ExportFileJobs(dir_.path(), fq, 0);
  r::PackageJobQuery pq = packageQuery();
  pq.workspace_id = "nowhere";
  auto pkg = exports().ExportPackageJobs(dir_.path(), pq, 0);
  ASSERT_TRUE(file.ok() && pkg.ok());
  waitEnded();
  auto failed = state(*file);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, 1);
  EXPECT_EQ(failed->progress, 0);
  EXPECT_EQ(failed->err_no, 100);
  auto empty = state(*pkg);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->state, 2);
  auto files = reports();
  ASSERT_EQ(files.size(), 1u);
  auto book = testing_util::ReadXlsx(files[0]);
  ASSERT_TRUE(book.ok());
  EXPECT_EQ(book->LastRow(), 1);

  infras::repos::rows::Sql(db(AdminDb::kZerin), "RENAME TABLE `package_job` TO `package_job_away`");
  auto broken = exports().ExportPackageJobs(dir_.path(), packageQuery(), 0);
  ASSERT_TRUE(broken.ok());
  waitEnded();
  infras::repos::rows::Sql(db(AdminDb::kZerin), "RENAME TABLE `package_job_away` TO `package_job`");
  auto st = state(*broken);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->state, 1);
  EXPECT_EQ(st->progress, 0);
  EXPECT_EQ(st->err_no, 100);
  EXPECT_EQ(reports().size(), 1u);

  EXPECT_FALSE(exports().ExportPackageJobs("", packageQuery(), 0).ok()) << "no report directory";
}

}  // namespace
}  // namespace bll
