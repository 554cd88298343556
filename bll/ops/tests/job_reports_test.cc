// The job reports over counting stub repositories: how often one report
// reads each package, its workspace and its jobs; rows whose package or
// user names cannot be read; and the task figures of a row.
#include "bll/ops/job_reports.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "osvik/utils/log/log.h"

namespace bll::ops {
namespace {

namespace m = domain::models;
namespace r = domain::repos;
using platform::Status;

// Runs ListPackageJobs and ListFileJobs over in-memory repositories that share one World: a test
// fills its rows, arms its failures, calls a report, then checks the rows and the read counters.
// The stubs keep only a reference to that World, so what a test changes between two reports is
// seen by the next one. Warnings are gathered apart from it, by a muxer that outlives the tests
// and has to be emptied before a check relies on it. Stub methods outside this path answer with an
// I/O error. FiguresOf is tested alone, on tasks built in place.
Status ioError(const std::string& what) { return Status(platform::Code::kIo, what); }

// The rows the stubs answer from, the failures they are told to give and
// the reads they counted.
struct World {
  std::vector<m::PackageJob> package_jobs;
  std::vector<m::FileJob> file_jobs;
  std::map<std::string, m::Package> packages;
  std::map<std::string, m::Workspace> workspaces;
  std::map<std::string, m::File> files;
  std::map<std::string, m::User> users;
  std::vector<m::Task> tasks;

  std::set<std::string> unreadable_packages;  // GetByID fails with an I/O error
  int failing_name_reads = 0;                 // the next FindByIDs calls that fail

  std::map<std::string, int> package_reads;    // by package id
  std::map<std::string, int> workspace_reads;  // by workspace id
  std::map<std::string, int> jobs_reads;       // GetByPackage, by package id
  int name_reads = 0;                          // FindByIDs
  int task_reads = 0;
};

// The total is the size of the rows handed in, so no paging is imitated: 500 stored jobs come back
// as 500 rows with total 500.
template <class T>
r::List<T> all(const std::vector<T>& rows) {
  return r::ListResult<T>{static_cast<int64_t>(rows.size()), rows};
}

// An absent id is ErrNotFound, not an I/O error. The reports treat the two differently, a gone
// package passing silently and an unreadable one being warned of, so the stubs must keep them
// apart.
template <class T>
r::Result<T> byID(const std::map<std::string, T>& rows, const std::string& id) {
  auto it = rows.find(id);
  if (it == rows.end()) return r::ErrNotFound();
  return it->second;
}

class Packages final : public r::IPackageRepo {
 public:
  explicit Packages(World& w) : w_(w) {}
  r::List<m::Package> Find(const r::PackageQuery*) override { return ioError("not used"); }
  r::Result<m::Package> GetByID(const std::string& id) override {
    // Counted before the failure is decided, so failed reads show in the counter too; the check
    // that an unreadable package is tried again for each row depends on it.
    ++w_.package_reads[id];
    // Looked at before the map, so an id in the set fails even while its package is still stored.
    if (w_.unreadable_packages.count(id)) return ioError("package table unreadable");
    return byID(w_.packages, id);
  }

 private:
  World& w_;
};

class PackageJobs final : public r::IPackageJobRepo {
 public:
  explicit PackageJobs(World& w) : w_(w) {}
  // The query is ignored and the rows keep their stored order, which lets a test compare row n of
  // a report with package_jobs[n].
  r::List<m::PackageJob> Find(const r::PackageJobQuery*) override { return all(w_.package_jobs); }
  r::Result<m::PackageJob> Get(const std::string&, const std::string&, int64_t) override { return ioError("not used"); }
  // Splits a package's jobs: the first with operation 1 becomes `job`, the rest go to `others` in
  // stored order, a second operation 1 included. After writeJobs(1, 3), `job` is the one of s0 and
  // `others` holds those of r0-1 and r0-2. An empty job id marks the place as still free, so
  // stored jobs need an id.
  r::Result<r::JobsOf<m::PackageJob>> GetByPackage(const std::string& id, std::optional<int64_t>) override {
    ++w_.jobs_reads[id];
    r::JobsOf<m::PackageJob> jobs;
    for (const m::PackageJob& j : w_.package_jobs) {
      if (j.package_id != id) continue;
      if (j.operation == 1 && jobs.job.id.empty()) {
        jobs.job = j;
      } else {
        jobs.others.push_back(j);
      }
    }
    return jobs;
  }

