// Package deletion on real MariaDB and Redis with scripted zones and
// management service: the soft delete, then the zone requests, the cache
// clearing and the notifications; the failures that must change nothing.
#include <algorithm>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/db/sync.h"
#include "transfer/models/tables.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/deletion_fixture.h"

namespace transfer::core::core_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const std::string kReceiver = CoreTest::Id('d', 1);
const std::string kDisabled = CoreTest::Id('d', 2);

class PackageDeleteTest : public DeletionTest {
 protected:
  PackageDeleteTest() { UseStepClock(); }
  std::string addTask(const models::File& f, int state, const std::string& zone) {
    models::Task t;
    t.zone_id = zone;
    t.state = state;
    return InsertTask(f, t);
  }
  bool cached(const std::string& hash, const std::string& id) {
    auto r = redis().HExists(hash, id);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    return r.ok() && *r;
  }
  // The "Id"s of each DELETE "/files" body, in arrival order.
  std::vector<std::vector<std::string>> fileBatches() {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : fake().RequestsTo("DELETE", "/zone/api/v1/files")) {
      auto& ids = out.emplace_back();
      for (const auto& f : nlohmann::json::parse(r.body)) ids.push_back(f.at("Id").get<std::string>());
    }
    return out;
  }
  std::vector<std::vector<std::string>> stopBodies() {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : fake().RequestsTo("POST", "/zone/api/v1/tasks/stop")) {
      out.push_back(nlohmann::json::parse(r.body).get<std::vector<std::string>>());
    }
    return out;
  }
  size_t zoneRequests() {
    return fake().RequestsTo("DELETE", "/zone/api/v1/files").size() +
           fake().RequestsTo("POST", "/zone/api/v1/tasks/stop").size();
  }
};

