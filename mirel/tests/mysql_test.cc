/*
 * Checks the database helpers on a real MySQL table: how arguments are traced, how rows come back
 * as text, and how failures are reported. The fixture opens its handle through OpenDB, creates
 * table t afresh for each test and closes the handle before the base class cleans up. Single
 * statements go through DoExec and DoQuery, and batches through DoExecBatch, whose effect is then
 * read back with a plain query. The open and close test needs no server.
 */
#include "mirel/utils/db/mysql.h"

#include <gtest/gtest.h>

#include "mirel/tests/log_capture.h"
#include "testing/db_fixture.h"

namespace mirel::db {
namespace {

using mirel_test::LogCapture;
using platform::Code;

TEST(ArgsText, TraceForm) {
  const platform::db::Value args[] = {7, "x", platform::db::kNull, 2.5, true};
  // Integers and text appear by value and null as <nil>, while the double and the boolean show
  // only their type. Each argument is followed by a comma, the last one too.
  EXPECT_EQ(ArgsText(args), "7,x,<nil>,double,bool,");
  EXPECT_EQ(ArgsText({}), "");
}

// The helpers on a database of the test's own, opened from a data-source
// text as the services do.
class MirelMysqlTest : public testing_util::MysqlDbTest {
 protected:
  void SetUp() override {
    MysqlDbTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
    // here before its configuration is used.
    if (HasFatalFailure()) return;
    platform::db::Config c = MysqlConfig();
    std::string dsn = c.user + ":" + c.password + "@tcp(" + c.host + ":" + std::to_string(c.port) + ")/" + c.database +
                      "?charset=utf8mb4";
    auto db = OpenDB(dsn, 60, 4, 2);
    ASSERT_TRUE(db.ok()) << db.status().ToString();
    db_ = std::move(*db);
    ASSERT_TRUE(DoExec(*db_,
                       "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20) NULL, "
                       "dt DATETIME NULL, n BIGINT NULL)")
                    .ok());
  }
  void TearDown() override {
    // The handle is still empty when SetUp stopped early, so it is tested before closing.
    if (db_) CloseDB(db_);
    MysqlDbTest::TearDown();
  }
  // Returns -1 when the query fails, so that a failure cannot pass for an empty table.
  int64_t count() {
    auto r = DoQuery(*db_, "SELECT COUNT(*) FROM t");
    return r.ok() ? std::stoll((*r)[0][0]) : -1;
  }

  Handle db_;
};

TEST_F(MirelMysqlTest, RowsAsTexts) {
  ASSERT_TRUE(DoExec(*db_, "INSERT INTO t VALUES (?,?,?,?)", 1, "a", "2026-03-05 07:04:09", -5).ok());
  ASSERT_TRUE(DoExec(*db_, "INSERT INTO t VALUES (?,?,?,?)", 2, "", platform::db::kNull, platform::db::kNull).ok());
  auto rows = DoQuery(*db_, "SELECT id, name, dt, n FROM t ORDER BY id");
  ASSERT_TRUE(rows.ok()) << rows.status().ToString();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (TextRow{"1", "a", "2026-03-05 07:04:09", "-5"}));
  EXPECT_EQ((*rows)[1], (TextRow{"2", "", "", ""})) << "NULL and empty text both read as empty";

