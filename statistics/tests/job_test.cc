// The statistics job as a real process on the test MariaDB and Redis: its
// command line, single run, a whole fixture of three hours, resumption
// after kill -9, and a failing phase.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "statistics/tests/stat_fixture.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace statistics::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class JobTest : public StatTest {
 protected:
  void SetUp() override {
    StatTest::SetUp();
    if (HasFatalFailure()) return;
    pid_ = dir_.File("stat.pid");
    log_ = dir_.File("job.log");
    dir_.Write("log.xml", "<logger level=\"trace\"><file path=\"" + log_ + "\"/></logger>");
    WriteProfile("hour", "");
    WriteProfile("day", "");
    for (int i : {2, 3, 4}) ASSERT_TRUE(RedisPool(i).Set("mark", "x").ok());
  }

  // The profile of run type directory `which`; `job` replaces the
  // [zerin_statistics] section when not empty.
  void WriteProfile(const std::string& which, const std::string& job) {
    std::string text = job.empty() ? "[zerin_statistics]\ndebug_mode = true\npid_file = " + pid_ +
                                         "\nlog_file = " + dir_.File("log.xml") + "\n"
                                   : job;
    text += "[db_log]\nurl = " + Dsn(database()) + "\nmax_open_conns = 20\nmax_idle_conns = 4\n";
    text += "[db_report]\nurl = " + Dsn(reportName()) + "\n";
    text += "[db_user]\nurl = " + Dsn(database()) + "\n";
    text += "[redis]\nurl = " + RedisUrl() + "\n";
    dir_.Write(which + "/config/profile.ini", text);
  }

  std::unique_ptr<testing_util::ChildProcess> Start(std::vector<std::string> args = {},
                                                    const std::string& out = "out") {
    std::vector<std::string> argv{STATISTICS_BIN, "--conf-dir", dir_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<testing_util::ChildProcess>(argv, dir_.path(), dir_.File(out + ".txt"));
  }
  // Runs the job to its end; its exit status.
  int Run(std::vector<std::string> args = {}) {
    auto p = Start(std::move(args));
    auto st = p->WaitExit(120s);
    output_ = p->Output();
    return st.value_or(-100);
  }
  std::string Log() const { return testing_util::TempDir::Read(log_); }
  bool RedisMarked(int index) { return RedisPool(index).Exists("mark").value_or(false); }
  std::string Status002() {
    auto rows = Dump(reportDb(),
                     "SELECT status_code, status_dt, COALESCE(status_dt_tmp, '') FROM cr_report_status "
                     "WHERE status_id = '002'");
    return rows.empty() ? "" : rows[0];
  }
  // Polls until `pred` holds; false after `limit`.
  template <class P>
  bool WaitFor(P pred, std::chrono::milliseconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // A pool of one connection: LOCK TABLES stays on it.
  std::unique_ptr<platform::db::Db> Locker(const std::string& database) {
    auto cfg = testing_util::TestMysqlConfig(database);
    cfg.max_open = 1;
    cfg.max_idle = 1;
    auto d = platform::db::Db::Open(cfg);
    EXPECT_TRUE(d.ok());
    return std::move(d).value();
  }

  testing_util::TempDir dir_;
  std::string pid_, log_, output_;
};

// Catches a run type that reads the wrong profile, flushes the wrong Redis
// database or runs passes it should not, a refused command line that does
// anything but print the usage and exit 2, and a bad run type that opens
// connections or writes the PID file.
TEST_F(JobTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::vector<int> flushed;  // Redis databases emptied
    std::vector<std::string> log_has;
    bool passes;
  };
  const std::string badType = "命令行参数错误，请传入正确的参数。eg. -run_type=1 (1：按天统计 2：按小时统计)";
  const std::vector<Case> cases = {
      {{}, 0, {3}, {"[redis db]:3", "Start zerin statistics, version:0.0.1", "[redis conn close]:3"}, true},
      {{"-type", "2"}, 0, {3}, {"[redis db]:3"}, true},
      {{"-type", "1"}, 0, {2}, {"[redis db]:2", "[redis pool close]", "[db closed] mysql"}, false},
      {{"-type", "3"}, 0, {}, {badType}, false},
      {{"-type", "0"}, 0, {}, {badType}, false},
      {{"-type", "-1"}, 0, {}, {badType}, false},
      {{"-type", "x"}, 2, {}, {}, false},
      {{"-run_type", "1"}, 2, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    for (int i : {2, 3, 4}) ASSERT_TRUE(RedisPool(i).Set("mark", "x").ok());
    std::remove(log_.c_str());
    EXPECT_EQ(Run(c.args), c.exit) << output_;
    for (int i : {2, 3, 4}) {
      bool flushed = std::find(c.flushed.begin(), c.flushed.end(), i) != c.flushed.end();
      EXPECT_EQ(RedisMarked(i), !flushed) << "database " << i;
    }
    const std::string log = Log();
    for (const auto& line : c.log_has) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Each pass stops at the current hour: its window has not ended.
    EXPECT_EQ(count(log, "统计结束时间大于当前时间"), c.passes ? 2u : 0u) << log;
    EXPECT_EQ(access(pid_.c_str(), F_OK), -1);
    if (c.exit == 0) {
      // Logged before the file logger is set up: on standard error.
      EXPECT_NE(output_.find("Run by type " + (c.args.empty() ? "2" : c.args[1])), std::string::npos) << output_;
    }
    if (c.exit == 2) {
      EXPECT_NE(output_.find("run by day(1) or hour(2), default is by hour"), std::string::npos) << output_;
      EXPECT_TRUE(log.empty()) << log;
    }
    if (!c.log_has.empty() && c.log_has[0] == badType) {
      EXPECT_EQ(log.find("[db opened]"), std::string::npos) << log;
    }
  }
}

// Catches a broken profile that does not end the run with the documented
// critical line, and an unreadable logger file that stops the run instead
// of falling back to standard error.
TEST_F(JobTest, BrokenProfiles) {
  const std::string job = "[zerin_statistics]\n";
  struct Case {
    std::string profile;  // "" removes the file
    std::string says;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"", "文件不存在: " + dir_.File("hour/config/profile.ini"), false},
      {"[db_log]\nurl=x\n", "section [zerin_statistics] not found", false},
      {job + "log_file = " + dir_.File("log.xml") + "\n", "pid file name can't be empty!", false},
      {job + "pid_file = " + pid_ + "\n", "log file name can't be empty!", false},
      {job + "pid_file = " + pid_ + "\nlog_file = " + dir_.File("none.xml") + "\n",
       "no such file file:" + dir_.File("none.xml"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    ASSERT_TRUE(RedisPool(3).Set("mark", "x").ok());
    if (c.profile.empty()) {
      std::remove(dir_.File("hour/config/profile.ini").c_str());
    } else {
      WriteProfile("hour", c.profile);
    }
    EXPECT_EQ(Run(), 0);
    EXPECT_NE(output_.find(c.says), std::string::npos) << output_;
    EXPECT_EQ(RedisMarked(3), !c.runs);
    if (c.runs) {
      EXPECT_NE(output_.find("[redis db]:3"), std::string::npos) << output_;  // the default output
    }
  }
}

// Catches a PID file of a live run not refusing a start (or a refusal that
// touches Redis or the file), a killed run's file blocking later starts,
// and two runs started together both working.
TEST_F(JobTest, SingleRun) {
  // A live run's file.
  dir_.Write("stat.pid", std::to_string(getpid()));
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(Log().find("zerin statistics 不能重复启动，程序退出。"), std::string::npos);
  EXPECT_TRUE(RedisMarked(3));
  EXPECT_EQ(testing_util::TempDir::Read(pid_), std::to_string(getpid()));

  // A killed run's file: the process it names has ended.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  dir_.Write("stat.pid", std::to_string(dead));
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(RedisMarked(3));
  EXPECT_EQ(access(pid_.c_str(), F_OK), -1);

  // Two at one instant, while an hour is to be done and stalled by a lock.
  std::remove(log_.c_str());
  ASSERT_TRUE(RedisPool(3).Set("mark", "x").ok());
  SetStatus("002", "OK", Dt(HourStart(1)));
  auto lock = Locker(database());
  ASSERT_TRUE(lock->Exec("LOCK TABLES log_task_hour WRITE").ok());
  auto a = Start({}, "a");
  auto b = Start({}, "b");
  ASSERT_TRUE(WaitFor([&] { return count(Log(), "不能重复启动") == 1; })) << Log();
  testing_util::ChildProcess* refused = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    if (a->WaitExit(0ms)) refused = a.get();
    if (b->WaitExit(0ms)) refused = b.get();
    return refused != nullptr;
  }));
  auto working = refused == a.get() ? b.get() : a.get();
  EXPECT_EQ(refused->WaitExit(30s), 0);
  EXPECT_FALSE(working->WaitExit(500ms).has_value());
  EXPECT_EQ(testing_util::TempDir::Read(pid_), std::to_string(working->pid()));
  ASSERT_TRUE(lock->Exec("UNLOCK TABLES").ok());
  EXPECT_EQ(working->WaitExit(60s), 0);
  const std::string log = Log();
  EXPECT_EQ(count(log, "[redis db]:3"), 1u) << log;
  EXPECT_EQ(count(log, "不能重复启动"), 1u) << log;
  EXPECT_EQ(Status002(), "OK|" + Dt(HourStart(0)) + "|");
}

