// The statistics job and the data query service end to end: the job runs
// over its acceptance fixture as a process, then the query service, as a
// process on the same databases, answers figures that equal the job's
// expected rows and the raw log rows.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirel/utils/datetime.h"
#include "platform/http/client.h"
#include "statistics/tests/stat_fixture.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using statistics::testing::Dt;

std::string day(int64_t t) { return mirel::FormatDate(t); }

class StatQueryTest : public statistics::testing::StatTest {
 protected:
  void SetUp() override {
    StatTest::SetUp();
    if (HasFatalFailure()) return;
    h0_ = PrepareAcceptanceRun();
    WriteJobProfile(dir_);
    dir_.Write("alog.xml", "<logger level=\"trace\"><file path=\"" + dir_.File("abacus.log") + "\"/></logger>");
    const std::string dbs = DatabaseSections();
    dir_.Write("abacus/config/profile.ini",
               "[abacus]\nauth_mode = false\nlog_file = " + dir_.File("alog.xml") + "\n" + dbs +
                   "[redis]\nurl = " + RedisUrl() + "\n[http]\naddr = 127.0.0.1:0\ninternal_addr = 127.0.0.1:0\n" +
                   "[url]\nurl_get_project_list = http://127.0.0.1:1/a\nurl_get_unfinished_task_traffic = "
                   "http://127.0.0.1:1/b\nurl_auth_zerin = http://127.0.0.1:1/c\n");
  }

  // Runs the job to its end, then adds what the query service's scope
  // checks read, and starts the service.
  void RunJobThenStartService() {
    testing_util::ChildProcess job({STATISTICS_BIN, "--conf-dir", dir_.File("statistics")}, dir_.path(),
                                   dir_.File("job.out"));
    ASSERT_EQ(job.WaitExit(120s), 0) << job.Output();
    for (const char* sql : {
             "ALTER TABLE user ADD COLUMN company_role BIGINT NULL",
             "ALTER TABLE project ADD COLUMN creater VARCHAR(24) NULL",
             "CREATE TABLE project_user (id VARCHAR(24) NOT NULL PRIMARY KEY, user_id VARCHAR(24) NOT NULL, "
             "project_id VARCHAR(24) NOT NULL, role_id BIGINT NULL)",
             "INSERT INTO project_user (id, user_id, project_id, role_id) VALUES ('m1', 'u1', 'p1', 1)",
             "INSERT INTO user (user_id, user_name, company_id, create_at) VALUES ('u1', 'U1', 'c1', "
             "'2000-01-01 00:00:00')",
         }) {
      auto r = logDb().Exec(sql);
      ASSERT_TRUE(r.ok()) << r.status().ToString() << "\n" << sql;
    }
    service_ = std::make_unique<testing_util::ChildProcess>(
        std::vector<std::string>{ABACUS_BIN, "--conf-dir", dir_.File("abacus")}, dir_.path(), dir_.File("abacus.out"));
    auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && (port_ == 0 || internal_ == 0)) {
      std::string log = testing_util::TempDir::Read(dir_.File("abacus.log"));
      if (log.find("Run...") != std::string::npos) {
        port_ = portAfter(log, "] http listening on ");
        internal_ = portAfter(log, "] internal http listening on ");
      }
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(port_, 0) << service_->Output();
  }

  static int portAfter(const std::string& log, const std::string& what) {
    size_t at = log.find(what);
    if (at == std::string::npos) return 0;
    return std::atoi(log.c_str() + log.find(':', at + what.size()) + 1);
  }

