// The two hourly passes in-process on the test MariaDB and Redis, with the
// clock set: status row and window, slice and hour boundaries, per-company
// figures, user_info_dt batches and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mirel/utils/cache/redis.h"
#include "statistics/biz_hour/biz_hour.h"
#include "statistics/biz_hour_root/biz_hour_root.h"
#include "statistics/common/hour_loop.h"
#include "statistics/tests/stat_fixture.h"

namespace statistics::testing {
namespace {

const int64_t k10 = Unix("2020-03-05 10:00:00");

class PassTest : public StatTest {
 protected:
  void SetUp() override {
    StatTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(mirel::cache::Init(RedisUrl(), 3, 240, 3, "").ok());
    pool_.emplace(RedisPool(3));
    env_.report = &reportDb();
    env_.flush_redis = [this] { return pool_->FlushDB(); };
    env_.redis = [] { return mirel::cache::Get(); };
    env_.now = [this] { return now_.load(); };
    env_.pause = std::chrono::milliseconds(0);
  }
  void TearDown() override {
    mirel::cache::Close();
    pool_.reset();
    StatTest::TearDown();
  }
  bool userPass() { return biz_hour::Start(logDb(), env_); }
  bool companyPass() { return biz_hour_root::Start(logDb(), env_); }
  void setBoth(const std::string& code, const std::string& dt, const std::optional<std::string>& tmp = std::nullopt) {
    SetStatus("002", code, dt, tmp);
    SetStatus("003", code, dt, tmp);
  }
  // task_cnt_up per hour of the root table, as "dt n".
  std::vector<std::string> taskCounts() {
    return Dump(reportDb(), "SELECT dt, task_cnt_up FROM cr_data_by_root_user_hour WHERE user_id = 'r1'");
  }