// Catches zone requests sent before the rows are marked, batches that are
// too large or out of file order, a zone left out, ended tasks stopped or
// unstarted ones skipped, rows left unflagged, run-time records left in
// Redis, a context carrying the row as it is after the delete, and a
// second delete that is not refused.
TEST_F(PackageDeleteTest, SoftDeleteThenZoneRequestsCachesAndWatchers) {
  std::vector<uint64_t> sizes(454, 10);
  std::string pkg = MakeStoredPackage({}, sizes, {kReceiver, kDisabled}, kZone);
  auto files = Files(pkg);
  ASSERT_EQ(files.size(), 454u);
  // 450 files on zone A, two on zone B, one never placed, one with a
  // storage text that names no zone.
  CORE_ASSERT_OK(files[450].SaveStorage(db(), StorageUrl(kZoneB, "b0")));
  CORE_ASSERT_OK(files[451].SaveStorage(db(), StorageUrl(kZoneB, "b1")));
  CORE_ASSERT_OK(files[452].SaveStorage(db(), ""));
  CORE_ASSERT_OK(files[453].SaveStorage(db(), "no zone here"));
  files = Files(pkg);
  auto disabled = PackageJobRow(kDisabled, pkg, kOperationDownload);
  CORE_ASSERT_OK(disabled.Disable(db(), kUploader));

  std::string t_new = StartTransfer(kUploader, files[0], kOperationUpload);  // state 0 on zone A
  std::string t_new_b = StartTransfer(kUploader, files[1], kOperationUpload);
  std::string t_running = addTask(files[0], models::kTaskRunning, kZone);
  std::string t_zone_b = addTask(files[0], models::kTaskCreated, kZoneB);
  addTask(files[0], models::kTaskEnded, kZone);
  addTask(files[0], models::kTaskAborted, kZoneB);

  auto upload = core().package_jobs.GetUploadPackageJob(pkg);
  ASSERT_TRUE(upload.ok());
  auto file_job = core().file_jobs.GetFileJob(kUploader, files[0].id, kOperationUpload);
  ASSERT_TRUE(file_job.ok());
  ASSERT_TRUE(cached(kPackageJobsHash, upload->row.id)) << "the record is built before the delete";
  ASSERT_TRUE(cached(kFileJobsHash, file_job->row.id));

  // Every zone request must find the rows already marked.
  std::atomic<int> saw_live{0};
  for (auto [method, path] :
       {std::pair{"DELETE", "/zone/api/v1/files"}, std::pair{"POST", "/zone/api/v1/tasks/stop"}}) {
    fake().AnswerWith(method, path, [&, pkg](const testing_util::RecordedRequest&) {
      auto row = models::GetPackageUnscoped(db(), pkg);
      if (!row.ok() || !row->is_deleted) ++saw_live;
      return testing_util::FakeReply{200, {}, "{}"};
    });
  }

  clock().Step(std::chrono::seconds(30));
  const int64_t at = clock().Now();
  CORE_ASSERT_OK(Delete(pkg, "u-operator"));
  EXPECT_EQ(saw_live.load(), 0);

  auto row = PackageRow(pkg);
  EXPECT_TRUE(row.is_deleted);
  EXPECT_EQ(row.deleted_by, "u-operator");
  EXPECT_EQ(row.deleted_at, at);
  for (const auto& [user, op] : {std::pair{kUploader, 1}, {kReceiver, 2}, {kDisabled, 2}}) {
    EXPECT_TRUE(PackageJobRow(user, pkg, op).is_deleted) << user;
    EXPECT_EQ(PackageJobRow(user, pkg, op).deleted_at, at) << user;
  }

  std::vector<std::string> zone_a, zone_b;
  for (size_t i = 0; i < 450; ++i) zone_a.push_back(files[i].id);
  zone_b = {files[450].id, files[451].id};
  std::vector<std::vector<std::string>> a_batches, b_batches;
  for (auto& batch : fileBatches()) {
    bool on_b = std::find(zone_b.begin(), zone_b.end(), batch.front()) != zone_b.end();
    (on_b ? b_batches : a_batches).push_back(batch);
  }
  ASSERT_EQ(a_batches.size(), 3u);
  EXPECT_EQ(a_batches[0], std::vector<std::string>(zone_a.begin(), zone_a.begin() + 200));
  EXPECT_EQ(a_batches[1], std::vector<std::string>(zone_a.begin() + 200, zone_a.begin() + 400));
  EXPECT_EQ(a_batches[2], std::vector<std::string>(zone_a.begin() + 400, zone_a.end()));
  EXPECT_THAT(b_batches, ElementsAre(zone_b));
  for (const auto& r : fake().RequestsTo("DELETE", "/zone/api/v1/files")) {
    EXPECT_EQ(r.Header("Authorization").rfind("Bearer ", 0), 0u);
  }
  for (const auto& r : fake().RequestsTo("DELETE", "/zone/api/v1/files")) {
    auto first = nlohmann::json::parse(r.body).at(0);
    if (first.at("Id") != files[0].id) continue;
    EXPECT_EQ(first.at("Storage"), files[0].storage);
    EXPECT_EQ(first.at("path"), files[0].path);
    EXPECT_EQ(first.at("name"), files[0].name);
    EXPECT_EQ(first.at("PackageId"), pkg);
    EXPECT_EQ(first.at("NumSegs"), files[0].num_segs);
    EXPECT_EQ(first.at("SegStartNo"), 1);
    EXPECT_EQ(first.at("abs_path"), "") << "the profile's absolute path stays empty";
  }

  std::vector<std::string> a_stop, b_stop;
  for (auto& ids : stopBodies()) {
    (ids.front() == t_zone_b ? b_stop : a_stop) = ids;
  }
  EXPECT_EQ(stopBodies().size(), 2u) << "one stop request per zone";
  EXPECT_THAT(a_stop, UnorderedElementsAre(t_new, t_new_b, t_running)) << "states 0 and 1, not the ended one";
  EXPECT_THAT(b_stop, ElementsAre(t_zone_b));

  EXPECT_FALSE(cached(kPackageJobsHash, upload->row.id));
  EXPECT_FALSE(cached(kFileJobsHash, file_job->row.id));

  auto contexts = del().recorder.All();
  ASSERT_EQ(contexts.size(), 1u);
  const auto& ctx = contexts[0];
  EXPECT_EQ(ctx.package.id, pkg);
  EXPECT_FALSE(ctx.package.is_deleted) << "the row as read before the delete";
  EXPECT_EQ(ctx.package.deleted_at, 0);
  EXPECT_EQ(ctx.deleted_by, "u-operator");
  EXPECT_EQ(ctx.upload_job.id, upload->row.id);
  ASSERT_EQ(ctx.download_jobs.size(), 1u) << "a disabled receiver is not in the context";
  EXPECT_EQ(ctx.download_jobs[0].user_id, kReceiver);
  EXPECT_EQ(core().log.With("file.deleted").size(), 2u) << "one per upload file job";

  const size_t requests = zoneRequests();
  auto again = Delete(pkg, "u-operator");
  EXPECT_TRUE(models::IsNotExist(again)) << again.ToString();
  EXPECT_EQ(zoneRequests(), requests);
  EXPECT_EQ(del().recorder.All().size(), 1u);
}

