// The record layer on both drivers: one declaration, the same code on
// MariaDB and SQLite; checked names; soft delete; the row cache hook.
#include <cstdlib>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/db/sync.h"
#include "platform/db/tests/db_test_util.h"

namespace platform::db {
namespace {

using dbtest::BothDriversTest;
using dbtest::Job;
using dbtest::Jobs;
using dbtest::MakeJob;
using dbtest::Setting;
using dbtest::Settings;

class RecordTest : public BothDriversTest {
 protected:
  void SetUp() override {
    BothDriversTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // tables would be created on a fixture that is not ready.
    if (HasFatalFailure()) return;
    ASSERT_OK(SyncTables(db(), Jobs(), Settings()));
  }
  // Expected lists in the tests rest on this pattern. For i = 3 the row is j3, package p1,
  // operation 2, user u3, state 3, size 300; even rows get p2 and operation 1. The user differs in
  // each row, so the unique key holds.
  void insertJobs(int n) {
    for (int i = 0; i < n; ++i) {
      Job j = MakeJob("j" + std::to_string(i), i % 2 ? "p1" : "p2", 1 + i % 2, "u" + std::to_string(i));
      j.state = i;
      j.size = 100u * i;
      ASSERT_OK(Jobs().Insert(db(), j));
    }
  }
  // Reduces a result to its keys in the order returned. A failed query gives an empty list, which
  // cannot equal a non-empty expectation.
  std::vector<std::string> ids(const Result<std::vector<Job>>& jobs) {
    std::vector<std::string> out;
    if (jobs.ok())
      for (const auto& j : *jobs) out.push_back(j.id);
    return out;
  }
};

// Catches fields dropped, swapped or mangled between record and row, the
// zero time not stored as NULL, and an optional flag losing its NULL.
TEST_P(RecordTest, InsertGetUpdateDeleteRoundTrip) {
  Job j = MakeJob("64f0a1b2c3d4e5f60718293a", "p1", 2, "u1");
  j.state = 3;
  // Needs more than 32 bits, so a narrowed column or bind would show. The ratio below is exact in
  // binary and can be compared with ==.
  j.size = uint64_t{1} << 40;
  j.ratio = 0.25;
  j.notes = "line1\nline2 'quoted'";
  j.start_at = 1700000000;
  ASSERT_OK(Jobs().Insert(db(), j));
  // Insert writes the times it set back into the record, which lets j serve as the expected value
  // further down.
  EXPECT_GT(j.create_at, 0);
  EXPECT_EQ(j.update_at, j.create_at);

  auto got = Jobs().Get(db(), j.id);
  ASSERT_OK(got);
  EXPECT_EQ(got->package_id, "p1");
  EXPECT_EQ(got->operation, 2);
  EXPECT_EQ(got->state, 3);
  EXPECT_EQ(got->size, uint64_t{1} << 40);
  EXPECT_EQ(got->ratio, 0.25);
  EXPECT_EQ(got->notes, j.notes);
  EXPECT_EQ(got->start_at, 1700000000);
  // The column declares a default of false, but an unset optional is written as NULL and the
  // default does not take over.
  EXPECT_EQ(got->is_disable, std::nullopt);
  EXPECT_EQ(got->create_at, j.create_at);

  auto raw = db().Query("SELECT is_disable, deleted_at, start_at FROM job WHERE id = ?", j.id);
  ASSERT_OK(raw);
  EXPECT_TRUE((*raw)[0].IsNull("is_disable"));
  EXPECT_TRUE((*raw)[0].IsNull("deleted_at")) << "zero time is NULL";
  EXPECT_EQ((*raw)[0].String("start_at"), "2023-11-14 22:13:20");

  // Update writes every column, zero values included.
  got->state = 0;
  got->start_at = 0;
  got->is_disable = true;
  auto n = Jobs().Update(db(), *got);
  ASSERT_OK(n);
  EXPECT_EQ(*n, 1u);
  auto again = Jobs().Get(db(), j.id);
  ASSERT_OK(again);
  EXPECT_EQ(again->state, 0);
  // The zero time makes the full circle: 0 is stored as NULL and read back as 0.
  EXPECT_EQ(again->start_at, 0);
  EXPECT_EQ(again->is_disable, true);

  // UpdateColumns writes only what it names.
  again->state = 7;
  // Changed in memory only; the third read must still find the text from the insert.
  again->notes = "not written";
  ASSERT_OK(Jobs().UpdateColumns(db(), *again, {"state"}));
  auto third = Jobs().Get(db(), j.id);
  ASSERT_OK(third);
  EXPECT_EQ(third->state, 7);
  EXPECT_EQ(third->notes, j.notes);

  auto del = Jobs().Delete(db(), j.id);
  ASSERT_OK(del);
  EXPECT_EQ(*del, 1u);
  EXPECT_EQ(Jobs().Get(db(), j.id).status().code(), Code::kNotFound);
  // The record in third is complete but its row is gone. The update matches nothing, which counts
  // as success with 0 rows rather than kNotFound.
  auto missing = Jobs().Update(db(), *third);
  ASSERT_OK(missing);
  EXPECT_EQ(*missing, 0u) << "an update of a missing row says so";
}

// Catches soft-deleted rows leaking into normal reads, or vanishing from
// the unscoped ones.
TEST_P(RecordTest, SoftDeleteHidesRowsExceptFromUnscopedQueries) {
  insertJobs(4);
  auto n = Jobs().SoftDelete(db(), "j1");
  ASSERT_OK(n);
  EXPECT_EQ(*n, 1u);
  // Package p2 holds j0 and j2, and state 2 narrows that to j2. With j1 deleted by key above, j0
  // and j3 stay visible.
  ASSERT_OK(Jobs().Find().Eq("package_id", "p2").Eq("state", 2).SoftDelete(db()));

  EXPECT_EQ(Jobs().Get(db(), "j1").status().code(), Code::kNotFound);
  auto unscoped = Jobs().GetUnscoped(db(), "j1");
  ASSERT_OK(unscoped);
  EXPECT_GT(unscoped->deleted_at, 0);

  EXPECT_EQ(ids(Jobs().Find().OrderBy("id").All(db())), (std::vector<std::string>{"j0", "j3"}));
  EXPECT_EQ(ids(Jobs().Find().Unscoped().OrderBy("id").All(db())), (std::vector<std::string>{"j0", "j1", "j2", "j3"}));
  EXPECT_EQ(Jobs().Find().Count(db()).value_or(-1), 2);
  EXPECT_EQ(Jobs().Find().Unscoped().Count(db()).value_or(-1), 4);
  EXPECT_EQ(Jobs().Where("state >= ?", 0).Update(db()).status().code(), Code::kInvalid) << "needs Set";
  auto up = Jobs().Find().Set("state", 9).Update(db());
  ASSERT_OK(up);
  EXPECT_EQ(*up, 2u) << "a scoped update leaves deleted rows alone";

  // A second soft delete keeps the first time.
  auto twice = Jobs().SoftDelete(db(), "j1");
  ASSERT_OK(twice);
  EXPECT_EQ(*twice, 0u);
}

TEST_P(RecordTest, FindFiltersOrdersAndPages) {
  insertJobs(6);
  // A leading '-' sorts descending; p1 holds the odd rows.
  EXPECT_EQ(ids(Jobs().Find().Eq("package_id", "p1").OrderBy("-state").All(db())),
            (std::vector<std::string>{"j5", "j3", "j1"}));
  EXPECT_EQ(ids(Jobs().Find().In("state", {0, 4, 5}).OrderBy("state").All(db())),
            (std::vector<std::string>{"j0", "j4", "j5"}));
  // An empty list must match no row. Dropping the condition instead would return all six.
  EXPECT_EQ(ids(Jobs().Find().In("state", std::span<const Value>()).All(db())), std::vector<std::string>{});
  // Sizes above 300 are j4 and j5, and the OR adds j0. The two OrderBy calls add up: operation 1
  // comes first with j4 before j0 by descending id, then j5 with operation 2.
  EXPECT_EQ(ids(Jobs().Where("size > ? OR user_id = ?", 300, "u0").OrderBy("operation").OrderBy("-id").All(db())),
            (std::vector<std::string>{"j4", "j0", "j5"}));
  // The arguments are count, then offset: skip j0 and j1, take two.
  EXPECT_EQ(ids(Jobs().Find().OrderBy("id").Limit(2, 2).All(db())), (std::vector<std::string>{"j2", "j3"}));
  // A negative count means no limit while the offset still applies, so the rows after the first
  // four come back.
  EXPECT_EQ(ids(Jobs().Find().OrderBy("id").Limit(-1, 4).All(db())), (std::vector<std::string>{"j4", "j5"}));
  EXPECT_EQ(ids(Jobs().Find().OrderBy("id").Limit(10, 6).All(db())), std::vector<std::string>{});
  EXPECT_EQ(Jobs().Find().Eq("package_id", "p1").Limit(1).Count(db()).value_or(-1), 3) << "Count ignores Limit";
  EXPECT_EQ(Jobs().Find().Eq("is_disable", kNull).Count(db()).value_or(-1), 6) << "NULL compares with IS NULL";

  auto one = Jobs().Find().Eq("user_id", "u2").One(db());
  ASSERT_OK(one);
  EXPECT_EQ(one->id, "j2");
  EXPECT_EQ(Jobs().Find().Eq("user_id", "nobody").One(db()).status().code(), Code::kNotFound);

  // Delete on a query removes the rows for good, even on a table with a soft-delete column: the
  // unscoped count below falls from 6 to 3.
  auto del = Jobs().Find().Eq("package_id", "p2").Delete(db());
  ASSERT_OK(del);
  EXPECT_EQ(*del, 3u);
  EXPECT_EQ(Jobs().Find().Unscoped().Count(db()).value_or(-1), 3);
}

// Catches outside text reaching the SQL: values are bound, and every name a
// query takes (ORDER BY above all) must be a declared column.
TEST_P(RecordTest, HostileValuesAreDataAndUnknownNamesAreRefused) {
  // The quote would end a spliced literal, the dashes would comment out the rest, and the final
  // backslash would escape a closing quote in MariaDB.
  const std::string evil = "x'; DROP TABLE job; -- \\";
  Job j = MakeJob("j1", "p1", 1, evil);
  j.notes = evil;
  ASSERT_OK(Jobs().Insert(db(), j));
  auto found = Jobs().Find().Eq("user_id", evil).All(db());
  ASSERT_OK(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].notes, evil);