  std::optional<platform::redis::Pool> pool_;
  LoopEnv env_;
  std::atomic<int64_t> now_{k10};
};

// Catches an hour run before its end, an hour not run at its end, a
// START row not redone from its own window (or redone without clearing the
// hour's old rows), missed hours not caught up in one run, and a missing
// status row that changes anything.
TEST_F(PassTest, StatusRowAndWindow) {
  AddTask("u1", "p1", "r1", 1, 2, k10 + 5);
  AddTask("u1", "p1", "r1", 1, 2, k10 - 3600 * 2 + 5);

  setBoth("OK", "2020-03-05 10:00:00");
  now_ = Unix("2020-03-05 10:59:59");
  EXPECT_TRUE(userPass());
  EXPECT_TRUE(companyPass());
  EXPECT_EQ(DumpStatus(),
            (std::vector<std::string>{"002|OK|2020-03-05 10:00:00|NULL", "003|OK|2020-03-05 10:00:00|NULL"}));
  EXPECT_TRUE(DumpRootRows().empty());
  EXPECT_TRUE(DumpOverview().empty());

  now_ = Unix("2020-03-05 11:00:00");
  EXPECT_TRUE(userPass());
  EXPECT_TRUE(companyPass());
  EXPECT_EQ(DumpStatus(),
            (std::vector<std::string>{"002|OK|2020-03-05 11:00:00|NULL", "003|OK|2020-03-05 11:00:00|NULL"}));
  EXPECT_EQ(taskCounts(), (std::vector<std::string>{"2020-03-05 10:00:00|1"}));

  // An interrupted hour: START with its window, and rows of a first try.
  ASSERT_TRUE(reportDb()
                  .Exec("INSERT INTO cr_data_by_root_user_hour (user_id, dt, task_cnt_up) VALUES "
                        "('stale', '2020-03-05 10:00:00', 1)")
                  .ok());
  SetStatus("002", "START", "2020-03-05 10:00:00", std::string("2020-03-05 11:00:00"));
  EXPECT_TRUE(userPass());
  EXPECT_EQ(DumpStatus()[0], "002|OK|2020-03-05 11:00:00|NULL");
  EXPECT_EQ(Dump(reportDb(), "SELECT user_id, task_cnt_up FROM cr_data_by_root_user_hour"),
            (std::vector<std::string>{"r1|1"}));

  // Three missed hours in one run.
  ASSERT_TRUE(reportDb().Exec("DELETE FROM cr_data_by_root_user_hour").ok());
  setBoth("OK", "2020-03-05 07:00:00");
  now_ = Unix("2020-03-05 10:00:00");
  EXPECT_TRUE(userPass());
  EXPECT_TRUE(companyPass());
  EXPECT_EQ(DumpStatus(),
            (std::vector<std::string>{"002|OK|2020-03-05 10:00:00|NULL", "003|OK|2020-03-05 10:00:00|NULL"}));
  EXPECT_EQ(taskCounts(), (std::vector<std::string>{"2020-03-05 08:00:00|1"}));

  // No row "002": nothing changes.
  ASSERT_TRUE(reportDb().Exec("DELETE FROM cr_report_status WHERE status_id = '002'").ok());
  auto before = DumpRootRows();
  now_ = Unix("2020-03-06 10:00:00");
  EXPECT_FALSE(userPass());
  EXPECT_EQ(DumpRootRows(), before);
  EXPECT_EQ(DumpStatus(), (std::vector<std::string>{"003|OK|2020-03-05 10:00:00|NULL"}));
}

// Catches a slice window closed at both ends (a row on a slice boundary
// counted twice) or open at both (lost), and a row finished at the hour's
// end counted in the hour instead of the next.
TEST_F(PassTest, PerUserBoundaries) {
  for (int64_t t : {k10, k10 + 600, k10 + 1200, k10 + 3599, k10 + 3600}) AddTask("u1", "p1", "r1", 1, 2, t);
  AddTask("u1", "p1", "r1", 1, 4, k10 + 30);  // neither ended nor ended abnormally
  AddTask("u1", "p1", "r1", 2, 3, k10 + 30);
  setBoth("OK", "2020-03-05 10:00:00");
  now_ = Unix("2020-03-05 12:00:00");
  EXPECT_TRUE(userPass());
  EXPECT_EQ(taskCounts(), (std::vector<std::string>{"2020-03-05 10:00:00|4", "2020-03-05 11:00:00|1"}));
  EXPECT_EQ(Dump(reportDb(), "SELECT dt, task_cnt_down FROM cr_data_by_project_user_hour"),
            (std::vector<std::string>{"2020-03-05 10:00:00|1", "2020-03-05 11:00:00|0"}));
}

// Catches the per-company windows on the wrong side: log_task_hour rows
// close at the hour's end, users, log_op and log_file rows at its start.
TEST_F(PassTest, PerCompanyBoundaries) {
  AddCompany("c1");
  AddProject("p1", "c1");
  const int64_t k11 = k10 + 3600;
  AddTaskHour({.user = "u1", .project = "p1", .op = 1, .traffic = 100, .size = 10, .start = k11 - 60, .finish = k11});
  AddTaskHour({.user = "u1", .project = "p1", .op = 2, .traffic = 7, .start = k10 - 60, .finish = k10});
  AddUser("n1", "N1", "c1", k11);
  AddOp("u2", "c1", k11);
  AddFile("u1", "p1", "r1", 4, 2, 0, 3, k11);
  SetStatus("003", "OK", "2020-03-05 09:00:00");
  now_ = Unix("2020-03-05 12:00:00");
  EXPECT_TRUE(companyPass());
  EXPECT_EQ(DumpOverview(), (std::vector<std::string>{
                                "2020-03-05 10:00:00|c1|0|0|0|0|7",
                                "2020-03-05 11:00:00|c1|0|0|10|100|0",
                                "2020-03-05 12:00:00|c1|1|1|-3|0|0",
                            }));
  EXPECT_EQ(DumpUserInfo(), (std::vector<std::string>{"2020-03-05 12:00:00|n1|N1|p1"}));
}

// Catches active users counted per row or per slice instead of once per
// hour, a user counted for two companies, "manager" and empty ids counted,
// an idle company without its zero row, and a gone project's traffic lost
// instead of kept under the empty company id.
TEST_F(PassTest, PerCompanyFigures) {
  for (const char* c : {"c1", "c2", "c3"}) AddCompany(c);
  AddProject("p1", "c1");
  for (int i = 0; i < 10; ++i) AddOp("u1", "c1", k10 + i * 350);
  AddOp("u2", "c1", k10 + 5);
  AddOp("u2", "c2", k10 + 1900);
  AddOp("manager", "c2", k10 + 10);
  AddOp("", "c2", k10 + 10);
  AddOp("u3", "", k10 + 10);
  AddTaskHour({.user = "u1", .project = "gone", .op = 1, .traffic = 50, .size = 40, .start = k10, .finish = k10 + 9});
  AddTaskHour({.user = "u1", .project = "p1", .op = 2, .traffic = 30, .start = k10, .finish = k10 + 9});
  AddFile("u1", "p1", "r1", 4, 2, 0, 90, k10 + 20);
  AddFile("u1", "p1", "r1", 4, 1, 0, 90, k10 + 20);  // not a finished row
  SetStatus("003", "OK", "2020-03-05 10:00:00");
  now_ = Unix("2020-03-05 12:00:00");
  EXPECT_TRUE(companyPass());
  auto rows = DumpOverview();
  // u2 counts for c1 or for c2, whichever slice marked it first.
  std::vector<std::string> c1u2 = {"2020-03-05 11:00:00||0|0|40|50|0", "2020-03-05 11:00:00|c1|0|2|-90|0|30",
                                   "2020-03-05 11:00:00|c2|0|0|0|0|0", "2020-03-05 11:00:00|c3|0|0|0|0|0",
                                   "2020-03-05 12:00:00|c1|0|0|0|0|0", "2020-03-05 12:00:00|c2|0|0|0|0|0",
                                   "2020-03-05 12:00:00|c3|0|0|0|0|0"};
  std::vector<std::string> c2u2 = c1u2;
  c2u2[1] = "2020-03-05 11:00:00|c1|0|1|-90|0|30";
  c2u2[2] = "2020-03-05 11:00:00|c2|0|1|0|0|0";
  std::sort(c1u2.begin(), c1u2.end());
  std::sort(c2u2.begin(), c2u2.end());
  EXPECT_TRUE(rows == c1u2 || rows == c2u2) << ::testing::PrintToString(rows);
}

// Catches user_info_dt written in other transaction sizes than 2000, 2000
// and 500 for 4,500 users created in one slice, or rows lost or doubled.
TEST_F(PassTest, UserInfoBatches) {
  AddCompany("c1");
  std::string sql = "INSERT INTO user (user_id, user_name, product_code, company_id, create_at) VALUES ";
  for (int i = 0; i < 4500; ++i) {
    sql += (i ? ",('" : "('") + std::string("u") + std::to_string(i) + "','n','p','c1','2020-03-05 10:05:00')";
  }
  ASSERT_TRUE(logDb().Exec(sql).ok());
  SetStatus("003", "OK", "2020-03-05 10:00:00");
  now_ = Unix("2020-03-05 11:00:00");
  biz_hour_root::CompanyHourPass pass(logDb(), reportDb());
  std::mutex mu;
  std::vector<size_t> sizes;
  pass.SetUserInfoExec([&](const std::vector<std::string>& statements, const std::vector<mirel::db::Params>& args) {
    {
      std::lock_guard lock(mu);
      sizes.push_back(statements.size());
    }
    return mirel::db::DoExecBatch(reportDb(), statements, args);
  });
  ASSERT_TRUE(pass.Init());
  EXPECT_TRUE(RunHours(pass, env_));
  EXPECT_EQ(sizes, (std::vector<size_t>{2000, 2000, 500}));
  EXPECT_EQ(Dump(reportDb(), "SELECT COUNT(*), COUNT(DISTINCT user_id) FROM user_info_dt"),
            (std::vector<std::string>{"4500|4500"}));
  EXPECT_EQ(DumpOverview(), (std::vector<std::string>{"2020-03-05 11:00:00|c1|4500|0|0|0|0"}));
}

// Catches a failed phase that saves part of the hour, moves the status row
// or keeps the per-company pass from running, and a redo after the table
// is back that does not give the rows of one clean processing.
TEST_F(PassTest, FailingQueryLeavesStartAndTheRedoIsClean) {
  AddCompany("c1");
  AddProject("p1", "c1");
  AddTaskHour({.user = "u1",
               .user_name = "U1",
               .project = "p1",
               .project_name = "P1",
               .root = "r1",
               .root_name = "R1",
               .op = 1,
               .traffic = 100,
               .size = 10,
               .start = k10,
               .finish = k10 + 60});
  AddFile("u1", "p1", "r1", 1, 2, 5, 5, k10 + 70);
  AddOp("u1", "c1", k10 + 80);
  setBoth("OK", "2020-03-05 10:00:00");
  now_ = Unix("2020-03-05 11:00:00");
  ASSERT_TRUE(logDb().Exec("RENAME TABLE log_file TO log_file_away").ok());
  EXPECT_FALSE(userPass());
  EXPECT_FALSE(companyPass());  // its [log_file] phase fails as well, after the user pass failed
  EXPECT_EQ(DumpStatus(), (std::vector<std::string>{"002|START|2020-03-05 10:00:00|2020-03-05 11:00:00",
                                                    "003|START|2020-03-05 10:00:00|2020-03-05 11:00:00"}));
  EXPECT_TRUE(DumpRootRows().empty());
  EXPECT_TRUE(DumpProjectRows().empty());
  EXPECT_TRUE(DumpOverview().empty());

  ASSERT_TRUE(logDb().Exec("RENAME TABLE log_file_away TO log_file").ok());
  EXPECT_TRUE(userPass());
  EXPECT_TRUE(companyPass());
  EXPECT_EQ(DumpStatus(),
            (std::vector<std::string>{"002|OK|2020-03-05 11:00:00|NULL", "003|OK|2020-03-05 11:00:00|NULL"}));
  EXPECT_EQ(DumpRootRows(),
            (std::vector<std::string>{"2020-03-05 10:00:00|r1|n-r1 traffic_up=100 period_up=60 file_cnt_up_s1=1 "
                                      "file_cnt_up=1 size=10"}));
  EXPECT_EQ(DumpProjectRows(),
            (std::vector<std::string>{"2020-03-05 10:00:00|p1|n-p1|u1|n-u1 traffic_up=100 period_up=60 "
                                      "file_cnt_up_s1=1 file_cnt_up=1 size=10"}));
  EXPECT_EQ(DumpOverview(), (std::vector<std::string>{"2020-03-05 11:00:00|c1|0|1|10|100|0"}));
}

}  // namespace
}  // namespace statistics::testing
