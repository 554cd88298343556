// The package, package-job and company tables on both drivers: the list
// filter of the package views, the job writes of the engines, and the
// company quota and expiry reads.
#include <gtest/gtest.h>

#include <set>

#include "transfer/models/company.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/models/query_util.h"
#include "transfer/models/tables.h"
#include "transfer/tests/models_fixture.h"

namespace transfer::models {
namespace {

// Checks what the package, job and company queries return and store, starting from rows the tests
// write themselves. Before a test runs, the first fixture adds three packages and eight jobs whose
// owners, states, flags and times are spread so that a wrong filter condition changes the selected
// list. Job ids are turned back into short names such as j4, so an expectation reads as a list of
// names. The other tests change these rows or add their own, then read them back through lookups
// that hide soft-deleted rows and through Unscoped ones that do not. The second fixture first
// creates the two tables the company reads need.
class PackageJobsTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the inserts below would run on a database that was never set up.
    if (HasFatalFailure()) return;
    // Packages: the newest package holds the oldest jobs, so the two create
    // orders differ.
    addPackage("pA", "alpha report", "X", 5000, "");
    addPackage("pB", "beta 100%", "X", 2000, "u9");
    addPackage("pC", "gamma", "Y", 3000, "");
    // The three packages cover true, NULL and false, because the filter cases expect a NULL flag
    // to match both values of is_downloadable.
    TR_ASSERT_OK(ex().Exec("UPDATE `package` SET `is_downloadable` = ? WHERE `id` = ?", true, pkg("pA")));
    TR_ASSERT_OK(ex().Exec("UPDATE `package` SET `is_downloadable` = NULL WHERE `id` = ?", pkg("pB")));
    TR_ASSERT_OK(ex().Exec("UPDATE `package` SET `is_downloadable` = ? WHERE `id` = ?", false, pkg("pC")));
    //      job  package op user state deleted disable(-1 NULL) by  create
    addJob("j1", "pA", 1, "u1", 2, false, 0, "", 1100);
    addJob("j2", "pA", 2, "u2", 0, false, 0, "", 1200);
    addJob("j3", "pB", 1, "u1", 100, false, 0, "", 2100);
    addJob("j4", "pB", 2, "u2", 1, true, 0, "", 2200);
    addJob("j5", "pC", 1, "u1", 3, false, 1, "u1", 3100);
    addJob("j6", "pC", 2, "u2", 1, false, -1, "", 3200);
    addJob("j7", "pC", 2, "u3", 0, false, 1, "u9", 3300);
    addJob("j8", "pZ", 2, "u2", 0, false, 0, "", 3400);  // no package row
  }

  // The second character of the short name picks the id: pA gives testId('a', 'A') and, in job()
  // below, j7 gives testId('d', 7). names() reads the digit back from the end of the id, so job
  // names must keep to one digit.
  static std::string pkg(const std::string& name) { return testId('a', name[1]); }
  static std::string job(const std::string& name) { return testId('d', name[1] - '0'); }

  void addPackage(const std::string& name, const std::string& title, const std::string& project, int64_t create,
                  const std::string& deleted_by) {
    Package p;
    p.id = pkg(name);
    p.title = title;
    p.project_id = testId('e', project[0]);
    p.create_at = create;
    p.deleted_by = deleted_by;
    TR_ASSERT_OK(PackageTable().Insert(ex(), p));
  }
  void addJob(const std::string& name, const std::string& package, int op, const std::string& user, int state,
              bool deleted, int disable, const std::string& by, int64_t create) {
    // The disable argument has three values: 1 is disabled, 0 is not, and -1 leaves NULL in the
    // column. The user and package ids are not checked against other rows, which is how j8 can
    // point at a package that does not exist.
    PackageJob j;
    j.id = job(name);
    j.package_id = pkg(package);
    j.operation = op;
    j.user_id = user;
    j.state = state;
    j.is_deleted = deleted;
    j.is_disable = disable == 1;
    j.disable_by = by;
    j.create_at = create;
    TR_ASSERT_OK(PackageJobTable().Insert(ex(), j));
    // The row is inserted with false first and then set to NULL by a direct statement, since the
    // bool field has no way to say NULL.
    if (disable < 0) {
      TR_ASSERT_OK(ex().Exec("UPDATE `package_job` SET `is_disable` = NULL WHERE `id` = ?", j.id));
    }
  }
  // The job names a filter selects, in order.
  std::vector<std::string> names(const PackageJobFilter* f, Pagination* page = nullptr) {
    std::vector<std::string> out;
    auto jobs = GetPackageJobs(ex(), f, page);
    // EXPECT is used because gtest's fatal ASSERT macros need a function returning void. A failed
    // query therefore records the failure and returns an empty list, and the loop over the cases
    // goes on.
    EXPECT_TRUE(jobs.ok()) << jobs.status().ToString();
    if (!jobs.ok()) return out;
    for (const auto& j : *jobs) out.push_back("j" + std::string(1, j.id.back()));
    return out;
  }
};