  // Names must match a declared column exactly, after an optional '-'. So a bare '-', a direction
  // written as text, and even the real column in backticks or with its table in front are refused.
  const char* bad_orders[] = {"id; DROP TABLE job", "nope", "-", "", "id DESC", "`id`", "job.id"};
  for (const char* o : bad_orders) EXPECT_EQ(Jobs().Find().OrderBy(o).All(db()).status().code(), Code::kInvalid) << o;
  EXPECT_EQ(Jobs().Find().Eq("user_id = 1 OR 1", 1).All(db()).status().code(), Code::kInvalid);
  EXPECT_EQ(Jobs().Find().Set("nope", 1).Update(db()).status().code(), Code::kInvalid);
  // The id column is declared, yet Set refuses it because it is the primary key.
  EXPECT_EQ(Jobs().Find().Set("id", "x").Update(db()).status().code(), Code::kInvalid);
  EXPECT_EQ(Jobs().UpdateColumns(db(), j, {"notes; DROP TABLE job"}).status().code(), Code::kInvalid);
  EXPECT_EQ(Jobs().Where("user_id = ?").All(db()).status().code(), Code::kInvalid) << "placeholder without value";
  EXPECT_EQ(Jobs().Find().Unscoped().Count(db()).value_or(-1), 1) << "the table is still there";
}

TEST_P(RecordTest, AutoIncrementKeyAndDuplicateUniqueKey) {
  // An id of 0 asks the database for a key, and Insert stores the assigned one in the record.
  Setting a{0, "zone", "{\"id\":\"z1\"}"};
  Setting b{0, "other", ""};
  ASSERT_OK(Settings().Insert(db(), a));
  ASSERT_OK(Settings().Insert(db(), b));
  EXPECT_GT(a.id, 0);
  EXPECT_GT(b.id, a.id);
  auto got = Settings().Get(db(), a.id);
  ASSERT_OK(got);
  EXPECT_EQ(got->content, a.content);
  Setting dup{0, "zone", ""};
  EXPECT_EQ(Settings().Insert(db(), dup).code(), Code::kConflict);
  // The primary keys differ, so only the three-column unique key can cause the conflict.
  Job k1 = MakeJob("k1", "p", 1, "u"), k2 = MakeJob("k2", "p", 1, "u");
  ASSERT_OK(Jobs().Insert(db(), k1));
  EXPECT_EQ(Jobs().Insert(db(), k2).code(), Code::kConflict) << "unique key over (package_id, operation, user_id)";
}

// Joins: a Query joined to another table, ordered by that table's column,
// and a hand-written join read back into two records.
TEST_P(RecordTest, JoinsReadRecordsFromTheirColumns) {
  insertJobs(4);
  for (const char* u : {"u1", "u2", "u3"}) {
    Setting s{0, u, std::string("c-") + u};
    ASSERT_OK(Settings().Insert(db(), s));
  }
  // The inner join drops j0, whose user u0 has no setting, and the condition drops j2. OrderBy
  // takes the other table's schema so that the name is checked against that table's columns.
  auto joined = Jobs()
                    .Find()
                    .Join("INNER JOIN `setting` ON `setting`.`name` = `job`.`user_id`")
                    .Where("`setting`.`content` <> ?", "c-u2")
                    .OrderBy(Settings().schema(), "-name")
                    .All(db());
  EXPECT_EQ(ids(joined), (std::vector<std::string>{"j3", "j1"}));

  // Both tables have an id, so the cells are read by position: the 13 Job columns come first and
  // the 3 Setting columns follow. The order of the two select lists must agree with the offsets
  // given to FromRow.
  auto rows = db().Query("SELECT " + Jobs().schema().select_list() + ", " + Settings().schema().select_list() +
                             " FROM `job` JOIN `setting` ON `setting`.`name` = `job`.`user_id` WHERE `job`.`id` = ?",
                         "j2");
  ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 1u);
  Job j;
  Setting s;
  ASSERT_OK(Jobs().FromRow((*rows)[0], 0, rows->utc(), &j));
  ASSERT_OK(Settings().FromRow((*rows)[0], Jobs().schema().columns().size(), rows->utc(), &s));
  EXPECT_EQ(j.id, "j2");
  EXPECT_EQ(j.create_at > 0, true);
  EXPECT_EQ(s.content, "c-u2");
  // From cell 5 only 11 of the 16 cells are left, while a Job needs 13.
  EXPECT_EQ(Jobs().FromRow((*rows)[0], 5, rows->utc(), &j).code(), Code::kInternal) << "too few cells";
}

