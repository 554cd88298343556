// The file, file-job, task and settings tables on both drivers: schema sync,
// the query cases the engines depend on, and the segment-state text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "osvik/utils/cache/redis.h"
#include "osvik/utils/cache/redis_cache.h"
#include "testing/redis_fixture.h"
#include "transfer/models/file_job.h"
#include "transfer/models/row_cache.h"
#include "transfer/models/settings_loader.h"
#include "transfer/models/tables.h"
#include "transfer/tests/models_fixture.h"

namespace transfer::models {
namespace {

// Builds file, job and task rows and checks that the model functions store, select, reset and
// count them as expected. The schema tests start from an empty database and call SyncTables
// themselves, while the other database tests find the synced tables ready. Several tests run as a
// chain, where a step changes the database and the next one relies on that state, so their
// statements cannot be reordered. Two tests need no database: one turns segment states to text and
// back, the other reads settings from ini text. The last test puts a Redis cache before the tables
// and watches when a cached row is used and when it is dropped.
File makeFile(int n, const std::string& package_id, uint64_t size = 100) {
  File f;
  f.id = testId('f', n);
  f.package_id = package_id;
  f.project_id = testId('e', 1);
  f.name = "file" + std::to_string(n);
  f.path = "dir/" + f.name;
  f.size = size;
  f.origin_size = size;
  return f;
}

// Unless a test changes it, the job belongs to package testId('a', 1). No file row is needed:
// several tests pass ids of files that were never stored.
FileJob makeJob(int n, const std::string& file_id, int operation, const std::string& user_id) {
  FileJob j;
  j.id = testId('b', n);
  j.file_id = file_id;
  j.operation = operation;
  j.user_id = user_id;
  j.package_id = testId('a', 1);
  return j;
}

std::set<std::string> tableNames(platform::db::Executor& ex, bool mysql) {
  // Both catalogs are read under the alias n, so one loop serves both drivers. On MySQL the
  // condition on DATABASE() keeps tables of other schemas on the same server out of the set.
  auto rows = ex.Query(mysql ? "SELECT table_name AS n FROM information_schema.tables WHERE table_schema = DATABASE()"
                             : "SELECT name AS n FROM sqlite_master WHERE type = 'table'");
  std::set<std::string> out;
  // A failed query gives an empty set, which then fails the check for the synced table names in
  // the caller.
  if (rows.ok()) {
    for (auto r : *rows) out.insert(r.String("n").value_or(""));
  }
  return out;
}

class SchemaTest : public ModelsTest {
 public:
  // The constructor runs before SetUp, so the flag is already off when the fixture would sync the
  // tables, and the tests can watch the first sync on an empty database.
  SchemaTest() { sync_ = false; }
};

// The first start on an empty database must create every table; every later
// start must change nothing; an older schema must gain what it lacks.
TEST_P(SchemaTest, SyncCreatesThenChangesNothingThenAddsMissing) {
  auto first = SyncTables(ex());
  TR_ASSERT_OK(first);
  EXPECT_FALSE(first->empty());
  std::set<std::string> tables = tableNames(ex(), mysql());
  for (const auto& name : SyncedTableNames()) EXPECT_TRUE(tables.count(name)) << name;
  // These tables are read by the models but are not created by the sync; tests that need company,
  // project or server_config make them by hand.
  for (const char* untouched : {"zone", "server_config", "company", "project"}) EXPECT_FALSE(tables.count(untouched));

  auto second = SyncTables(ex());
  TR_ASSERT_OK(second);
  // gtest evaluates the streamed text only when the check fails, so front() is not called on the
  // empty list.
  EXPECT_TRUE(second->empty()) << second->front();

  TR_ASSERT_OK(ex().Exec("ALTER TABLE `task` DROP COLUMN `peer_ip`"));
  auto third = SyncTables(ex());
  TR_ASSERT_OK(third);
  // Exactly one change is allowed: the sync must add the missing column and not rebuild or alter
  // anything else.
  ASSERT_EQ(third->size(), 1u);
  EXPECT_NE(third->front().find("peer_ip"), std::string::npos);

  // A database from before the package table's (project_id, is_deleted)
  // index, which the console's per-company package counts read, gains it.
  TR_ASSERT_OK(ex().Exec(mysql() ? "DROP INDEX `idx_package_project_deleted` ON `package`"
                                 : "DROP INDEX `idx_package_project_deleted`"));
  auto fourth = SyncTables(ex());
  TR_ASSERT_OK(fourth);
  ASSERT_EQ(fourth->size(), 1u);
  EXPECT_NE(fourth->front().find("idx_package_project_deleted"), std::string::npos) << fourth->front();
  // Column order counts in an index: with project_id first, a search by project alone can use it
  // too.
  EXPECT_NE(fourth->front().find("`project_id`, `is_deleted`"), std::string::npos) << fourth->front();

  // The re-added column holds a full IPv6 peer (varchar(64)).
  Task t;
  t.id = testId('c', 1);
  // This text has 49 characters: 39 for the full address, one for the percent sign and 9 for the
  // interface name. A column sized for a bare address would cut or refuse it on MySQL; SQLite does
  // not enforce declared lengths.
  t.peer_ip = "2001:0db8:85a3:0000:0000:8a2e:0370:7334%enp0s31f6";
  TR_ASSERT_OK(TaskTable().Insert(ex(), t));
  EXPECT_EQ(GetTask(ex(), t.id)->peer_ip, t.peer_ip);
}

// The unique key (file, operation, user): a second job for the same triple
// would split one user's progress over two rows.
TEST_P(SchemaTest, FileJobIsUniquePerFileOperationUser) {
  // The fixture does not sync in this class, so the test has to create the tables itself before
  // the first insert.
  TR_ASSERT_OK(SyncTables(ex()));
  FileJob a = makeJob(1, testId('f', 1), 1, "u1");
  TR_ASSERT_OK(FileJobTable().Insert(ex(), a));
  // The second job has an id of its own, so the conflict can come only from the file, operation
  // and user it shares with the first.
  FileJob dup = makeJob(2, testId('f', 1), 1, "u1");
  platform::Status s = FileJobTable().Insert(ex(), dup);
  EXPECT_EQ(s.code(), platform::Code::kConflict) << s.ToString();
  // The three jobs differ from the first in one part of the key at a time: operation, then user,
  // then file. All must be accepted, which shows that the key covers the whole triple.
  for (auto other : {makeJob(3, testId('f', 1), 2, "u1"), makeJob(4, testId('f', 1), 1, "u2"),
                     makeJob(5, testId('f', 2), 1, "u1")}) {
    TR_ASSERT_OK(FileJobTable().Insert(ex(), other));
  }
}

TR_BOTH_DRIVERS(SchemaTest);

class FileTest : public ModelsTest {};

TEST_P(FileTest, PagedListPastTheEndKeepsTotal) {
  const std::string pkg = testId('a', 1);
  for (int i = 0; i < 5; ++i) {
    File f = makeFile(i, pkg);
    TR_ASSERT_OK(FileTable().Insert(ex(), f));
  }
  // A file of another package: if the package condition were lost, the totals below would be 6
  // instead of 5.
  File other = makeFile(9, testId('a', 2));
  TR_ASSERT_OK(FileTable().Insert(ex(), other));
  struct Case {
    // The columns are page size, page number and rows expected. Five files in pages of two put one
    // file on page 3 and none on page 4.
    int per_size, no;
    size_t rows;
  } cases[] = {{2, 1, 2}, {2, 3, 1}, {2, 4, 0}, {10, 1, 5}, {1, 100, 0}};
  for (const auto& c : cases) {
    // The total starts at -1, so a 5 afterwards must have been written by the call, even for a
    // page with no rows.
    Pagination page{c.per_size, c.no, -1};
    auto files = GetPackageFiles(ex(), pkg, &page);
    TR_ASSERT_OK(files);
    EXPECT_EQ(files->size(), c.rows) << c.per_size << "x" << c.no;
    EXPECT_EQ(page.total_num, 5) << c.per_size << "x" << c.no;
  }
  EXPECT_EQ(GetPackageFiles(ex(), pkg)->size(), 5u);
  EXPECT_EQ(*CountPackageFiles(ex(), pkg), 5);
  EXPECT_EQ(*SumPackageFileSize(ex(), pkg, false), 500u);
  // SQL's SUM over no rows is NULL; for a package without files the function must still answer 0.
  EXPECT_EQ(*SumPackageFileSize(ex(), testId('a', 7), true), 0u);
}

TEST_P(FileTest, StorageAndSegmentSize) {
  const std::string pkg = testId('a', 1);
  File f = makeFile(1, pkg, 120ull << 20);
  f.num_segs = 3;
  f.seg_avg_size = 50ull << 20;
  TR_ASSERT_OK(FileTable().Insert(ex(), f));
  // The file exists but has no storage yet, so the lookup must report not found until SaveStorage
  // has run.
  EXPECT_TRUE(IsNotExist(GetFileHasStorage(ex(), pkg).status()));
  TR_ASSERT_OK(f.SaveStorage(ex(), "fs://z/n/s/p"));
  EXPECT_EQ(GetFileHasStorage(ex(), pkg)->id, f.id);
  EXPECT_TRUE(IsNotExist(GetFile(ex(), testId('f', 99)).status()));

  File got = *GetFile(ex(), f.id);
  EXPECT_EQ(got.storage, "fs://z/n/s/p");
  // The last segment takes what is left: 120 MiB minus two segments of 50 MiB is 20 MiB. An index
  // outside 0 to 2, including a negative one, gives 0 instead of a size.
  for (auto [i, want] :
       std::vector<std::pair<int, uint64_t>>{{0, 50ull << 20}, {1, 50ull << 20}, {2, 20ull << 20}, {3, 0}, {-1, 0}}) {
    EXPECT_EQ(got.SegmentSize(i), want) << i;
  }
}

TEST_P(FileTest, BunchFilesOfAUsersPackageJobs) {
  const std::string pkg = testId('a', 1);
  for (int i = 1; i <= 3; ++i) {
    File f = makeFile(i, pkg);
    TR_ASSERT_OK(FileTable().Insert(ex(), f));
  }
  TR_ASSERT_OK(
      ex().Exec("INSERT INTO `package_job` (`id`, `package_id`, `operation`, `user_id`) VALUES (?, ?, 2, 'u2')",
                testId('d', 1), pkg));
  // Files 1 and 3 exist and file 8 does not, so the most these ids can return is two; an unknown
  // id is skipped without an error.
  std::vector<std::string> ids{testId('f', 1), testId('f', 3), testId('f', 8)};
  EXPECT_EQ(GetBunchFiles(ex(), ids, "", 0)->size(), 2u);
  // User u2 has a package job for operation 2 alone, so the same ids give both files here and none
  // for operation 1 below.
  EXPECT_EQ(GetBunchFiles(ex(), ids, "u2", 2)->size(), 2u);
  EXPECT_EQ(GetBunchFiles(ex(), ids, "u2", 1)->size(), 0u);
  EXPECT_EQ(GetBunchFiles(ex(), {}, "", 0)->size(), 0u);
}

TR_BOTH_DRIVERS(FileTest);

class FileJobTest : public ModelsTest {};

// A reset must clear progress and nothing else: a reset that touched the
// finished count or the creation time would corrupt the job's history.
TEST_P(FileJobTest, ResetChangesExactlyItsColumns) {
  // The columns are filled with telling values before the reset, so one that is wrongly cleared,
  // or wrongly left, shows up in the checks.
  FileJob j = makeJob(1, testId('f', 1), 2, "u1");
  j.start_at = 1700000000;
  j.finish_at = 1700000100;
  j.finished_size = 77;
  j.state = kFileJobFinished;
  j.segs_state_bitmap = "0b11";
  j.checked = 5;
  j.finished_times = 3;
  j.create_at = 1600000000;
  TR_ASSERT_OK(FileJobTable().Insert(ex(), j));
  // The copy needs a new id for the primary key and a new user for the unique triple. It then
  // serves as the row that u1's reset must not touch.
  FileJob other = j;
  other.id = testId('b', 2);
  other.user_id = "u2";
  TR_ASSERT_OK(FileJobTable().Insert(ex(), other));

  TR_ASSERT_OK(ResetFileJob(ex(), "u1", j.file_id, 2));
  FileJob got = *GetFileJob(ex(), "u1", j.file_id, 2);
  EXPECT_EQ(got.start_at, 0);
  EXPECT_EQ(got.finish_at, 0);
  EXPECT_EQ(got.finished_size, 0u);
  EXPECT_EQ(got.state, kFileJobNew);
  EXPECT_EQ(got.segs_state_bitmap, "");
  EXPECT_EQ(got.checked, 5);
  EXPECT_EQ(got.finished_times, 3);
  EXPECT_EQ(got.create_at, 1600000000);
  EXPECT_EQ(got.package_id, j.package_id);
  FileJob untouched = *GetFileJob(ex(), "u2", j.file_id, 2);
  EXPECT_EQ(untouched.state, kFileJobFinished);
  EXPECT_EQ(untouched.segs_state_bitmap, "0b11");

  // This reset works on a whole package for one user, where the one above took a single file.
  TR_ASSERT_OK(ResetFileJobs(ex(), "u2", j.package_id, 2));
  EXPECT_EQ(GetFileJob(ex(), "u2", j.file_id, 2)->finished_size, 0u);
  // Both jobs are in the same package, so a count of 1 shows that the user condition holds. The
  // job was put back to new by the reset and therefore also counts as unfinished.
  EXPECT_EQ(*CountPackageFileJobs(ex(), j.package_id, "u1", 2), 1);
  EXPECT_EQ(*CountUnFinishedPackageFileJobs(ex(), j.package_id, "u1", 2), 1);
}

TEST_P(FileJobTest, JobsWithFileInOneQuery) {
  const std::string pkg = testId('a', 1);
  File f = makeFile(1, pkg, 4242);
  TR_ASSERT_OK(FileTable().Insert(ex(), f));
  FileJob j = makeJob(1, f.id, 1, "u1");
  j.package_id = pkg;
  j.finished_size = 17;
  TR_ASSERT_OK(FileJobTable().Insert(ex(), j));
  // Both tables have an id, a package and a size-like column. The file size 4242 and the finished
  // size 17 differ so that a mix-up of joined columns would be seen.
  auto both = GetFileJobsWithFile(ex(), pkg, 1);
  TR_ASSERT_OK(both);
  ASSERT_EQ(both->size(), 1u);
  EXPECT_EQ((*both)[0].job.id, j.id);
  EXPECT_EQ((*both)[0].job.finished_size, 17u);
  EXPECT_EQ((*both)[0].file.id, f.id);
  EXPECT_EQ((*both)[0].file.size, 4242u);
  EXPECT_TRUE(GetFileJobsWithFile(ex(), pkg, 2)->empty());
}

TR_BOTH_DRIVERS(FileJobTest);

TEST(SegsState, TextForms) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> states;
  } cases[] = {{"", true, {}},   {"0b", true, {}},  {"0b0110", true, {0, 1, 1, 0}},
               {"0", false, {}}, {"b1", false, {}}, {"1b01", false, {}}};
  for (const auto& c : cases) {
    FileJob j;
    j.segs_state_bitmap = c.text;
    EXPECT_EQ(j.LoadSegsState().ok(), c.ok) << c.text;
    // Text without the 0b prefix is refused, yet segs_state is still set, to an empty list. The
    // state is therefore present after a failed load too, and only the status tells the two
    // outcomes apart.
    ASSERT_TRUE(j.segs_state.has_value()) << c.text;
    EXPECT_EQ(*j.segs_state, c.states) << c.text;
  }
  FileJob j;
  j.segs_state_bitmap = "0b1";
  EXPECT_EQ(j.SegsStateToString(), "0b1");  // never loaded: unchanged
  j.segs_state = std::vector<uint8_t>{1, 0, 1};
  EXPECT_EQ(j.SegsStateToString(), "0b101");
  j.segs_state = std::vector<uint8_t>{1, 0};
  // Setting index 4 in a list of two grows it to five entries and fills the gap at 2 and 3 with 0.
  j.SetSegState(4, 1);
  EXPECT_EQ(*j.segs_state, (std::vector<uint8_t>{1, 0, 0, 0, 1}));
  j.segs_state->clear();
  EXPECT_EQ(j.SegsStateToString(), "");
}

