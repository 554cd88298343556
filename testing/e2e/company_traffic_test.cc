// The statistics job and the company program end to end: the job runs over
// its acceptance fixture as a process, then the company program, as a
// process reading the report database the job wrote, answers each
// company's daily traffic as the sums of the job's expected hourly rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/tests/admin_harness.h"
#include "infras/repos/tests/rows.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"
#include "statistics/tests/stat_fixture.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using statistics::testing::Dt;
using testing_util::AdminDb;
namespace rows = infras::repos::rows;

constexpr int64_t kDay = 86400;
constexpr char kSystemId[] = "6d0c2b8a-51e3-4f07-b9a4-2e7f1c3d5a90";
constexpr char kKeySuffix[] = "c0mPany8";  // the company program's built-in suffix

// One cr_overview row: the end of its hour, the company and its figures.
struct OverviewRow {
  int64_t dt = 0;
  std::string company;
  int64_t cnt_n = 0, cnt_a = 0, size = 0, up = 0, down = 0;

  // As StatTest::DumpOverview writes it.
  std::string Text() const {
    return Dt(dt) + "|" + company + "|" + std::to_string(cnt_n) + "|" + std::to_string(cnt_a) + "|" +
           std::to_string(size) + "|" + std::to_string(up) + "|" + std::to_string(down);
  }
};

class CompanyTrafficTest : public statistics::testing::StatTest {
 protected:
  void SetUp() override {
    StatTest::SetUp();
    if (HasFatalFailure()) return;
    h0_ = PrepareAcceptanceRun();
    WriteJobProfile(dir_);
  }

  void TearDown() override {
    company_.reset();
    admin_dbs_.reset();
    if (redis7_) (void)redis7_->Command({"FLUSHDB"});
    redis7_.reset();
    claim7_.reset();
    StatTest::TearDown();
  }

  void RunJob() {
    testing_util::ChildProcess job({STATISTICS_BIN, "--conf-dir", dir_.File("statistics")}, dir_.path(),
                                   dir_.File("job.out"));
    ASSERT_EQ(job.WaitExit(120s), 0) << job.Output();
  }

  // Starts the company program on databases of its own for accounts and
  // settings, with the report database the job wrote; a1 administers c1
  // (company role 2), a2 c2 (role 3).
  void StartCompanyProgram() {
    auto dbs = testing_util::AdminDatabases::Create();
    ASSERT_TRUE(dbs.ok()) << dbs.status().ToString();
    admin_dbs_ = std::move(*dbs);
    // The program always works on Redis database 7.
    auto claim = testing_util::RedisDbClaim::AcquireIndex(7, 120s);
    ASSERT_TRUE(claim.ok()) << claim.status().ToString();
    claim7_.emplace(std::move(*claim));
    auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(7));
    ASSERT_TRUE(pool.ok()) << pool.status().ToString();
    redis7_.emplace(std::move(*pool));
    ASSERT_TRUE(redis7_->Command({"FLUSHDB"}).ok());

    auto& zerin = admin_dbs_->db(AdminDb::kZerin);
    ASSERT_TRUE(zerin
                    .Exec("INSERT INTO `server_config` (`id`, `system_id`, `server_name`) VALUES (1, ?, 'zerin')",
                          std::string(kSystemId))
                    .ok());
    rows::Company(zerin, "c1", "C1");
    rows::Company(zerin, "c2", "C2");
    rows::Sql(zerin, "UPDATE `company` SET `expired_at` = '2099-01-01 00:00:00'");
    rows::User(zerin, "a1", "a1", "c1", "", 2);
    rows::User(zerin, "a2", "a2", "c2", "", 3);
    if (HasFatalFailure()) return;

