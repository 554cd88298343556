// Shared by the database tests: a fixture that runs each test on a fresh
// MariaDB database and on a temporary SQLite file, result assertions, and
// the record types the tests store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/db/table.h"
#include "testing/db_fixture.h"

namespace dbtest {

inline std::string Describe(const platform::Status& s) { return s.ToString(); }
template <class T>
std::string Describe(const platform::Result<T>& r) {
  return r.status().ToString();
}

#define ASSERT_OK(expr)                                   \
  do {                                                    \
    auto&& zdb_r = (expr);                                \
    ASSERT_TRUE(zdb_r.ok()) << ::dbtest::Describe(zdb_r); \
  } while (0)
#define EXPECT_OK(expr)                                   \
  do {                                                    \
    auto&& zdb_r = (expr);                                \
    EXPECT_TRUE(zdb_r.ok()) << ::dbtest::Describe(zdb_r); \
  } while (0)

// Both drivers, DATETIME in UTC so stored texts are fixed.
class BothDriversTest : public testing_util::DbDriversTest {
 protected:
  void Configure(platform::db::Config& cfg) override { cfg.utc = true; }
};

#define INSTANTIATE_BOTH_DRIVERS(Suite) INSTANTIATE_TEST_SUITE_P(Drivers, Suite, ZERIN_DB_DRIVERS)

// A record shaped like the service tables: text key, a unique key over
// three columns, an index, NULL-able flag, unsigned size, text body, times.
struct Job {
  std::string id;
  std::string package_id;
  int operation = 0;
  std::string user_id;
  int state = 0;
  std::optional<bool> is_disable;
  uint64_t size = 0;
  double ratio = 0;
  std::string notes;
  int64_t start_at = 0;
  int64_t deleted_at = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;
};

inline const platform::db::Table<Job>& Jobs() {
  namespace db = platform::db;
  static const db::Table<Job> t{
      "job",
      {db::Col("id", &Job::id).Varchar(24).PrimaryKey(), db::Col("package_id", &Job::package_id).Varchar(24).NotNull(),
       db::Col("operation", &Job::operation).NotNull(), db::Col("user_id", &Job::user_id).Varchar(24).NotNull(),
       db::Col("state", &Job::state).NotNull().Default(0), db::Col("is_disable", &Job::is_disable).Default(false),
       db::Col("size", &Job::size).NotNull().Default(0), db::Col("ratio", &Job::ratio),
       db::Col("notes", &Job::notes).Text(), db::Col("start_at", &Job::start_at).DateTime(),
       db::Col("deleted_at", &Job::deleted_at).SoftDelete(), db::Col("create_at", &Job::create_at).Created(),
       db::Col("update_at", &Job::update_at).Updated()},
      {db::Unique("jobkey", {"package_id", "operation", "user_id"}), db::Index("jobuser", {"operation", "user_id"})}};
  return t;
}

inline Job MakeJob(std::string id, std::string package, int op, std::string user) {
  Job j;
  j.id = std::move(id);
  j.package_id = std::move(package);
  j.operation = op;
  j.user_id = std::move(user);
  return j;
}

// A record with a key the database assigns.
struct Setting {
  int64_t id = 0;
  std::string name;
  std::string content;
};

inline const platform::db::Table<Setting>& Settings() {
  namespace db = platform::db;
  static const db::Table<Setting> t{
      "setting",
      {db::Col("id", &Setting::id).AutoIncrement(), db::Col("name", &Setting::name).Varchar(32),
       db::Col("content", &Setting::content).Text()},
      {db::Unique("name")}};
  return t;
}

}  // namespace dbtest