class TaskTest : public ModelsTest {};

TEST_P(TaskTest, StateFilters) {
  for (int state = 0; state <= 3; ++state) {
    for (int op = 1; op <= 2; ++op) {
      Task t;
      // The factor 10 keeps the ids distinct: state 1 with operation 2 gives 12. In all there are
      // eight tasks, and the two with state 3 belong to u2.
      t.id = testId('c', state * 10 + op);
      t.user_id = state == 3 ? "u2" : "u1";
      t.operation = op;
      t.state = state;
      TR_ASSERT_OK(TaskTable().Insert(ex(), t));
    }
  }
  auto states = [&](const TaskFilter& f) {
    // A multiset keeps duplicates but ignores order, so the checks count the tasks per state
    // without relying on how the query sorts.
    std::multiset<int> out;
    auto tasks = GetTasks(ex(), f);
    EXPECT_TRUE(tasks.ok()) << tasks.status().ToString();
    if (tasks.ok()) {
      for (const auto& t : *tasks) out.insert(t.state);
    }
    return out;
  };
  EXPECT_EQ(states(TaskFilter{}), (std::multiset<int>{0, 0, 1, 1, 2, 2, 3, 3}));
  // The filter's state is a selector and not the stored value: 0 picks tasks in state 1, and 1
  // picks tasks in state 2 or 3. A filter with no state set returns all eight.
  EXPECT_EQ(states(TaskFilter{.state = 0}), (std::multiset<int>{1, 1}));
  EXPECT_EQ(states(TaskFilter{.state = 1}), (std::multiset<int>{2, 2, 3, 3}));
  // The bracketed two-state test must not swallow the other conditions.
  EXPECT_EQ(states(TaskFilter{.user_id = "u1", .operation = 2, .state = 5}), (std::multiset<int>{2}));
  Pagination page{3, 1, 0};
  // The page holds three tasks, while the total still counts all eight that match.
  EXPECT_EQ(GetTasks(ex(), TaskFilter{}, &page)->size(), 3u);
  EXPECT_EQ(page.total_num, 8);

  TR_ASSERT_OK(TasksDeleteByPackage(ex(), ""));
  EXPECT_TRUE(GetTasks(ex(), TaskFilter{})->empty());
}

