// The package, file and job views on the transfer tables as the transfer
// core writes them.
#include "infras/repos/package_repos.h"

#include <gtest/gtest.h>

#include "infras/repos/tests/repo_fixture.h"
#include "infras/repos/tests/rows.h"

namespace infras::repos {
namespace {

namespace m = domain::models;
namespace q = domain::repos;
using testing_util::AdminDb;

constexpr int64_t kT = 1700000000;

template <class R>
std::vector<std::string> ids(const q::ListResult<R>& list) {
  std::vector<std::string> out;
  for (const auto& r : list.rows) out.push_back(r.id);
  return out;
}

class PackageReposTest : public RepoTest {
 protected:
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }

  // Company c1 (workspace w1) and c2 (workspace w2); packages p1 (oldest),
  // p2 and p3 (deleted, newest) in w1 and p9 in w2; files f1 "b.txt" and
  // f2 "a.txt" in p1, f9 "c.txt" in p9.
  void SetUp() override {
    RepoTest::SetUp();
    if (HasFatalFailure()) return;
    rows::Company(zerin(), "c1", "one");
    rows::Company(zerin(), "c2", "two");
    rows::User(zerin(), "u1", "u1", "c1");
    rows::User(zerin(), "u2", "u2", "c1");
    rows::User(zerin(), "u9", "u9", "c2");
    rows::Workspace(zerin(), "w1", "w1", "c1");
    rows::Workspace(zerin(), "w2", "w2", "c2");
    rows::Package(zerin(), {.id = "p1", .workspace = "w1", .title = "b", .create_at = kT});
    rows::Package(zerin(), {.id = "p2", .workspace = "w1", .title = "a", .create_at = kT + 10});
    rows::Package(
        zerin(),
        {.id = "p3", .workspace = "w1", .title = "c", .deleted = true, .create_at = kT + 20, .deleted_at = kT + 30});
    rows::Package(zerin(), {.id = "p9", .workspace = "w2", .title = "z", .create_at = kT + 5});
    rows::File(zerin(), "f1", "p1", "w1", "b.txt");
    rows::File(zerin(), "f2", "p1", "w1", "a.txt");
    rows::File(zerin(), "f9", "p9", "w2", "c.txt");
  }
};

// Catches deleted packages hidden, the newest-first and oldest-first
// defaults swapped, a package of a missing workspace listed, and a filter
// spliced into the SQL.
TEST_F(PackageReposTest, PackagesSortAndFilter) {
  PackageRepo repo(zerin());
  rows::Package(zerin(), {.id = "p8", .workspace = "gone", .create_at = kT});
  struct Case {
    std::vector<std::string> orders;
    std::optional<bool> deleted;
    std::string filter;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{""}, std::nullopt, "", {"p3", "p2", "p9", "p1"}},
      {{}, std::nullopt, "", {"p1", "p9", "p2", "p3"}},
      {{"-create_at"}, false, "", {"p2", "p9", "p1"}},
      {{"title"}, true, "", {"p3"}},
      {{"-title"}, std::nullopt, "", {"p9", "p3", "p1", "p2"}},
      {{}, std::nullopt, "two", {"p9"}},  // the company's name
      {{}, std::nullopt, "%' OR 1=1 -- ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.orders) + " " + c.filter);
    q::PackageQuery query;
    query.orders = c.orders;
    query.is_deleted = c.deleted;
    query.filter = c.filter;
    auto list = repo.Find(&query);
    ASSERT_TRUE(list.ok()) << list.status().ToString();
    EXPECT_EQ(ids(*list), c.want);
    EXPECT_EQ(list->total, static_cast<int64_t>(c.want.size()));
  }
  auto all = repo.Find(nullptr);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->total, 5);
  auto deleted = repo.GetByID("p3");
  ASSERT_TRUE(deleted.ok()) << deleted.status().ToString();
  EXPECT_TRUE(deleted->is_deleted);
  EXPECT_TRUE(q::IsNotFound(repo.GetByID("nope").status()));
}

