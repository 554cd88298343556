// GoogleTest helpers for database code: a fixture that gives each test its
// own, new MariaDB database on the server of testing/env.h (unique across
// test processes running in parallel), a temporary SQLite file, a fixture
// that runs each test on both, and a way to kill a server connection as an
// operator's KILL or a server restart would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "testing/temp_dir.h"

namespace testing_util {

// The test server's account (ZERIN_TEST_MYSQL*), on `database` (empty: none).
platform::db::Config TestMysqlConfig(const std::string& database = "");

// Kills server connection `connection_id` (as SELECT CONNECTION_ID() gave
// it) through a separate admin connection.
platform::Status KillMysqlConnection(int64_t connection_id);

class MysqlDbTest : public ::testing::Test {
 protected:
  // Creates the database "zt_<pid>_<random>"; fails the test when
  // ZERIN_TEST_MYSQL is not set or the server refuses.
  void SetUp() override;
  // Closes db() and drops the database.
  void TearDown() override;

  // REQUIRES for all three: SetUp succeeded.
  const std::string& database() const { return database_; }
  platform::db::Config MysqlConfig() const { return TestMysqlConfig(database_); }
  // A pool on this test's database with the default limits, opened on first use.
  platform::db::Db& db();

 private:
  std::string database_;
  std::unique_ptr<platform::db::Db> db_;
};

// A SQLite database file in a temporary directory of its own; the file goes
// when the object does. The file does not exist until a connection opens it.
class TempSqlite {
 public:
  TempSqlite() : path_(dir_.File("test.db")) {}
  const std::string& path() const { return path_; }
  platform::db::Config config() const;

 private:
  TempDir dir_;
  std::string path_;
};

// Runs each test once per driver: on a fresh MariaDB database and on a
// temporary SQLite file. Instantiate with
//   INSTANTIATE_TEST_SUITE_P(Drivers, MyTest, ZERIN_DB_DRIVERS);
class DbDriversTest : public MysqlDbTest, public ::testing::WithParamInterface<platform::db::Driver> {
 protected:
  // Opens db() on the test's database, after Configure.
  void SetUp() override;
  void TearDown() override;
  // Adjusts the configuration before db() is opened (time zone, limits).
  virtual void Configure(platform::db::Config&) {}

  bool mysql() const { return GetParam() == platform::db::Driver::kMysql; }
  // REQUIRES for both: SetUp succeeded.
  platform::db::Db& db() { return *db_; }
  const platform::db::Config& config() const { return cfg_; }

 private:
  TempSqlite sqlite_;
  platform::db::Config cfg_;
  std::unique_ptr<platform::db::Db> db_;
};

// "Mysql" / "Sqlite", for test names.
std::string DbDriverName(const ::testing::TestParamInfo<platform::db::Driver>& p);
#define ZERIN_DB_DRIVERS \
  ::testing::Values(platform::db::Driver::kMysql, platform::db::Driver::kSqlite), ::testing_util::DbDriverName

}  // namespace testing_util
