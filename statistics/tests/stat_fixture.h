// A test's own world for the statistics job: a product database holding
// the transfer service's log tables with user, project and company beside
// them, a report database from the installed DDL, the job's Redis
// databases 2 and 3 (and 4, which it must leave alone) claimed for the
// test, and helpers that write log rows and read tables as sorted texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/redis/redis.h"
#include "testing/db_fixture.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace statistics::testing {

// Time texts of a Unix time and back.
std::string Dt(int64_t unix_seconds);
int64_t Unix(const std::string& dt);
// The start of the UTC hour `hours_back` hours before the current one.
int64_t HourStart(int hours_back);

class StatTest : public testing_util::MysqlDbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The product (log) database is MysqlDbTest's own; the report one a second.
  platform::db::Db& logDb() { return db(); }
  platform::db::Db& reportDb() { return *report_; }
  const std::string& reportName() const { return report_name_; }
  // A data source text for the job's profile.
  std::string Dsn(const std::string& database) const;
  std::string RedisUrl() const;
  // The profile sections naming the fixture's databases: [db_log] and
  // [db_user] on the product database, [db_report] on the report one.
  std::string DatabaseSections() const;
  // Writes below `dir` the hourly run's profile on the fixture's databases
  // and Redis, its PID file "stat.pid" and its log "job.log" (at trace
  // level, configured by "log.xml"); the job runs with --conf-dir
  // dir/statistics.
  void WriteJobProfile(const testing_util::TempDir& dir) const;
  // A pool on Redis database `index` (2, 3 or 4, claimed by SetUp).
  platform::redis::Pool RedisPool(int index);

  // Sets both status rows.
  void SetStatus(const std::string& id, const std::string& code, const std::string& dt,
                 const std::optional<std::string>& tmp = std::nullopt);

  // Log rows; times as Unix seconds.
  void AddCompany(const std::string& id);
  void AddProject(const std::string& id, const std::string& company);
  void AddUser(const std::string& id, const std::string& name, const std::string& company, int64_t create_at,
               const std::string& product = "p1");
  struct TaskHour {
    std::string user{}, user_name{}, project{}, project_name{}, root{}, root_name{};
    int op = 1;
    int64_t max_bitrate = 0, min_bitrate = 0, traffic = 0, size = 0;
    int64_t start = 0, finish = 0;
  };
  void AddTaskHour(const TaskHour& r);
  void AddFile(const std::string& user, const std::string& project, const std::string& root, int op, int state,
               int64_t size, int64_t finish_size, int64_t at);
  void AddPackage(const std::string& user, const std::string& project, const std::string& root, int op, int state,
                  int64_t at);
  void AddTask(const std::string& user, const std::string& project, const std::string& root, int op, int state,
               int64_t finish);
  void AddOp(const std::string& operator_id, const std::string& company, int64_t at);

  // The acceptance fixture: three hours of logs over two companies (c1
  // with p1, c2 with p2), root users r1 and r2 and a row without one,
  // ending at the current hour. Returns the first hour's start.
  int64_t AddAcceptanceLogs();
  // A run over the acceptance fixture: waits into the next hour when the
  // current one ends within two minutes (so the fixture's hours stay the
  // last ones while a test checks them), adds the fixture and sets both
  // status rows on its first hour. Returns that hour's start.
  int64_t PrepareAcceptanceRun();

  // Every row of `sql` as "a|b|c", sorted.
  std::vector<std::string> Dump(platform::db::Db& db, const std::string& sql);
  // The four output tables and both status rows of the report database.
  std::vector<std::string> DumpRootRows();
  std::vector<std::string> DumpProjectRows();
  std::vector<std::string> DumpOverview();
  std::vector<std::string> DumpUserInfo();
  std::vector<std::string> DumpStatus();

 private:
  std::string report_name_;
  std::unique_ptr<platform::db::Db> report_;
  std::vector<testing_util::RedisDbClaim> claims_;
  int seq_ = 0;
  std::string nextId();
};

}  // namespace statistics::testing