// A row cache that counts its traffic.
class MapCache : public RowCache {
 public:
  // Returns a copy, so the bytes stay valid after the lock is released and the entry is erased.
  std::optional<std::string> Get(std::string_view key) override {
    std::lock_guard<std::mutex> lk(mu);
    ++gets;
    auto it = m.find(std::string(key));
    if (it == m.end()) return std::nullopt;
    ++hits;
    return it->second;
  }
  void Put(std::string_view key, std::string_view bytes) override {
    std::lock_guard<std::mutex> lk(mu);
    m[std::string(key)] = std::string(bytes);
  }
  void Del(std::string_view key) override {
    std::lock_guard<std::mutex> lk(mu);
    m.erase(std::string(key));
  }
  // Keys start with the table name and a dash. Matching the dash too keeps a drop of "job" from
  // clearing a table such as "jobs". erase returns the next iterator, which keeps the loop valid
  // while entries go.
  void DelTable(std::string_view table) override {
    std::lock_guard<std::mutex> lk(mu);
    for (auto it = m.begin(); it != m.end();)
      it = it->first.rfind(std::string(table) + "-", 0) == 0 ? m.erase(it) : std::next(it);
  }
  // Held by the four overrides; the test reads the map and the counters directly, between its own
  // database calls.
  std::mutex mu;
  std::map<std::string, std::string> m;
  int gets = 0, hits = 0;
};

