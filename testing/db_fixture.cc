// The MariaDB test database per test, the temporary SQLite file and the
// connection killer.
#include "testing/db_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "testing/env.h"

namespace testing_util {
namespace {

// An admin connection without a database, closed after one use.
platform::Result<std::unique_ptr<platform::db::Db>> admin() {
  platform::db::Config cfg = TestMysqlConfig();
  cfg.max_open = 1;
  cfg.max_idle = 0;
  return platform::db::Db::Open(cfg);
}

std::string uniqueName() {
  std::random_device rd;
  char buf[64];
  std::snprintf(buf, sizeof buf, "zt_%d_%08x%08x", static_cast<int>(getpid()), rd(), rd());
  return buf;
}

}  // namespace

platform::db::Config TestMysqlConfig(const std::string& database) {
  platform::db::Config cfg;
  cfg.driver = "mysql";
  ServerAddr addr = MysqlAddr();
  cfg.host = addr.host;
  cfg.port = addr.port;
  cfg.user = MysqlUser();
  cfg.password = MysqlPassword();
  cfg.database = database;
  return cfg;
}

platform::Status KillMysqlConnection(int64_t connection_id) {
  auto a = admin();
  if (!a.ok()) return a.status();
  auto r = (*a)->Exec("KILL ?", connection_id);
  return r.status();
}

void MysqlDbTest::SetUp() {
  ASSERT_TRUE(MysqlAddr().ok()) << "ZERIN_TEST_MYSQL is not set; run the tests through scripts/test";
  auto a = admin();
  ASSERT_TRUE(a.ok()) << a.status().ToString();
  std::string name = uniqueName();
  // The name is ours ([a-z0-9_]); DDL cannot bind an identifier.
  auto r = (*a)->Exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  database_ = name;
}

void MysqlDbTest::TearDown() {
  db_.reset();
  if (database_.empty()) return;
  auto a = admin();
  ASSERT_TRUE(a.ok()) << a.status().ToString();
  auto r = (*a)->Exec("DROP DATABASE IF EXISTS `" + database_ + "`");
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  database_.clear();
}

platform::db::Db& MysqlDbTest::db() {
  if (!db_) {
    auto d = platform::db::Db::Open(MysqlConfig());
    if (!d.ok()) {
      ADD_FAILURE() << d.status().ToString();
      std::abort();
    }
    db_ = std::move(d).value();
  }
  return *db_;
}

platform::db::Config TempSqlite::config() const {
  platform::db::Config cfg;
  cfg.driver = "sqlite3";
  cfg.sqlite_path = path_;
  return cfg;
}

void DbDriversTest::SetUp() {
  if (mysql()) {
    MysqlDbTest::SetUp();
    if (HasFatalFailure()) return;
    cfg_ = MysqlConfig();
  } else {
    cfg_ = sqlite_.config();
  }
  Configure(cfg_);
  auto d = platform::db::Db::Open(cfg_);
  ASSERT_TRUE(d.ok()) << d.status().ToString();
  db_ = std::move(d).value();
}

void DbDriversTest::TearDown() {
  db_.reset();
  if (mysql()) MysqlDbTest::TearDown();
}

std::string DbDriverName(const ::testing::TestParamInfo<platform::db::Driver>& p) {
  return p.param == platform::db::Driver::kMysql ? "Mysql" : "Sqlite";
}

}  // namespace testing_util