// Catches stop and file-deletion requests sent for a package whose soft
// delete did not commit: the zones would drop the files of a live package.
TEST_F(PackageDeleteTest, FailedTransactionSendsNoStopAndNoFileDeletion) {
  std::string pkg = MakeStoredPackage({}, {10, 10}, {kReceiver}, kZone);
  StartTransfer(kUploader, Files(pkg)[0], kOperationUpload);
  Sql("CREATE TRIGGER refuse_job_update BEFORE UPDATE ON package_job FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");

  auto s = Delete(pkg, kUploader);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(PackageRow(pkg).is_deleted) << "the package row's update is rolled back";
  EXPECT_FALSE(PackageJobRow(kReceiver, pkg, kOperationDownload).is_deleted);
  EXPECT_EQ(zoneRequests(), 0u);
  EXPECT_TRUE(del().recorder.All().empty());

  Sql("DROP TRIGGER refuse_job_update");
  CORE_ASSERT_OK(Delete(pkg, kUploader));
  EXPECT_EQ(zoneRequests(), 2u) << "one stop and one file deletion";
}

// Catches a deletion that goes ahead without the upload job's lock, or
// that reports success: it must fail with the lock's error and change
// nothing.
TEST_F(PackageDeleteTest, LockNotTakenFailsWithTheLockError) {
  std::string pkg = MakeStoredPackage({}, {10}, {}, kZone);
  StartTransfer(kUploader, Files(pkg)[0], kOperationUpload);
  const std::string key = PackageJobManage::LockKey(PackageJobRow(kUploader, pkg, 1).id);
  CORE_ASSERT_OK(redis().Set(key, "another holder"));

  CoreDeps deps = Deps();
  deps.lock_options.tries = 3;
  deps.lock_options.retry_delay = std::chrono::milliseconds(10);
  PackageDeleteManage impatient(deps, &core().package_jobs, {true});
  auto s = impatient.PackageDelete(pkg, kUploader);
  impatient.WaitIdle();
  EXPECT_EQ(s.code(), platform::Code::kConflict);
  EXPECT_NE(s.message().find(osvik::lock::RedisLock::kAcquireFailed), std::string::npos) << s.ToString();
  EXPECT_FALSE(PackageRow(pkg).is_deleted);
  EXPECT_EQ(zoneRequests(), 0u);
  EXPECT_TRUE(del().recorder.All().empty());

  CORE_ASSERT_OK(redis().Del(key));
  CORE_ASSERT_OK(Delete(pkg, kUploader));
  EXPECT_TRUE(PackageRow(pkg).is_deleted);
}

// Catches a package without an upload job being half deleted.
TEST_F(PackageDeleteTest, PackageWithoutUploadJobIsNotFound) {
  std::string pkg = MakeStoredPackage({}, {10}, {}, kZone);
  Sql("DELETE FROM package_job WHERE package_id = '" + pkg + "'");
  auto s = Delete(pkg, kUploader);
  EXPECT_TRUE(models::IsNotExist(s)) << s.ToString();
  EXPECT_FALSE(PackageRow(pkg).is_deleted);
  EXPECT_EQ(zoneRequests(), 0u);
}

// Catches files kept on the zones when the management calls are off: the
// zone's record then comes from the local zone table.
TEST_F(PackageDeleteTest, WithoutManagementCallsTheZoneTableNamesTheZone) {
  auto synced = platform::db::SyncTables(db(), models::ZoneTable());
  CORE_ASSERT_OK(synced);
  models::Zone z;
  z.id = kZone;
  z.host = fake().BaseUrl();
  z.secret_key = "s";
  CORE_ASSERT_OK(models::ZoneTable().Insert(db(), z));
  std::string pkg = MakeStoredPackage({}, {10, 10}, {}, kZone);
  StartTransfer(kUploader, Files(pkg)[0], kOperationUpload);

  PackageDeleteManage local(Deps(), &core().package_jobs, {/*use_manage_rpc=*/false});
  CORE_ASSERT_OK(local.PackageDelete(pkg, kUploader));
  local.WaitIdle();
  EXPECT_EQ(fileBatches().size(), 1u);
  EXPECT_EQ(stopBodies().size(), 1u);
  EXPECT_TRUE(fake().RequestsTo("GET", "/manager_private/api/v1/zones/" + kZone).empty());
}

TEST(StorageZoneIdTest, HostPartOrNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"fs://c00000000000000000000001/n1/st/a/b.txt", "c00000000000000000000001"},
      {"s3://zone@z9/n/st/p", "z9"},
      {"nas://z1", "z1"},
      {"fs:///n/st/p", ""},
      {"no zone here", ""},
      {"://z1/n", ""},
      {"1fs://z1/n", ""},
      {"fs://z1/n/st/a b", ""},
      {"", ""},
  };
  for (const auto& [url, zone] : cases) EXPECT_EQ(StorageZoneId(url), zone) << url;
}

}  // namespace
}  // namespace transfer::core::core_testing
