// The package-job engine driven through task reports and confirmations on
// real MariaDB and Redis: downloadability, finish, finish by every
// receiver and back, records built from file jobs, guarded saves, expiry.
#include <gtest/gtest.h>

#include "transfer/models/tables.h"
#include "transfer/service/core/guarded_save.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/core_fixture.h"

namespace transfer::core::core_testing {
namespace {

using ::testing::ElementsAre;

const std::string kReceiver = CoreTest::Id('d', 1);

class CorePackageJobTest : public CoreTest {
 protected:
  // Uploads (op 1) or downloads (op 2) a whole file: every segment
  // finished, and a download confirmed.
  void transfer(const std::string& user, const models::File& f, int op) {
    std::string t = StartTransfer(user, f, op);
    std::vector<msg::TaskState> reports{TaskReport(t, 1, 1700000000)};
    std::vector<std::string> ids;
    for (int i = 0; i < f.num_segs; ++i) {
      reports.push_back(SegReport(t, f, i, 2, f.SegmentSize(i)));
      ids.push_back(Unpacker().GenerateSegmentId(f.id, i));
    }
    reports.push_back(TaskReport(t, 2, 1700000010, f.size, f.size + 10));
    Post(t, reports);
    if (op == kOperationDownload) CORE_EXPECT_OK(core().file_jobs.FileJobUpdateProgress(user, f.id, op, ids));
  }
  int state(const std::string& user, const std::string& pkg, int op) { return PackageJobRow(user, pkg, op).state; }
};

// Catches downloadability announced more than once (or never), an upload
// job that reaches 100 before its receiver finished, and a reset of the
// receiver that leaves the upload job in 100 or unannounced.
TEST_F(CorePackageJobTest, TwoFilesOneReceiverToFinishedByAllAndBack) {
  std::string pkg = MakePackage({200, 100}, {kReceiver});
  auto files = Files(pkg);
  ASSERT_EQ(files.size(), 2u);
  std::string t0 = StartTransfer(kUploader, files[0], kOperationUpload);
  Post(t0, {TaskReport(t0, 1, 1700000000), SegReport(t0, files[0], 0, 2, 100)});
  EXPECT_EQ(state(kUploader, pkg, 1), models::kPackageJobPartly);
  EXPECT_TRUE(PackageRow(pkg).is_downloadable);
  Post(t0, {SegReport(t0, files[0], 1, 2, 100), TaskReport(t0, 2, 1700000005, 200, 210)});
  EXPECT_EQ(state(kUploader, pkg, 1), models::kPackageJobPartly) << "one of two files is not a finished package";
  transfer(kUploader, files[1], kOperationUpload);
  EXPECT_EQ(state(kUploader, pkg, 1), models::kPackageJobFinished);
  EXPECT_TRUE(core().log.With("pkg.finish_all").empty());

  transfer(kReceiver, files[0], kOperationDownload);
  EXPECT_EQ(state(kReceiver, pkg, 2), models::kPackageJobPartly);
  transfer(kReceiver, files[1], kOperationDownload);
  EXPECT_EQ(state(kReceiver, pkg, 2), models::kPackageJobFinished);
  EXPECT_EQ(state(kUploader, pkg, 1), models::kPackageJobFinishedAll);
  EXPECT_NE(PackageJobRow(kUploader, pkg, 1).finish_all_at, 0);
  EXPECT_THAT(core().log.With("pkg.downloadable"), ElementsAre("pkg.downloadable " + kUploader + " 1 3"));
  EXPECT_THAT(core().log.With("pkg.finish"),
              ElementsAre("pkg.finish " + kUploader + " 1 2", "pkg.finish " + kReceiver + " 2 2",
                          "pkg.finish_all " + kUploader + " 1 100"));
  EXPECT_THAT(core().log.With("pkg.start"),
              ElementsAre("pkg.start " + kUploader + " 1 1", "pkg.start " + kReceiver + " 2 1"));

  auto receiver = core().package_jobs.GetPackageJob(kReceiver, pkg, kOperationDownload);
  ASSERT_TRUE(receiver.ok());
  CORE_ASSERT_OK(core().package_jobs.PackageJobReset(*receiver, /*reset_files=*/true));
  EXPECT_EQ(state(kReceiver, pkg, 2), models::kPackageJobNew);
  EXPECT_EQ(FileJobRow(kReceiver, files[0].id, 2).state, models::kFileJobNew);
  EXPECT_EQ(state(kUploader, pkg, 1), models::kPackageJobFinished);
  EXPECT_THAT(core().log.With("pkg.unfinish_all"), ElementsAre("pkg.unfinish_all " + kUploader + " 1 2"));
  auto rebuilt = core().package_jobs.GetPackageJob(kReceiver, pkg, kOperationDownload);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(rebuilt->FinishedSize(), 0u) << "the reset dropped the cached progress";
}

// Catches a package without receivers that stops at 2: its upload job
// reaches 100 in the event that finishes it.
TEST_F(CorePackageJobTest, PackageWithoutReceiversGoesTo100InOneEvent) {
  std::string pkg = MakePackage({100}, {});
  auto f = Files(pkg).at(0);
  std::string t = StartTransfer(kUploader, f, kOperationUpload);
  Post(t, {TaskReport(t, 1, 1700000000)});
  core().log.Clear();
  Post(t, {SegReport(t, f, 0, 2, 100)});
  EXPECT_THAT(core().log.With("pkg."),
              ElementsAre("pkg.downloadable " + kUploader + " 1 2", "pkg.finish " + kUploader + " 1 2",
                          "pkg.finish_all " + kUploader + " 1 100"));
  EXPECT_EQ(state(kUploader, pkg, 1), models::kPackageJobFinishedAll);
}

// Catches a path that takes the upload job out of 100 silently: watchers
// (expiry after download, events) would keep a stale "finished by all".
TEST_F(CorePackageJobTest, EveryWayOutOf100IsAnnounced) {
  struct Case {
    const char* name;
    std::function<void(const std::string& pkg, const models::File& f)> act;
    int want_state;
  };
  const Case cases[] = {
      {"upload file job reset",
       [&](const std::string&, const models::File& f) {
         CORE_EXPECT_OK(core().file_jobs.FileJobReset(kUploader, f.id, kOperationUpload));
       },
       models::kPackageJobPartly},
      {"upload package job reset",
       [&](const std::string& pkg, const models::File&) {
         auto up = core().package_jobs.GetUploadPackageJob(pkg);
         ASSERT_TRUE(up.ok());
         CORE_EXPECT_OK(core().package_jobs.PackageJobReset(*up, /*reset_files=*/false));
       },
       models::kPackageJobNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pkg = MakePackage({100}, {});
    auto f = Files(pkg).at(0);
    transfer(kUploader, f, kOperationUpload);
    ASSERT_EQ(state(kUploader, pkg, 1), models::kPackageJobFinishedAll);
    core().log.Clear();
    c.act(pkg, f);
    EXPECT_EQ(state(kUploader, pkg, 1), c.want_state);
    EXPECT_EQ(core().log.With("pkg.unfinish_all").size(), 1u);
  }
}

// Catches records listed out of order, a bad cached value failing a list,
// and records of finished jobs filled from their file jobs.
TEST_F(CorePackageJobTest, RecordsFromFileJobsAndTheCache) {
  auto none = core().package_jobs.GetPackageJobs({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  std::string pkg = MakePackage({200}, {kReceiver});
  auto f = Files(pkg).at(0);
  std::string t = StartTransfer(kReceiver, f, kOperationDownload);
  Post(t, {TaskReport(t, 1, 1700000000), SegReport(t, f, 0, 2, 100)});
  models::PackageJob up = PackageJobRow(kUploader, pkg, 1), down = PackageJobRow(kReceiver, pkg, 2);
  CORE_ASSERT_OK(redis().HSet(kPackageJobsHash, down.id, "{not json"));
  auto list = core().package_jobs.GetPackageJobs({down, up});
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].row.id, down.id);
  EXPECT_EQ((*list)[0].FinishedSize(), 100u) << "rebuilt from the file job";
  EXPECT_EQ((*list)[1].row.id, up.id);
  auto single = core().package_jobs.GetPackageJob(kReceiver, pkg, kOperationDownload);
  EXPECT_TRUE(single.ok()) << "the list rewrote the bad value";
}

// Catches a package-job save that overwrites a newer state, and one that a
// read mark written by the API (without the lock) spoils.
TEST_F(CorePackageJobTest, GuardedSaveComparesTheEngineColumns) {
  std::string pkg = MakePackage({100}, {kReceiver});
  models::PackageJob read = PackageJobRow(kReceiver, pkg, 2);
  CORE_ASSERT_OK(db().Exec("UPDATE `package_job` SET `is_read` = 1, `update_at` = ? WHERE `id` = ?",
                           platform::db::Time{read.update_at + 3}, read.id));
  models::PackageJob row = read, r = read;
  row.state = models::kPackageJobRunning;
  CORE_ASSERT_OK(SavePackageJobRow(db(), row, r, models::NowUnix()));
  EXPECT_TRUE(PackageJobRow(kReceiver, pkg, 2).is_read) << "is_read is not the engine's";
  models::PackageJob stale = read, stale_read = read;
  stale.state = models::kPackageJobFinished;
  EXPECT_TRUE(IsStaleRow(SavePackageJobRow(db(), stale, stale_read, models::NowUnix())));
  EXPECT_EQ(state(kReceiver, pkg, 2), models::kPackageJobRunning);
}

class RecordingDeleter : public PackageDeleter {
 public:
  platform::Status PackageDelete(const std::string& id, const std::string& by) override {
    calls.push_back(id + " " + by);
    return {};
  }
  std::vector<std::string> calls;
};

// Catches an expired package that is never handed to the deletion.
TEST_F(CorePackageJobTest, ExpiredPackageGoesToTheDeletion) {
  core().package_jobs.OnPackageExpires(Id('a', 7), "expires");  // no deletion set: logged only
  RecordingDeleter d;
  core().package_jobs.SetPackageDeleter(&d);
  core().package_jobs.OnPackageExpires(Id('a', 7), "expires_after_download");
  EXPECT_THAT(d.calls, ElementsAre(Id('a', 7) + " expires_after_download"));
}

}  // namespace
}  // namespace transfer::core::core_testing
