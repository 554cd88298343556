// The company deletion run: its progress records batch by batch, what each
// failure leaves in the record and returns, the remainder check, and the
// run through the background worker (unknown company, a count failure's
// log line).
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bll/tests/company_fixture.h"
#include "bll/worker.h"
#include "infras/repos/tests/rows.h"
#include "lib/tests/stderr_capture.h"

namespace bll {
namespace {

namespace m = domain::models;
namespace rows = infras::repos::rows;
using domain::repos::List;
using domain::repos::Result;
using domain::repos::Status;
using testing_util::AdminDb;

// The real workspace repository whose count or listing can be made to fail
// on a given call (from 1).
class FailingWorkspaces final : public domain::repos::IWorkspaceRepo {
 public:
  // `real` is borrowed, so it has to outlive this wrapper and every use case built on it.
  explicit FailingWorkspaces(domain::repos::IWorkspaceRepo& real) : real_(real) {}
  // The number of the call to refuse. The counters are raised before they are compared, so the
  // first call is 1 and the default 0 never matches.
  std::atomic<int> fail_total{0}, fail_find{0};

  Result<int64_t> Total(const domain::repos::WorkspaceQuery* q) override {
    // Equality makes this a single refusal: with fail_total = 1 the first count fails and the
    // second is passed on. A refused call still uses up its number.
    if (++totals_ == fail_total) return Status(platform::Code::kIo, "count refused");
    return real_.Total(q);
  }
  List<m::Workspace> Find(const domain::repos::WorkspaceQuery* q) override {
    if (++finds_ == fail_find) return Status(platform::Code::kIo, "listing refused");
    return real_.Find(q);
  }
  Status AddMembers(const std::string& w, const std::vector<std::string>& u) override { return real_.AddMembers(w, u); }
  Result<bool> CheckUserExistTransferTask(const std::string& u, const std::string& w) override {
    return real_.CheckUserExistTransferTask(u, w);
  }
  Result<m::Workspace> Delete(const std::string& id) override { return real_.Delete(id); }
  Status EditMember(const std::string& w, const m::UserWorkspace& mb) override { return real_.EditMember(w, mb); }
  List<m::UserWorkspace> FindByUser(const std::string& u, const domain::repos::UserWorkspaceQuery* q) override {
    return real_.FindByUser(u, q);
  }
  List<m::UserWorkspace> FindMembers(const std::string& w, const domain::repos::WorkspaceMembersQuery* q) override {
    return real_.FindMembers(w, q);
  }
  Result<m::Workspace> GetByID(const std::string& id) override { return real_.GetByID(id); }
  Result<std::map<std::string, m::Workspace>> GetByIDs(const std::vector<std::string>& ids) override {
    return real_.GetByIDs(ids);
  }
  Result<m::UserWorkspace> GetMember(const std::string& w, const std::string& u) override {
    return real_.GetMember(w, u);
  }
  Result<m::WorkspaceStat> GetStat(const std::string& w) override { return real_.GetStat(w); }
  Status RemoveMembers(const std::string& w, const std::vector<std::string>& u) override {
    return real_.RemoveMembers(w, u);
  }
  Status Save(const m::Workspace& w) override { return real_.Save(w); }

 private:
  domain::repos::IWorkspaceRepo& real_;
  // Calls are numbered over the life of the object, not per run, so a wrapper shared by several
  // runs needs a number that allows for the earlier ones. Atomic because the worker test makes its
  // calls from the worker's side while the test's own thread goes on.
  std::atomic<int> totals_{0}, finds_{0};
};

// (state, progress, errno) of each write.
using Trail = std::vector<std::array<int64_t, 3>>;
// The company id is dropped here; tests that care about it read the record back with stored().
Trail trail(const std::vector<m::DeleteCompanyState>& writes) {
  Trail out;
  for (const auto& w : writes) out.push_back({w.state, w.progress, w.err_no});
  return out;
}

// breakZoneTable is public because the arrange functions of the failure table call it through a
// DeletionTest reference, which protected access would not allow. The rest serves test bodies
// only.
class DeletionTest : public CompanyTest {
 public:
  // The company's zone bindings can no longer be deleted.
  void breakZoneTable() { rows::Sql(db(AdminDb::kZerin), "RENAME TABLE company_zone TO cz_gone"); }