TEST_P(TaskTest, SettingsCodeNameFromServerConfig) {
  // server_config belongs to the management service; the test makes the table.
  TR_ASSERT_OK(
      ex().Exec("CREATE TABLE `server_config` (`id` INT, `zerin_manager_code` VARCHAR(255), "
                "`max_upload_bps` BIGINT, `max_download_bps` BIGINT, `package_delete_expire` BIGINT)"));
  Settings s;
  // The table exists but has no row yet; loading must fail with this message instead of leaving
  // the name unset without notice.
  platform::Status none = LoadManageCenterCodename(ex(), &s);
  EXPECT_EQ(none.message(), "ManageCenter code should not be empty!");
  TR_ASSERT_OK(ex().Exec("INSERT INTO `server_config` VALUES (1, '', 5, 6, 7)"));
  EXPECT_EQ(LoadManageCenterCodename(ex(), &s).message(), "ManageCenter code should not be empty!");
  TR_ASSERT_OK(ex().Exec("UPDATE `server_config` SET `zerin_manager_code` = 'mc-1'"));
  TR_ASSERT_OK(LoadManageCenterCodename(ex(), &s));
  EXPECT_EQ(s.manage_center_codename, "mc-1");
  auto cfg = GetServerConfig(ex());
  TR_ASSERT_OK(cfg);
  EXPECT_EQ(cfg->max_download_bps, 6u);
  // The value 7 comes from the package_delete_expire column, which has a different name from the
  // field it fills.
  EXPECT_EQ(cfg->package_real_delete_expires_day, 7);
}

