// The administration test databases: four apart, each with its tables, and
// gone after the test.
#include "testing/admin_schema.h"

#include <gtest/gtest.h>

#include "testing/db_fixture.h"

namespace testing_util {
namespace {

// Looks the table up in information_schema, so one connection can inspect a database other than
// its own. A failed query or an empty result gives -1, which matches neither the 0 nor the 1 the
// test expects.
int64_t tableCount(platform::db::Db& db, const std::string& schema, const std::string& table) {
  auto r = db.Query("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = ? AND table_name = ?", schema,
                    table);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() && !r->empty() ? (*r)[0].Int64(0).value_or(-1) : -1;
}

// Catches a table created in the wrong database, or a database left behind.
TEST(AdminDatabasesTest, EachDatabaseHoldsItsTablesAndAllGoAfterwards) {
  // This connection is separate from the pools of AdminDatabases, so it still works after they are
  // destroyed and can check what is left.
  auto a = platform::db::Db::Open(TestMysqlConfig());
  ASSERT_TRUE(a.ok()) << a.status().ToString();
  // The names are copied out here because the object that supplies them dies at the end of the
  // inner scope, while the last loop still needs them.
  std::string admin, zerin, log, report;
  {
    auto d = AdminDatabases::Create();
    ASSERT_TRUE(d.ok()) << d.status().ToString();
    admin = (*d)->name(AdminDb::kAdmin);
    zerin = (*d)->name(AdminDb::kZerin);
    log = (*d)->name(AdminDb::kLog);
    report = (*d)->name(AdminDb::kReport);
    EXPECT_NE(admin, zerin);
    EXPECT_EQ(tableCount(**a, admin, "auth_user"), 1);
    EXPECT_EQ(tableCount(**a, zerin, "auth_user"), 0);
    for (const char* t : {"company", "user", "zone", "server_config", "package", "file_job", "log_op",
                          "mail_server_config", "notification_record", "project_setting_pkg_events"}) {
      EXPECT_EQ(tableCount(**a, zerin, t), 1) << t;
    }
    // log_op is expected in both the kZerin and the kLog database, so its presence does not tell
    // them apart; the absence of package on the next check does.
    EXPECT_EQ(tableCount(**a, log, "log_op"), 1);
    EXPECT_EQ(tableCount(**a, log, "package"), 0);
    EXPECT_EQ(tableCount(**a, report, "cr_overview"), 1);
    // The pools work on their own database.
    auto r = (*d)->db(AdminDb::kLog).Query("SELECT DATABASE()");
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ((*r)[0].String(0).value_or(""), log);
  }
  // The inner scope has ended and destroyed the databases, so each name must now count 0 schemas.
  // A null count becomes -1 and fails as well.
  for (const auto& n : {admin, zerin, log, report}) {
    auto r = (*a)->Query("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = ?", n);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ((*r)[0].Int64(0).value_or(-1), 0) << n;
  }
}

}  // namespace
}  // namespace testing_util