// Three hours of logs over two companies, ending at the current hour.
class AcceptanceTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    if (HasFatalFailure()) return;
    h0_ = PrepareAcceptanceRun();
  }

  void ExpectTheRowsOfOneRun() {
    const std::string d0 = Dt(h0_), d1 = Dt(h0_ + 3600), d2 = Dt(h0_ + 7200), d3 = Dt(h0_ + 10800);
    EXPECT_EQ(DumpRootRows(), sorted({
                                  d0 + "|r1|n-r1 traffic_up=1000 traffic_down=200 period_up=300 period_down=50 "
                                       "max_bitrate_up=1000 max_bitrate_down=300 min_bitrate_up=500 "
                                       "file_cnt_up_s2=1 file_cnt_up=1 package_cnt_up=1 task_cnt_up=1 size=900",
                                  d1 + "|| traffic_up=10 period_up=60 size=10",
                                  d1 + "|r2|n-r2 traffic_up=5000 period_up=600 max_bitrate_up=2000 "
                                       "min_bitrate_up=100 file_cnt_down=1 task_cnt_down=1 size=-2000",
                              }));
    EXPECT_EQ(DumpProjectRows(),
              (std::vector<std::string>{
                  d0 + "|p1|n-p1|u1|n-u1 traffic_up=1000 period_up=300 max_bitrate_up=1000 min_bitrate_up=500 "
                       "file_cnt_up_s2=1 file_cnt_up=1 package_cnt_up=1 task_cnt_up=1 size=900",
                  d0 + "|p1|n-p1|u2|n-u2 traffic_down=200 period_down=50 max_bitrate_down=300",
                  d1 + "|p2|n-p2|u3|n-u3 traffic_up=5000 period_up=600 max_bitrate_up=2000 min_bitrate_up=100 "
                       "file_cnt_down=1 task_cnt_down=1 size=-2000",
                  d1 + "|pg|n-pg|u3|n-u3 traffic_up=10 period_up=60 size=10",
              }));
    std::vector<std::string> overview = {
        d1 + "|c1|1|1|900|1000|200", d1 + "|c2|0|0|0|0|0", d2 + "||0|0|10|10|0", d2 + "|c1|0|0|0|0|0",
        d2 + "|c2|1|1|-2000|5000|0", d3 + "|c1|1|1|0|0|0", d3 + "|c2|0|0|0|0|0",
    };
    std::sort(overview.begin(), overview.end());
    EXPECT_EQ(DumpOverview(), overview);
    EXPECT_EQ(DumpUserInfo(), (std::vector<std::string>{d1 + "|n1|N1|p1", d2 + "|n2|N2|p1", d3 + "|n3|N3|p1"}));
    EXPECT_EQ(DumpStatus(), (std::vector<std::string>{"002|OK|" + d3 + "|NULL", "003|OK|" + d3 + "|NULL"}));
  }

  // Every column of every row of the report tables (user_info_dt without
  // its generated id, which a redo renews), table by table.
  std::vector<std::vector<std::string>> WholeTables() {
    return {Dump(reportDb(), "SELECT * FROM cr_data_by_root_user_hour"),
            Dump(reportDb(), "SELECT * FROM cr_data_by_project_user_hour"),
            Dump(reportDb(), "SELECT * FROM cr_overview"),
            Dump(reportDb(), "SELECT user_id, user_name, product_code, dt FROM user_info_dt"),
            Dump(reportDb(), "SELECT * FROM cr_report_status")};
  }

  int64_t h0_ = 0;
};