 protected:
  // Uses the fixed id task-1, which is also the default of stored(), so a test can run a deletion
  // and read its record without naming the task.
  std::optional<bll::Error> run(const std::string& company, CompanyUseCase uc) {
    return uc.DeleteProcess(DeleteRequest{"task-1", company});
  }
  std::optional<m::DeleteCompanyState> stored(const std::string& task = "task-1") {
    auto s = infras::repos::DeleteCompanyStateRepo().Get(task);
    if (!s.ok()) return std::nullopt;
    return *s;
  }
  // -9 stands for a failed command or a reply that is not an integer. It differs from Redis's own
  // negative answers, -1 for a key without expiry and -2 for a missing key.
  int64_t ttl(const std::string& key) {
    auto r = redis().Command({"TTL", key});
    return r.ok() ? r->AsInteger().value_or(-9) : -9;
  }
  int64_t companyRows(const std::string& id) { return count("SELECT COUNT(*) FROM company WHERE id = '" + id + "'"); }
  // Counts the whole table, so workspaces of other companies are included.
  int64_t workspaces() { return count("SELECT COUNT(*) FROM project"); }
};

// Ten workspaces fill exactly one batch, and no progress record is written for it: the trail is
// the same as for a company with none, start and then 100.
TEST_F(DeletionTest, SmallCompaniesGoStraightFromStartToDone) {
  for (int n : {0, 10}) {
    SCOPED_TRACE(n);
    const std::string company = "c" + std::to_string(n);
    addCompany(company, 10, now_);
    rows::BindZone(db(AdminDb::kZerin), company, "z1", 1700000000);
    addWorkspaces(company, n, company);
    // A store per round, because progress_ of the fixture would still hold the writes of the round
    // before.
    RecordingProgress progress;
    CompanyUseCase uc(CompanyParts{&*companies_, &*users_, &*blacklist_, &*workspaces_, &*manage_, &progress, &queues_,
                                   [this] { return now_; }});
    const std::string task = "task-" + company;
    EXPECT_EQ(uc.DeleteProcess(DeleteRequest{task, company}), std::nullopt);
    EXPECT_EQ(trail(progress.Writes()), (Trail{{1, 0, 0}, {2, 100, 0}}));
    EXPECT_EQ(companyRows(company), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM company_zone WHERE company_id = '" + company + "'"), 0);
    EXPECT_EQ(workspaces(), 0);
    // The first workspace must have been deleted through the management service exactly once; with
    // n = 0 no such request may be made.
    EXPECT_EQ(manager_.RequestsTo("DELETE", "/projects/" + company + "-0").size(), n ? 1u : 0u);
    // The stored record keeps the company and lives 300 s from the write.
    auto s = stored(task);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->company_id, company);
    EXPECT_EQ(s->state, 2);
    // The lower bound leaves the test about ten seconds between the write and this check.
    EXPECT_GT(ttl(task), 290);
    EXPECT_LE(ttl(task), 300);
  }
}

// Twenty-five workspaces make batches of 10, 10 and 5. The first two each leave a progress record;
// after the last the next write is already the final one with state 2.
TEST_F(DeletionTest, TwentyFiveWorkspacesShowThirtyNineThenSeventyNine) {
  addCompany("c1", 10, now_);
  addWorkspaces("c1", 25);
  addWorkspaces("c2", 3, "other");  // another company's stay
  EXPECT_EQ(run("c1", useCase()), std::nullopt);
  EXPECT_EQ(trail(progress_.Writes()), (Trail{{1, 0, 0}, {1, 39, 0}, {1, 79, 0}, {2, 100, 0}}));
  EXPECT_EQ(workspaces(), 3);
  EXPECT_EQ(manager_.RequestsTo("DELETE", "/projects/w-7").size(), 1u);
  EXPECT_EQ(companyRows("c1"), 0);
}

// With 3000 workspaces the first batches truncate to 0 and progress shows
// 1 after the sixth; the run is stopped by a refusal in the seventh.
TEST_F(DeletionTest, ProgressOfAThreeThousandWorkspaceCompany) {
  addCompany("c1", 10, now_);
  addWorkspaces("c1", 3000);
  // Call 61 is the first of the seventh batch, as six batches of ten make 60 deletions before it.
  manager_.RefuseCall("DELETE", "/projects/:id", 61, 500, 100, "stop here");
  auto err = run("c1", useCase());
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, (bll::Error{500, 100, "stop here"}));
  // The start record, six batch records of which only the last shows 1, and the failure record.
  // That one keeps the progress reached and state 1; only errno tells that the run has ended.
  EXPECT_EQ(trail(progress_.Writes()),
            (Trail{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 100}}));
  // What was deleted before the refusal stays deleted: 2940 of the 3000 workspaces are left.
  EXPECT_EQ(workspaces(), 3000 - 60);
  EXPECT_EQ(companyRows("c1"), 1);
}

