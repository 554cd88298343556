// The delayed real deletion on real MariaDB and Redis: scheduling at soft
// delete and on reload, archive copies, one taker per due id, and failures
// that keep the rows and retry until the deletion is done.
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer/models/tables.h"
#include "transfer/service/core/archive.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/core/tests/deletion_fixture.h"

namespace transfer::core::core_testing {
namespace {

using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

const std::string kReceiver = CoreTest::Id('d', 1);

class RealDeleteTest : public DeletionTest {
 protected:
  RealDeleteTest() { UseStepClock(); }
  // A package with two stored files, one receiver, upload file jobs and
  // upload tasks of the first file in states 0, 2 and 3 (the ended ones
  // with rates and peers), and a download file job.
  std::string makeFullPackage(int64_t real_delete_expires) {
    models::Package proto;
    proto.real_delete_expires = real_delete_expires;
    std::string pkg = MakeStoredPackage(proto, {250, 10}, {kReceiver}, kZone);
    auto files = Files(pkg);
    StartTransfer(kUploader, files[0], kOperationUpload);  // a task in state 0
    StartTransfer(kUploader, files[1], kOperationUpload);
    addTask(files[0], models::kTaskEnded, 8000, 2000, 5000, "10.0.0.1");
    addTask(files[0], models::kTaskAborted, 6000, 1000, 3000, "10.0.0.2");
    models::FileJob down;
    down.user_id = kReceiver;
    down.file_id = files[0].id;
    down.package_id = pkg;
    down.operation = kOperationDownload;
    EXPECT_TRUE(core().file_jobs.CreateFileJob(down).ok());
    return pkg;
  }
  void addTask(const models::File& f, int state, uint64_t max, uint64_t min, uint64_t avg, const std::string& peer) {
    models::Task t;
    t.state = state;
    t.max_bitrate = max;
    t.min_bitrate = min;
    t.avg_bitrate = avg;
    t.peer_ip = peer;
    InsertTask(f, t);
  }
  struct LiveCounts {
    int64_t files, package_jobs, file_jobs, tasks;
    bool operator==(const LiveCounts&) const = default;
  };
  LiveCounts live(const std::string& pkg) {
    return {CountRows("file", pkg), CountRows("package_job", pkg), CountRows("file_job", pkg), CountRows("task", pkg)};
  }
  std::optional<int64_t> dueAt(PackageDeletion& d, const std::string& pkg) {
    auto r = d.DueAt(pkg);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    return r.ok() ? *r : std::nullopt;
  }
  // One tick's work on the first instance: the check at `now`, then the
  // due packages.
  std::vector<std::string> runCheck(int64_t now) {
    auto ids = del().real.Check(now);
    EXPECT_TRUE(ids.ok()) << ids.status().ToString();
    if (!ids.ok()) return {};
    del().real.Process(*ids);
    return *ids;
  }
};

// Catches a soft delete scheduled at the wrong time, archive copies that
// miss rows or columns (task figures, the project's name), and live rows or
// a set entry left behind.
TEST_F(RealDeleteTest, DueSoftDeletedPackageIsArchivedThenRemoved) {
  std::string pkg = makeFullPackage(0);
  auto files = Files(pkg);
  const int64_t at = clock().Now();
  CORE_ASSERT_OK(Delete(pkg, kUploader));
  auto package = PackageRow(pkg);
  auto due = dueAt(del().real, pkg);
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(*due, at + kRealDeleteDelayHosted) << "a delay of 0 is 15 days in a hosted deployment";

  EXPECT_TRUE(runCheck(*due - 1).empty()) << "not due yet";
  EXPECT_EQ(live(pkg).files, 2);
  EXPECT_THAT(runCheck(*due), UnorderedElementsAre(pkg));

  EXPECT_TRUE(models::IsNotExist(models::GetPackageUnscoped(db(), pkg).status()));
  EXPECT_EQ(live(pkg), (LiveCounts{0, 0, 0, 0}));
  EXPECT_EQ(dueAt(del().real, pkg), std::nullopt);

  auto pa = models::PackageArchiveTable().Find().Eq("package_id", pkg).All(db());
  ASSERT_TRUE(pa.ok() && pa->size() == 1u);
  EXPECT_EQ((*pa)[0].title, package.title);
  EXPECT_TRUE((*pa)[0].is_deleted);
  EXPECT_EQ((*pa)[0].deleted_by, kUploader);
  EXPECT_EQ((*pa)[0].deleted_at, package.deleted_at);
  EXPECT_EQ((*pa)[0].size, 260u);
  EXPECT_EQ((*pa)[0].package_create_at, package.create_at);
  EXPECT_EQ((*pa)[0].project_name, "Project One");
  EXPECT_NE((*pa)[0].create_at, 0);

  auto fa = models::FileArchiveTable().Find().Eq("package_id", pkg).All(db());
  ASSERT_TRUE(fa.ok());
  std::vector<std::string> file_ids;
  for (const auto& f : *fa) {
    file_ids.push_back(f.file_id);
    EXPECT_EQ(f.project_name, "Project One");
    EXPECT_EQ(f.storage, StorageUrl(kZone, f.name));
  }
  EXPECT_THAT(file_ids, UnorderedElementsAre(files[0].id, files[1].id));

  auto ja = models::PackageJobArchiveTable().Find().Eq("package_id", pkg).All(db());
  ASSERT_TRUE(ja.ok());
  EXPECT_EQ(ja->size(), 2u);
  for (const auto& j : *ja) EXPECT_TRUE(j.is_deleted) << j.user_id;

  auto fja = models::FileJobArchiveTable().Find().Eq("package_id", pkg).All(db());
  ASSERT_TRUE(fja.ok());
  ASSERT_EQ(fja->size(), 3u);
  for (const auto& j : *fja) {
    bool first_upload = j.file_id == files[0].id && j.operation == kOperationUpload;
    EXPECT_EQ(j.tasks_count, first_upload ? 2 : 0) << "the task in state 0 is not counted";
    if (!first_upload) continue;
    EXPECT_EQ(j.max_bitrate, 8000u);
    EXPECT_EQ(j.min_bitrate, 1000u);
    EXPECT_EQ(j.avg_bitrate, 4000u);
    std::set<std::string> peers{j.peer_ips.substr(0, j.peer_ips.find(',')),
                                j.peer_ips.substr(j.peer_ips.find(',') + 1)};
    EXPECT_EQ(peers, (std::set<std::string>{"10.0.0.1", "10.0.0.2"})) << j.peer_ips;
  }
}

// Catches archive rows written with archiving off.
TEST_F(RealDeleteTest, WithoutArchivingOnlyTheDeletion) {
  std::string pkg = makeFullPackage(-5);
  CORE_ASSERT_OK(Delete(pkg, kUploader));
  del().real.SetUseArchive(false);
  EXPECT_THAT(runCheck(clock().Now()), UnorderedElementsAre(pkg)) << "a negative delay is due at once";
  EXPECT_EQ(live(pkg), (LiveCounts{0, 0, 0, 0}));
  EXPECT_EQ(CountRows("archive_package", pkg), 0);
  EXPECT_EQ(CountRows("archive_file", pkg), 0);
}

// The fault test. Catches live rows deleted after a failed archive copy, a
// failed deletion dropped from the schedule (kept until a restart's
// reload), and a second archive copy of a package archived before.
TEST_F(RealDeleteTest, FailuresKeepTheRowsAndAreRetriedUntilDone) {
  std::string pkg = makeFullPackage(-10);
  CORE_ASSERT_OK(Delete(pkg, kUploader));
  const LiveCounts full = live(pkg);
  ASSERT_EQ(full, (LiveCounts{2, 2, 3, 4}));

  // The archive copy fails at its last table.
  Sql("RENAME TABLE archive_filejob TO archive_filejob_away");
  const int64_t now = clock().Now();
  EXPECT_THAT(runCheck(now), UnorderedElementsAre(pkg));
  EXPECT_TRUE(PackageRow(pkg).is_deleted);
  EXPECT_EQ(live(pkg), full) << "no live row goes without its copy";
  EXPECT_EQ(CountRows("archive_package", pkg), 0) << "the copy's transaction is rolled back";
  auto retry = dueAt(del().real, pkg);
  ASSERT_TRUE(retry.has_value()) << "a failed package stays scheduled";
  EXPECT_EQ(*retry, now + 60);
  EXPECT_TRUE(runCheck(*retry - 1).empty());

  // The copy succeeds, the deletion fails.
  Sql("RENAME TABLE archive_filejob_away TO archive_filejob");
  Sql("CREATE TRIGGER refuse_task_delete BEFORE DELETE ON task FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  EXPECT_THAT(runCheck(*retry), UnorderedElementsAre(pkg));
  EXPECT_EQ(live(pkg), full);
  EXPECT_TRUE(PackageRow(pkg).is_deleted) << "the deletion's transaction is rolled back";
  EXPECT_EQ(CountRows("archive_package", pkg), 1);
  EXPECT_EQ(CountRows("archive_filejob", pkg), 3);
  retry = dueAt(del().real, pkg);
  ASSERT_TRUE(retry.has_value());

  // Recovery: the existing copy counts, and the rows go.
  Sql("DROP TRIGGER refuse_task_delete");
  EXPECT_THAT(runCheck(*retry), UnorderedElementsAre(pkg));
  EXPECT_EQ(live(pkg), (LiveCounts{0, 0, 0, 0}));
  EXPECT_TRUE(models::IsNotExist(models::GetPackageUnscoped(db(), pkg).status()));
  EXPECT_EQ(CountRows("archive_package", pkg), 1);
  EXPECT_EQ(CountRows("archive_file", pkg), 2);
  EXPECT_EQ(CountRows("archive_packagejob", pkg), 2);
  EXPECT_EQ(CountRows("archive_filejob", pkg), 3);
  EXPECT_EQ(dueAt(del().real, pkg), std::nullopt);
}

// Catches a live package's rows deleted because its id reached the set.
TEST_F(RealDeleteTest, LivePackageInTheSetKeepsItsRows) {
  std::string pkg = makeFullPackage(0);
  const LiveCounts full = live(pkg);
  CORE_ASSERT_OK(redis().ZAdd(del().real.key(), 1, pkg));
  EXPECT_THAT(runCheck(clock().Now()), UnorderedElementsAre(pkg));
  EXPECT_FALSE(PackageRow(pkg).is_deleted);
  EXPECT_EQ(live(pkg), full);
  EXPECT_EQ(CountRows("archive_package", pkg), 0);
  EXPECT_EQ(dueAt(del().real, pkg), std::nullopt);
}

// Catches a due id handed to both of two instances checking at once.
TEST_F(RealDeleteTest, TwoInstancesTakeEachIdOnce) {
  PackageDeletion a(Deps(), Options().real), b(Deps(), Options().real);
  std::vector<std::string> all, got_a, got_b;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 10; ++i) {
      all.push_back(Id('9', round * 10 + i));
      CORE_ASSERT_OK(redis().ZAdd(kPackageDeletionKey, 100 + i, all.back()));
    }
    std::thread ta([&] {
      auto ids = a.Check(1000 + round);
      if (ids.ok()) got_a.insert(got_a.end(), ids->begin(), ids->end());
    });
    std::thread tb([&] {
      auto ids = b.Check(1000 + round);
      if (ids.ok()) got_b.insert(got_b.end(), ids->begin(), ids->end());
    });
    ta.join();
    tb.join();
  }
  std::vector<std::string> both = got_a;
  both.insert(both.end(), got_b.begin(), got_b.end());
  EXPECT_THAT(both, UnorderedElementsAreArray(all)) << "each id exactly once";
}

// Catches the mode's delays applied wrongly at soft delete or on reload,
// a reload by an instance that did not raise the ready flag, and a check
// interval of 0 that still deletes.
TEST_F(RealDeleteTest, ScheduleByModeAtDeleteAndOnReload) {
  std::string zero = makeFullPackage(0);
  std::string hundred = makeFullPackage(100);
  CORE_ASSERT_OK(Delete(zero, kUploader));
  CORE_ASSERT_OK(Delete(hundred, kUploader));
  const int64_t zero_at = PackageRow(zero).deleted_at, hundred_at = PackageRow(hundred).deleted_at;

  struct Case {
    int mode;
    std::optional<int64_t> at_delete;  // of the package with delay 0, relative to the deletion
    int64_t on_reload;
  };
  for (const Case& c : {Case{kModeHosted, kRealDeleteDelayHosted, kRealDeleteDelayHosted},
                        Case{kModeEnterprise, std::nullopt, kRealDeleteDelayEnterprise}}) {
    SCOPED_TRACE(c.mode);
    DeletionOptions opts = Options();
    opts.real.mode = c.mode;
    opts.real.interval = std::chrono::hours(1);
    PackageDeletion d(Deps(), opts.real);

    CORE_ASSERT_OK(redis().Del(kPackageDeletionKey));
    PackageDeletionContext ctx;
    ctx.package = PackageRow(zero);
    ctx.package.is_deleted = false;
    ctx.package.deleted_at = 0;
    const int64_t now = clock().Now();
    d.OnPackageDeleteWithContext(ctx);
    auto at = dueAt(d, zero);
    EXPECT_EQ(at.has_value(), c.at_delete.has_value());
    if (at && c.at_delete) {
      EXPECT_EQ(*at - now, *c.at_delete);
    }

    CORE_ASSERT_OK(redis().Del(kPackageDeletionKey));
    CORE_ASSERT_OK(redis().Del(PackageDeletion::kReadyKey));
    d.Serve();
    d.Stop();
    EXPECT_EQ(dueAt(d, zero), zero_at + c.on_reload);
    EXPECT_EQ(dueAt(d, hundred), hundred_at + 100);

    CORE_ASSERT_OK(redis().Del(kPackageDeletionKey));
    PackageDeletion other(Deps(), opts.real);
    other.Serve();
    other.Stop();
    EXPECT_EQ(dueAt(d, zero), std::nullopt) << "the ready flag was raised: no second reload";
  }

  CORE_ASSERT_OK(redis().Del(PackageDeletion::kReadyKey));
  PackageDeletion off(Deps(), Options().real);
  off.SetCheckInterval(std::chrono::milliseconds(0));
  off.Serve();
  auto ready = redis().Exists(PackageDeletion::kReadyKey);
  ASSERT_TRUE(ready.ok());
  EXPECT_FALSE(*ready) << "an interval of 0 does nothing at all";
}

// Catches wrong task figures in the archive copy of a file job.
TEST(FileJobArchiveOfTest, TaskFigures) {
  auto task = [](int state, uint64_t max, uint64_t min, uint64_t avg, std::string peer) {
    models::Task t;
    t.state = state;
    t.max_bitrate = max;
    t.min_bitrate = min;
    t.avg_bitrate = avg;
    t.peer_ip = std::move(peer);
    return t;
  };
  const std::string v6(39, 'f');
  struct Case {
    std::vector<models::Task> tasks;
    int count;
    uint64_t max, min, avg;
    std::string peers;
  };
  const Case cases[] = {
      {{}, 0, 0, 0, 0, ""},
      {{task(0, 900, 900, 900, "1.1.1.1")}, 0, 0, 0, 0, ""},
      {{task(2, 100, 10, 50, "1.1.1.1"), task(3, 0, 0, 0, ""), task(0, 900, 1, 900, "9.9.9.9")},
       2,
       100,
       10,
       50,
       "1.1.1.1"},
      {{task(2, 100, 30, 40, "a"), task(3, 300, 20, 61, "a"), task(1, 0, 0, 0, "b")}, 3, 300, 20, 50, "a,b"},
      {{task(2, 0, 0, 0, v6), task(2, 0, 0, 0, v6 + "1"), task(2, 0, 0, 0, v6 + "2"), task(2, 0, 0, 0, v6 + "3"),
        task(2, 0, 0, 0, v6 + "4"), task(2, 0, 0, 0, v6 + "5"), task(2, 0, 0, 0, v6 + "6"), task(2, 0, 0, 0, "x")},
       8,
       0,
       0,
       0,
       v6 + "," + v6 + "1," + v6 + "2," + v6 + "3," + v6 + "4," + v6 + "5,x"},
  };
  for (const auto& c : cases) {
    models::FileJob job;
    job.id = "fj";
    auto a = FileJobArchiveOf(job, c.tasks);
    EXPECT_EQ(a.file_job_id, "fj");
    EXPECT_EQ(a.tasks_count, c.count);
    EXPECT_EQ(a.max_bitrate, c.max);
    EXPECT_EQ(a.min_bitrate, c.min);
    EXPECT_EQ(a.avg_bitrate, c.avg);
    EXPECT_EQ(a.peer_ips, c.peers);
    EXPECT_LE(a.peer_ips.size(), 255u) << "the addresses fit their column";
  }
}

}  // namespace
}  // namespace transfer::core::core_testing