 private:
  World& w_;
};

class Files final : public r::IFileRepo {
 public:
  explicit Files(World& w) : w_(w) {}
  r::List<m::File> Find(const r::FileQuery*) override { return ioError("not used"); }
  // File reads are not counted, and they fail only for an id that is not stored.
  r::Result<m::File> GetByID(const std::string& id) override { return byID(w_.files, id); }

 private:
  World& w_;
};

class FileJobs final : public r::IFileJobRepo {
 public:
  explicit FileJobs(World& w) : w_(w) {}
  r::List<m::FileJob> Find(const r::FileJobQuery*) override { return all(w_.file_jobs); }
  r::Result<m::FileJob> Get(const std::string&, const std::string&, int64_t) override { return ioError("not used"); }
  // The file report is expected to find senders and recipients through the jobs of the package, so
  // a call here gets an error instead of rows.
  r::Result<r::JobsOf<m::FileJob>> GetByFile(const std::string&, std::optional<int64_t>) override {
    return ioError("not used");
  }

 private:
  World& w_;
};

class Tasks final : public r::ITaskRepo {
 public:
  explicit Tasks(World& w) : w_(w) {}
  r::List<m::Task> Find(const r::TaskQuery* q) override {
    ++w_.task_reads;
    std::vector<m::Task> rows;
    for (const m::Task& t : w_.tasks) {
      // All four members must match, and other limits in the query are ignored. No test here fills
      // w_.tasks, so the answer is an empty list and only the count of calls matters.
      if (t.user_id == q->user_id && t.package_id == q->package_id && t.operation == q->operation &&
          t.file_id == q->file_id) {
        rows.push_back(t);
      }
    }
    return all(rows);
  }

 private:
  World& w_;
};

class Users final : public r::IUserRepo {
 public:
  explicit Users(World& w) : w_(w) {}
  Status EditPassword(const std::string&, const std::string&) override { return ioError("not used"); }
  r::List<m::User> Find(const r::UserQuery*) override { return ioError("not used"); }
  // Counts each call, failed ones included, then uses up one armed failure if there is one: with
  // failing_name_reads at 1 the next call fails and the one after it answers. Ids without a user
  // are left out of the map instead of failing the call, and a repeated id gives one entry.
  r::Result<std::map<std::string, m::User>> FindByIDs(const std::vector<std::string>& ids) override {
    ++w_.name_reads;
    if (w_.failing_name_reads > 0) {
      --w_.failing_name_reads;
      return ioError("user table unreadable");
    }
    std::map<std::string, m::User> found;
    for (const std::string& id : ids) {
      if (auto it = w_.users.find(id); it != w_.users.end()) found.emplace(id, it->second);
    }
    return found;
  }
  r::Result<m::User> GetByAccount(const std::string&) override { return ioError("not used"); }
  r::Result<m::User> GetByEmail(const std::string&) override { return ioError("not used"); }
  r::Result<m::User> GetByID(const std::string& id) override { return byID(w_.users, id); }
  r::Result<int64_t> GetOnline(const std::string&) override { return ioError("not used"); }