// Catches a cache that serves rows after they changed, or serves garbage.
TEST_P(RecordTest, RowCacheServesReadsByKeyAndDropsWrittenRows) {
  auto cache = std::make_shared<MapCache>();
  db().SetRowCache(cache, {"job"});
  insertJobs(2);
  // This Get misses and stores the row under "job-j1". The Get after the raw UPDATE is then the
  // first hit, hence hits of 1.
  ASSERT_OK(Jobs().Get(db(), "j1"));
  ASSERT_EQ(cache->m.count("job-j1"), 1u);
  // Changed behind the cache's back: a hit still answers the cached row,
  // which shows the read came from the cache.
  ASSERT_OK(db().Exec("UPDATE job SET state = ? WHERE id = ?", 50, "j1"));
  EXPECT_EQ(Jobs().Get(db(), "j1")->state, 1);
  EXPECT_EQ(cache->hits, 1);

  // A record write drops the row: the next read sees the database.
  auto j = Jobs().GetUnscoped(db(), "j1");
  j->state = 60;
  ASSERT_OK(Jobs().UpdateColumns(db(), *j, {"state"}));
  EXPECT_EQ(cache->m.count("job-j1"), 0u);
  EXPECT_EQ(Jobs().Get(db(), "j1")->state, 60);

  // A soft-deleted cached row is still hidden from a scoped Get.
  ASSERT_OK(Jobs().SoftDelete(db(), "j1"));
  // This read has to come before the scoped Get, as it can bring the deleted row into the cache
  // for that Get to filter out.
  ASSERT_OK(Jobs().GetUnscoped(db(), "j1"));
  EXPECT_EQ(Jobs().Get(db(), "j1").status().code(), Code::kNotFound);

  // Bulk writes drop the table's rows; transactions read past the cache.
  ASSERT_OK(Jobs().Get(db(), "j0"));
  ASSERT_OK(Jobs().Find().Set("state", 70).Unscoped().Update(db()));
  EXPECT_TRUE(cache->m.empty());
  // Caches j0 with state 70. The raw UPDATE below leaves that entry alone, so reading 80 inside
  // the transaction proves the cache was bypassed.
  ASSERT_OK(Jobs().Get(db(), "j0"));
  ASSERT_OK(db().Exec("UPDATE job SET state = ? WHERE id = ?", 80, "j0"));
  {
    auto tx = db().Begin();
    ASSERT_OK(tx);
    EXPECT_EQ(Jobs().Get(*tx, "j0")->state, 80);
  }
  // Bytes the cache mangled are a miss, not an error.
  cache->m["job-j0"] = "zdb1garbage";
  // The unusable bytes send the read on to the database, which holds 80.
  EXPECT_EQ(Jobs().Get(db(), "j0")->state, 80);
}

