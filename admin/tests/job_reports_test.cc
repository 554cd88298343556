// The package-job and file-job reports of the admin program, as a process
// over the shared report rows: the query's checks and their texts, the
// filters, the joins of each row, rows whose user or package is gone, and
// the package reads of one request counted in the statement log.
#include <gtest/gtest.h>

#include "admin/tests/reports_fixture.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using json = nlohmann::ordered_json;
using testing_util::AdminDb;
using testing_util::reports::kStart;

const std::string kEnd = "end=" + std::to_string(kStart + 1000);

std::vector<std::string> idsOf(const json& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.at("id").get<std::string>());
  return ids;
}

std::vector<std::string> keysOf(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class JobReportsTest : public ReportsProcessTest {};

// Catches: a sort key that is not a plain column let through to SQL on
// either report, or refused with another text. (The query's other
// refusals are tested on both back ends in shared_job_reports_test.cc.)
TEST_F(JobReportsTest, RefusedQueries) {
  StartWith();
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"order_by=id;drop", 400, R"({"errno":107,"errmsg":"invalid param"})"},
  };
  for (const char* route : {"/zerin/package_jobs?", "/zerin/file_jobs?"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route) + c.query);
      auto a = Get(route + c.query);
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.body.dump(), c.body);
    }
  }
}

// Catches: a filter not applied (company, op, users, ws, window), the
// total counted after paging, a job of a gone package listed, and joins
// taken from the wrong record.
TEST_F(JobReportsTest, PackageJobs) {
  StartWith();
  auto all = Get("/zerin/package_jobs?" + kEnd);
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.body.at("total"), 4);
  const json& rows = all.body.at("package_jobs");
  ASSERT_EQ(idsOf(rows), (std::vector<std::string>{"pj1", "pj2", "pj3", "pj4"}));
  const json& pj1 = rows[0];
  EXPECT_EQ(keysOf(pj1),
            (std::vector<std::string>{"id", "user_id", "operation", "state", "is_read", "finished_times", "is_disable",
                                      "user", "disable", "start_time", "finish_time", "create_at", "finished_size",
                                      "package", "average_speed", "ip_addrs", "sender", "recipients"}));
  EXPECT_EQ(pj1.at("ip_addrs"), json({"x", "y"}));
  EXPECT_EQ(pj1.at("average_speed"), 20);
  EXPECT_EQ(pj1.at("sender"), "alice");
  EXPECT_EQ(pj1.at("recipients"), json({"bob", "carol"}));
  EXPECT_EQ(pj1.at("start_time"), kStart);
  EXPECT_EQ(pj1.at("user").at("username"), "alice");
  EXPECT_EQ(pj1.at("user").at("create_at"), 0);
  EXPECT_EQ(pj1.at("package").at("title"), "Plans");
  EXPECT_EQ(pj1.at("package").at("workspace").at("name"), "Design");
  EXPECT_TRUE(pj1.at("package").at("expiration").is_null());
  EXPECT_TRUE(rows[1].at("ip_addrs").is_null()) << "no tasks";
  EXPECT_EQ(rows[1].at("average_speed"), 0);
  EXPECT_EQ(rows[3].at("sender"), "carol");
  EXPECT_EQ(rows[3].at("recipients"), json::array());

  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"company=c1", {"pj1", "pj2", "pj3"}},
      {"company=c2", {"pj4"}},
      {"op=u", {"pj1", "pj4"}},
      {"op=d", {"pj2", "pj3"}},
      {"users=u2,u3", {"pj2", "pj3", "pj4"}},
      {"ws=w2", {"pj4"}},
      {"beg=" + std::to_string(kStart + 10) + "&end=" + std::to_string(kStart + 20), {"pj2", "pj3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string q = c.query.find("end=") == std::string::npos ? c.query + "&" + kEnd : c.query;
    auto a = Get("/zerin/package_jobs?" + q);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(idsOf(a.body.at("package_jobs")), c.ids);
    EXPECT_EQ(a.body.at("total"), c.ids.size());
  }
  auto sorted = Get("/zerin/package_jobs?order_by=-start_at&company=c1&" + kEnd);
  ASSERT_EQ(sorted.status, 200) << sorted.body;
  EXPECT_EQ(idsOf(sorted.body.at("package_jobs")), (std::vector<std::string>{"pj3", "pj2", "pj1"}));
  auto page = Get("/zerin/package_jobs?page_no=2&page_size=3&order_by=start_at&" + kEnd);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.at("total"), 4);
  EXPECT_EQ(idsOf(page.body.at("package_jobs")), std::vector<std::string>{"pj4"});
  auto none = Get("/zerin/package_jobs?end=1");
  EXPECT_EQ(none.body.dump(), R"({"total":0,"package_jobs":[]})");
}