  auto none = DoQuery(*db_, "SELECT id FROM t WHERE id > ?", 100);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(MirelMysqlTest, TraceAndErrorLines) {
  LogCapture log;
  ASSERT_TRUE(DoExec(*db_, "INSERT INTO t (id, name) VALUES (?, ?)", 7, "x").ok());
  // The trace holds the statement with its placeholders and then the arguments, including the
  // trailing comma.
  EXPECT_TRUE(log.Has("[sql]: INSERT INTO t (id, name) VALUES (?, ?) args:7,x,"));
  EXPECT_EQ(log.Count(LogLevel::kCritical), 0u);

  // Id 7 is already in the table, so the primary key refuses this insert.
  platform::Status dup = DoExec(*db_, "INSERT INTO t (id) VALUES (?)", 7);
  EXPECT_FALSE(dup.ok());
  auto bad = DoQuery(*db_, "SELECT nope FROM t");
  EXPECT_FALSE(bad.ok());
  // Two failures with two lines each make 4.
  EXPECT_EQ(log.Count(LogLevel::kCritical), 4u) << "each failure: error line and stack";
}

// A query that fails after some rows have been produced used to return
// those rows as a success.
TEST_F(MirelMysqlTest, FailurePartWayThroughRowsIsAnError) {
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(DoExec(*db_, "INSERT INTO t (id) VALUES (?)", i).ok());
  ASSERT_TRUE(DoExec(*db_, "CREATE TABLE dup (k INT, v INT)").ok());
  // Row 3 has two matches, so its scalar subquery fails.
  ASSERT_TRUE(DoExec(*db_, "INSERT INTO dup VALUES (1,10),(2,20),(3,30),(3,31),(4,40),(5,50)").ok());
  // The ordering puts the good rows 1 and 2 ahead of the failing row 3, so the error can arrive
  // after rows have been produced.
  auto rows = DoQuery(*db_, "SELECT t.id, (SELECT v FROM dup WHERE dup.k = t.id) FROM t ORDER BY t.id");
  EXPECT_FALSE(rows.ok()) << "got " << (rows.ok() ? rows->size() : 0) << " rows";
}

TEST_F(MirelMysqlTest, BatchIsAllOrNothing) {
  LogCapture log;
  // The second statement repeats id 1 and breaks the primary key, which is reported as a conflict.
  // The batch runs in one transaction, so the row from the first statement must go too.
  platform::Status st = DoExecBatch(
      *db_, {"INSERT INTO t (id) VALUES (?)", "INSERT INTO t (id) VALUES (?)", "INSERT INTO t (id) VALUES (?)"},
      {{1}, {1}, {3}});
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.code(), Code::kConflict) << st.ToString();
  EXPECT_EQ(count(), 0) << "the first statement's row is rolled back";
  EXPECT_TRUE(log.Has("[sql]:INSERT INTO t (id) VALUES (?)"));

  EXPECT_TRUE(DoExecBatch(*db_, {}, {}).ok()) << "an empty batch commits";
  // Two statements get three argument lists, and the third is ignored. The lists pair up by
  // position: the first inserts (1, "a") and the second, {9, 1}, sets n to 9 where id is 1, which
  // gives the row 1, a, 9 below.
  EXPECT_TRUE(DoExecBatch(*db_, {"INSERT INTO t (id, name) VALUES (?, ?)", "UPDATE t SET n = ? WHERE id = ?"},
                          {{1, "a"}, {9, 1}, {"extra list ignored"}})
                  .ok());
  auto rows = DoQuery(*db_, "SELECT id, name, n FROM t");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (TextRows{{"1", "a", "9"}}));
}

// A batch with fewer argument lists than statements used to run past the
// end of the lists.
TEST_F(MirelMysqlTest, ShortBatchIsRefusedBeforeAnythingRuns) {
  // The first statement has its list, {5}, and could have run alone. The count of 0 shows that
  // nothing of it remains.
  platform::Status st = DoExecBatch(*db_, {"INSERT INTO t (id) VALUES (?)", "INSERT INTO t (id) VALUES (?)"}, {{5}});
  EXPECT_EQ(st.code(), Code::kInvalid);
  EXPECT_EQ(count(), 0);
}

TEST(MirelMysqlOpen, LogsOpenAndClose) {
  LogCapture log;
  auto bad = OpenDB("not a dsn", 0, 0, 0);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(log.Count(LogLevel::kCritical), 1u);
  // Opening only needs a well-formed text, so it succeeds even though no server is expected on
  // port 1; a wrong address shows up at the first statement.
  auto ok = OpenDB("u:p@tcp(127.0.0.1:1)/x", 0, 0, 0);
  ASSERT_TRUE(ok.ok()) << "nothing is dialled yet";
  EXPECT_TRUE(log.Has("[db opened]"));
  CloseDB(*ok);
  EXPECT_TRUE(log.Has("[db closed] mysql"));
  // CloseDB clears the caller's own handle, so a closed handle can be recognised by comparing it
  // with null.
  EXPECT_EQ(*ok, nullptr);
}

}  // namespace
}  // namespace mirel::db