// Catches any difference from the hand-computed rows of three hours, and
// a redo of those hours that changes anything: rows doubled, lost or
// altered in any column. Both status rows are set back to the first hour,
// so the second run processes all three hours again.
TEST_F(AcceptanceTest, OneRunGivesTheExpectedRowsAndASecondChangesNothing) {
  EXPECT_EQ(Run(), 0) << output_;
  ExpectTheRowsOfOneRun();
  const auto first = WholeTables();
  SetStatus("002", "OK", Dt(h0_));
  SetStatus("003", "OK", Dt(h0_));
  std::remove(log_.c_str());
  EXPECT_EQ(Run(), 0) << output_;
  const std::string log = Log();
  for (int64_t end : {h0_ + 3600, h0_ + 7200, h0_ + 10800}) {
    EXPECT_EQ(count(log, "数据统计成功。dt:" + Dt(end)), 2u) << Dt(end) << "\n" << log;  // once per pass
  }
  EXPECT_EQ(WholeTables(), first);
  ExpectTheRowsOfOneRun();
}

// Catches a run killed in its second hour that leaves that hour doubled,
// half-done or skipped when the next run redoes it.
TEST_F(AcceptanceTest, KilledInTheSecondHourResumes) {
  auto lock = Locker(database());
  auto job = Start();
  const std::string d1 = Dt(h0_ + 3600), d2 = Dt(h0_ + 7200);
  // Hour 0 is saved and the job pauses a second before hour 1: stall hour 1.
  ASSERT_TRUE(WaitFor([&] { return Status002() == "OK|" + d1 + "|"; })) << Log();
  ASSERT_TRUE(lock->Exec("LOCK TABLES log_task_hour WRITE").ok());
  ASSERT_TRUE(WaitFor([&] { return Status002() == "START|" + d1 + "|" + d2; })) << Status002();
  std::this_thread::sleep_for(200ms);
  job->Kill();
  EXPECT_EQ(Status002(), "START|" + d1 + "|" + d2);  // killed inside the second hour
  ASSERT_TRUE(lock->Exec("UNLOCK TABLES").ok());
  EXPECT_EQ(Run(), 0) << output_;
  ExpectTheRowsOfOneRun();
}