TEST_F(DeletionTest, ARefusalOfTheThirdWorkspaceStopsTheRun) {
  addCompany("c1", 10, now_);
  addWorkspaces("c1", 5);
  manager_.RefuseCall("DELETE", "/projects/:id", 3, 403, 176, "project creater can not be deleted");
  auto err = run("c1", useCase());
  ASSERT_TRUE(err.has_value());
  // The caller gets the status, number and reason of the management service unchanged, while the
  // stored record below carries the general errno 100 instead of 176.
  EXPECT_EQ(*err, (bll::Error{403, 176, "project creater can not be deleted"}));
  EXPECT_EQ(err->Text(), "<Error(http:403 code:176 reason:project creater can not be deleted)>");
  // Two were deleted before the refused third call, and the two after it were not tried: 5 - 2 =
  // 3.
  EXPECT_EQ(workspaces(), 3);
  EXPECT_EQ(companyRows("c1"), 1);
  EXPECT_EQ(trail(progress_.Writes()), (Trail{{1, 0, 0}, {1, 0, 100}}));
  auto s = stored();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->err_no, 100);
  EXPECT_EQ(s->company_id, "c1");
}

// A workspace the management service keeps listed after deleting it: the
// company is not deleted.
TEST_F(DeletionTest, AWorkspaceLeftAfterTheBatchesKeepsTheCompany) {
  addCompany("c1", 10, now_);
  addWorkspaces("c1", 3);
  // The delete call itself succeeds here, so only the count made after the batches can notice the
  // workspace that is still there.
  manager_.KeepOnDelete("w-1");
  auto err = run("c1", useCase());
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->http_code, 500);
  EXPECT_EQ(err->code, 100);
  EXPECT_EQ(companyRows("c1"), 1);
  EXPECT_EQ(workspaces(), 1);
  EXPECT_EQ(trail(progress_.Writes()), (Trail{{1, 0, 0}, {1, 0, 100}}));
}

// `arrange` runs once the rows are in place and before the use case is built, on a
// FailingWorkspaces and a RecordingProgress made for that case alone, so both number their calls
// from 1. `company_rows` tells whether the company survived: it is 0 only where the final write
// fails, since the row is gone by then.
struct FailureCase {
  const char* name;
  int workspaces;
  std::function<void(DeletionTest&, FailingWorkspaces&, RecordingProgress&)> arrange;
  int http, code;
  const char* reason;  // "" = not checked
  Trail writes;        // those that reached the store
  int64_t company_rows;
};