  nlohmann::json Get(int port, const std::string& target, const std::string& token) {
    platform::http::ClientRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + target;
    r.headers.emplace("x-us-authtype", "1");
    r.headers.emplace("x-us-token", token);
    auto a = platform::http::Call(r);
    EXPECT_TRUE(a.ok() && a->status == 200) << target << " " << (a.ok() ? a->body : a.status().ToString());
    if (!a.ok()) return nullptr;
    auto j = nlohmann::json::parse(a->body, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
  }

  std::string Range(const std::string& route) const {
    return "/zerin/api/v1/stat/" + route + "?dt_start=" + day(h0_) + "&dt_end=" + day(h0_ + 3 * 3600);
  }

  // The figure of the day `d` in a daily list, summed over its entries.
  static int64_t OnDay(const nlohmann::json& list, const std::string& d, const char* member) {
    int64_t v = 0;
    for (const auto& e : list) {
      if (e["dt"] == d) v += e[member].get<int64_t>();
    }
    return v;
  }

  testing_util::TempDir dir_;
  int64_t h0_ = 0;
  int port_ = 0, internal_ = 0;
  std::unique_ptr<testing_util::ChildProcess> service_;
};

// Catches figures of the query service that disagree with what the job
// wrote: per root user, project and user, per company and day, and the
// real-time traffic against the raw log rows.
TEST_F(StatQueryTest, AnswersEqualTheJobsRows) {
  RunJobThenStartService();
  if (HasFatalFailure()) return;
  const int64_t h1 = h0_ + 3600;

  // The job's expected report rows (its acceptance test), summed per day.
  struct Expect {
    std::string route, token;
    const char* list_or_sum;
    std::map<std::string, std::pair<int64_t, int64_t>> days;  // day -> up, down
  };
  const std::vector<Expect> figures = {
      {"root", "r1_x", "zerin_data", {{day(h0_), {1000, 200}}}},
      {"root", "r2_x", "zerin_data", {{day(h1), {5000, 0}}}},
      {"project", "u1_x", "zerin_data", {{day(h0_), {1000, 200}}}},
      {"user", "u3_x", "zerin_data", {{day(h1), {5010, 0}}}},
  };
  for (const auto& e : figures) {
    SCOPED_TRACE(e.route + " " + e.token);
    const std::string extra = e.route == "project" ? "&project_id=p1" : "";
    auto daily = Get(port_, Range(e.route + "/daily") + extra, e.token);
    auto sum = Get(port_, Range(e.route + "/sum") + extra, e.token);
    int64_t up = 0, down = 0;
    for (const auto& [d, v] : e.days) {
      EXPECT_EQ(OnDay(daily["zerin_data_list"], d, "traffic_up"), v.first) << daily.dump();
      EXPECT_EQ(OnDay(daily["zerin_data_list"], d, "traffic_down"), v.second);
      up += v.first;
      down += v.second;
    }
    EXPECT_EQ(sum["zerin_data"]["traffic_up"], up) << sum.dump();
    EXPECT_EQ(sum["zerin_data"]["traffic_down"], down);
  }

  // The job's expected cr_overview rows of c1 (dt = end of hour):
  // h0+1h: cnt_n 1, size 900, up 1000, down 200; h0+3h: cnt_n 1. Each hour
  // belongs to the day of its start; c1's active user is u1 (at h0+10,
  // h0+2000 and h0+2h+100).
  struct Day {
    int64_t cnt_n = 0, cnt_a = 0, size = 0, up = 0, down = 0;
  };
  std::map<std::string, Day> want;
  want[day(h0_)].cnt_n += 1;
  want[day(h0_)].size += 900;
  want[day(h0_)].up += 1000;
  want[day(h0_)].down += 200;
  want[day(h0_ + 2 * 3600)].cnt_n += 1;
  for (int64_t at : {h0_ + 10, h0_ + 2000, h0_ + 7200 + 100}) want[day(at)].cnt_a = 1;
  auto company = Get(port_, Range("company/daily") + "&company_id=c1", "u1_x");
  for (const auto& [d, w] : want) {
    SCOPED_TRACE(d);
    EXPECT_EQ(OnDay(company["over_view_list"], d, "cnt_n"), w.cnt_n) << company.dump();
    EXPECT_EQ(OnDay(company["over_view_list"], d, "cnt_a"), w.cnt_a);
    EXPECT_EQ(OnDay(company["over_view_list"], d, "size"), w.size);
    EXPECT_EQ(OnDay(company["over_view_list"], d, "traffic_up"), w.up);
    EXPECT_EQ(OnDay(company["over_view_list"], d, "traffic_down"), w.down);
  }

  // Real time over the fixture's hours: the raw log rows (r1: an upload
  // of 1000 and a download of 200; r2: an upload of 5000).
  const std::string span = "start_at=" + std::to_string(h0_) + "&end_at=" + std::to_string(h0_ + 3 * 3600);
  auto r1 = Get(port_, "/zerin/api/v1/stat/root/realtime?" + span, "r1_x");
  EXPECT_EQ(r1["real_time"]["traffic_up"], 1000) << r1.dump();
  EXPECT_EQ(r1["real_time"]["traffic_down"], 200);
  std::string from = Dt(h0_), to = Dt(h0_ + 3 * 3600);
  from.replace(10, 1, "%20");
  to.replace(10, 1, "%20");
  auto r2 =
      Get(internal_, "/abacus_private/api/v1/stat/root/realtime?user_id=r2&start_at=" + from + "&end_at=" + to, "");
  EXPECT_EQ(r2["real_time"]["traffic_up"], 5000) << r2.dump();
  EXPECT_EQ(r2["real_time"]["traffic_down"], 0);
}

}  // namespace
