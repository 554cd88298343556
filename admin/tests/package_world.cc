// The package world.
#include "admin/tests/package_world.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "infras/repos/tests/rows.h"
#include "osvik/utils/cache/redis_map.h"
#include "testing/env.h"
#include "testing/redis_fixture.h"
#include "transfer/service/core/task.h"

namespace admin::testing {

namespace rows = infras::repos::rows;

// Seeds the product database with fixed rows through the caller's executor and, separately, puts
// one task record into Redis through a map it builds itself. The two functions share no state, so
// a test may use either alone. Within the seeding, rows go in first and UPDATE statements follow,
// since an UPDATE that matches no row changes nothing. Tests compare exact ids, totals and sums,
// so a changed row changes their expected results.
void SeedPackageWorld(platform::db::Executor& zerin) {
  rows::Company(zerin, "c1", "Acme");
  rows::Company(zerin, "c2", "Bolt");
  rows::Workspace(zerin, "w1", "Alpha", "c1");
  rows::Workspace(zerin, "w2", "Beta", "c2");
  rows::Workspace(zerin, "w9", "Orphan", "c9");
  rows::User(zerin, "u1", "ann", "c1");
  rows::User(zerin, "u2", "bob", "c1");
  rows::User(zerin, "u3", "cid", "c2");

  // Size order differs from creation order: sorting p1 to p4 by falling size gives p4, p1, p3, p2
  // (40, 30, 20, 10), not newest first.
  rows::Package(zerin, {.id = "p1", .workspace = "w1", .title = "苹果", .size = 30, .create_at = 1700000100});
  rows::Package(zerin, {.id = "p2",
                        .workspace = "w1",
                        .title = "香蕉",
                        .deleted = true,
                        .size = 10,
                        .create_at = 1700000200,
                        .deleted_at = 1700000500});
  rows::Package(zerin, {.id = "p3",
                        .workspace = "w2",
                        .title = "啊",
                        .deleted = true,
                        .size = 20,
                        .create_at = 1700000300,
                        .deleted_at = 1700000600});
  rows::Package(zerin, {.id = "p4",
                        .workspace = "w2",
                        .title = "zz",
                        .deleted = true,
                        .size = 40,
                        .create_at = 1700000400,
                        .deleted_at = 1700000700});
  // Neither p5 nor p6 reaches a complete workspace and company, so the package list leaves both
  // out and its unfiltered total is 4.
  rows::Package(zerin, {.id = "p5", .workspace = "w9", .create_at = 1700000500});
  rows::Package(zerin, {.id = "p6", .workspace = "wgone", .create_at = 1700000600});
  // Three kinds of deleter: a word that is no user id, an existing user whose name resolves to
  // "bob", and an id with no user row, which must yield an empty name.
  rows::Sql(zerin, "UPDATE `package` SET `deleted_by` = 'expires' WHERE `id` = 'p2'");
  rows::Sql(zerin, "UPDATE `package` SET `deleted_by` = 'u2' WHERE `id` = 'p3'");
  rows::Sql(zerin, "UPDATE `package` SET `deleted_by` = 'ugone' WHERE `id` = 'p4'");

  // Operation 1 is an upload, 2 a download. u1 uploads p1 but downloads p3, so filtering by user
  // alone finds both and adding the operation separates them.
  rows::PackageJob(zerin, {.id = "j1", .package = "p1", .user = "u1", .operation = 1});
  rows::PackageJob(zerin, {.id = "j2", .package = "p1", .user = "u2", .operation = 2});
  rows::PackageJob(zerin, {.id = "j3", .package = "p1", .user = "u3", .operation = 2});
  rows::PackageJob(zerin, {.id = "j4", .package = "p3", .user = "u3", .operation = 1});
  rows::PackageJob(zerin, {.id = "j5", .package = "p3", .user = "u1", .operation = 2});

  // Names run against the ids: by name the order is f3, f1, f2.
  rows::File(zerin, "f1", "p1", "w1", "b.txt");
  rows::File(zerin, "f2", "p1", "w1", "c.txt");
  rows::File(zerin, "f3", "p1", "w1", "a.txt");
  rows::FileJob(zerin, "fj1", "f1", "p1", "u1", 1);
  rows::FileJob(zerin, "fj2", "f1", "p1", "u2", 2);
  rows::FileJob(zerin, "fj3", "f2", "p1", "u1", 1);
  // The sender's total for p1 is 100 + 50 = 150; the 70 belongs to u2's download. u3 has a package
  // job but no file job, so that receiver's sum is 0.
  rows::Sql(zerin, "UPDATE `file_job` SET `finished_size` = 100 WHERE `id` = 'fj1'");
  rows::Sql(zerin, "UPDATE `file_job` SET `finished_size` = 70 WHERE `id` = 'fj2'");
  rows::Sql(zerin, "UPDATE `file_job` SET `finished_size` = 50 WHERE `id` = 'fj3'");
}

void PutLiveRecord(const std::string& task_id, uint64_t bitrate) {
  auto map = osvik::cache::RedisMap::New(osvik::cache::RedisPool::FromOptions(testing_util::TestRedisOptions(7)),
                                         "zerin:tasks");
  transfer::core::Task live;
  // The id is both the map key and part of the record, so the two agree.
  live.row.id = task_id;
  live.bitrate = bitrate;
  live.max_bitrate = 3000000;
  live.min_bitrate = 5;
  live.rt_total_bytes = 123;
  auto s = map->Put(task_id, transfer::core::TaskRecordJson(live));
  // A failed ASSERT returns from this function only; the calling test runs on unless it checks for
  // a fatal failure.
  ASSERT_TRUE(s.ok()) << s.ToString();
}

}  // namespace admin::testing