TEST_F(DeletionTest, FailureTable) {
  // An address where no management service is expected to answer; the 500 ms limit keeps the last
  // part of the test short.
  infras::rpc::ManageRPC nowhere("http://127.0.0.1:1", std::chrono::milliseconds(500));
  const FailureCase cases[] = {
      {"first write fails",
       0,
       [](auto&, auto&, auto& p) { p.FailWrite(1); },
       500,
       100,
       "Cache delete company state error!",
       {},
       1},
      {"counting fails",
       0,
       [](auto&, auto& w, auto&) { w.fail_total = 1; },
       500,
       151,
       "count refused",
       {{1, 0, 0}, {1, 0, 100}},
       1},
      {"listing a batch fails",
       3,
       [](auto&, auto& w, auto&) { w.fail_find = 1; },
       500,
       151,
       "listing refused",
       {{1, 0, 0}, {1, 0, 100}},
       1},
      {"a progress write after a batch fails",
       25,
       [](auto&, auto&, auto& p) { p.FailWrite(2); },
       500,
       100,
       "Cache delete company state error!",
       {{1, 0, 0}},
       1},
      {"deleting the company row fails",
       0,
       [](DeletionTest& t, auto&, auto&) { t.breakZoneTable(); },
       500,
       151,
       "",
       {{1, 0, 0}, {1, 0, 100}},
       1},
      {"the write that records a failure fails",
       0,
       [](auto&, auto& w, auto& p) {
         // Two failures in one run: the count is refused with 151, then write 2, which should
         // record that, is refused as well. The caller gets the store's error 100, not the
         // count's.
         w.fail_total = 1;
         p.FailWrite(2);
       },
       500,
       100,
       "Cache delete company state error!",
       {{1, 0, 0}},
       1},
      {"the final write fails",
       0,
       [](auto&, auto&, auto& p) { p.FailWrite(2); },
       500,
       100,
       "Cache delete company state error!",
       {{1, 0, 0}},
       0},
  };
  int k = 0;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own company and task id, so a row or a Redis record left by an earlier
    // case cannot satisfy a later one.
    const std::string company = "c" + std::to_string(k++);
    addCompany(company, 10, now_);
    addWorkspaces(company, c.workspaces, company);
    FailingWorkspaces ws(*workspaces_);
    RecordingProgress progress;
    c.arrange(*this, ws, progress);
    CompanyUseCase uc(CompanyParts{&*companies_, &*users_, &*blacklist_, &ws, &*manage_, &progress, &queues_,
                                   [this] { return now_; }});
    auto err = uc.DeleteProcess(DeleteRequest{"task-" + company, company});
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->http_code, c.http);
    EXPECT_EQ(err->code, c.code);
    // The reason is left open where it is the database's own message about the missing table.
    if (*c.reason) {
      EXPECT_EQ(err->reason, c.reason);
    }
    // FailWrite refuses one write only, so any later attempt would show up here. A trail that
    // stops at the start record therefore also proves that the run gives up after a refused write
    // and does not try to record that failure.
    EXPECT_EQ(trail(progress.Writes()), c.writes);
    EXPECT_EQ(companyRows(company), c.company_rows);
    if (c.writes.empty()) {
      EXPECT_FALSE(stored("task-" + company).has_value());
    }
    // Most cases stop before their workspaces are deleted, so the table is emptied by hand.
    rows::Sql(db(AdminDb::kZerin), "DELETE FROM project");
    // Only the case that breaks the zone table leaves cz_gone behind, and renaming it back without
    // this test would fail in the others.
    if (count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND "
              "table_name = 'cz_gone'") == 1)
      rows::Sql(db(AdminDb::kZerin), "RENAME TABLE cz_gone TO company_zone");
  }

  // A deletion that cannot reach the management service.
  addCompany("c-far", 10, now_);
  // The company needs workspaces here, since it is their deletion that calls the management
  // service.
  addWorkspaces("c-far", 2, "far");
  RecordingProgress progress;
  CompanyUseCase uc(CompanyParts{&*companies_, &*users_, &*blacklist_, &*workspaces_, &nowhere, &progress, &queues_,
                                 [this] { return now_; }});
  auto err = uc.DeleteProcess(DeleteRequest{"task-far", "c-far"});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->http_code, 500);
  EXPECT_EQ(err->code, 100);
  EXPECT_EQ(trail(progress.Writes()), (Trail{{1, 0, 0}, {1, 0, 100}}));
  EXPECT_EQ(companyRows("c-far"), 1);
}

