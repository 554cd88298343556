// Package expiry on real MariaDB and Redis: the sets follow creation,
// upload, download by every receiver and deletion; the timer deletes what
// fell due, once; a reload rebuilds the sets from the database.
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/models/tables.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/deletion_fixture.h"

namespace transfer::core::core_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const std::string kReceiver = CoreTest::Id('d', 1);

class PackageExpiresTest : public DeletionTest {
 protected:
  PackageExpiresTest() { UseStepClock(); }
  std::string makePackage(int64_t expires, int64_t after_download, const std::vector<std::string>& receivers) {
    models::Package proto;
    proto.expires = expires;
    proto.expires_after_download = after_download;
    return MakeStoredPackage(proto, {100}, receivers, kZone);
  }
  std::optional<int64_t> dueAt(PackageExpiresByPoll& e, const std::string& reason, const std::string& pkg) {
    auto r = e.DueAt(reason, pkg);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    return r.ok() ? *r : std::nullopt;
  }
  std::optional<int64_t> dueAt(const std::string& reason, const std::string& pkg) {
    return dueAt(del().expiry, reason, pkg);
  }
  void clearSets() {
    CORE_ASSERT_OK(
        redis().Del({del().expiry.SetKey(kExpiresReason), del().expiry.SetKey(kExpiresAfterDownloadReason)}));
  }
};

// Catches a lifetime that is never scheduled, or a timer that does not
// delete what fell due, or deletes it under another deleter name.
TEST_F(PackageExpiresTest, TwoSecondLifetimeIsDeletedByTheTimer) {
  std::string pkg = makePackage(2, 0, {});
  const auto row = PackageRow(pkg);
  EXPECT_EQ(dueAt(kExpiresReason, pkg), row.create_at + 2);

  DeletionOptions opts = Options();
  opts.expiry.interval = std::chrono::milliseconds(200);
  auto other = NewDeletionInstance(opts);
  other.deletion->expiry.Serve();
  // The lifetime ends on the instance's clock, not after two seconds of
  // waiting.
  clock().StepTo(row.create_at + 2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!PackageRow(pkg).is_deleted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  other.deletion->expiry.Stop();
  other.deletion->deleter.WaitIdle();
  EXPECT_TRUE(PackageRow(pkg).is_deleted);
  EXPECT_EQ(PackageRow(pkg).deleted_by, "expires");
  EXPECT_EQ(dueAt(kExpiresReason, pkg), std::nullopt);
  auto contexts = other.deletion->recorder.All();
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0].deleted_by, "expires");
}

// Catches an upload finish that leaves the lifetime counted from the
// creation, an after-download entry missing when the last receiver
// finishes, and one left behind when the package is unfinished again.
TEST_F(PackageExpiresTest, UploadFinishAndReceiversMoveTheEntries) {
  std::string pkg = makePackage(1000, 50, {kReceiver});
  auto f = Files(pkg)[0];
  CORE_ASSERT_OK(redis().ZAdd(del().expiry.SetKey(kExpiresReason), 1, pkg));  // a mark the finish must move

  Transfer(kUploader, f, kOperationUpload);
  auto upload = PackageJobRow(kUploader, pkg, kOperationUpload);
  ASSERT_EQ(upload.state, models::kPackageJobFinished);
  EXPECT_EQ(dueAt(kExpiresReason, pkg), upload.finish_at + 1000);
  EXPECT_EQ(PackageExpiresAt(db(), PackageRow(pkg), nullptr), upload.finish_at + 1000);
  EXPECT_EQ(dueAt(kExpiresAfterDownloadReason, pkg), std::nullopt);

  clock().Step(std::chrono::seconds(30));
  const int64_t at = clock().Now();
  Transfer(kReceiver, f, kOperationDownload);
  ASSERT_EQ(PackageJobRow(kUploader, pkg, kOperationUpload).state, models::kPackageJobFinishedAll);
  auto after_download = dueAt(kExpiresAfterDownloadReason, pkg);
  ASSERT_TRUE(after_download.has_value());
  EXPECT_EQ(*after_download, at + 50);

  auto receiver = core().package_jobs.GetPackageJob(kReceiver, pkg, kOperationDownload);
  ASSERT_TRUE(receiver.ok());
  CORE_ASSERT_OK(core().package_jobs.PackageJobReset(*receiver, /*reset_files=*/true));
  EXPECT_EQ(dueAt(kExpiresAfterDownloadReason, pkg), std::nullopt);
  EXPECT_EQ(dueAt(kExpiresReason, pkg), upload.finish_at + 1000) << "the lifetime stays";
}

