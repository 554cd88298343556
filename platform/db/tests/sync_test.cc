// Table sync on both drivers: creates what is missing, never changes what
// exists, and a second run does nothing.
#include <gtest/gtest.h>

#include "platform/db/sync.h"
#include "platform/db/tests/db_test_util.h"

namespace platform::db {
namespace {

using dbtest::BothDriversTest;
using dbtest::Job;
using dbtest::Jobs;
using dbtest::MakeJob;
using dbtest::Settings;

// The job table as an older release declared it: no `notes`, no `ratio`,
// no index on (operation, user_id).
struct OldJob {
  std::string id, package_id, user_id;
  int operation = 0, state = 0;
  std::optional<bool> is_disable;
  uint64_t size = 0;
  int64_t start_at = 0, deleted_at = 0, create_at = 0, update_at = 0;
};
const Table<OldJob>& OldJobs() {
  static const Table<OldJob> t{
      "job",
      {Col("id", &OldJob::id).Varchar(24).PrimaryKey(), Col("package_id", &OldJob::package_id).Varchar(24).NotNull(),
       Col("operation", &OldJob::operation).NotNull(), Col("user_id", &OldJob::user_id).Varchar(24).NotNull(),
       Col("state", &OldJob::state).NotNull().Default(0), Col("is_disable", &OldJob::is_disable).Default(false),
       Col("size", &OldJob::size).NotNull().Default(0), Col("start_at", &OldJob::start_at).DateTime(),
       Col("deleted_at", &OldJob::deleted_at).SoftDelete(), Col("create_at", &OldJob::create_at).Created(),
       Col("update_at", &OldJob::update_at).Updated()},
      {Unique("jobkey", {"package_id", "operation", "user_id"})}};
  return t;
}

class SyncTest : public BothDriversTest {
 protected:
  // Columns and indexes as the catalogue lists them, to compare runs.
  std::string snapshot() {
    auto cols = mysql() ? db().Query(
                              "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT "
                              "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                              "ORDER BY TABLE_NAME, ORDINAL_POSITION")
                        : db().Query("SELECT name, sql FROM sqlite_master ORDER BY name");
    auto idx = mysql() ? db().Query(
                             "SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, COLUMN_NAME "
                             "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                             "ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX")
                       : db().Query("SELECT 1");
    EXPECT_TRUE(cols.ok() && idx.ok());
    std::string out;
    for (const auto* rows : {&*cols, &*idx})
      for (auto row : *rows) {
        for (size_t i = 0; i < row.size(); ++i) out += row.String(i).value_or("NULL") + "|";
        out += "\n";
      }
    return out;
  }
  bool hasIndexOn(const std::string& table, const std::string& column) {
    auto r = mysql() ? db().Query(
                           "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                           "DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ? AND INDEX_NAME <> 'PRIMARY'",
                           table, column)
                     : db().Query(
                           "SELECT COUNT(*) FROM pragma_index_list(?) AS il, pragma_index_info(il.name) AS ii "
                           "WHERE ii.name = ? AND il.origin = 'c'",
                           table, column);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    return r.ok() && (*r)[0].Int64(0).value_or(0) > 0;
  }
};

// Catches a sync that fails on an empty database, or that is not idempotent
// (a second run that alters, re-creates or duplicates anything).
TEST_P(SyncTest, EmptyDatabaseGetsEveryTableAndSecondSyncChangesNothing) {
  auto first = SyncTables(db(), Jobs(), Settings());
  ASSERT_OK(first);
  EXPECT_EQ(first->size(), 5u) << "two tables, three indexes";
  const std::string after_first = snapshot();

  auto second = SyncTables(db(), Jobs(), Settings());
  ASSERT_OK(second);
  EXPECT_TRUE(second->empty()) << (*second)[0];
  EXPECT_EQ(snapshot(), after_first);
  EXPECT_TRUE(hasIndexOn("job", "user_id"));
  EXPECT_TRUE(hasIndexOn("setting", "name"));

  Job j = MakeJob("j1", "p", 1, "u");
  EXPECT_OK(Jobs().Insert(db(), j));
}

// Catches a sync that skips missing columns or indexes, or loses rows on
// the way: an old table gets the new columns (with their defaults) and the
// new index, and keeps its row.
TEST_P(SyncTest, OldTableGetsMissingColumnsAndIndexes) {
  ASSERT_OK(SyncTables(db(), OldJobs()));
  OldJob old;
  old.id = "j1";
  old.package_id = "p";
  old.operation = 1;
  old.user_id = "u";
  old.state = 2;
  ASSERT_OK(OldJobs().Insert(db(), old));
  EXPECT_EQ(snapshot().find("idx_job_jobuser"), std::string::npos);

  auto up = SyncTables(db(), Jobs());
  ASSERT_OK(up);
  ASSERT_EQ(up->size(), 3u) << "two columns and one index";
  EXPECT_NE((*up)[0].find("ADD COLUMN `ratio`"), std::string::npos) << (*up)[0];
  EXPECT_NE((*up)[1].find("ADD COLUMN `notes`"), std::string::npos) << (*up)[1];
  EXPECT_NE((*up)[2].find("CREATE INDEX `idx_job_jobuser`"), std::string::npos) << (*up)[2];

  auto j = Jobs().Get(db(), "j1");
  ASSERT_OK(j);
  EXPECT_EQ(j->state, 2);
  EXPECT_EQ(j->notes, "");
  j->notes = "now stored";
  ASSERT_OK(Jobs().Update(db(), *j));
  EXPECT_EQ(Jobs().Get(db(), "j1")->notes, "now stored");

  auto again = SyncTables(db(), Jobs());
  ASSERT_OK(again);
  EXPECT_TRUE(again->empty());
}

// Catches duplicate indexes on databases made by other tools: an index over
// the same columns under another name counts as present. Also a NOT NULL
// column without a default can be added to a table that has rows.
TEST_P(SyncTest, ExistingIndexUnderAnotherNameAndNotNullColumnWithoutDefault) {
  ASSERT_OK(db().Exec("CREATE TABLE setting (id INTEGER PRIMARY KEY, name VARCHAR(32))"));
  ASSERT_OK(db().Exec("CREATE UNIQUE INDEX made_elsewhere ON setting (name)"));
  ASSERT_OK(db().Exec("INSERT INTO setting (id, name) VALUES (?, ?)", 1, "zone"));

  struct S {
    int64_t id = 0;
    std::string name, content;
    int64_t level = 0;
  };
  const Table<S> table{"setting",
                       {Col("id", &S::id).AutoIncrement(), Col("name", &S::name).Varchar(32),
                        Col("content", &S::content).Text(), Col("level", &S::level).NotNull()},
                       {Unique("name")}};
  auto up = SyncTables(db(), table);
  ASSERT_OK(up);
  EXPECT_EQ(up->size(), 2u) << "two columns, no index";
  auto s = table.Get(db(), 1);
  ASSERT_OK(s);
  EXPECT_EQ(s->name, "zone");
  EXPECT_EQ(s->level, 0);
}

TEST_P(SyncTest, FaultyDeclarationStopsTheSync) {
  struct R {
    std::string id;
  };
  const Table<R> bad{"bad", {Col("id", &R::id).PrimaryKey()}, {Index("x", {"nope"})}};
  EXPECT_EQ(SyncTables(db(), Settings(), bad).status().code(), Code::kInvalid);
}

INSTANTIATE_BOTH_DRIVERS(SyncTest);

}  // namespace
}  // namespace platform::db