// Through the worker: an unknown company gets a fresh task id and ends
// done; a count failure is logged as the returned error's text.
TEST_F(DeletionTest, TheWorkerRunsQueuedDeletions) {
  FailingWorkspaces ws(*workspaces_);
  CompanyUseCase uc(CompanyParts{&*companies_, &*users_, &*blacklist_, &ws, &*manage_, &progress_, &queues_,
                                 [this] { return now_; }});
  infras::repos::DeleteCompanyStateRepo states;
  WorkerParts parts;
  parts.queues = &queues_;
  parts.registry = nullptr;
  ExportTaskStore registry;
  parts.registry = &registry;
  parts.deletion = &uc;
  parts.delete_states = &states;
  BackgroundWorker worker(parts);
  ASSERT_TRUE(worker.Start().ok());

  const std::string task = uc.DeleteCompany("no-such-company");
  ASSERT_EQ(task.size(), 24u);
  EXPECT_EQ(task.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second request for the same company gets an id of its own and queues a second run, which is
  // why two dispatches are awaited before the worker is stopped.
  EXPECT_NE(uc.DeleteCompany("no-such-company"), task);
  // Polls the stored record for about 5 s (500 times 10 ms). On running out of time it returns the
  // record as it then is, so the caller's checks show the state reached.
  auto wait = [&](const std::string& id, auto done) {
    for (int i = 0; i < 500; ++i) {
      auto s = stored(id);
      if (s && done(*s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stored(id);
  };
  auto s = wait(task, [](const m::DeleteCompanyState& r) { return r.state == 2; });
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((std::array<int64_t, 3>{s->state, s->progress, s->err_no}), (std::array<int64_t, 3>{2, 100, 0}));
  // Deleting a company that has no row is not an error: the run still reaches state 2 and 100.
  EXPECT_EQ(s->company_id, "no-such-company");
  while (worker.Dispatched() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(worker.Stop(std::chrono::seconds(5)));

  // Stop closed the queues: a second worker on fresh ones.
  WorkQueues queues;
  // Shares `ws` with the first use case, so its count calls carry on from the earlier numbers.
  CompanyUseCase failing(
      CompanyParts{&*companies_, &*users_, &*blacklist_, &ws, &*manage_, &progress_, &queues, [this] { return now_; }});
  parts.queues = &queues;
  parts.deletion = &failing;
  // Each run counts once before the batches and once for the remainder check, so calls 1 to 4 are
  // used up and the fifth is the opening count of the next run.
  ws.fail_total = 5;  // the two runs above counted twice each
  lib_test::StderrCapture captured;
  {
    // The inner scope stops and destroys this worker before the captured text is read, so the line
    // it logs is already there.
    BackgroundWorker second(parts);
    ASSERT_TRUE(second.Start().ok());
    const std::string failed = failing.DeleteCompany("c-x");
    auto f = wait(failed, [](const m::DeleteCompanyState& r) { return r.err_no == 100; });
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->err_no, 100);
    while (second.Dispatched() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(second.Stop(std::chrono::seconds(5)));
  }
  // The log keeps the real cause, code 151, where the record shown to the console has only errno
  // 100.
  EXPECT_NE(captured.Text().find("<Error(http:500 code:151 reason:count refused)>"), std::string::npos)
      << captured.Text();
}

}  // namespace
}  // namespace bll