 private:
  World& w_;
};

class Workspaces final : public r::IWorkspaceRepo {
 public:
  explicit Workspaces(World& w) : w_(w) {}
  Status AddMembers(const std::string&, const std::vector<std::string>&) override { return ioError("not used"); }
  r::Result<bool> CheckUserExistTransferTask(const std::string&, const std::string&) override {
    return ioError("not used");
  }
  r::Result<m::Workspace> Delete(const std::string&) override { return ioError("not used"); }
  Status EditMember(const std::string&, const m::UserWorkspace&) override { return ioError("not used"); }
  r::List<m::Workspace> Find(const r::WorkspaceQuery*) override { return ioError("not used"); }
  r::List<m::UserWorkspace> FindByUser(const std::string&, const r::UserWorkspaceQuery*) override {
    return ioError("not used");
  }
  r::List<m::UserWorkspace> FindMembers(const std::string&, const r::WorkspaceMembersQuery*) override {
    return ioError("not used");
  }
  r::Result<m::Workspace> GetByID(const std::string& id) override {
    ++w_.workspace_reads[id];
    return byID(w_.workspaces, id);
  }
  r::Result<std::map<std::string, m::Workspace>> GetByIDs(const std::vector<std::string>&) override {
    return ioError("not used");
  }
  r::Result<m::UserWorkspace> GetMember(const std::string&, const std::string&) override { return ioError("not used"); }
  r::Result<m::WorkspaceStat> GetStat(const std::string&) override { return ioError("not used"); }
  Status RemoveMembers(const std::string&, const std::vector<std::string>&) override { return ioError("not used"); }
  Status Save(const m::Workspace&) override { return ioError("not used"); }
  r::Result<int64_t> Total(const r::WorkspaceQuery*) override { return ioError("not used"); }

 private:
  World& w_;
};

// The warnings of the process logger while it lives.
class Warnings final : public osvik::log::Muxer {
 public:
  // Keeps warnings only; a message logged at another level is dropped, so the tests cannot see it.
  // The lock covers lines_ against a Take from another thread.
  Status Output(int level, const osvik::log::Where&, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (level == osvik::log::kWarning) lines_.emplace_back(text);
    return Status::Ok();
  }
  // Takes the lines seen so far.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Muxers stay with the logger for its life: one for the whole test binary.
Warnings& warnings() {
  // The lambda runs on the first call only, so the muxer is added once and lines logged before
  // that call are not seen. SetUp makes the call ahead of each ReportRowsTest body.
  static std::shared_ptr<Warnings> w = [] {
    auto made = std::make_shared<Warnings>();
    osvik::log::Std().AddMuxer(made);
    return made;
  }();
  return *w;
}

bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// The name is derived from the id, so expectations can be spelled out from it: user "s0" is
// "name-s0".
m::User user(const std::string& id) {
  m::User u;
  u.id = id;
  u.user_name = "name-" + id;
  return u;
}

class ReportRowsTest : public ::testing::Test {
 protected:
  // Drops what an earlier test left behind, since the collector is shared by the whole process.
  void SetUp() override { warnings().Take(); }

  // Filled by position, so the order here must follow the members of JobRepos. The pointers lead
  // into the fixture and are good only while it lives.
  JobRepos repos() { return {&packages_, &package_jobs_, &files_, &file_jobs_, &tasks_, &users_, &workspaces_}; }

  // `n` packages p0.. in workspaces w0.. of company c1, each uploaded by
  // its own sender s<i> and downloaded by `per_package - 1` receivers
  // r<i>-<k>; the jobs interleaved, so that no two neighbours share a
  // package; a file job beside every package job, on file f<i>.
  void writeJobs(int n, int per_package) {
    for (int i = 0; i < n; ++i) {
      const std::string p = "p" + std::to_string(i);
      const std::string ws = "w" + std::to_string(i);
      w_.packages[p] = m::Package{};
      w_.packages[p].id = p;
      // The workspace is linked through project_id, on the package here and on the file below.
      w_.packages[p].project_id = ws;
      w_.packages[p].title = "title-" + p;
      w_.workspaces[ws].id = ws;
      w_.workspaces[ws].name = "ws-" + ws;
      w_.workspaces[ws].company_id = "c1";
      const std::string f = "f" + std::to_string(i);
      w_.files[f].id = f;
      w_.files[f].project_id = ws;
      w_.files[f].name = "file-" + f;
    }
    // Packages turn in the inner loop, so writeJobs(2, 2) stores p0, p1, p0, p1. A report that
    // remembered only the package of the previous row would read again on each row and fail the
    // counts.
    for (int k = 0; k < per_package; ++k) {
      for (int i = 0; i < n; ++i) {
        const std::string p = "p" + std::to_string(i);
        // Round 0 writes the senders, and its operation 1 below is what GetByPackage looks for;
        // later rounds write receivers with operation 2.
        const std::string u = k == 0 ? "s" + std::to_string(i) : "r" + std::to_string(i) + "-" + std::to_string(k);
        w_.users[u] = user(u);
        m::PackageJob pj;
        pj.id = "pj-" + p + "-" + std::to_string(k);
        pj.user_id = u;
        pj.package_id = p;
        pj.operation = k == 0 ? 1 : 2;
        w_.package_jobs.push_back(pj);
        m::FileJob fj;
        fj.id = "fj-" + p + "-" + std::to_string(k);
        fj.user_id = u;
        fj.package_id = p;
        fj.file_id = "f" + std::to_string(i);
        fj.operation = pj.operation;
        w_.file_jobs.push_back(fj);
      }
    }
  }

