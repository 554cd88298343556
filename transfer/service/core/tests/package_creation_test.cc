// Package creation, files and receivers on real MariaDB and Redis, with the
// management service and the zone played by a scripted server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "transfer/models/schema.h"
#include "transfer/models/tables.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using ::testing::ElementsAre;

const std::string kR1 = CoreTest::Id('d', 1);
const std::string kR2 = CoreTest::Id('d', 2);

models::File newFile(const std::string& name, uint64_t size) {
  models::File f;
  f.name = f.path = name;
  f.size = f.origin_size = size;
  return f;
}

class CorePackageCreationTest : public CoreTest {
 protected:
  int64_t count(const char* table, const std::string& package_id) {
    auto rows = db().Query(std::string("SELECT COUNT(*) AS n FROM `") + table + "` WHERE `package_id` = ?", package_id);
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? (*rows)[0].Int64("n").value_or(-1) : -1;
  }
  PackageJob uploadJob(const std::string& pkg) {
    auto j = core().package_jobs.GetUploadPackageJob(pkg);
    EXPECT_TRUE(j.ok());
    return j.ok() ? *j : PackageJob{};
  }
  // Takes the upload job into 100 with every receiver's job finished.
  void finishAll(const std::string& pkg) {
    CORE_ASSERT_OK(db().Exec("UPDATE `package_job` SET `state` = 2 WHERE `package_id` = ? AND `operation` = 2", pkg));
    CORE_ASSERT_OK(db().Exec("UPDATE `package_job` SET `state` = 100 WHERE `package_id` = ? AND `operation` = 1", pkg));
  }
};

// Catches a half-stored package when a receiver id repeats (the unique key
// refuses the second job), and watchers told of it.
TEST_F(CorePackageCreationTest, DuplicateReceiverStoresNothing) {
  models::Package p;
  p.title = "t";
  p.num_files = 1;
  std::vector<models::File> files{newFile("a", 150)};
  auto s = core().creation.CreatePackage(kUploader, p, files, {kR1, kR1}, Unpacker());
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(count("file", p.id), 0);
  EXPECT_EQ(count("package_job", p.id), 0);
  EXPECT_FALSE(models::GetPackageUnscoped(db(), p.id).ok());
  EXPECT_TRUE(core().log.With("pkg.create").empty());
}

// Catches wrong ids, segments, sizes and close flags at creation, and
// creation events out of order.
TEST_F(CorePackageCreationTest, CreateFillsRowsAndAnnouncesJobs) {
  models::Package p;
  p.title = "t";
  p.project_id = kProject;
  p.num_files = 3;
  std::vector<models::File> files{newFile("a", 250), newFile("b", 0)};
  CORE_ASSERT_OK(core().creation.CreatePackage(kUploader, p, files, {kR1, kUploader}, Unpacker()));
  models::Package row = PackageRow(p.id);
  EXPECT_EQ(row.size, 250u);
  EXPECT_FALSE(row.is_closed) << "2 of 3 declared files";
  EXPECT_EQ(files[0].num_segs, 3);
  EXPECT_EQ(files[0].seg_avg_size, 100u);
  EXPECT_EQ(files[1].num_segs, 0) << "an empty file has no segments";
  EXPECT_EQ(files[1].project_id, kProject);
  EXPECT_TRUE(PackageJobRow(kUploader, p.id, 1).is_read);
  EXPECT_FALSE(PackageJobRow(kUploader, p.id, 2).is_read) << "the uploader may receive too";
  EXPECT_THAT(core().log.With("pkg.create"), ElementsAre("pkg.create " + kUploader + " 1", "pkg.create " + kR1 + " 2",
                                                         "pkg.create " + kUploader + " 2"));
}

// Catches the declared number not closing the package, additions beyond
// it stored, additions to a closed package, and sizes not summed.
TEST_F(CorePackageCreationTest, DeclaredNumberOfFilesClosesThePackage) {
  std::string pkg = MakePackage({100}, {kR1}, /*declared=*/3);
  EXPECT_FALSE(PackageRow(pkg).is_closed);
  std::vector<models::File> three{newFile("x", 1), newFile("y", 1), newFile("z", 1)};
  auto s = core().creation.PackageAddFiles(uploadJob(pkg), three, Unpacker());
  EXPECT_EQ(s.message(), "package add too many files");
  EXPECT_EQ(count("file", pkg), 1);

  std::vector<models::File> two{newFile("x", 30), newFile("y", 20)};
  CORE_ASSERT_OK(core().creation.PackageAddFiles(uploadJob(pkg), two, Unpacker()));
  models::Package row = PackageRow(pkg);
  EXPECT_TRUE(row.is_closed);
  EXPECT_EQ(row.size, 150u);
  EXPECT_EQ(count("file", pkg), 3);
  EXPECT_THAT(core().log.With("pkg.add_files"), ElementsAre("pkg.add_files 2 " + kR1));
  EXPECT_EQ(two[1].package_id, pkg);
  EXPECT_NE(two[0].id, two[1].id);

  std::vector<models::File> one{newFile("w", 1)};
  s = core().creation.PackageAddFiles(uploadJob(pkg), one, Unpacker());
  EXPECT_EQ(s.message(), "package is closed");
  EXPECT_EQ(count("file", pkg), 3);
}