// Catches: a gone user answered as null in the package-job report (or as
// an object in the file-job report), a missing receiver kept in the
// recipients, and a package without an upload job given a sender.
TEST_F(JobReportsTest, GoneUsersAndSenders) {
  auto& z = db(AdminDb::kZerin);
  infras::repos::rows::Sql(z, "DELETE FROM `user` WHERE `user_id` = 'u2'");
  infras::repos::rows::Sql(z, "DELETE FROM `package_job` WHERE `id` = 'pj1'");
  StartWith();
  auto pkg = Get("/zerin/package_jobs?" + kEnd);
  ASSERT_EQ(pkg.status, 200) << pkg.body;
  const json& pj2 = pkg.body.at("package_jobs").at(0);
  ASSERT_EQ(pj2.at("id"), "pj2");
  EXPECT_EQ(pj2.at("user").dump(), R"({"create_at":0,"update_at":0,"security_group":null})");
  EXPECT_EQ(pj2.at("sender"), "");
  EXPECT_EQ(pj2.at("recipients"), json({"carol"}));

  auto files = Get("/zerin/file_jobs?" + kEnd);
  ASSERT_EQ(files.status, 200) << files.body;
  const json& fj2 = files.body.at("file_jobs").at(1);
  ASSERT_EQ(fj2.at("id"), "fj2");
  EXPECT_TRUE(fj2.at("user").is_null());
  EXPECT_EQ(fj2.at("sender"), "");
}

// Catches: file-job joins from the wrong record, a job of a gone package
// given joins, and a sort key that makes the statement fail.
TEST_F(JobReportsTest, FileJobs) {
  StartWith();
  auto all = Get("/zerin/file_jobs?" + kEnd);
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.body.at("total"), 5);
  const json& rows = all.body.at("file_jobs");
  ASSERT_EQ(idsOf(rows), (std::vector<std::string>{"fj1", "fj2", "fj3", "fj4", "fj5"}));
  const json& fj1 = rows[0];
  EXPECT_EQ(keysOf(fj1),
            (std::vector<std::string>{"id",     "user_id",       "file_id",           "operation", "package_id",
                                      "state",  "finished_size", "segs_state_bitmap", "checked",   "finished_times",
                                      "user",   "start_at",      "finish_at",         "create_at", "update_at",
                                      "file",   "package",       "workspace",         "ip_addrs",  "average_speed",
                                      "sender", "recipients"}));
  EXPECT_EQ(fj1.at("ip_addrs"), json({"x", "y"}));
  EXPECT_EQ(fj1.at("average_speed"), 20);
  EXPECT_EQ(fj1.at("file").at("name"), "a.txt");
  EXPECT_TRUE(fj1.at("file").at("package").is_null());
  EXPECT_EQ(fj1.at("package").at("title"), "Plans");
  EXPECT_TRUE(fj1.at("package").at("workspace").is_null());
  EXPECT_EQ(fj1.at("workspace").at("name"), "Design");
  EXPECT_EQ(fj1.at("sender"), "alice");
  EXPECT_EQ(fj1.at("recipients"), json({"bob", "carol"}));
  EXPECT_EQ(fj1.at("user").at("username"), "alice");
  EXPECT_EQ(fj1.at("finish_at"), kStart + 61);
  const json& gone = rows[4];
  for (const char* key : {"user", "file", "package", "workspace", "recipients", "ip_addrs"}) {
    EXPECT_TRUE(gone.at(key).is_null()) << key;
  }
  EXPECT_EQ(gone.at("sender"), "");

  auto c1 = Get("/zerin/file_jobs?company=c1&order_by=-create_at&" + kEnd);
  ASSERT_EQ(c1.status, 200) << c1.body;
  EXPECT_EQ(c1.body.at("total"), 3);
  auto named = Get("/zerin/file_jobs?order_by=-name&" + kEnd);
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_EQ(named.body.at("file_jobs").at(0).at("id"), "fj4") << "c.dat first";
  auto ws = Get("/zerin/file_jobs?ws=w1&op=d&" + kEnd);
  EXPECT_EQ(idsOf(ws.body.at("file_jobs")), (std::vector<std::string>{"fj2", "fj3", "fj5"}));
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Catches: a package, or its jobs, read again for each of its rows.
TEST_F(JobReportsTest, EachPackageReadOncePerRequest) {
  StartWith("[db_zerin]\nshow_sql = true\n");
  const std::string packageRead = "FROM `package` WHERE";
  const std::string jobsRead = "FROM `package_job` WHERE (`package_job`.`package_id` = ?)";
  size_t before = Output().size();
  ASSERT_EQ(Get("/zerin/package_jobs?company=c1&" + kEnd).status, 200);
  std::string log = Output().substr(before);
  EXPECT_EQ(count(log, packageRead), 1u) << log;
  EXPECT_EQ(count(log, jobsRead), 1u) << log;

  before = Output().size();
  ASSERT_EQ(Get("/zerin/file_jobs?ws=w1&" + kEnd).status, 200);
  log = Output().substr(before);
  EXPECT_EQ(count(log, packageRead), 2u) << log;  // p1 once, "gone" once for its one row
  EXPECT_EQ(count(log, jobsRead), 1u) << log;
}

}  // namespace
}  // namespace admin::testing
