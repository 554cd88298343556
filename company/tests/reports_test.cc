// The company program's job reports, exports and daily traffic as a
// process over the shared report rows, signed in as alice (c1) or carol
// (c2): only the caller's company's jobs, tasks and traffic, another
// company's workspace and export tasks refused as missing, file-job sort
// keys, and the exports read back from the report directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"
#include "testing/job_reports.h"
#include "testing/xlsx_reader.h"

namespace company::testing {
namespace {

namespace fs = std::filesystem;
namespace rows = infras::repos::rows;
using json = nlohmann::ordered_json;
using testing_util::AdminDb;
using testing_util::reports::kStart;

const std::string kEnd = "end=" + std::to_string(kStart + 1000);

std::vector<std::string> idsOf(const json& list) {
  std::vector<std::string> ids;
  for (const auto& r : list) ids.push_back(r.at("id").get<std::string>());
  return ids;
}

class CompanyReportsTest : public CompanyProcessTest {
 protected:
  void SetUp() override {
    CompanyProcessTest::SetUp();
    if (HasFatalFailure()) return;
    auto& z = db(AdminDb::kZerin);
    testing_util::reports::WriteJobReportRows(z);
    rows::Sql(z, "UPDATE `company` SET `expired_at` = '2099-01-01 00:00:00'");
    rows::Sql(z, "UPDATE `user` SET `company_role` = 2 WHERE `user_id` IN ('u1', 'u3')");
    // bob of c1 downloads c2's package: not a job of c1's report.
    rows::PackageJob(z, {.id = "pj6", .package = "p2", .user = "u2", .operation = 2, .start_at = kStart + 35});
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
  }
  struct Answer {
    int status = 0;
    json body;
  };
  Answer As(const std::string& user, const std::string& method, const std::string& path,
            const nlohmann::json& body = nullptr) {
    auto exp = static_cast<int64_t>(std::time(nullptr)) + 1000;
    auto rsp = CallAs(Token(user, kKeySuffix, exp), method, "/zerin_admin/api/v1" + path, body);
    return {rsp.status, json::parse(rsp.body, nullptr, false, true)};
  }
  Answer Get(const std::string& path) { return As("u1", "GET", path); }
  Answer waitDone(const std::string& id) {
    Answer a;
    for (int i = 0; i < 600; ++i) {
      a = Get("/zerin/export_tasks/" + id);
      if (a.status == 200 && (a.body.at("state") == 2 || a.body.at("errno") != 0)) return a;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "export " << id << " did not end: " << a.body;
    return a;
  }
};

// Catches: another company's jobs listed (the user's download of another
// company's package included), another company's workspace told from a
// missing one, and the workspace not written beside the package. (The
// query's refusals are tested on both back ends in
// admin/tests/shared_job_reports_test.cc.)
TEST_F(CompanyReportsTest, PackageJobsOfTheCallersCompany) {
  auto all = Get("/zerin/package_jobs?" + kEnd);
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.body.at("total"), 3);
  const json& list = all.body.at("package_jobs");
  ASSERT_EQ(idsOf(list), (std::vector<std::string>{"pj1", "pj2", "pj3"}));
  const json& pj1 = list[0];
  std::vector<std::string> keys;
  for (auto it = pj1.begin(); it != pj1.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(std::vector<std::string>(keys.end() - 6, keys.end()),
            (std::vector<std::string>{"package", "workspace", "average_speed", "ip_addrs", "sender", "recipients"}));
  EXPECT_EQ(pj1.at("workspace").at("name"), "Design");
  EXPECT_TRUE(pj1.at("package").at("workspace").is_null());
  EXPECT_EQ(pj1.at("average_speed"), 20);
  EXPECT_EQ(pj1.at("ip_addrs"), json({"x", "y"}));
  EXPECT_EQ(pj1.at("recipients"), json({"bob", "carol"}));
  EXPECT_EQ(pj1.at("user").at("create_at"), 0);
  EXPECT_TRUE(list[1].at("ip_addrs").is_null());

  auto other = As("u3", "GET", "/zerin/package_jobs?" + kEnd);
  EXPECT_EQ(idsOf(other.body.at("package_jobs")), (std::vector<std::string>{"pj4", "pj6"}));

  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // Another company's workspace answers as one that exists nowhere
      // ("ws=nowhere", tested on both back ends).
      {"ws=w2", 404, R"({"errno":108,"errmsg":"ws not found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto a = Get("/zerin/package_jobs?" + c.query);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.dump(), c.body);
  }
  auto users = Get("/zerin/package_jobs?users=u2,u3&op=d&" + kEnd);
  EXPECT_EQ(idsOf(users.body.at("package_jobs")), (std::vector<std::string>{"pj2", "pj3"}));
  auto page = Get("/zerin/package_jobs?page_no=2&page_size=2&" + kEnd);
  EXPECT_EQ(page.body.at("total"), 3);
  EXPECT_EQ(page.body.at("package_jobs").size(), 1u);
}

// Catches: file-job sort keys refused or used unchecked, a name key that
// needs "ws", and jobs of another company's packages listed.
TEST_F(CompanyReportsTest, FileJobOrder) {
  struct Case {
    std::string order;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"-name", {"fj3", "fj1", "fj2"}},         {"name", {"fj1", "fj2", "fj3"}},
      {"-start_at", {"fj3", "fj2", "fj1"}},     {"start_at%20desc", {"fj3", "fj2", "fj1"}},
      {"start_at;drop", {"fj1", "fj2", "fj3"}}, {"max(id)", {"fj1", "fj2", "fj3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    auto a = Get("/zerin/file_jobs?order_by=" + c.order + "&" + kEnd);
    ASSERT_EQ(a.status, 200) << a.body;
    std::vector<std::string> ids = idsOf(a.body.at("file_jobs"));
    if (c.order.rfind("name", 0) == 0 || c.order.rfind("-name", 0) == 0) {
      // a.txt twice: their order between them is the database's.
      EXPECT_EQ(ids.size(), 3u);
      EXPECT_EQ(c.order == "-name" ? ids.front() : ids.back(), "fj3");
    } else if (c.order.find_first_of(";(") != std::string::npos) {
      EXPECT_EQ(ids.size(), 3u);
    } else {
      EXPECT_EQ(ids, c.ids);
    }
  }
  auto fj1 = Get("/zerin/file_jobs?" + kEnd).body.at("file_jobs").at(0);
  EXPECT_EQ(fj1.at("workspace").at("name"), "Design");
  EXPECT_EQ(fj1.at("file").at("name"), "a.txt");
  EXPECT_EQ(fj1.at("sender"), "alice");
}

// Catches: an export of another company's jobs (also when the body names
// that company), a task of another company polled or cancelled, a
// cancelled finished task losing its record, and a failure hidden.
TEST_F(CompanyReportsTest, Exports) {
  auto started = As("u1", "POST", "/zerin/package_jobs/export", {{"company", "c2"}});
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id = started.body.at("export_task_id");
  EXPECT_EQ(id.size(), 24u);
  Answer done = waitDone(id);
  ASSERT_EQ(done.body.at("state"), 2) << done.body;
  std::string url = done.body.at("url");
  const std::string name = url.substr(url.rfind('/') + 1);
  EXPECT_EQ(name.rfind(id + "-", 0), 0u);
  auto book = testing_util::ReadXlsx(confDir().path() + "/report/" + name);
  ASSERT_TRUE(book.ok()) << book.status().ToString();
  EXPECT_EQ(book->LastRow(), 4) << "the header and pj1..pj3 of c1";
  EXPECT_EQ(book->Text("L2"), "p1");

  auto poll = As("u3", "GET", "/zerin/export_tasks/" + id);
  EXPECT_EQ(poll.status, 404);
  EXPECT_EQ(poll.body.dump(), R"({"errno":108,"errmsg":"task id not exist!"})");
  auto cancel = As("u3", "DELETE", "/zerin/export_tasks/" + id);
  EXPECT_EQ(cancel.status, 404);
  EXPECT_EQ(cancel.body.dump(), R"({"errno":108,"errmsg":"not found"})");
  // Finished, it is run by no worker: nothing to cancel, answered as a
  // missing task; its record stays.
  auto mine = As("u1", "DELETE", "/zerin/export_tasks/" + id);
  EXPECT_EQ(mine.status, 404);
  EXPECT_EQ(mine.body.dump(), R"({"errno":108,"errmsg":"not found"})");
  EXPECT_EQ(Get("/zerin/export_tasks/" + id).body.at("state"), 2) << "a finished task's record stays";

  auto missing = As("u1", "POST", "/zerin/file_jobs/export", {{"workspace", "nowhere"}});
  ASSERT_EQ(missing.status, 200);
  EXPECT_EQ(waitDone(missing.body.at("export_task_id")).body.at("errno"), 100);
}

// Catches: another company's traffic counted, a missing "beg" answered
// with the platform's text, and the hour that ended at the window's start
// counted in it.
TEST_F(CompanyReportsTest, TrafficOfTheCallersCompany) {
  rows::Sql(db(AdminDb::kReport),
            "INSERT INTO `cr_overview` (`traffic_up`, `traffic_down`, `dt`, `company_id`) VALUES "
            "(1, 10, '2024-03-01 01:00:00', 'c1'), (2, 20, '2024-03-02 00:00:00', 'c2'), "
            "(4, 40, '2024-03-02 00:00:00', 'c1'), (8, 80, '2024-03-01 00:00:00', 'c1')");
  const int64_t d = 1709251200;  // 2024-03-01 00:00:00 UTC
  auto none = Get("/zerin/stat/traffic");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body.dump(), R"({"errno":107,"errmsg":"invalid param"})");
  auto two = Get("/zerin/stat/traffic?beg=" + std::to_string(d) + "&end=" + std::to_string(d + 86400));
  ASSERT_EQ(two.status, 200) << two.body;
  EXPECT_EQ(two.body.dump(), json::array({{{"upload_traffic", 5}, {"download_traffic", 50}, {"timestamp", d}},
                                          {{"upload_traffic", 0}, {"download_traffic", 0}, {"timestamp", d + 86400}}})
                                 .dump());
  auto long_window = Get("/zerin/stat/traffic?beg=" + std::to_string(d) + "&end=" + std::to_string(d + 367 * 86400));
  EXPECT_EQ(long_window.status, 400);
  auto recent = Get("/zerin/stat/traffic?beg=" + std::to_string(std::time(nullptr) - 3600));
  EXPECT_EQ(recent.body.size(), 1u);
}

}  // namespace
}  // namespace company::testing