using Names = std::vector<std::string>;

// One case per filter field, the edges the package views rely on, and
// filter texts that would change the statement if they were not bound.
TEST_P(PackageJobsTest, FilterCases) {
  // Fields a case does not name keep the filter's defaults. The default result lacks j5 and j7,
  // which are disabled, and j8, which has no package row. It keeps j4 although that is
  // soft-deleted, and j6, whose NULL counts as not disabled. Mask 11 is 1 + 2 + 8, so it picks
  // states 0, 1 and 3.
  struct Case {
    const char* name;
    PackageJobFilter f;
    Names want;
  } cases[] = {
      {"empty: not disabled, deleted included, newest job first", {}, {"j6", "j4", "j3", "j2", "j1"}},
      {"mask 11 is states 0, 1, 3", {.job_state_mask = 11}, {"j6", "j4", "j2"}},
      {"mask bit 4 and up ignored", {.job_state_mask = 1u << 4 | 1u << 6}, {"j6", "j4", "j3", "j2", "j1"}},
      {"mask 4 is state 2 only", {.job_state_mask = 4}, {"j1"}},
      {"user orders created by job", {.user_id = "u1", .order_by = "-created"}, {"j3", "j1"}},
      {"no user orders created by package", {.order_by = "-created", .operation = 1}, {"j1", "j3"}},
      {"ascending create", {.user_id = "u2", .order_by = "create"}, {"j2", "j4", "j6"}},
      {"package column sort", {.order_by = "-title", .operation = 1}, {"j3", "j1"}},
      {"unknown sort key ignored", {.order_by = "bogus", .operation = 1}, {"j3", "j1"}},
      {"sort key with SQL ignored", {.order_by = "-title; DROP TABLE `package`", .operation = 1}, {"j3", "j1"}},
      {"job-only column is not a sort key", {.order_by = "state", .operation = 1}, {"j3", "j1"}},
      {"title substring with wildcard", {.title = "100%"}, {"j4", "j3"}},
      {"title text stays a value", {.title = "' OR 1=1 --"}, {}},
      {"project", {.project_id = testId('e', 'Y')}, {"j6"}},
      {"package", {.package_id = pkg("pA")}, {"j2", "j1"}},
      {"downloadable true keeps NULL", {.is_downloadable = true}, {"j4", "j3", "j2", "j1"}},
      {"downloadable false keeps NULL", {.is_downloadable = false}, {"j6", "j4", "j3"}},
      {"only end, by package", {.end_time = 2500}, {"j4", "j3"}},
      {"only end, by job", {.user_id = "u2", .end_time = 2500}, {"j4", "j2"}},
      {"only begin, up to now", {.beg_time = 3000}, {"j6", "j2", "j1"}},
      {"both ends inclusive", {.user_id = "u2", .beg_time = 1200, .end_time = 2200}, {"j4", "j2"}},
      {"deleted or disabled", {.is_deleted = true}, {"j7", "j5", "j4"}},
      {"neither deleted nor disabled", {.is_deleted = false}, {"j6", "j3", "j2", "j1"}},
      {"omit one deleter", {.omit_delete_by = "u9"}, {"j6", "j5", "j2", "j1"}},
      {"operation 2", {.operation = 2}, {"j6", "j4", "j2"}},
  };
  // With a user the time window and the created order use the job's time, without one the
  // package's. An end of 2500 alone finds pB (2000), hence j4 and j3; with user u2 it finds j4
  // (2200) and j2 (1200). Omitting deleter u9 drops j7, which u9 disabled, and both jobs of pB,
  // which names u9 as deleter, but brings back j5, disabled by u1.
  for (const auto& c : cases) EXPECT_EQ(names(&c.f), c.want) << c.name;
  // No filter at all must act like an empty one. The comparison relies on the empty filter staying
  // the first entry of the table.
  EXPECT_EQ(names(nullptr), cases[0].want);

  // The fields are page size, page number and the total that the call fills in. Five jobs in pages
  // of two leave j1 alone on page 3, and page 9 is empty but still reports the total of 5.
  Pagination page{2, 3, 0};
  EXPECT_EQ(names(nullptr, &page), Names{"j1"});
  EXPECT_EQ(page.total_num, 5);
  Pagination past{2, 9, 0};
  EXPECT_EQ(names(nullptr, &past), Names{});
  EXPECT_EQ(past.total_num, 5);
  EXPECT_TRUE(GetPackage(ex(), pkg("pA")).ok());  // still there after the hostile sort key
}

