// The four databases of the administration programs ([db_admin],
// [db_zerin], [db_report], [db_log]) as fresh MariaDB databases on the test
// server, with the tables those programs expect, dropped again afterwards.
//
// The administration tables are written here by hand from the widths and
// flags the deployment's schema has (so a record declared too narrow or
// with a wrong key shows in the tests); the transfer tables come from the
// transfer service's own table sync, in the product database, and the log
// tables are copied from there into the log database too; the report
// tables come from statistics/sql/report_tables.sql when that file exists
// (the report database stays empty otherwise).
#pragma once

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/result.h"
#include "platform/db/db.h"

namespace testing_util {

// Which database, by the programs' INI section.
enum class AdminDb { kAdmin, kZerin, kReport, kLog };

// Owns the four databases; usable outside a GoogleTest fixture (harnesses
// that start programs as processes). Not thread-safe.
class AdminDatabases {
 public:
  // Creates the four databases "zt_<pid>_<random>_{admin,zerin,report,log}"
  // and their tables. Fails when ZERIN_TEST_MYSQL is not set or a statement
  // fails (what was created is dropped again).
  static platform::Result<std::unique_ptr<AdminDatabases>> Create();
  // Closes the pools opened by db() and drops the databases.
  ~AdminDatabases();
  AdminDatabases(const AdminDatabases&) = delete;
  AdminDatabases& operator=(const AdminDatabases&) = delete;

  const std::string& name(AdminDb which) const { return names_[index(which)]; }
  // The test server's account on that database (utc off, default limits).
  platform::db::Config config(AdminDb which) const;
  // A pool on that database with config(which), opened on first use.
  // Aborts the process when the configuration is refused.
  platform::db::Db& db(AdminDb which);

 private:
  AdminDatabases() = default;
  static size_t index(AdminDb which) { return static_cast<size_t>(which); }
  platform::Status build();

  std::array<std::string, 4> names_;
  std::array<std::unique_ptr<platform::db::Db>, 4> dbs_;
};

// A fixture with fresh AdminDatabases per test.
class AdminSchemaTest : public ::testing::Test {
 protected:
  // Fails the test when the databases cannot be made.
  void SetUp() override;
  void TearDown() override;

  // REQUIRES for all three: SetUp succeeded.
  AdminDatabases& databases() { return *dbs_; }
  platform::db::Config config(AdminDb which) const { return dbs_->config(which); }
  platform::db::Db& db(AdminDb which) { return dbs_->db(which); }

 private:
  std::unique_ptr<AdminDatabases> dbs_;
};

}  // namespace testing_util