// Catches a run killed between an hour's two saves whose root rows are
// doubled or whose project rows are missing after the redo.
TEST_F(AcceptanceTest, KilledBetweenTheTwoSavesResumes) {
  auto logLock = Locker(database());
  auto reportLock = Locker(reportName());
  ASSERT_TRUE(logLock->Exec("LOCK TABLES log_task_hour WRITE").ok());
  auto job = Start();
  const std::string d0 = Dt(h0_), d1 = Dt(h0_ + 3600);
  // Past the hour's removal step, stalled in its first phase.
  ASSERT_TRUE(WaitFor([&] { return Log().find("[log_task_hour] 开始。dt:" + d1) != std::string::npos; })) << Log();
  ASSERT_EQ(Status002(), "START|" + d0 + "|" + d1);
  ASSERT_TRUE(reportLock->Exec("LOCK TABLES cr_data_by_project_user_hour WRITE").ok());
  ASSERT_TRUE(logLock->Exec("UNLOCK TABLES").ok());
  ASSERT_TRUE(WaitFor([&] { return !DumpRootRows().empty(); })) << Log();
  std::this_thread::sleep_for(200ms);
  job->Kill();
  EXPECT_EQ(Status002(), "START|" + d0 + "|" + d1);
  ASSERT_TRUE(reportLock->Exec("UNLOCK TABLES").ok());
  EXPECT_TRUE(DumpProjectRows().empty());  // killed between the two saves
  EXPECT_EQ(Run(), 0) << output_;
  ExpectTheRowsOfOneRun();
}

// Catches a failed phase that saves part of its hour or moves the status
// row, a per-company pass skipped after the per-user pass failed, and a
// next run that does not give the rows of one clean processing.
TEST_F(AcceptanceTest, FailingPhaseThenRestoredTable) {
  ASSERT_TRUE(logDb().Exec("RENAME TABLE log_file TO log_file_away").ok());
  EXPECT_EQ(Run(), 0) << output_;
  const std::string d0 = Dt(h0_), d1 = Dt(h0_ + 3600);
  EXPECT_EQ(DumpStatus(), (std::vector<std::string>{"002|START|" + d0 + "|" + d1, "003|START|" + d0 + "|" + d1}));
  EXPECT_TRUE(DumpRootRows().empty());
  EXPECT_TRUE(DumpProjectRows().empty());
  EXPECT_TRUE(DumpOverview().empty());
  const std::string log = Log();
  EXPECT_NE(log.find("[log_file] 报表运行过程中发生错误，程序退出。dt:" + d1), std::string::npos) << log;
  EXPECT_NE(log.find("[us_user] 开始。dt:" + d1), std::string::npos) << log;
  ASSERT_TRUE(logDb().Exec("RENAME TABLE log_file_away TO log_file").ok());
  EXPECT_EQ(Run(), 0) << output_;
  ExpectTheRowsOfOneRun();
}

}  // namespace
}  // namespace statistics::testing