TEST_P(PackageJobsTest, DownloadJobsAndNullDisable) {
  auto jobs = GetDownloadPackageJobs(ex(), pkg("pC"));
  TR_ASSERT_OK(jobs);
  EXPECT_TRUE(jobs->empty());                                          // j6 has NULL, j7 is disabled
  EXPECT_EQ(*CountUnFinishedDownloadPackageJobs(ex(), pkg("pC")), 1);  // j6 counts
  EXPECT_EQ(GetDownloadPackageJobs(ex(), pkg("pB"))->size(), 1u);      // soft-deleted j4 included
  // The upload job is the one with operation 1, so j1 is returned and not j2, which is the newer
  // job on the same package.
  EXPECT_EQ(GetUploadPackageJob(ex(), pkg("pA"))->id, job("j1"));
  // j4 is soft-deleted: the plain lookup reports it as not found, while the Unscoped one still
  // returns it.
  EXPECT_TRUE(IsNotExist(GetPackageJob(ex(), "u2", pkg("pB"), 2).status()));
  EXPECT_EQ(GetPackageJobUnscoped(ex(), "u2", pkg("pB"), 2)->id, job("j4"));
}

// A receiver removed and added again must come back as a new job with its
// history (finished count, read flag) kept.
TEST_P(PackageJobsTest, ResetPackageJobMakesANewJob) {
  // The test starts from j4, already soft-deleted by the fixture, so the reset has to undo the
  // deletion as well as the disabling. The Unscoped read is needed because the plain one would not
  // find the row.
  PackageJob j = *GetPackageJobUnscoped(ex(), "u2", pkg("pB"), 2);
  j.is_read = true;
  j.state = kPackageJobFinished;
  j.finish_at = 2500;
  j.finished_times = 1;
  TR_ASSERT_OK(Done(PackageJobTable().UpdateColumns(ex(), j, {"state", "is_read", "finish_at", "finished_times"})));
  // Disabling comes after the finished state is stored, so the row holds progress, history and a
  // disable mark together before it is reset.
  TR_ASSERT_OK(j.Disable(ex(), "u1", 2600));
  PackageJob before = *GetPackageJobUnscoped(ex(), "u2", pkg("pB"), 2);
  EXPECT_TRUE(before.is_deleted);
  EXPECT_TRUE(before.is_disable);
  EXPECT_EQ(before.finished_times, 1);

  TR_ASSERT_OK(ResetPackageJob(ex(), "u2", pkg("pB"), 2, true, 9000));
  // This read goes through the plain lookup, which would report not found if the reset had left
  // the deletion mark in place.
  PackageJob after = *GetPackageJob(ex(), "u2", pkg("pB"), 2);
  EXPECT_EQ(after.state, kPackageJobNew);
  EXPECT_FALSE(after.is_deleted);
  EXPECT_FALSE(after.is_disable);
  EXPECT_EQ(after.disable_by, "");
  EXPECT_EQ(after.disable_at, 0);
  EXPECT_EQ(after.finish_at, 0);
  EXPECT_EQ(after.start_at, 0);
  EXPECT_EQ(after.finish_all_at, 0);
  EXPECT_EQ(after.finished_times, 1);
  EXPECT_TRUE(after.is_read);
  EXPECT_EQ(after.create_at, 9000);
  // A reset that matches no job succeeds, so a caller cannot learn from the status whether a row
  // was there.
  TR_ASSERT_OK(ResetPackageJob(ex(), "nobody", pkg("pB"), 2, false));
}