// Catches a soft-deleted job found by Get or hidden from GetByPackage, the
// first upload answered instead of the last, a window not applied, and
// another company's package listed in a company's report.
TEST_F(PackageReposTest, PackageJobs) {
  rows::PackageJob(zerin(), {.id = "j1", .package = "p1", .user = "u1", .operation = 1, .start_at = kT});
  rows::PackageJob(zerin(), {.id = "j2", .package = "p1", .user = "u2", .operation = 1, .start_at = kT + 1});
  rows::PackageJob(zerin(), {.id = "j3", .package = "p1", .user = "u9", .operation = 2, .start_at = kT + 2});
  rows::PackageJob(zerin(), {.id = "j4",
                             .package = "p1",
                             .user = "u1",
                             .operation = 2,
                             .deleted = true,
                             .start_at = kT + 3,
                             .deleted_at = kT + 4});
  rows::PackageJob(zerin(), {.id = "j9", .package = "p9", .user = "u1", .operation = 2, .start_at = kT + 4});
  PackageJobRepo repo(zerin());
  EXPECT_TRUE(q::IsNotFound(repo.Get("u1", "p1", 2).status()));
  auto up = repo.Get("u1", "p1", 1);
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(up->id, "j1");
  auto none = repo.GetByPackage("p1", std::nullopt);
  ASSERT_TRUE(none.ok()) << none.status().ToString();
  EXPECT_EQ(none->job.id, "j2");
  ASSERT_EQ(none->others.size(), 2u);
  EXPECT_EQ(none->others[1].id, "j4");

  q::PackageJobQuery query;
  query.beg = kT;
  query.end = kT + 100;
  query.company_id = "c1";
  query.orders = {"-name", "id"};
  auto list = repo.Find(&query);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"j1", "j2", "j3", "j4"}));
  EXPECT_EQ(list->total, 4);
  query.company_id = "c2";
  list = repo.Find(&query);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"j9"})) << "u1 is of c1, the package of c2";
  query.company_id = "";
  query.user_ids = {"u9", "u2"};
  list = repo.Find(&query);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->total, 2);
  q::PackageJobQuery zero;
  list = repo.Find(&zero);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->total, 0);
  EXPECT_TRUE(list->rows.empty());
}

// Catches the operation cases of GetByFile mixed up, a name key on file
// jobs failing without a workspace, and a company report showing jobs on
// another company's files.
TEST_F(PackageReposTest, FileJobs) {
  rows::FileJob(zerin(), "k1", "f1", "p1", "u1", 1, kT);
  rows::FileJob(zerin(), "k2", "f1", "p1", "u2", 1, kT + 1);
  rows::FileJob(zerin(), "k3", "f1", "p1", "u9", 2, kT + 2);
  rows::FileJob(zerin(), "k4", "f2", "p1", "u1", 2, kT + 3);
  rows::FileJob(zerin(), "k9", "f9", "p9", "u1", 2, kT + 4);
  FileJobRepo repo(zerin());
  struct Case {
    std::optional<int64_t> op;
    std::string job;
    std::vector<std::string> others;
  };
  const Case cases[] = {
      {1, "k1", {}},
      {2, "", {"k3"}},
      {3, "", {}},
      {std::nullopt, "k2", {"k3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op ? std::to_string(*c.op) : "none");
    auto got = repo.GetByFile("f1", c.op);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    EXPECT_EQ(got->job.id, c.job);
    std::vector<std::string> others;
    for (const auto& j : got->others) others.push_back(j.id);
    EXPECT_EQ(others, c.others);
  }
  EXPECT_TRUE(q::IsNotFound(repo.GetByFile("f9", 1).status()));

  q::FileJobQuery query;
  query.beg = kT;
  query.end = kT + 100;
  query.orders = {"id", "name"};
  auto list = repo.Find(&query);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  EXPECT_EQ(list->total, 5);
  query.orders = {"name", "-start_at"};
  list = repo.Find(&query);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"k4", "k3", "k2", "k1", "k9"}));
  query.company_id = "c1";
  list = repo.Find(&query);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"k4", "k3", "k2", "k1"}));
  query.company_id = "";
  query.workspace_id = "w2";
  list = repo.Find(&query);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"k9"}));
  q::FileJobQuery zero;
  list = repo.Find(&zero);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->total, 0);
}

// Catches a user's files not narrowed to the operation, a file filter
// spliced into the SQL, and a cached file not served from its copy.
TEST_F(PackageReposTest, Files) {
  rows::FileJob(zerin(), "k1", "f1", "p1", "u1", 1);
  rows::FileJob(zerin(), "k2", "f2", "p1", "u1", 2);
  FileRepo repo(zerin());
  q::FileQuery query;
  query.user_id = "u1";
  query.orders = {"name"};
  auto list = repo.Find(&query);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"f2", "f1"}));
  query.operation = 1;
  list = repo.Find(&query);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"f1"}));
  q::FileQuery filter;
  filter.filter = "%' OR 1=1 -- ";
  list = repo.Find(&filter);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->total, 0);
  filter.filter = "c.t";
  list = repo.Find(&filter);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"f9"}));

  ASSERT_TRUE(repo.GetByID("f1").ok());
  EXPECT_TRUE(redis().Exists("file-f1").value_or(false));
  rows::Sql(zerin(), "UPDATE `file` SET `name` = 'changed' WHERE `id` = 'f1'");
  auto cached = repo.GetByID("f1");
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached->name, "b.txt");
  EXPECT_TRUE(q::IsNotFound(repo.GetByID("nope").status()));
}

}  // namespace
}  // namespace infras::repos