// DATETIME in local time (utc off): the stored text is the local wall clock
// and reads back to the same instant.
class LocalTimeRecordTest : public RecordTest {
 protected:
  // POSIX inverts the sign: "CST-8" is eight hours ahead of UTC, with no daylight saving. tzset
  // makes the C library pick up the new value.
  void Configure(Config& cfg) override {
    setenv("TZ", "CST-8", 1);
    tzset();
    cfg.utc = false;
  }
  // TZ belongs to the whole process, so it is cleared for later tests, but only after the base
  // teardown has finished.
  void TearDown() override {
    RecordTest::TearDown();
    unsetenv("TZ");
    tzset();
  }
};

TEST_P(LocalTimeRecordTest, TimesAreWrittenAndReadInLocalTime) {
  Job j = MakeJob("j1", "p", 1, "u");
  j.start_at = 1700000000;
  ASSERT_OK(Jobs().Insert(db(), j));
  auto raw = db().Query("SELECT start_at FROM job");
  ASSERT_OK(raw);
  // The instant is 22:13:20 UTC on 14 November; eight hours more gives 06:13:20 on the 15th.
  EXPECT_EQ((*raw)[0].String(0), "2023-11-15 06:13:20");
  EXPECT_EQ(Jobs().Get(db(), "j1")->start_at, 1700000000);
  // A filter value on a time column needs the same local conversion as a stored one, or this would
  // match nothing.
  EXPECT_EQ(Jobs().Find().Eq("start_at", 1700000000).Count(db()).value_or(-1), 1);
}

// A declaration mistake is reported by every operation, not hidden.
TEST(TableDeclarationTest, FaultyDeclarationsFailEveryOperation) {
  struct R {
    std::string id, a;
    int64_t t = 0;
  };
  // Each of the four faulty tables breaks one rule: two primary keys, an index on an undeclared
  // column, a table name with ';', and a default containing a quote.
  const Table<R> two_keys{"r", {Col("id", &R::id).PrimaryKey(), Col("a", &R::a).PrimaryKey()}};
  const Table<R> bad_index{"r", {Col("id", &R::id).PrimaryKey()}, {Index("x", {"nope"})}};
  const Table<R> bad_name{"r;drop", {Col("id", &R::id).PrimaryKey()}};
  const Table<R> bad_default{"r", {Col("id", &R::id).PrimaryKey(), Col("a", &R::a).Default("it's")}};
  // The valid counterpart also shows that an index given just one name covers the column of that
  // name, and that a unique key may include the soft-delete column.
  const Table<R> ok{"r",
                    {Col("id", &R::id).PrimaryKey(), Col("a", &R::a), Col("t", &R::t).SoftDelete()},
                    {Index("a"), Unique("ta", {"t", "a"})}};
  // The constructor does not fail; the mistake is kept in the schema's status, so no database is
  // needed to see it.
  for (const auto* t : {&two_keys, &bad_index, &bad_name, &bad_default})
    EXPECT_EQ(t->schema().status().code(), Code::kInvalid) << t->schema().status().ToString();
  EXPECT_OK(ok.schema().status());
  // Columns appear in declaration order, which reading by position relies on.
  EXPECT_EQ(ok.schema().select_list(), "`r`.`id`, `r`.`a`, `r`.`t`");
}

INSTANTIATE_BOTH_DRIVERS(RecordTest);
// Deriving from RecordTest shares its fixture, not its tests; only those declared for
// LocalTimeRecordTest run here.
INSTANTIATE_BOTH_DRIVERS(LocalTimeRecordTest);

}  // namespace
}  // namespace platform::db
