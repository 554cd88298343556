// Raw SQL on both drivers: values only as bound parameters, typed and
// NULL-aware reads, affected rows and insert ids, error codes.
#include <gtest/gtest.h>

#include "platform/db/tests/db_test_util.h"

namespace platform::db {
namespace {

using dbtest::BothDriversTest;

class RawSqlTest : public BothDriversTest {
 protected:
  void SetUp() override {
    BothDriversTest::SetUp();
    if (HasFatalFailure()) return;
    const char* autoinc = mysql() ? "BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
    ASSERT_OK(db().Exec(std::string("CREATE TABLE t (id ") + autoinc +
                        ", name VARCHAR(64) UNIQUE, n BIGINT, u BIGINT, f BOOL, d DOUBLE, at DATETIME, body TEXT)"));
  }
};

// Catches values lost or mangled on the way in and out, NULL read as a
// value, and DATETIME read in the wrong zone (the config is UTC).
TEST_P(RawSqlTest, EveryTypeRoundTripsWithNull) {
  auto ins = db().Exec("INSERT INTO t (name, n, u, f, d, at, body) VALUES (?, ?, ?, ?, ?, ?, ?)", "a",
                       int64_t{-1} << 40, uint64_t{1} << 62, true, 0.1, Time{1700000000}, std::string(60000, 'x'));
  ASSERT_OK(ins);
  EXPECT_GT(ins->last_insert_id, 0);
  ASSERT_OK(db().Exec("INSERT INTO t (name, n, u, f, d, at, body) VALUES (?, ?, ?, ?, ?, ?, ?)", "b", kNull,
                      std::optional<uint64_t>(), kNull, kNull, kNull, ""));

  auto rows = db().Query("SELECT id, name, n, u, f, d, at, body FROM t ORDER BY name");
  ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 2u);
  Row a = (*rows)[0], b = (*rows)[1];
  EXPECT_EQ(a.Int64("id"), ins->last_insert_id);
  EXPECT_EQ(a.String("name"), "a");
  EXPECT_EQ(a.Int64("n"), int64_t{-1} << 40);
  EXPECT_EQ(a.Uint64("u"), uint64_t{1} << 62);
  EXPECT_EQ(a.Bool("f"), true);
  EXPECT_EQ(a.Double("d"), 0.1);
  EXPECT_EQ(a.Time("at"), 1700000000);
  EXPECT_EQ(a.String("at"), "2023-11-14 22:13:20");
  EXPECT_EQ(a.String(7), std::string(60000, 'x'));
  for (const char* col : {"n", "u", "f", "d", "at"}) {
    EXPECT_TRUE(b.IsNull(col)) << col;
    EXPECT_EQ(b.Int64(col), std::nullopt) << col;
  }
  EXPECT_FALSE(b.IsNull("body"));
  EXPECT_EQ(b.String("body"), "");
}

// Catches MySQL's "changed rows" count leaking out: an UPDATE that finds
// its row must say so even when the value is unchanged.
TEST_P(RawSqlTest, AffectedCountsMatchedRows) {
  ASSERT_OK(db().Exec("INSERT INTO t (name, n) VALUES (?, ?), (?, ?)", "a", 1, "b", 1));
  auto same = db().Exec("UPDATE t SET n = ? WHERE name = ?", 1, "a");
  ASSERT_OK(same);
  EXPECT_EQ(same->affected, 1u);
  EXPECT_EQ(same->last_insert_id, 0);
  auto all = db().Exec("UPDATE t SET n = ?", 2);
  ASSERT_OK(all);
  EXPECT_EQ(all->affected, 2u);
  auto none = db().Exec("DELETE FROM t WHERE name = ?", "zzz");
  ASSERT_OK(none);
  EXPECT_EQ(none->affected, 0u);
}

// Catches SQL injection: hostile text is a value, stored and matched
// verbatim, and the statement's shape does not change.
TEST_P(RawSqlTest, HostileTextIsStoredVerbatim) {
  const std::string evil[] = {"x'); DROP TABLE t; --", "a\\' OR '1'='1", "\" OR \"\"=\"", "?:p1 :p2",
                              "\xe4\xb8\xad\xf0\x9f\x98\x80"};
  for (const auto& s : evil) ASSERT_OK(db().Exec("INSERT INTO t (name, body) VALUES (?, ?)", s, s));
  for (const auto& s : evil) {
    auto rows = db().Query("SELECT body FROM t WHERE name = ?", s);
    ASSERT_OK(rows);
    ASSERT_EQ(rows->size(), 1u) << s;
    EXPECT_EQ((*rows)[0].String("body"), s);
  }
  auto count = db().Query("SELECT COUNT(*) AS n FROM t");
  ASSERT_OK(count);
  EXPECT_EQ((*count)[0].Int64("n"), 5);
}

TEST_P(RawSqlTest, PlaceholdersAreCheckedBeforeRunning) {
  struct Case {
    const char* sql;
    int values;
    Code want;
  };
  const Case cases[] = {
      {"SELECT '?', ?", 1, Code::kOk},                            // a '?' inside a literal is text
      {"SELECT ':x', ?", 1, Code::kOk},                           // so is a ':'
      {"SELECT ?", 0, Code::kInvalid},                            // too few values
      {"SELECT 1", 1, Code::kInvalid},                            // too many
      {"SELECT 1 FROM t WHERE name = :name", 0, Code::kInvalid},  // the driver's own names are refused
      {"SELEC ?", 1, Code::kInvalid},                             // syntax
      {"SELECT nope FROM t", 0, Code::kInvalid},                  // unknown column
  };
  for (const auto& c : cases) {
    const Value one[] = {Value("v")};
    auto r = db().QueryV(c.sql, std::span<const Value>(one, c.values));
    EXPECT_EQ(r.status().code(), c.want) << c.sql << ": " << r.status().ToString();
  }
  auto r = db().Query("SELECT '?' AS q, ? AS v", "x");
  ASSERT_OK(r);
  EXPECT_EQ((*r)[0].String("q"), "?");
  EXPECT_EQ((*r)[0].String("v"), "x");
}

// Catches a failure reported as success or with a code callers cannot act on.
TEST_P(RawSqlTest, DuplicateKeyIsConflictAndLeavesNoSecretInMessage) {
  ASSERT_OK(db().Exec("INSERT INTO t (name, body) VALUES (?, ?)", "a", "first"));
  auto dup = db().Exec("INSERT INTO t (name, body) VALUES (?, ?)", "a", "s3cr3t-body");
  EXPECT_EQ(dup.status().code(), Code::kConflict) << dup.status().ToString();
  EXPECT_EQ(dup.status().message().find("s3cr3t-body"), std::string::npos) << dup.status().message();
}

// Catches the statement (or a syntax error's quote of it) left in the
// text an answer may show, the driver's own words lost, and a message
// without a statement changed.
TEST_P(RawSqlTest, FailuresCarryTheStatementThatAnswersCanLeaveOut) {
  struct Case {
    const char* sql;
    const char* driver_word;  // in the text without the statement; "" for the syntax error
  };
  const Case cases[] = {{"SELECT no_such FROM t", "no_such"},
                        {"INSERT INTO missing_table (a) VALUES (1)", "missing_table"},
                        {"SELECT FROM WHERE t", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = db().Query(c.sql);
    ASSERT_FALSE(r.ok());
    const std::string full = r.status().message();
    EXPECT_NE(full.find(c.sql), std::string::npos) << full;
    const std::string text(WithoutStatement(full));
    EXPECT_EQ(text.find(c.sql), std::string::npos) << text;
    EXPECT_EQ(text.find("[sql"), std::string::npos) << text;
    if (*c.driver_word == '\0') {
      EXPECT_EQ(text, "SQL syntax error");
    } else {
      EXPECT_NE(text.find(c.driver_word), std::string::npos) << text;
    }
  }
  EXPECT_EQ(WithoutStatement("not found"), "not found");
}

TEST_P(RawSqlTest, TraceSeesEveryStatementWithItsValues) {
  std::vector<std::string> seen;
  db().SetTrace([&](std::string_view sql, std::span<const Value> params) {
    seen.push_back(std::string(sql) + " #" + std::to_string(params.size()));
  });
  ASSERT_OK(db().Exec("INSERT INTO t (name) VALUES (?)", "a"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "INSERT INTO t (name) VALUES (?) #1");
}

// Runs a statement for its caller, as a repository helper does.
Result<Rows> readAll(Executor& ex, std::source_location site = std::source_location::current()) {
  CallSite here(site);
  return ex.Query("SELECT name FROM t");
}

// Catches a statement traced without the place it was issued from, or
// with the helper's place instead of its caller's.
TEST_P(RawSqlTest, TraceNamesTheCallingLine) {
  std::vector<std::string> sites;  // of the statements on table t
  db().SetTrace([&](std::string_view sql, std::span<const Value>, const std::source_location* site) {
    if (sql.find(" t") != std::string_view::npos) sites.push_back(site ? ShortSite(*site) : "none");
  });
  const int direct_line = __LINE__ + 1;
  ASSERT_OK(db().Exec("INSERT INTO t (name) VALUES (?)", std::string("a")));
  const int helper_line = __LINE__ + 1;
  ASSERT_OK(readAll(db()));
  auto tx = db().Begin();
  ASSERT_OK(tx);
  const int tx_line = __LINE__ + 1;
  ASSERT_OK(tx->Query("SELECT COUNT(*) FROM t"));
  ASSERT_OK(tx->Commit());
  db().SetTrace(nullptr);
  ASSERT_OK(db().Exec("DELETE FROM t"));
  ASSERT_EQ(sites.size(), 3u) << ::testing::PrintToString(sites);
  EXPECT_EQ(sites[0], "raw_sql_test.cc:" + std::to_string(direct_line));
  EXPECT_EQ(sites[1], "raw_sql_test.cc:" + std::to_string(helper_line));
  EXPECT_EQ(sites[2], "raw_sql_test.cc:" + std::to_string(tx_line));
}

INSTANTIATE_BOTH_DRIVERS(RawSqlTest);

}  // namespace
}  // namespace platform::db