    auto config = [this](AdminDb which) {
      platform::db::Config c = admin_dbs_->config(which);
      if (which == AdminDb::kReport) c.database = reportName();
      return c;
    };
    dir_.Write("company/profile.ini", admin::testing::BackendProfileText(config, 0, dir_.File("company")));
    company_ = std::make_unique<testing_util::ChildProcess>(
        std::vector<std::string>{COMPANY_BIN, "--conf-dir", dir_.File("company")}, dir_.path(),
        dir_.File("company.out"));
    ASSERT_TRUE(company_->WaitForOutput("listening on port", 30s)) << company_->Output();
    const std::string out = company_->Output();
    port_ = std::atoi(out.c_str() + out.find("listening on port") + std::strlen("listening on port"));
    ASSERT_GT(port_, 0) << out;
  }

  // The daily traffic `user` is shown from `beg` to `end`.
  nlohmann::json Traffic(const std::string& user, int64_t beg, int64_t end) {
    platform::jwt::Claims claims;
    const int64_t exp = static_cast<int64_t>(std::time(nullptr)) + 1800;
    claims.Set("iss", user).Set("iat", exp - 1800).Set("exp", exp);
    platform::http::ClientRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(port_) +
            "/zerin_admin/api/v1/zerin/stat/traffic?beg=" + std::to_string(beg) + "&end=" + std::to_string(end);
    r.headers.emplace("X-ZERIN-ADMIN-AUTH",
                      "Bearer " + platform::jwt::SignHs256(claims, std::string(kSystemId) + kKeySuffix).value_or(""));
    auto a = platform::http::Call(r);
    EXPECT_TRUE(a.ok() && a->status == 200) << r.url << " " << (a.ok() ? a->body : a.status().ToString());
    if (!a.ok()) return nullptr;
    auto j = nlohmann::json::parse(a->body, nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j;
  }

  testing_util::TempDir dir_;
  int64_t h0_ = 0;
  std::unique_ptr<testing_util::AdminDatabases> admin_dbs_;
  std::optional<testing_util::RedisDbClaim> claim7_;
  std::optional<platform::redis::Pool> redis7_;
  std::unique_ptr<testing_util::ChildProcess> company_;
  int port_ = 0;
};

// Catches daily traffic that disagrees with the job's hourly rows: a row
// counted in the day before or after its own (cr_overview keeps the hour's
// end, so a window holds the rows that end inside it), another company's
// or the company-less row counted, or rows the job wrote otherwise than
// its acceptance test expects.
TEST_F(CompanyTrafficTest, DailyTrafficSumsTheJobsRows) {
  RunJob();
  if (HasFatalFailure()) return;

  // The job's expected cr_overview rows over the acceptance fixture.
  const int64_t h1 = h0_ + 3600, h2 = h1 + 3600, h3 = h2 + 3600;
  const std::vector<OverviewRow> expected = {
      {h1, "c1", 1, 1, 900, 1000, 200},
      {h1, "c2"},
      {h2, "", 0, 0, 10, 10, 0},
      {h2, "c1"},
      {h2, "c2", 1, 1, -2000, 5000, 0},
      {h3, "c1", 1, 1, 0, 0, 0},
      {h3, "c2"},
  };
  std::vector<std::string> texts;
  for (const auto& r : expected) texts.push_back(r.Text());
  std::sort(texts.begin(), texts.end());
  ASSERT_EQ(DumpOverview(), texts);

  StartCompanyProgram();
  if (HasFatalFailure()) return;

  // Windows from the UTC midnight before the first hour; from that hour's
  // start; ending at the first rows' dt (they count in that window, the
  // next hours' in the next); and from that dt (those rows then fall in no
  // window).
  const int64_t midnight = h0_ - h0_ % kDay;
  for (int64_t beg : {midnight, h0_, h1 - kDay, h1}) {
    const int64_t end = beg + kDay;  // two windows, past every row
    for (const std::string company : {"c1", "c2"}) {
      SCOPED_TRACE(company + " from " + Dt(beg));
      auto days = Traffic(company == "c1" ? "a1" : "a2", beg, end);
      ASSERT_TRUE(days.is_array()) << days.dump();
      ASSERT_EQ(days.size(), 2u) << days.dump();
      for (int64_t k = 0; k < 2; ++k) {
        const int64_t from = beg + k * kDay;
        int64_t up = 0, down = 0;
        for (const auto& r : expected) {
          if (r.company == company && r.dt > from && r.dt <= from + kDay) {
            up += r.up;
            down += r.down;
          }
        }
        const auto& day = days[static_cast<size_t>(k)];
        EXPECT_EQ(day.value("timestamp", int64_t{-1}), from) << day.dump();
        EXPECT_EQ(day.value("upload_traffic", int64_t{-1}), up) << Dt(from) << " " << day.dump();
        EXPECT_EQ(day.value("download_traffic", int64_t{-1}), down) << Dt(from) << " " << day.dump();
      }
    }
  }
}

}  // namespace