// Catches an empty addition that does not close an open package.
TEST_F(CorePackageCreationTest, EmptyAdditionClosesThePackage) {
  std::string pkg = MakePackage({100}, {}, /*declared=*/5);
  std::vector<models::File> none;
  CORE_ASSERT_OK(core().creation.PackageAddFiles(uploadJob(pkg), none, Unpacker()));
  EXPECT_TRUE(PackageRow(pkg).is_closed);
  EXPECT_EQ(count("file", pkg), 1);
}

// Catches a size written as 0 (or a package closed) when the stored files
// cannot be summed: an account that may count and add files but not read
// their sizes makes the sum fail after the files went in.
TEST_F(CorePackageCreationTest, FailedSizeSumLeavesThePackageRow) {
  std::string pkg = MakePackage({100}, {}, /*declared=*/2);
  const std::string user = "zt_nosum_" + std::to_string(::getpid()) + "_" + Id('0', std::rand() % 100000).substr(18);
  const std::string password = "nosum-password";
  CORE_ASSERT_OK(db().Exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + password + "'"));
  struct Drop {
    platform::db::Db& db;
    std::string user;
    ~Drop() { (void)db.Exec("DROP USER '" + user + "'@'%'"); }
  } drop{db(), user};
  const std::string on = "`" + database() + "`.";
  for (const auto& t : models::SyncedTableNames()) {
    if (t != "file") CORE_ASSERT_OK(db().Exec("GRANT ALL ON " + on + "`" + t + "` TO '" + user + "'@'%'"));
  }
  CORE_ASSERT_OK(db().Exec("GRANT INSERT ON " + on + "`file` TO '" + user + "'@'%'"));
  CORE_ASSERT_OK(db().Exec("GRANT SELECT (`id`, `package_id`) ON " + on + "`file` TO '" + user + "'@'%'"));
  auto cfg = MysqlConfig();
  cfg.user = user;
  cfg.password = password;
  auto limited = platform::db::Db::Open(cfg);
  CORE_ASSERT_OK(limited);
  CoreDeps deps = Deps();
  deps.db = limited->get();
  Engines e(deps);

  std::vector<models::File> one{newFile("x", 30)};
  auto s = e.creation.PackageAddFiles(uploadJob(pkg), one, Unpacker());
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("size"), std::string::npos) << s.ToString();
  models::Package row = PackageRow(pkg);
  EXPECT_EQ(row.size, 100u);
  EXPECT_FALSE(row.is_closed);
  EXPECT_EQ(count("file", pkg), 2) << "the files themselves went in";
}

// Catches an upload job taken out of 100 by an addition that failed, and
// notifications in another order than the changes.
TEST_F(CorePackageCreationTest, ModifyRecipientsLeaves100OnlyWhenAnAddSucceeded) {
  std::string pkg = MakePackage({100}, {kR1});
  finishAll(pkg);
  core().log.Clear();
  CORE_ASSERT_OK(core().creation.PackageModifyRecipients(uploadJob(pkg), {kR1}, {}, kUploader));
  EXPECT_EQ(PackageJobRow(kUploader, pkg, 1).state, models::kPackageJobFinishedAll);
  EXPECT_TRUE(core().log.With("pkg.").empty());

  // Added, then removed in the same call: out of 100, then back in.
  const std::string k3 = Id('d', 3);
  CORE_ASSERT_OK(core().creation.PackageModifyRecipients(uploadJob(pkg), {k3}, {k3}, kUploader));
  EXPECT_THAT(core().log.With("pkg."),
              ElementsAre("pkg.create " + k3 + " 2", "pkg.removed " + k3 + " " + kUploader,
                          "pkg.unfinish_all " + kUploader + " 1 2", "pkg.finish_all " + kUploader + " 1 100"));
  EXPECT_TRUE(PackageJobRow(k3, pkg, 2).is_disable);

  core().log.Clear();
  CORE_ASSERT_OK(core().creation.PackageModifyRecipients(uploadJob(pkg), {kR2}, {}, kUploader));
  EXPECT_EQ(PackageJobRow(kUploader, pkg, 1).state, models::kPackageJobFinished);
  EXPECT_THAT(core().log.With("pkg."),
              ElementsAre("pkg.create " + kR2 + " 2", "pkg.unfinish_all " + kUploader + " 1 2"));

  // Removing the last unfinished receiver finishes the package for all.
  core().log.Clear();
  CORE_ASSERT_OK(core().creation.PackageModifyRecipients(uploadJob(pkg), {}, {kR2}, kUploader));
  EXPECT_EQ(PackageJobRow(kUploader, pkg, 1).state, models::kPackageJobFinishedAll);
  EXPECT_EQ(core().log.With("pkg.finish_all").size(), 1u);
}

