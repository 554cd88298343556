// Tests of the per-user package event queues, the package notifications,
// the keepalives and the project cache, through the wired core over real
// MariaDB and Redis with a fake management service.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/service/misc/private_keepalive.h"

#include "transfer/models/package_job.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/wiring/tests/wired_fixture.h"

namespace transfer::wiring::wiring_testing {
namespace {

using core::kOperationDownload;
using core::kOperationUpload;
using ::testing::ElementsAre;

constexpr char kApi[] = "/manager_private/api/v1";

std::vector<std::string> typesOf(const std::vector<misc::Event>& evs) {
  std::vector<std::string> out;
  for (const auto& ev : evs) out.push_back(ev.pkg->type + " " + std::to_string(ev.pkg->operation));
  return out;
}

class PackageEventsTest : public WiredTest {
 protected:
  std::vector<misc::Event> Fetch(const std::string& user) {
    wired().WaitIdle();
    return wired().events().GetPackageEvents(user);
  }
};

// Catches events for a package nobody can download yet, a missing "new" per
// recipient once it can be, events that lose their order, and a list that
// keeps no lifetime.
TEST_F(PackageEventsTest, RecipientsHearOfADownloadablePackageInOrderWithALifetime) {
  const std::string pkg = CreatePackage({250}, {kAlice, kBob});
  EXPECT_TRUE(Fetch(kAlice).empty());     // not downloadable yet
  EXPECT_TRUE(Fetch(kUploader).empty());  // the upload job's creation queues nothing
  const models::File f = Files(pkg).at(0);
  Transfer(kUploader, f, kOperationUpload);
  Transfer(kAlice, f, kOperationDownload, 1700000500);
  wired().WaitIdle();

  auto ttl = redis().Command({"TTL", misc::PackageEventManage::Key(kUploader)});
  CORE_ASSERT_OK(ttl);
  EXPECT_GT(ttl->integer(), 1700);
  EXPECT_LE(ttl->integer(), 1800);

  EXPECT_THAT(typesOf(Fetch(kBob)), ElementsAre("new 2"));
  const auto up = Fetch(kUploader);
  ASSERT_THAT(typesOf(up), ElementsAre("start_downloading 1", "finish_downloading 1"));
  ASSERT_TRUE(up[0].pkg->start_downloading.has_value());
  EXPECT_EQ(up[0].pkg->start_downloading->id, kAlice);
  EXPECT_EQ(up[0].pkg->start_downloading->name, UserName(kAlice));
  EXPECT_EQ(up[0].time, PackageJobRow(kAlice, pkg, kOperationDownload).start_at);
  EXPECT_EQ(up[0].pkg->project_id, kProject);
  EXPECT_EQ(up[1].pkg->finish_downloading->name, UserName(kAlice));
  EXPECT_EQ(up[1].time, PackageJobRow(kAlice, pkg, kOperationDownload).finish_at);
  // Drained: a second fetch is empty.
  EXPECT_TRUE(Fetch(kUploader).empty());
}

// Catches a poll that stops at, or returns, an element that is not an event.
TEST_F(PackageEventsTest, AnElementThatIsNotJsonIsSkippedAndTheRestReturned) {
  const std::string pkg = CreatePackage({100}, {kAlice});
  wired().events().OnPackageReceiversRemoved(pkg, {kAlice}, kUploader);
  wired().WaitIdle();
  CORE_ASSERT_OK(redis().RPush(misc::PackageEventManage::Key(kAlice), {"not json", R"({"time":"x"})"}));
  wired().events().OnPackageReceiversRemoved(pkg, {kAlice}, kUploader);
  const auto evs = Fetch(kAlice);
  EXPECT_THAT(typesOf(evs), ElementsAre("deleted 2", "deleted 2"));
  auto len = redis().Command({"LLEN", misc::PackageEventManage::Key(kAlice)});
  CORE_ASSERT_OK(len);
  EXPECT_EQ(len->integer(), 0);
}

// Catches a deletion event with the wrong type for its deleter, a missing
// party, or add-files events that miss a recipient or a file.
TEST_F(PackageEventsTest, DeletionAndAddedFilesReachEveryParty) {
  const std::string pkg = CreatePackage({100, 100}, {kAlice, kBob});
  core::PackageDeletionContext ctx;
  ctx.package = PackageRow(pkg);
  ctx.upload_job = PackageJobRow(kUploader, pkg, kOperationUpload);
  ctx.download_jobs = {PackageJobRow(kAlice, pkg, kOperationDownload), PackageJobRow(kBob, pkg, kOperationDownload)};
  struct Case {
    std::string deleter;
    std::string type;
  };
  for (const Case& c : {Case{"expires_after_download", "expired"}, Case{"expires", "expired"}, Case{"admin", "deleted"},
                        Case{kUploader, "deleted"}}) {
    ctx.deleted_by = c.deleter;
    wired().events().OnPackageDeleteWithContext(ctx);
    EXPECT_THAT(typesOf(Fetch(kUploader)), ElementsAre(c.type + " 1")) << c.deleter;
    EXPECT_THAT(typesOf(Fetch(kAlice)), ElementsAre(c.type + " 2")) << c.deleter;
    EXPECT_THAT(typesOf(Fetch(kBob)), ElementsAre(c.type + " 2")) << c.deleter;
  }
  const auto files = Files(pkg);
  const std::string carol = Id('a', 4);
  wired().events().OnPackageJobAddFiles(pkg, {kAlice, kBob, carol}, kOperationDownload, files);
  for (const std::string& user : {kAlice, kBob, carol}) {
    const auto evs = Fetch(user);
    ASSERT_EQ(evs.size(), 1u) << user;
    EXPECT_THAT(evs[0].pkg->add_files, ElementsAre(files[0].id, files[1].id));
  }
}

// Catches a producer that waits for the consumer: with every name look-up
// answered slowly, 300 events are handed over at once and stored later,
// in order, none lost.
TEST_F(PackageEventsTest, SlowManagementServiceDoesNotHoldUpTheEngine) {
  const std::string pkg = CreatePackage({100}, {kAlice});
  fake().AnswerWith("GET", std::string(kApi) + "/user_info", [](const testing_util::RecordedRequest& r) {
    const std::string id = r.QueryParam("users_id");
    testing_util::FakeReply reply{200, {}, R"([{"id":")" + id + R"(","name":"slow"}])"};
    reply.delay = std::chrono::milliseconds(10);
    return reply;
  });
  core::PackageJob job;
  job.row = PackageJobRow(kAlice, pkg, kOperationDownload);
  for (int i = 0; i < 300; ++i) {
    job.row.start_at = 1700000000 + i;
    wired().events().OnPackageJobStart(job);
  }
  EXPECT_EQ(wired().events().counts().queued, 300u);
  auto len = redis().Command({"LLEN", misc::PackageEventManage::Key(kUploader)});
  CORE_ASSERT_OK(len);
  EXPECT_LT(len->integer(), 300);  // the consumer is still at it
  const auto evs = Fetch(kUploader);
  ASSERT_EQ(evs.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(evs[i].time, 1700000000 + i);
  EXPECT_EQ(evs[299].pkg->start_downloading->name, "slow");
  EXPECT_EQ(wired().events().counts().failed, 0u);
}

class NotificationTest : public WiredTest {
 protected:
  std::vector<nlohmann::json> Sent() {
    wired().WaitIdle();
    std::vector<nlohmann::json> out;
    for (const std::string& b : Bodies("POST", "/pkg_events")) out.push_back(nlohmann::json::parse(b));
    return out;
  }
  static const nlohmann::json* OfType(const std::vector<nlohmann::json>& sent, const std::string& type) {
    for (const auto& j : sent) {
      if (j["ev_type"] == type) return &j;
    }
    return nullptr;
  }
};

// Catches a finished download told to only one side, or sides that carry
// different figures.
TEST_F(NotificationTest, FinishedDownloadTellsDownloaderAndUploader) {
  const std::string pkg = CreatePackage({250}, {kAlice});
  const models::File f = Files(pkg).at(0);
  Transfer(kUploader, f, kOperationUpload);
  wired().WaitIdle();
  fake().Reset();
  ScriptFakes();
  Transfer(kAlice, f, kOperationDownload, 1700000500);
  const auto sent = Sent();
  const nlohmann::json* own = OfType(sent, "finish_own_download");
  const nlohmann::json* theirs = OfType(sent, "finish_downloading");
  ASSERT_NE(own, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ((*own)["users"], nlohmann::json::array({kAlice}));
  EXPECT_EQ((*theirs)["users"], nlohmann::json::array({kUploader}));
  const models::PackageJob job = PackageJobRow(kAlice, pkg, kOperationDownload);
  for (const auto& [j, key] : {std::pair{own, "finish_own_download"}, std::pair{theirs, "finish_downloading"}}) {
    const nlohmann::json& s = (*j)[key];
    EXPECT_EQ(s["user"]["id"], kAlice);
    EXPECT_EQ(s["start_time"], job.start_at);
    EXPECT_EQ(s["finish_time"], job.finish_at);
    EXPECT_EQ(s["finished_size"], 250);
    EXPECT_EQ((*j)["ev_time"], job.finish_at);
    EXPECT_EQ((*j)["package"]["title"], "package");
    EXPECT_TRUE((*j)["package"]["receivers"].is_null());
    EXPECT_TRUE((*j)["transfer_error"].is_null());
  }
  EXPECT_EQ((*theirs)["finish_downloading"]["user"]["name"], UserName(kAlice));
  EXPECT_EQ(OfType(sent, "finish_own_upload"), nullptr);
}

// Catches a wrong reason for a deleter, one notification per recipient, or
// a removal that does not name who removed.
TEST_F(NotificationTest, DeletionAndRemovalCarryTheirReasons) {
  const std::string pkg = CreatePackage({100}, {kAlice, kBob});
  CORE_ASSERT_OK(wired().package_delete().PackageDelete(pkg, "manager"));
  auto sent = Sent();
  const nlohmann::json* up = OfType(sent, "upload_pkg_delete");
  const nlohmann::json* down = OfType(sent, "download_pkg_delete");
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ((*up)["users"], nlohmann::json::array({kUploader}));
  EXPECT_EQ((*down)["users"].size(), 2u);
  for (const nlohmann::json* j : {up, down}) {
    const nlohmann::json& r = (*j)[(*j)["ev_type"].get<std::string>()];
    EXPECT_EQ(r["admin"], 1);
    EXPECT_TRUE(r["expired"].is_null());
    EXPECT_TRUE(r["deleted_by"].is_null());
    EXPECT_EQ((*j)["package"]["is_deleted"], false);  // the row as read before the delete
    EXPECT_EQ((*j)["package"]["files_num"], 1);
  }

  const std::string pkg2 = CreatePackage({100}, {kAlice, kBob});
  fake().Reset();
  ScriptFakes();
  auto upload_job = wired().package_jobs().GetUploadPackageJob(pkg2);
  CORE_ASSERT_OK(upload_job);
  CORE_ASSERT_OK(wired().creation().PackageModifyRecipients(*upload_job, {}, {kBob}, kUploader));
  sent = Sent();
  down = OfType(sent, "download_pkg_delete");
  ASSERT_NE(down, nullptr);
  EXPECT_EQ((*down)["users"], nlohmann::json::array({kBob}));
  EXPECT_EQ((*down)["download_pkg_delete"]["recv_deleted_by"]["id"], kUploader);
  EXPECT_EQ((*down)["download_pkg_delete"]["recv_deleted_by"]["name"], UserName(kUploader));
}

// Catches a call for a package that is gone, and a transfer error sent
// without its record or package view.
TEST_F(NotificationTest, GonePackageIsDroppedAndTransferErrorIsCompleted) {
  misc::NotificationPackageEvent gone;
  gone.ev_type = "new";
  gone.users = {kAlice};
  gone.package.id = Id('d', 999);
  wired().notifier().Input(gone);
  const std::string pkg = CreatePackage({100}, {kAlice});
  misc::NotificationPackageEvent err;
  err.ev_type = misc::kNtTransferError;
  err.users = {kAlice};
  err.ev_time = 1700000000;
  err.package.id = pkg;
  err.transfer_error = misc::TransferError{pkg, 2, 7, "disk full"};
  wired().notifier().Input(err);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["ev_type"], "transfer_error");
  EXPECT_EQ(sent[0]["transfer_error"]["errno"], 7);
  EXPECT_EQ(sent[0]["transfer_error"]["errmsg"], "disk full");
  EXPECT_EQ(sent[0]["package"]["id"], pkg);
  EXPECT_EQ(sent[0]["package"]["sender"]["user"]["id"], kUploader);
  EXPECT_EQ(sent[0]["package"]["project_id"], kProject);
}

// Catches a notifier that holds the engine when the management service is
// slow, or drops without a word: a pool of 2 behind a slow service takes a
// few events and refuses the rest at once, each refusal counted and logged.
TEST_F(NotificationTest, FullPoolDropsAreCountedAndLoggedWithoutWaiting) {
  const std::string pkg = CreatePackage({100}, {kAlice});
  testing_util::FakeReply slow{200, {}, "{}"};
  slow.delay = std::chrono::milliseconds(500);
  fake().Answer("POST", std::string(kApi) + "/pkg_events", slow);
  misc::WatcherOptions o;
  o.use_manage_rpc = true;
  auto manage = std::make_unique<rpc::Manage>(fake().BaseUrl());
  {
    misc::NotificationManage small(&db(), manage.get(), o, 2);
    for (int i = 0; i < 300; ++i) small.OnPackageReceiversRemoved(pkg, {kAlice}, kUploader);
    // Every hand-over returned while the first two calls are still held.
    EXPECT_LE(fake().RequestsTo("POST", std::string(kApi) + "/pkg_events").size(), 2u);
    const misc::Counts c = small.counts();
    EXPECT_EQ(c.queued + c.dropped, 300u);
    EXPECT_GE(c.dropped, 290u);
    EXPECT_EQ(ErrorLines::Get().With("notification download_pkg_delete dropped: Pool: busy").size(), c.dropped);
  }
}

class KeepaliveAndCacheTest : public WiredTest {};

// Catches a keepalive missing for a start or a batch of progress reports,
// one per report instead of one per batch, or one sent for a task's
// creation or end.
TEST_F(KeepaliveAndCacheTest, OneKeepalivePerStartAndBatchOfProgressReports) {
  const std::string pkg = CreatePackage({250}, {kAlice});
  const models::File f = Files(pkg).at(0);
  const std::string t = StartTask(kUploader, f, kOperationUpload);
  // A start, then three progress reports in one batch.
  PostReports(t, {TaskReport(t, 1, 1700000000), SegReport(t, f, 0, 1, 50, 100), SegReport(t, f, 0, 2, 100, 100),
                  SegReport(t, f, 1, 2, 100, 100)});
  wired().WaitIdle();
  EXPECT_EQ(Bodies("POST", "/keepalive").size(), 2u);
  // A second batch of one progress report, then the end.
  PostReports(t, {SegReport(t, f, 2, 2, 50, 100), TaskReport(t, 3, 1700000005, 200, 210)});
  wired().WaitIdle();
  const auto bodies = Bodies("POST", "/keepalive");
  ASSERT_EQ(bodies.size(), 3u);
  for (const auto& b : bodies) EXPECT_EQ(nlohmann::json::parse(b)["user_id"], kUploader);
}

// Catches a batch of reports that queues a keepalive per report (64 here),
// a batch of two users that reaches only one, and drops that each write an
// ERROR line: behind a slow management service a pool of one takes a few
// batches and drops the rest, counted, with one warning per interval.
TEST_F(KeepaliveAndCacheTest, OnePerUserAndBatchAndDropsWarnedOncePerInterval) {
  auto warnings = core::core_testing::LogCapture::Start(osvik::log::kWarning, {"keepalives dropped"});
  testing_util::FakeReply slow{200, {}, "{}"};
  slow.delay = std::chrono::milliseconds(300);
  fake().Answer("POST", std::string(kApi) + "/keepalive", slow);
  std::atomic<int64_t> now{1700000000};
  misc::WatcherOptions o;
  o.use_manage_rpc = true;
  o.clock.unix_seconds = [&] { return now.load(); };
  auto manage = std::make_unique<rpc::Manage>(fake().BaseUrl());
  auto batchOf = [](const std::vector<std::string>& users) {
    std::vector<core::TaskRunning> batch;
    for (const auto& u : users) {
      core::TaskRunning r;
      r.task.row.user_id = u;
      batch.push_back(r);
    }
    return batch;
  };
  {
    misc::PrivateKeepalive small(manage.get(), o, 1);
    small.OnTaskRunningBatch(batchOf(std::vector<std::string>(64, kUploader)));
    EXPECT_EQ(small.counts().queued, 1u) << "one call for the batch's user";
    small.OnTaskRunningBatch(batchOf({kAlice, kBob, kAlice}));
    EXPECT_EQ(small.counts().queued + small.counts().dropped, 3u) << "one call for each of two users";
    small.WaitIdle();
    auto users = [&] {
      std::vector<std::string> out;
      for (const auto& b : Bodies("POST", "/keepalive")) out.push_back(nlohmann::json::parse(b)["user_id"]);
      std::sort(out.begin(), out.end());
      return out;
    };
    std::vector<std::string> want{kUploader, kAlice, kBob};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(users(), want);

    // 100 batches while the calls are slow: a handler and two waiting.
    const misc::Counts start = small.counts();
    for (int i = 0; i < 100; ++i) small.OnTaskRunningBatch(batchOf({kUploader}));
    misc::Counts c = small.counts();
    EXPECT_EQ(c.queued + c.dropped - start.queued - start.dropped, 100u);
    EXPECT_GE(c.dropped - start.dropped, 95u);
    EXPECT_TRUE(ErrorLines::Get().With("keepalive").empty()) << "no ERROR line for a drop";
    auto warned = warnings->Lines();
    ASSERT_EQ(warned.size(), 1u) << "one warning for the first drop";

    // Within the interval, further drops add to the count only.
    now += misc::kKeepaliveDropWarnInterval - 1;
    for (int i = 0; i < 10; ++i) small.OnTaskRunningBatch(batchOf({kUploader}));
    EXPECT_EQ(warnings->Lines().size(), 1u);
    // An interval after the first warning, the next drop warns with the
    // drops since it.
    now += 1;
    const uint64_t dropped_before = small.counts().dropped;
    for (int i = 0; i < 10; ++i) small.OnTaskRunningBatch(batchOf({kUploader}));
    warned = warnings->Lines();
    ASSERT_EQ(warned.size(), 2u);
    const uint64_t since = small.counts().dropped - dropped_before;
    ASSERT_GE(since, 1u);
    // It names the drops since the first warning: the quiet interval's ten
    // and more, never all of them (the first was warned already).
    const std::string& line = warned.back();
    const size_t at = line.find(" keepalives dropped");
    ASSERT_NE(at, std::string::npos) << line;
    const size_t from = line.find_last_not_of("0123456789", at - 1) + 1;
    const uint64_t named = std::strtoull(line.c_str() + from, nullptr, 10);
    EXPECT_GE(named, 10u) << line;
    EXPECT_LE(named, small.counts().dropped - 1) << line;
    small.WaitIdle();
  }
}

// Catches a cache entry without its lifetime, and a refreshing read that
// does not renew it.
TEST_F(KeepaliveAndCacheTest, ProjectCacheKeepsAndRenewsItsEntry) {
  msg::Project p;
  p.id = kProject;
  p.name = "Gone Project";
  p.creater = msg::UserInfo{kUploader, "root-name", ""};
  CORE_ASSERT_OK(wired().project_cache().Set(p));
  const std::string key = misc::ProjectCache::Key(kProject);
  EXPECT_EQ(key, "zerin:project:" + kProject);
  CORE_ASSERT_OK(redis().Expire(key, std::chrono::seconds(50)));  // stored 250 s ago
  auto got = wired().project_cache().Get(kProject, /*refresh=*/true);
  CORE_ASSERT_OK(got);
  EXPECT_EQ(got->name, "Gone Project");
  ASSERT_TRUE(got->creater.has_value());
  EXPECT_EQ(got->creater->name, "root-name");
  auto ttl = redis().Command({"TTL", key});
  CORE_ASSERT_OK(ttl);
  EXPECT_GT(ttl->integer(), 290);
  EXPECT_EQ(wired().project_cache().Get(Id('e', 9), true).status().code(), platform::Code::kNotFound);
  CORE_ASSERT_OK(redis().Set(key, "not json"));
  EXPECT_FALSE(wired().project_cache().Get(kProject, false).ok());
}

}  // namespace
}  // namespace transfer::wiring::wiring_testing