TR_BOTH_DRIVERS(TaskTest);

TEST(Settings, ModesAndDefaults) {
  struct Case {
    // Without a mode, and with express or saas, the result is the hosted mode. The comparison is
    // case-sensitive, so Enterprise with a capital is refused while enterprise is accepted.
    const char* ini;
    bool ok;
    int mode;
    const char* refused;  // the mode text named in the refusal
  } cases[] = {{"", true, kModeHosted, ""},
               {"[global]\nmode = express\n", true, kModeHosted, ""},
               {"[global]\nmode = saas\n", true, kModeHosted, ""},
               {"[global]\nmode = enterprise\n", true, kModeEnterprise, ""},
               {"[global]\nmode = Enterprise\n", false, 0, "Enterprise"},
               {"[global]\nmode = private\n", false, 0, "private"}};
  for (const auto& c : cases) {
    auto doc = platform::ini::Document::Parse(c.ini);
    ASSERT_TRUE(doc.ok());
    auto s = ReadSettings(*doc);
    // This check is fatal because the lines below read either the value or the error, depending on
    // the outcome.
    ASSERT_EQ(s.ok(), c.ok) << c.ini;
    if (c.ok) {
      EXPECT_EQ(s->mode, c.mode) << c.ini;
    } else {
      EXPECT_EQ(s.status().message(), std::string("[mode] invalid mode string: '") + c.refused + "'");
    }
  }
  auto doc = platform::ini::Document::Parse(
      "[global]\nquota_check = false\n[rpc]\nuse_manage_rpc = true\nmanage_url = http://m:1\n");
  auto s = ReadSettings(*doc);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->use_quota_check);
  EXPECT_TRUE(s->use_manage_rpc);
  EXPECT_EQ(s->manage_url, "http://m:1");
  EXPECT_EQ(s->zone_token_key_prefix, kDefaultZoneTokenKeyPrefix);
  // With an empty document quota checking is on and the manage RPC is off, so the document above
  // flips both away from their defaults.
  Settings defaults = *ReadSettings(*platform::ini::Document::Parse(""));
  EXPECT_TRUE(defaults.use_quota_check);
  EXPECT_FALSE(defaults.use_manage_rpc);
}

}  // namespace
}  // namespace transfer::models