  PackageJobReport packageJobs(const Scope& scope) {
    auto report = ListPackageJobs(repos(), scope, r::PackageJobQuery{});
    if (!report.ok()) {
      // ASSERT macros need a function returning void, so the failure is recorded and an empty
      // report returned; the callers' ASSERT on the number of rows then ends the test.
      ADD_FAILURE() << report.error().Text();
      return PackageJobReport{};
    }
    return std::move(report).value();
  }

  // Declared ahead of the stubs, so it is built before them and destroyed after them; each holds a
  // reference to it.
  World w_;
  Packages packages_{w_};
  PackageJobs package_jobs_{w_};
  Files files_{w_};
  FileJobs file_jobs_{w_};
  Tasks tasks_{w_};
  Users users_{w_};
  Workspaces workspaces_{w_};
};

const Scope kPlatform = PlatformScope("admin");
// "c1" is the company that writeJobs gives each workspace.
const Scope kCompany = CompanyScope("c1", 2, "s0", "name-s0", "127.0.0.1");

// Catches: a package, its workspace, its jobs or their users' names read
// again for every row of the package (500 rows cost 500 reads of each),
// and rows lost or joined to another row's package.
TEST_F(ReportRowsTest, EachPackageAndItsJobsReadOncePerReport) {
  // 5 packages of 100 jobs make 500 rows, each package with 1 sender and 99 receivers.
  writeJobs(5, 100);
  for (const Scope* scope : {&kPlatform, &kCompany}) {
    SCOPED_TRACE(scope->Platform() ? "platform" : "company");
    // Both scopes run over the same World, so without a reset the second would find the counts of
    // the first and see 2 for each package.
    w_.package_reads.clear();
    w_.workspace_reads.clear();
    w_.jobs_reads.clear();
    w_.name_reads = 0;
    w_.task_reads = 0;
    PackageJobReport report = packageJobs(*scope);
    ASSERT_EQ(report.rows.size(), 500u);
    EXPECT_EQ(report.total, 500);
    for (int i = 0; i < 5; ++i) {
      const std::string p = "p" + std::to_string(i);
      // operator[] adds a zero for an id never read, so a missing read shows as 0 against 1.
      EXPECT_EQ(w_.package_reads[p], 1) << p;
      EXPECT_EQ(w_.workspace_reads["w" + std::to_string(i)], 1) << p;
      EXPECT_EQ(w_.jobs_reads[p], 1) << p;
    }
    // The lookups above can add only p0 to p4, so a larger size means that some other id was read.
    EXPECT_EQ(w_.package_reads.size(), 5u);
    EXPECT_EQ(w_.name_reads, 5);
    EXPECT_EQ(w_.task_reads, 500) << "each row's own tasks";
    for (size_t n = 0; n < report.rows.size(); ++n) {
      const PackageJobRow& row = report.rows[n];
      ASSERT_EQ(row.job.id, w_.package_jobs[n].id);
      // Cuts the leading "p": "p3" leaves "3", from which the row's expected title, workspace and
      // user names are built.
      const std::string i = row.job.package_id.substr(1);
      ASSERT_TRUE(row.package && row.workspace) << row.job.id;
      EXPECT_EQ(row.package->title, "title-p" + i);
      EXPECT_EQ(row.workspace->name, "ws-w" + i);
      EXPECT_EQ(row.sender, "name-s" + i);
      ASSERT_TRUE(row.recipients);
      ASSERT_EQ(row.recipients->size(), 99u);
      EXPECT_EQ(row.recipients->front(), "name-r" + i + "-1");
      EXPECT_EQ(row.recipients->back(), "name-r" + i + "-99");
    }
  }

  // Only the two counters checked for the file report are reset; the others still hold the figures
  // of the company pass.
  w_.package_reads.clear();
  w_.jobs_reads.clear();
  auto files = ListFileJobs(repos(), kCompany, r::FileJobQuery{});
  ASSERT_TRUE(files.ok());
  const auto& file_rows = files.value().rows;
  ASSERT_EQ(file_rows.size(), 500u);
  for (int i = 0; i < 5; ++i) {
    const std::string p = "p" + std::to_string(i);
    EXPECT_EQ(w_.package_reads[p], 1) << p;
    EXPECT_EQ(w_.jobs_reads[p], 1) << p;
  }
  // The last row comes from round 99 and package p4, so its sender is s4 although the job itself
  // belongs to receiver r4-99.
  EXPECT_EQ(file_rows.back().sender, "name-s4");
  EXPECT_EQ(file_rows.back().recipients.value_or(std::vector<std::string>{}).size(), 99u);
}

// Catches: an unreadable package dropping its rows, failing the report,
// giving the row a workspace, kept as unreadable for the package's later
// rows, or passing unexplained (in both reports); and a missing package
// logged as a failure.
TEST_F(ReportRowsTest, UnreadablePackageLeavesPackageAndWorkspaceNull) {
  writeJobs(2, 2);  // p0, p1, p0, p1
  struct Case {
    const char* name;
    bool unreadable;  // else gone
    bool warned;
  };
  const Case cases[] = {{"unreadable", true, true}, {"gone", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w_.package_reads.clear();
    // Emptied for each case, otherwise p0 would still fail with the I/O error in the "gone" case
    // and never reach the not-found answer.
    w_.unreadable_packages.clear();
    if (c.unreadable) {
      w_.unreadable_packages.insert("p0");
    } else {
      w_.packages.erase("p0");
    }
    for (const Scope* scope : {&kPlatform, &kCompany}) {
      SCOPED_TRACE(scope->Platform() ? "platform" : "company");
      PackageJobReport report = packageJobs(*scope);
      ASSERT_EQ(report.rows.size(), 4u);
      for (const PackageJobRow& row : report.rows) {
        if (row.job.package_id == "p0") {
          EXPECT_FALSE(row.package) << row.job.id;
          EXPECT_FALSE(row.workspace) << row.job.id;
          // The jobs of p0 stay stored in both cases and are found by package id, so the sender
          // does not depend on the package row.
          EXPECT_EQ(row.sender, "name-s0") << "the other joins are still made";
        } else {
          ASSERT_TRUE(row.package);
          EXPECT_EQ(row.workspace->name, "ws-w1");
        }
      }
      // Taken inside the scope loop, so each of the two reports has to log its own warning.
      const auto lines = warnings().Take();
      EXPECT_EQ(anyContains(lines, "[GetPackageJobs] get package error = package table unreadable"), c.warned);
      if (!c.warned) {
        // The streamed part is evaluated only when the expectation fails, that is when there is a
        // line, so front() is never called on an empty list.
        EXPECT_TRUE(lines.empty()) << lines.front();
      }
    }
    // p0 has 2 rows in each of 2 reports, which makes 4 reads; p1 is kept after its first row, so
    // it is read once per report, 2 in all. The file report runs after these checks because it
    // adds reads of its own.
    EXPECT_EQ(w_.package_reads["p0"], 4) << "tried again for each of its rows, in both reports";
    EXPECT_EQ(w_.package_reads["p1"], 2);

    auto files = ListFileJobs(repos(), kCompany, r::FileJobQuery{});
    ASSERT_TRUE(files.ok());
    const auto& file_rows = files.value().rows;
    ASSERT_EQ(file_rows.size(), 4u);
    EXPECT_FALSE(file_rows[0].package);
    // File f0 is still stored and names workspace w0, so an empty workspace shows that it is not
    // taken from the file when the package cannot be had.
    EXPECT_FALSE(file_rows[0].workspace);
    EXPECT_TRUE(file_rows[1].workspace);
    EXPECT_EQ(anyContains(warnings().Take(), "[GetFileJobs] get package error = package table unreadable"), c.warned);
  }
}

// Catches: a failed read of the user names kept for the package's later
// rows (they would lose sender and recipients), or the company report
// answering rows it could not name.
TEST_F(ReportRowsTest, FailedNameReadIsNotKept) {
  writeJobs(1, 3);
  // All three rows share p0, so the one armed failure strikes row 0 and the next row has to ask
  // again.
  w_.failing_name_reads = 1;
  PackageJobReport report = packageJobs(kPlatform);
  ASSERT_EQ(report.rows.size(), 3u);
  EXPECT_TRUE(report.rows[0].names_error);
  EXPECT_EQ(report.rows[0].sender, "");
  // Recipients are absent here, not an empty list, which keeps "could not be read" apart from
  // "nobody".
  EXPECT_FALSE(report.rows[0].recipients);
  for (int n : {1, 2}) {
    EXPECT_EQ(report.rows[n].sender, "name-s0") << n;
    EXPECT_EQ(report.rows[n].recipients, (std::vector<std::string>{"name-r0-1", "name-r0-2"})) << n;
  }
  // One failed read for row 0 and one good read for row 1, which row 2 reuses.
  EXPECT_EQ(w_.name_reads, 2);
  EXPECT_TRUE(anyContains(warnings().Take(), "[GetPackageJobs] find user by ids error = user table unreadable"));

  // The earlier failure is used up, so it is armed again. The names read by the platform report do
  // not help: a new report reads them afresh, and the company one is refused as a whole.
  w_.failing_name_reads = 1;
  auto failed = ListPackageJobs(repos(), kCompany, r::PackageJobQuery{});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().http_code, 500);
  EXPECT_EQ(failed.error().code, 100);
  EXPECT_EQ(failed.error().reason, "user table unreadable");
}

// Catches: a mean rounded other than toward zero, a repeated or reordered
// peer, an empty address dropped, and no tasks answered as an empty list.
TEST(TaskFiguresTest, MeanAndPeers) {
  struct Case {
    std::vector<std::pair<std::string, int64_t>> tasks;  // peer, avg_bitrate
    int64_t speed;
    std::optional<std::vector<std::string>> peers;
  };
  // The first case is 61 / 3 = 20.33, giving 20; the last is 5 / 3 = 1.67, giving 1 where rounding
  // to nearest would give 2. Peers stand in order of first appearance, "" counted as one of them.
  // With no tasks the speed is 0 and the peers are absent.
  const Case cases[] = {
      {{{"A", 10}, {"B", 20}, {"A", 31}}, 20, std::vector<std::string>{"A", "B"}},
      {{}, 0, std::nullopt},
      {{{"", 1}, {"A", 2}, {"", 2}}, 1, std::vector<std::string>{"", "A"}},
  };
  for (const Case& c : cases) {
    std::vector<m::Task> tasks;
    for (const auto& [peer, rate] : c.tasks) {
      m::Task t;
      t.peer_ip = peer;
      t.avg_bitrate = rate;
      tasks.push_back(t);
    }
    TaskFigures f = FiguresOf(tasks);
    EXPECT_EQ(f.average_speed, c.speed);
    EXPECT_EQ(f.ip_addrs, c.peers);
  }
}

}  // namespace
}  // namespace bll::ops