// Catches a removed receiver whose running transfers go on (no stop, no
// end for the logs), task rows deleted while a task still runs, and a
// re-added receiver who keeps old progress.
TEST_F(CorePackageCreationTest, RemovedReceiverTasksStoppedAndEndedThenReAddedAsNew) {
  fake().Answer("GET", "/manager_private/api/v1/zones/" + kZone,
                {200, {}, R"({"id":")" + kZone + R"(","host":")" + fake().BaseUrl() + R"(","secret_key":"s"})"});
  fake().Answer("POST", "/zone/api/v1/tasks/stop", {200, {}, "{}"});
  std::string pkg = MakePackage({100}, {kR1});
  auto f = Files(pkg).at(0);
  std::string running = StartTransfer(kR1, f, kOperationDownload);
  Post(running, {TaskReport(running, 1, 1700000000), SegReport(running, f, 0, 1, 40, 100, 40, 50)});
  std::string created = NewTask(kR1, f, kOperationDownload);
  std::string locked = NewTask(kR1, f, kOperationDownload);
  std::string ended = NewTask(kR1, f, kOperationDownload);
  Post(ended, {TaskReport(ended, 1, 1700000000), TaskReport(ended, 3, 1700000001, 5, 5)});
  int64_t created_at = PackageJobRow(kR1, pkg, 2).create_at;

  // A task whose lock another holder keeps cannot be ended now: it stays.
  osvik::lock::LockOptions hold;
  hold.expiry = std::chrono::seconds(30);
  auto held = osvik::lock::NewRedisLock(osvik::lock::LockFactory(Deps().redis, hold), TaskManage::LockKey(locked));
  CORE_ASSERT_OK(held->Lock());
  CoreDeps impatient = Deps();
  impatient.lock_options.tries = 2;
  Engines e(impatient);
  CORE_ASSERT_OK(e.creation.PackageModifyRecipients(uploadJob(pkg), {}, {kR1}, kUploader));
  CORE_ASSERT_OK(held->Unlock());

  ASSERT_TRUE(fake().WaitForRequests(2, std::chrono::seconds(10)));
  auto stops = fake().RequestsTo("POST", "/zone/api/v1/tasks/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].body, nlohmann::json({running, created, locked}).dump());
  EXPECT_THAT(e.log.With("task.end"), ElementsAre("task.end " + running + " 3", "task.end " + created + " 0"));
  EXPECT_FALSE(models::GetTask(db(), running).ok());
  EXPECT_FALSE(models::GetTask(db(), created).ok());
  EXPECT_FALSE(models::GetTask(db(), ended).ok());
  EXPECT_EQ(TaskRow(locked).state, models::kTaskCreated) << "a task not ended keeps its row";
  EXPECT_TRUE(PackageJobRow(kR1, pkg, 2).is_disable);
  EXPECT_THAT(e.log.With("pkg.removed"), ElementsAre("pkg.removed " + kR1 + " " + kUploader));

  CORE_ASSERT_OK(db().Exec("UPDATE `package_job` SET `create_at` = ? WHERE `package_id` = ? AND `user_id` = ?",
                           platform::db::Time{created_at - 3600}, pkg, kR1));
  CORE_ASSERT_OK(e.creation.PackageModifyRecipients(uploadJob(pkg), {kR1}, {}, kUploader));
  models::PackageJob back = PackageJobRow(kR1, pkg, 2);
  EXPECT_FALSE(back.is_disable);
  EXPECT_EQ(back.state, models::kPackageJobNew);
  EXPECT_GE(back.create_at, created_at) << "a re-added receiver counts as new";
  EXPECT_EQ(FileJobRow(kR1, f.id, 2).state, models::kFileJobNew);
  EXPECT_EQ(FileJobRow(kR1, f.id, 2).finished_size, 0u);
}

}  // namespace
}  // namespace transfer::core::core_testing