TEST_P(PackageJobsTest, PackageWrites) {
  Package p = *GetPackage(ex(), pkg("pC"));
  TR_ASSERT_OK(p.SaveDownloadable(ex(), true, 4000));
  // The value is 2^63 - 1, the largest that a signed 64-bit column can hold; the read below checks
  // that it comes back whole.
  TR_ASSERT_OK(p.SaveSize(ex(), 18446744073709551615ull >> 1));
  TR_ASSERT_OK(Done(PackageTable()
                        .Find()
                        .Eq("id", p.id)
                        .Set("is_deleted", true)
                        .Set("deleted_by", "u1")
                        .Set("deleted_at", platform::db::Time{4100})
                        .Update(ex())));
  EXPECT_TRUE(IsNotExist(GetPackage(ex(), p.id).status()));
  Package got = *GetPackageUnscoped(ex(), p.id);
  EXPECT_TRUE(got.is_deleted);
  EXPECT_EQ(got.deleted_by, "u1");
  EXPECT_EQ(got.deleted_at, 4100);
  // These values come from the two earlier saves and must survive the later update, which sets
  // just the deletion columns. The title and creation time, which no write here touched, must also
  // be as inserted.
  EXPECT_EQ(got.downloadable_at, 4000);
  EXPECT_EQ(got.size, 18446744073709551615ull >> 1);
  EXPECT_EQ(got.title, "gamma");
  EXPECT_EQ(got.create_at, 3000);
  // pB names a deleter but was never marked deleted, so pC is the single hit: the list goes by the
  // mark, not by deleted_by.
  EXPECT_EQ(GetPackagesSoftDeleted(ex())->size(), 1u);

  TR_ASSERT_OK(PackageJobsSoftDelete(ex(), p.id, 4200));
  EXPECT_TRUE(IsNotExist(GetPackageJob(ex(), "u2", p.id, 2).status()));
  TR_ASSERT_OK(PackageJobsDelete(ex(), p.id));
  TR_ASSERT_OK(PackageDelete(ex(), p.id));
  // The Unscoped lookup ignores the deletion mark, so not found here means that the row itself is
  // gone.
  EXPECT_TRUE(IsNotExist(GetPackageUnscoped(ex(), p.id).status()));
}

TEST_P(PackageJobsTest, ExpiryLists) {
  for (int i = 0; i < 7; ++i) {
    Package p;
    p.id = testId('c', i);
    p.title = "t";
    p.expires = 60;
    // Odd i sets the flag, so packages 1, 3 and 5 expire after download; that gives the 3 expected
    // from the upload-job list below.
    p.expires_after_download = i % 2;
    TR_ASSERT_OK(PackageTable().Insert(ex(), p));
    PackageJob j;
    j.id = testId('b', i);
    j.package_id = p.id;
    j.operation = 1;
    j.user_id = "u1";
    j.state = kPackageJobFinishedAll;
    TR_ASSERT_OK(PackageJobTable().Insert(ex(), j));
  }
  // The fixture's own packages set no expiry and stay out of the list, so the count is exactly the
  // seven added here.
  EXPECT_EQ(GetPackagesWithExpires(ex())->size(), 7u);
  // Seven rows in pages of two: page 3 holds the fifth and sixth, page 4 just the seventh.
  Pagination page{2, 3, 0};
  EXPECT_EQ(GetPackagesWithExpires(ex(), &page)->size(), 2u);
  Pagination last{2, 4, 0};
  EXPECT_EQ(GetPackagesWithExpires(ex(), &last)->size(), 1u);
  EXPECT_EQ(GetUploadPackageJobsForExpiresAfterDownload(ex())->size(), 3u);
  Pagination one{1, 2, 0};
  EXPECT_EQ(GetUploadPackageJobsForExpiresAfterDownload(ex(), &one)->size(), 1u);
}

TR_BOTH_DRIVERS(PackageJobsTest);

class CompanyTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    if (HasFatalFailure()) return;
    // company and project belong to the back ends; the test makes them.
    TR_ASSERT_OK(
        ex().Exec("CREATE TABLE `company` (`id` VARCHAR(24) PRIMARY KEY, `name` VARCHAR(255), "
                  "`expired_at` DATETIME NULL, `storage_quota` BIGINT)"));
    TR_ASSERT_OK(ex().Exec("CREATE TABLE `project` (`id` VARCHAR(24) PRIMARY KEY, `company_id` VARCHAR(24))"));
  }
};

TEST_P(CompanyTest, QuotaReads) {
  TR_ASSERT_OK(ex().Exec("INSERT INTO `company` (`id`, `storage_quota`) VALUES ('c1', 9000000000000)"));
  TR_ASSERT_OK(ex().Exec("INSERT INTO `company` (`id`, `storage_quota`) VALUES ('c2', 5)"));
  TR_ASSERT_OK(ex().Exec("INSERT INTO `project` VALUES ('p1', 'c1'), ('p2', 'c1'), ('p3', 'c2')"));
  // The first package is in p1 and the other two are in p2, both projects of c1, so the used quota
  // must add across projects: 4000000000000 + 2500000000000 + 100 = 6500000000100. The total is
  // far past 32 bits.
  uint64_t sizes[] = {4000000000000ull, 2500000000000ull, 100};
  const char* projects[] = {"p1", "p2", "p2"};
  for (int i = 0; i < 3; ++i) {
    Package p;
    p.id = testId('a', i);
    p.title = "t";
    p.project_id = projects[i];
    p.size = sizes[i];
    TR_ASSERT_OK(PackageTable().Insert(ex(), p));
  }
  Package gone;
  gone.id = testId('a', 9);
  gone.title = "t";
  gone.project_id = "p1";
  gone.size = 7;
  gone.is_deleted = true;
  TR_ASSERT_OK(PackageTable().Insert(ex(), gone));

  // The quota is looked up by project id, while the used size below is looked up by company id.
  // Project p2 leads to c1 and its 9000000000000; an unknown project gives an empty list, not an
  // error.
  auto quota = GetCompanyStorageQuota(ex(), "p2");
  TR_ASSERT_OK(quota);
  ASSERT_EQ(quota->size(), 1u);
  EXPECT_EQ((*quota)[0].id, "c1");
  EXPECT_EQ((*quota)[0].size, 9000000000000ull);
  EXPECT_TRUE(GetCompanyStorageQuota(ex(), "nope")->empty());

  auto used = GetCompanyUsedQuota(ex(), "c1");
  TR_ASSERT_OK(used);
  ASSERT_EQ(used->size(), 1u);
  EXPECT_EQ((*used)[0].size, 6500000000100ull);  // the deleted package not counted
  // c2 has project p3 but no packages, and the answer is then an empty list instead of a row with
  // size 0. Code that reads the first element must check for this.
  EXPECT_TRUE(GetCompanyUsedQuota(ex(), "c2")->empty());
}

// The boundary second: a licence that ends at T still works during T.
TEST_P(CompanyTest, ExpiryAtTheSecond) {
  const int64_t t = 1700000000;
  TR_ASSERT_OK(ex().Exec("INSERT INTO `company` (`id`, `expired_at`) VALUES ('c1', ?)", platform::db::Time{t}));
  // c2 is stored without an expiry time; the check below expects such a company to count as
  // expired, not as unlimited.
  TR_ASSERT_OK(ex().Exec("INSERT INTO `company` (`id`) VALUES ('c2')"));
  EXPECT_FALSE(*CheckCompanyIsExpired(ex(), "c1", t - 1));
  EXPECT_FALSE(*CheckCompanyIsExpired(ex(), "c1", t));
  EXPECT_TRUE(*CheckCompanyIsExpired(ex(), "c1", t + 1));
  EXPECT_TRUE(*CheckCompanyIsExpired(ex(), "c2", t));
  // A company with no row is an error that names the id, kept apart from the plain true or false
  // answer.
  auto missing = CheckCompanyIsExpired(ex(), "c3", t);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "Company(c3) not exist!");
}

TR_BOTH_DRIVERS(CompanyTest);

}  // namespace
}  // namespace transfer::models
