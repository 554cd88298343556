// A fixture for the table tests: each test runs on a fresh MariaDB database
// and on a temporary SQLite file, with the transfer schema synced.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "testing/db_fixture.h"
#include "transfer/models/schema.h"

namespace transfer::models {

#define TR_ASSERT_OK(expr)                                          \
  do {                                                              \
    auto&& tr_r_ = (expr);                                          \
    ASSERT_TRUE(tr_r_.ok()) << ::transfer::models::describe(tr_r_); \
  } while (0)

inline std::string describe(const platform::Status& s) { return s.ToString(); }
template <class T>
std::string describe(const platform::Result<T>& r) {
  return r.status().ToString();
}

class ModelsTest : public testing_util::MysqlDbTest, public ::testing::WithParamInterface<platform::db::Driver> {
 protected:
  void SetUp() override {
    if (mysql()) {
      MysqlDbTest::SetUp();
      if (HasFatalFailure()) return;
      ex_ = &db();
    } else {
      auto cfg = sqlite_.config();
      auto d = platform::db::Db::Open(cfg);
      ASSERT_TRUE(d.ok()) << d.status().ToString();
      sqlite_db_ = std::move(*d);
      ex_ = sqlite_db_.get();
    }
    if (sync_) TR_ASSERT_OK(SyncTables(*ex_));
  }
  void TearDown() override {
    sqlite_db_.reset();
    if (mysql()) MysqlDbTest::TearDown();
  }
  bool mysql() const { return GetParam() == platform::db::Driver::kMysql; }
  platform::db::Executor& ex() { return *ex_; }
  platform::db::Db& pool() { return mysql() ? db() : *sqlite_db_; }

  bool sync_ = true;  // set false in a constructor to start from an empty database

 private:
  testing_util::TempSqlite sqlite_;
  std::unique_ptr<platform::db::Db> sqlite_db_;
  platform::db::Executor* ex_ = nullptr;
};

inline std::string driverName(const ::testing::TestParamInfo<platform::db::Driver>& p) {
  return p.param == platform::db::Driver::kMysql ? "Mysql" : "Sqlite";
}

#define TR_BOTH_DRIVERS(Suite)                                                                             \
  INSTANTIATE_TEST_SUITE_P(Drivers, Suite,                                                                 \
                           ::testing::Values(platform::db::Driver::kMysql, platform::db::Driver::kSqlite), \
                           ::transfer::models::driverName)

// A 24-hex-digit id unique within a test: prefix letter and number.
inline std::string testId(char kind, int n) {
  std::string num = std::to_string(n);
  return std::string(1, kind) + std::string(23 - num.size(), '0') + num;
}

}  // namespace transfer::models
