// The statistics test world.
#include "statistics/tests/stat_fixture.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "mirel/utils/datetime.h"
#include "testing/env.h"
#include "testing/report_tables.h"
#include "transfer/models/schema.h"

namespace statistics::testing {

// Turns Unix seconds into the text bound to DATETIME columns by the Add helpers and expected back
// by the Dump methods.
std::string Dt(int64_t t) { return mirel::FormatDateTime(t); }
// The inverse of Dt. Text that does not parse gives 0 and no error, so a typo in a test's time
// shows up only as rows dated at the epoch.
int64_t Unix(const std::string& dt) { return mirel::ParseDateTime(dt).value_or(0); }
// Start of the UTC hour that lies hours_back before the current one. With the clock at 7300 and
// hours_back 1 it gives 7300 - 100 - 3600 = 3600.
int64_t HourStart(int hours_back) {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  return now - now % 3600 - int64_t{3600} * hours_back;
}

// Builds two databases for a test: the base fixture's one holds the logs and the administration
// tables, a second one holds the report tables. Each step needs the one before it, so the first
// failure ends the set-up.
void StatTest::SetUp() {
  MysqlDbTest::SetUp();
  // A fatal failure in the base SetUp returns only from that function, so without this check the
  // code would go on without a usable database.
  if (HasFatalFailure()) return;
  auto synced = transfer::models::SyncTables(logDb());
  ASSERT_TRUE(synced.ok()) << synced.status().ToString();
  // The administration domain's tables the job reads beside the logs.
  for (const char* ddl :
       {"CREATE TABLE user (user_id VARCHAR(24) NOT NULL PRIMARY KEY, user_name VARCHAR(100) NOT NULL DEFAULT '', "
        "product_code VARCHAR(64) NOT NULL DEFAULT '', company_id VARCHAR(24) NOT NULL DEFAULT '', create_at DATETIME "
        "NULL, KEY idx_create (create_at))",
        "CREATE TABLE project (id VARCHAR(24) NOT NULL PRIMARY KEY, company_id VARCHAR(24) NOT NULL DEFAULT '')",
        "CREATE TABLE company (id VARCHAR(24) NOT NULL PRIMARY KEY)"}) {
    auto r = logDb().Exec(ddl);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
  }
  // Derived from the base fixture's database name, and set before the CREATE so that TearDown
  // drops the database even when a later step here fails.
  report_name_ = database() + "_r";
  auto c = logDb().Exec("CREATE DATABASE `" + report_name_ + "` CHARACTER SET utf8mb4");
  ASSERT_TRUE(c.ok()) << c.status().ToString();
  auto rep = platform::db::Db::Open(testing_util::TestMysqlConfig(report_name_));
  ASSERT_TRUE(rep.ok()) << rep.status().ToString();
  report_ = std::move(rep).value();
  platform::Status applied = testing_util::ApplyReportTables(*report_);
  ASSERT_TRUE(applied.ok()) << applied.ToString();
  // Each index is claimed before it is flushed, so that the flush does not wipe data of another
  // test that holds the claim. The claims stay in claims_ until TearDown.
  for (int index : {2, 3, 4}) {
    auto claim = testing_util::RedisDbClaim::AcquireIndex(index, std::chrono::seconds(300));
    ASSERT_TRUE(claim.ok()) << claim.status().ToString();
    claims_.push_back(std::move(claim).value());
    ASSERT_TRUE(RedisPool(index).FlushDB().ok());
  }
}

// Undoes SetUp in reverse. The report connection closes first, then its database is dropped over
// the log connection, which has to happen before the base TearDown. An empty name means SetUp
// stopped before choosing one, so there is nothing to drop.
void StatTest::TearDown() {
  report_.reset();
  if (!report_name_.empty()) (void)logDb().Exec("DROP DATABASE IF EXISTS `" + report_name_ + "`");
  claims_.clear();
  MysqlDbTest::TearDown();
}

std::string StatTest::Dsn(const std::string& database) const {
  auto a = testing_util::MysqlAddr();
  return testing_util::MysqlUser() + ":" + testing_util::MysqlPassword() + "@tcp(" + a.host + ":" +
         std::to_string(a.port) + ")/" + database + "?charset=utf8mb4";
}

// db_log and db_user name the same database because SetUp creates user, project and company beside
// the log tables.
std::string StatTest::DatabaseSections() const {
  return "[db_log]\nurl = " + Dsn(database()) + "\n[db_report]\nurl = " + Dsn(reportName()) +
         "\n[db_user]\nurl = " + Dsn(database()) + "\n";
}

// Writes the logger settings and the job's profile into dir. The profile points at the logger file
// by path, and the pid and log files also land in dir.
void StatTest::WriteJobProfile(const testing_util::TempDir& dir) const {
  dir.Write("log.xml", "<logger level=\"trace\"><file path=\"" + dir.File("job.log") + "\"/></logger>");
  dir.Write("statistics/hour/config/profile.ini", "[zerin_statistics]\npid_file = " + dir.File("stat.pid") +
                                                      "\nlog_file = " + dir.File("log.xml") + "\n" +
                                                      DatabaseSections() + "[redis]\nurl = " + RedisUrl() + "\n");
}

// Carries no database index; a caller has to give that separately, as PassTest does with index 3.
std::string StatTest::RedisUrl() const {
  auto a = testing_util::RedisAddr();
  return "redis://" + a.host + ":" + std::to_string(a.port);
}

// The pool is returned by value, so there is nothing to hand back on failure. The reason is
// recorded first, then the whole test process aborts.
platform::redis::Pool StatTest::RedisPool(int index) {
  auto p = platform::redis::Pool::Create(testing_util::TestRedisOptions(index));
  if (!p.ok()) {
    ADD_FAILURE() << p.status().ToString();
    std::abort();
  }
  return *p;
}

// Only updates: the rows come from ApplyReportTables, and an unknown id changes nothing without
// failing. Leaving tmp empty clears the window end, which DumpStatus then shows as NULL.
void StatTest::SetStatus(const std::string& id, const std::string& code, const std::string& dt,
                         const std::optional<std::string>& tmp) {
  auto r = reportDb().Exec(
      "UPDATE cr_report_status SET status_code = ?, status_dt = ?, status_dt_tmp = ? WHERE status_id = ?", code, dt,
      tmp, id);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

// Fills the last three complete hours and returns the start of the first. At 13:20 that is 10:00,
// with rows from 10:00 up to shortly after 12:00.
int64_t StatTest::AddAcceptanceLogs() {
  const int64_t h0 = HourStart(3);
  const int64_t h1 = h0 + 3600, h2 = h1 + 3600;
  AddCompany("c1");
  AddCompany("c2");
  AddProject("p1", "c1");
  AddProject("p2", "c2");
  // Display names are "n-" plus the id, but an empty root keeps an empty name, so the row really
  // has no root user.
  auto th = [](std::string user, std::string project, std::string root, int op, int64_t max, int64_t min,
               int64_t traffic, int64_t size, int64_t start, int64_t finish) {
    return TaskHour{user, "n-" + user, project, "n-" + project, root,  root.empty() ? "" : "n-" + root, op, max,
                    min,  traffic,     size,    start,          finish};
  };
  // Hour 0.
  AddTaskHour(th("u1", "p1", "r1", 1, 1000, 500, 1000, 900, h0 + 100, h0 + 400));
  // Crosses the hour's start: 200 of its 250 seconds lie before h0, while it finishes inside the
  // hour.
  AddTaskHour(th("u2", "p1", "r1", 2, 300, 0, 200, 0, h0 - 200, h0 + 50));
  AddFile("u1", "p1", "r1", 1, 2, 20 << 20, 20 << 20, h0 + 410);
  AddFile("u1", "p1", "r1", 1, 1, 5, 5, h0 + 411);  // not finished: not read
  AddPackage("u1", "p1", "r1", 1, 2, h0 + 420);
  AddTask("u1", "p1", "r1", 1, 2, h0 + 400);
  AddOp("u1", "c1", h0 + 10);
  AddOp("u1", "c1", h0 + 2000);
  AddUser("n1", "N1", "c1", h0 + 30);
  // Hour 1, with a gone project and a row without a root user.
  AddTaskHour(th("u3", "p2", "r2", 1, 2000, 100, 5000, 5000, h1, h1 + 600));
  // Project "pg" is never added to the project table, so no company can be found for this row.
  AddTaskHour(th("u3", "pg", "", 1, 0, 0, 10, 10, h1 + 700, h1 + 760));
  // size and finish_size differ on purpose, so the result shows which of the two columns was used.
  AddFile("u3", "p2", "r2", 4, 2, 9000, 7000, h1 + 800);
  AddFile("u3", "p2", "r2", 2, 2, 9000, 9000, h1 + 900);
  AddTask("u3", "p2", "r2", 2, 3, h1 + 1000);
  AddOp("u3", "c2", h1 + 5);
  AddOp("manager", "c2", h1 + 6);
  // The last second of hour 1. The next user is created exactly at h2, so the pair sits on both
  // sides of one boundary.
  AddUser("n2", "N2", "c2", h1 + 3599);
  // Hour 2.
  AddUser("n3", "N3", "c1", h2);
  AddOp("u1", "c1", h2 + 100);
  return h0;
}

int64_t StatTest::PrepareAcceptanceRun() {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // With under 120 seconds left in the hour, waits until one second into the next, so the hour
  // does not turn between choosing h0 and the run. At 3500 seconds past the hour it sleeps 101
  // seconds. AddAcceptanceLogs reads the clock again afterwards.
  if (now % 3600 > 3480) std::this_thread::sleep_for(std::chrono::seconds(3600 - now % 3600 + 1));
  const int64_t h0 = AddAcceptanceLogs();
  // A status of OK at h0 means everything before h0 is done, which leaves the three filled hours
  // to process.
  SetStatus("002", "OK", Dt(h0));
  SetStatus("003", "OK", Dt(h0));
  return h0;
}

// One counter serves all log tables, so ids do not repeat within a fixture object.
std::string StatTest::nextId() { return "r" + std::to_string(++seq_); }

// As in the other Add helpers, a failed ASSERT leaves only the helper; the test is marked failed
// but runs on.
void StatTest::AddCompany(const std::string& id) {
  ASSERT_TRUE(logDb().Exec("INSERT INTO company (id) VALUES (?)", id).ok());
}

void StatTest::AddProject(const std::string& id, const std::string& company) {
  ASSERT_TRUE(logDb().Exec("INSERT INTO project (id, company_id) VALUES (?, ?)", id, company).ok());
}

void StatTest::AddUser(const std::string& id, const std::string& name, const std::string& company, int64_t create_at,
                       const std::string& product) {
  auto r = logDb().Exec("INSERT INTO user (user_id, user_name, product_code, company_id, create_at) VALUES (?,?,?,?,?)",
                        id, name, product, company, Dt(create_at));
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

// Takes the names as given, unlike the other log helpers, which build them from the ids. create_at
// is set to the finish time.
void StatTest::AddTaskHour(const TaskHour& t) {
  auto r = logDb().Exec(
      "INSERT INTO log_task_hour (id, user_id, user_name, project_id, project_name, operation, max_bitrate, "
      "min_bitrate, traffic, size, root_user_id, root_user_name, start_at, finish_at, create_at) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      nextId(), t.user, t.user_name, t.project, t.project_name, t.op, t.max_bitrate, t.min_bitrate, t.traffic, t.size,
      t.root, t.root_name, Dt(t.start), Dt(t.finish), Dt(t.finish));
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void StatTest::AddFile(const std::string& user, const std::string& project, const std::string& root, int op, int state,
                       int64_t size, int64_t finish_size, int64_t at) {
  auto r = logDb().Exec(
      "INSERT INTO log_file (id, user_id, user_name, project_id, project_name, operation, state, size, finish_size, "
      "root_user_id, root_user_name, operation_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
      nextId(), user, "n-" + user, project, "n-" + project, op, state, size, finish_size, root, "n-" + root, Dt(at));
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void StatTest::AddPackage(const std::string& user, const std::string& project, const std::string& root, int op,
                          int state, int64_t at) {
  auto r = logDb().Exec(
      "INSERT INTO log_package (id, user_id, user_name, project_id, project_name, operation, state, root_user_id, "
      "root_user_name, operation_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
      nextId(), user, "n-" + user, project, "n-" + project, op, state, root, "n-" + root, Dt(at));
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void StatTest::AddTask(const std::string& user, const std::string& project, const std::string& root, int op, int state,
                       int64_t finish) {
  auto r = logDb().Exec(
      "INSERT INTO log_task (id, user_id, user_name, project_id, project_name, operation, state, root_user_id, "
      "root_user_name, finish_at, create_at) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
      nextId(), user, "n-" + user, project, "n-" + project, op, state, root, "n-" + root, Dt(finish), Dt(finish));
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

void StatTest::AddOp(const std::string& operator_id, const std::string& company, int64_t at) {
  auto r = logDb().Exec("INSERT INTO log_op (id, operator_id, action, company_id, operation_at) VALUES (?,?,?,?,?)",
                        nextId(), operator_id, 1, company, Dt(at));
  ASSERT_TRUE(r.ok()) << r.status().ToString();
}

// Joins each row's columns with '|' and sorts the lines as text, so queries need no ORDER BY but
// expected lists must be in text order. A failed query returns an empty list, yet also records a
// failure, so a test expecting no rows cannot pass by it.
std::vector<std::string> StatTest::Dump(platform::db::Db& db, const std::string& sql) {
  std::vector<std::string> out;
  auto rows = db.Query(sql);
  if (!rows.ok()) {
    ADD_FAILURE() << sql << ": " << rows.status().ToString();
    return out;
  }
  for (auto row : *rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) line += '|';
      line += row.IsNull(i) ? "NULL" : row.String(i).value_or("?");
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Columns: dt, key, then the figures in table order with zeros dropped as
// "name=value" pairs, so expected rows stay readable.
namespace {
// The order fixes both the SELECT list and the index used to read values back. Each name must be a
// column of both hourly tables.
const char* kFigures[] = {
    "traffic_up",     "traffic_down",     "period_up",        "period_down",    "max_bitrate_up", "max_bitrate_down",
    "min_bitrate_up", "min_bitrate_down", "file_cnt_up_s1",   "file_cnt_up_s2", "file_cnt_up_s3", "file_cnt_up_s4",
    "file_cnt_up_s5", "file_cnt_up_s6",   "file_cnt_up_s7",   "file_cnt_up_s8", "file_cnt_up_s9", "file_cnt_up",
    "file_cnt_down",  "package_cnt_up",   "package_cnt_down", "task_cnt_up",    "task_cnt_down",  "size"};

std::vector<std::string> figureDump(platform::db::Db& db, const std::string& keys, const std::string& table) {
  std::string sql = "SELECT dt, " + keys;
  for (const char* f : kFigures) sql += std::string(", ") + f;
  sql += " FROM " + table;
  std::vector<std::string> out;
  auto rows = db.Query(sql);
  if (!rows.ok()) {
    ADD_FAILURE() << rows.status().ToString();
    return out;
  }
  // Counts commas, so keys must be plain column names. "user_id, user_name" gives 2, and with dt
  // at column 0 the figures start at column 3.
  const size_t nkeys = static_cast<size_t>(std::count(keys.begin(), keys.end(), ',')) + 1;
  for (auto row : *rows) {
    std::string line = row.String(0).value_or("?");
    for (size_t i = 1; i <= nkeys; ++i) line += "|" + row.String(i).value_or("NULL");
    for (size_t i = 0; i < std::size(kFigures); ++i) {
      // A missing value reads as 0 and is dropped as well, so these dumps cannot tell NULL from
      // zero.
      int64_t v = row.Int64(1 + nkeys + i).value_or(0);
      if (v != 0) line += std::string(" ") + kFigures[i] + "=" + std::to_string(v);
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

std::vector<std::string> StatTest::DumpRootRows() {
  return figureDump(reportDb(), "user_id, user_name", "cr_data_by_root_user_hour");
}
std::vector<std::string> StatTest::DumpProjectRows() {
  return figureDump(reportDb(), "project_id, project_name, user_id, user_name", "cr_data_by_project_user_hour");
}
// Zeros stay visible here. "2020-03-05 11:00:00|c1|0|1|10|100|0" reads as cnt_n 0, cnt_a 1, size
// 10, traffic_up 100 and traffic_down 0.
std::vector<std::string> StatTest::DumpOverview() {
  return Dump(reportDb(), "SELECT dt, company_id, cnt_n, cnt_a, size, traffic_up, traffic_down FROM cr_overview");
}
std::vector<std::string> StatTest::DumpUserInfo() {
  return Dump(reportDb(), "SELECT dt, user_id, user_name, product_code FROM user_info_dt");
}
// Sorting puts "002" before "003", which lets a test take the first entry as the row of "002"
// while that row exists.
std::vector<std::string> StatTest::DumpStatus() {
  return Dump(reportDb(), "SELECT status_id, status_code, status_dt, status_dt_tmp FROM cr_report_status");
}

}  // namespace statistics::testing