// Catches a package due in both sets deleted twice, or under the second
// reason, and a check that finds nothing but still notifies.
TEST_F(PackageExpiresTest, DueInBothSetsIsDeletedOnceAsExpires) {
  std::string pkg = makePackage(0, 0, {kReceiver});
  CORE_ASSERT_OK(redis().ZAdd(del().expiry.SetKey(kExpiresReason), 20, pkg));
  CORE_ASSERT_OK(redis().ZAdd(del().expiry.SetKey(kExpiresAfterDownloadReason), 10, pkg));

  auto due = del().expiry.Check(clock().Now());
  del().deleter.WaitIdle();
  ASSERT_TRUE(due.ok()) << due.status().ToString();
  EXPECT_THAT(*due, ElementsAre(Pair(pkg, "expires")));
  EXPECT_EQ(PackageRow(pkg).deleted_by, "expires");
  EXPECT_EQ(del().recorder.All().size(), 1u);
  EXPECT_EQ(dueAt(kExpiresReason, pkg), std::nullopt);
  EXPECT_EQ(dueAt(kExpiresAfterDownloadReason, pkg), std::nullopt);

  auto none = del().expiry.Check(clock().Now());
  del().deleter.WaitIdle();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(del().recorder.All().size(), 1u);
}

// Catches a reload that misses a lifetime or an after-download expiry,
// schedules packages without one (a lifetime below 1 s is none, also when
// the package is created), takes a package without receivers, or runs on
// an instance that did not raise the ready flag.
TEST_F(PackageExpiresTest, ReloadRebuildsBothSetsFromTheDatabase) {
  std::string lifetime = makePackage(100, 0, {});
  std::string negative = makePackage(-5, 0, {});
  std::string none = makePackage(0, 0, {});
  std::string at_once = makePackage(0, -1, {kReceiver});
  std::string alone = makePackage(0, 50, {});
  EXPECT_EQ(dueAt(kExpiresReason, negative), std::nullopt) << "a negative lifetime must not delete at once";
  for (const auto& pkg : {at_once, alone}) Transfer(kUploader, Files(pkg)[0], kOperationUpload);
  Transfer(kReceiver, Files(at_once)[0], kOperationDownload);
  ASSERT_EQ(PackageJobRow(kUploader, alone, 1).state, models::kPackageJobFinishedAll);
  EXPECT_EQ(dueAt(kExpiresAfterDownloadReason, alone), std::nullopt) << "no receiver: no after-download expiry";
  const int64_t finish_all_at = PackageJobRow(kUploader, at_once, 1).finish_all_at;
  ASSERT_NE(finish_all_at, 0);

  clearSets();
  CORE_ASSERT_OK(redis().Del(PackageExpiresByPoll::kReadyKey));
  DeletionOptions opts = Options();
  opts.expiry.interval = std::chrono::hours(1);
  auto elected = NewDeletionInstance(opts);
  elected.deletion->expiry.Serve();
  elected.deletion->expiry.Stop();
  EXPECT_EQ(dueAt(kExpiresReason, lifetime), PackageJobRow(kUploader, lifetime, 1).create_at + 100);
  for (const auto& pkg : {negative, none, at_once, alone}) EXPECT_EQ(dueAt(kExpiresReason, pkg), std::nullopt);
  EXPECT_EQ(dueAt(kExpiresAfterDownloadReason, at_once), finish_all_at + 1) << "-1 counts as 1 s";
  EXPECT_EQ(dueAt(kExpiresAfterDownloadReason, alone), std::nullopt);

  clearSets();
  auto late = NewDeletionInstance(opts);
  late.deletion->expiry.Serve();
  late.deletion->expiry.Stop();
  EXPECT_EQ(dueAt(kExpiresReason, lifetime), std::nullopt) << "the flag is up: no second reload";
}

// Catches a check that takes due packages without its lock.
TEST_F(PackageExpiresTest, CheckWithoutTheLockTakesNothing) {
  std::string pkg = makePackage(0, 0, {});
  CORE_ASSERT_OK(redis().ZAdd(del().expiry.SetKey(kExpiresReason), 1, pkg));
  CORE_ASSERT_OK(redis().Set(PackageExpiresByPoll::kLockKey, "another instance"));
  CoreDeps deps = Deps();
  deps.lock_options.tries = 2;
  deps.lock_options.retry_delay = std::chrono::milliseconds(10);
  PackageExpiresByPoll impatient(deps, &del().expires_hub, Options().expiry);
  auto due = impatient.Check(clock().Now());
  EXPECT_FALSE(due.ok());
  EXPECT_EQ(dueAt(kExpiresReason, pkg), 1);
  EXPECT_FALSE(PackageRow(pkg).is_deleted);
}

}  // namespace
}  // namespace transfer::core::core_testing
