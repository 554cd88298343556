// The installed report DDL: it creates the five tables with the column types
// the passes and the readers rely on, and the two status rows.
#include <ctime>

#include <gtest/gtest.h>

#include "testing/db_fixture.h"
#include "testing/report_tables.h"

namespace {

class ReportTablesTest : public testing_util::MysqlDbTest {};

std::string utcHourNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:00:00", &tm);
  return buf;
}

// Catches a DDL that does not apply, a status row missing or not at the hour
// of applying, or a second application (an installer re-run) that fails or
// doubles rows.
TEST_F(ReportTablesTest, CreatesTablesAndStatusRowsOnceAtTheCurrentHour) {
  std::string before = utcHourNow();
  ASSERT_TRUE(testing_util::ApplyReportTables(db()).ok());
  auto again = testing_util::ApplyReportTables(db());
  ASSERT_TRUE(again.ok()) << again.ToString();
  std::string after = utcHourNow();

  auto rows =
      db().Query("SELECT status_id, status_code, status_dt, status_dt_tmp FROM cr_report_status ORDER BY status_id");
  ASSERT_TRUE(rows.ok()) << rows.status().ToString();
  ASSERT_EQ(rows->size(), 2u);
  const char* ids[] = {"002", "003"};
  for (size_t i = 0; i < 2; ++i) {
    auto r = (*rows)[i];
    EXPECT_EQ(r.String(0).value_or(""), ids[i]);
    EXPECT_EQ(r.String(1).value_or(""), "OK");
    std::string dt = r.String(2).value_or("");
    EXPECT_TRUE(dt == before || dt == after) << dt;
    EXPECT_TRUE(r.IsNull(3));
  }
  for (const char* t : {"cr_data_by_root_user_hour", "cr_data_by_project_user_hour", "cr_overview", "user_info_dt"}) {
    auto n = db().Query(std::string("SELECT COUNT(*) FROM ") + t);
    ASSERT_TRUE(n.ok()) << t << ": " << n.status().ToString();
    EXPECT_EQ((*n)[0].Int64(0).value_or(-1), 0) << t;
  }
}

// Catches figures stored in 32-bit or unsigned columns: sums beyond 2^31 and
// negative sizes must come back unchanged, and dt must read as a time text.
TEST_F(ReportTablesTest, FiguresAreSigned64BitAndDtIsDateTime) {
  ASSERT_TRUE(testing_util::ApplyReportTables(db()).ok());
  auto ins = db().Exec(
      "INSERT INTO cr_overview (cnt_n, cnt_a, size, traffic_up, traffic_down, dt, company_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      1, 2, int64_t{-5000000000}, int64_t{9000000000000000000}, 3, "2020-03-05 11:00:00", "c1");
  ASSERT_TRUE(ins.ok()) << ins.status().ToString();
  auto rows = db().Query("SELECT size, traffic_up, dt FROM cr_overview");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0].Int64(0).value_or(0), -5000000000);
  EXPECT_EQ((*rows)[0].Int64(1).value_or(0), 9000000000000000000);
  EXPECT_EQ((*rows)[0].String(2).value_or(""), "2020-03-05 11:00:00");
}

}  // namespace