namespace transfer::models {
namespace {

class RowCacheTest : public ModelsTest {};

// With the cache on, reads by id come from Redis and every write through the
// tables drops the cached row, so a reader never sees a row older than the
// last write made through them.
TEST_P(RowCacheTest, ReadsCachedAndWritesDrop) {
  // The claim is held for the whole test, since its index picks the Redis database that is flushed
  // below; FlushDB clears just that one.
  auto claim = testing_util::RedisDbClaim::Acquire();
  ASSERT_TRUE(claim.ok()) << claim.status().ToString();
  auto redis = osvik::cache::RedisPool::FromOptions(testing_util::TestRedisOptions(claim->index()));
  auto conn = redis->Pool();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->FlushDB().ok());
  // The cache is attached to pool(), and the calls from here on go through pool() instead of the
  // ex() used by the other tests.
  CacheTables(pool(), InitRedisCache(redis, 10));

  File f = makeFile(1, testId('a', 1));
  TR_ASSERT_OK(FileTable().Insert(pool(), f));
  EXPECT_EQ(GetFile(pool(), f.id)->storage, "");
  // After the read, the row must be present as a field of one Redis hash, named by the prefix
  // file- and the file id.
  EXPECT_TRUE(*conn->HExists(std::string(osvik::cache::RedisCache::kDefaultKey), "file-" + f.id));

  // Behind the tables' back: the cached row still answers.
  TR_ASSERT_OK(pool().Exec("UPDATE `file` SET `name` = 'changed' WHERE `id` = ?", f.id));
  // The old name proves that the answer came from Redis, because the database row already says
  // changed.
  EXPECT_EQ(GetFile(pool(), f.id)->name, f.name);
  // Through the tables: the cached row goes.
  TR_ASSERT_OK(f.SaveStorage(pool(), "fs://z/n/s/p"));
  // With the cached row dropped, this read goes to the database and sees both changes. The name
  // also shows that SaveStorage wrote no stale columns: f still held the old name in memory, yet
  // changed survived.
  File got = *GetFile(pool(), f.id);
  EXPECT_EQ(got.storage, "fs://z/n/s/p");
  EXPECT_EQ(got.name, "changed");
  // Emptying the database again leaves no cached rows behind for a later run that gets the same
  // index.
  ASSERT_TRUE(conn->FlushDB().ok());
}

TR_BOTH_DRIVERS(RowCacheTest);

}  // namespace
}  // namespace transfer::models
