// Tests of the start-up wiring: each hub's watcher order, and one package's
// whole life through the wired core with the schedulers running, checked in
// every table and Redis key it touches.
#include <thread>

#include <nlohmann/json.hpp>

#include "transfer/models/file.h"
#include "transfer/models/package.h"
#include "transfer/service/core/operation.h"
#include "transfer/service/wiring/tests/wired_fixture.h"

namespace transfer::wiring::wiring_testing {
namespace {

using core::kOperationDownload;
using core::kOperationUpload;
using ::testing::ElementsAre;

// Told last at the task hub: checks that every wired watcher already acted
// on the same notification.
class LastTaskWatcher : public core::TaskWatcher {
 public:
  explicit LastTaskWatcher(Core* c) : c_(c) {}
  void OnTaskCreate(const core::Task&) override {}
  void OnTaskStart(const core::Task& t) override {
    seen.push_back(std::string("start hour:") + (c_->log_task_hour().GetTaskHour(t.row.id).ok() ? "1" : "0") +
                   " keepalive:" + std::to_string(c_->keepalive().counts().queued));
  }
  void OnTaskRunning(const core::Task&, const msg::TaskState&) override {}
  void OnTaskEnd(const core::Task& t) override {
    auto h = c_->log_task_hour().GetTaskHour(t.row.id);
    seen.push_back(std::string("end log:") + std::to_string(c_->log_task().counts().queued) +
                   " hour_closed:" + (h.ok() && h->closed ? "1" : "0"));
  }
  std::vector<std::string> seen;

 private:
  Core* c_;
};

class LastFileJobWatcher : public core::FileJobWatcher {
 public:
  explicit LastFileJobWatcher(Core* c) : c_(c) {}
  void OnFileDeleted(const core::FileJob&, const models::File&) override {}
  void OnFileJobFinish(const core::FileJob& j) override {
    seen.push_back("finish " + std::to_string(j.row.operation) +
                   " log:" + std::to_string(c_->log_file().counts().queued));
  }
  void OnFileJobReset(const core::FileJob&) override {}
  void OnFileJobRunning(const core::FileJob&) override {}
  void OnFileJobStart(const core::FileJob&) override {}
  std::vector<std::string> seen;

 private:
  Core* c_;
};

class LastPackageJobWatcher : public core::PackageJobWatcher {
 public:
  explicit LastPackageJobWatcher(Core* c) : c_(c) {}
  void OnPackageJobFinish(const core::PackageJob& j) override {
    seen.push_back("finish " + std::to_string(j.row.operation) +
                   " log:" + std::to_string(c_->log_package().counts().queued) +
                   " notes:" + std::to_string(c_->notifier().counts().queued) +
                   " events:" + std::to_string(c_->events().counts().queued));
  }
  void OnPackageDeleteWithContext(const core::PackageDeletionContext& ctx) override {
    auto due = c_->real_delete().DueAt(ctx.package.id);
    seen.push_back(std::string("delete scheduled:") + (due.ok() && due->has_value() ? "1" : "0") +
                   " oplog:" + std::to_string(c_->log_operation().counts().queued));
  }
  std::vector<std::string> seen;

 private:
  Core* c_;
};

class WiringTest : public WiredTest {};

// Catches a watcher registered out of the service's order, or missing.
TEST_F(WiringTest, HubsTellTheirWatchersInTheServicesOrder) {
  const HubOrder& o = wired().order();
  EXPECT_THAT(o.tasks, ElementsAre("file-job engine", "task expiry", "task log", "hourly statistics", "keepalive"));
  EXPECT_THAT(o.file_jobs, ElementsAre("package-job engine", "file log"));
  EXPECT_THAT(o.package_jobs, ElementsAre("package event queues", "package expiry", "package log", "notifier",
                                          "delayed deletion", "operation log"));
  EXPECT_THAT(o.package_expires, ElementsAre("package-job engine"));

  LastTaskWatcher last_task(&wired());
  LastFileJobWatcher last_file(&wired());
  LastPackageJobWatcher last_pkg(&wired());
  wired().tasks().AddWatcher(&last_task);
  wired().file_jobs().AddWatcher(&last_file);
  wired().package_jobs().AddWatcher(&last_pkg);

  const std::string pkg = CreatePackage({150}, {kAlice});
  const models::File f = Files(pkg).at(0);
  Transfer(kUploader, f, kOperationUpload);
  CORE_ASSERT_OK(wired().package_delete().PackageDelete(pkg, kUploader));
  wired().WaitIdle();

  // The hourly record exists before the keepalive (last wired) queues its
  // call; the end is logged and the hour closed before the recorder hears.
  EXPECT_THAT(last_task.seen, ElementsAre("start hour:1 keepalive:1", "end log:1 hour_closed:1"));
  EXPECT_THAT(last_file.seen, ElementsAre("finish 1 log:1"));
  // A finished upload job: logged and notified ("finish_own_upload"); the
  // event queues have the receiver's "new" (became downloadable) only.
  EXPECT_THAT(last_pkg.seen, ElementsAre("finish 1 log:1 notes:2 events:1", "delete scheduled:1 oplog:1"));
}

// One package's life through the wired core: created, uploaded, downloaded
// and confirmed, finished by every receiver, expired after download by the
// running poll, then removed for good by the running real deletion with
// archive copies. Catches a writer or schedule that is not wired, writes
// twice, or misses a row or key.
class WiredLifeTest : public WiredTest {
 protected:
  WiredLifeTest() { UseStepClock(); }
  void SetUp() override {
    WiredTest::SetUp();
    if (HasFatalFailure()) return;
    Schedules s;
    s.pkg_expires_check_interval = 1;
    s.pkg_delete_expires_check_interval = 1;
    s.task_expires_check_interval = 1;
    s.pkg_delete_use_archive = true;
    Rewire(Options(), s);
    wired().StartSchedulers();
  }
  // Polls cond for up to 15 s.
  template <class F>
  bool Eventually(F cond) {
    for (int i = 0; i < 300; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
  }
};

TEST_F(WiredLifeTest, PackageLifeWritesEveryLogRowEventAndKeyOnce) {
  const std::string pkg = CreatePackage({250}, {kAlice}, "life", /*expires_after_download=*/60);
  const models::File f = Files(pkg).at(0);
  ASSERT_EQ(f.num_segs, 3);
  const std::string up_task = Transfer(kUploader, f, kOperationUpload);
  const std::string down_task = Transfer(kAlice, f, kOperationDownload, 1700000100);
  wired().WaitIdle();
  EXPECT_EQ(PackageJobRow(kUploader, pkg, kOperationUpload).state, 100);

  // The poll takes the package a day later and deletes it.
  clock().Step(std::chrono::hours(24));
  // Done once the delayed deletion, told after the soft delete, has it.
  ASSERT_TRUE(Eventually([&] {
    auto due = wired().real_delete().DueAt(pkg);
    return due.ok() && due->has_value();
  }));
  wired().WaitIdle();
  EXPECT_EQ(PackageRow(pkg).deleted_by, "expires_after_download");
  // The real deletion takes it 15 days after that.
  clock().Step(std::chrono::hours(16 * 24));
  ASSERT_TRUE(Eventually([&] { return !models::GetPackageUnscoped(db(), pkg).ok(); }));
  wired().WaitIdle();

  // Tables.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task WHERE package_id = ?", pkg), 2);
  auto tasks = db().Query(
      "SELECT task_id, traffic, size, user_name, file_name, package_name, project_name, root_user_id, "
      "task_create_at FROM log_task WHERE package_id = ? ORDER BY operation",
      pkg);
  CORE_ASSERT_OK(tasks);
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[0].String("task_id"), up_task);
  EXPECT_EQ((*tasks)[1].String("task_id"), down_task);
  EXPECT_EQ((*tasks)[0].Uint64("traffic"), 260u);
  EXPECT_EQ((*tasks)[0].Uint64("size"), 250u);
  EXPECT_EQ((*tasks)[0].String("user_name"), UserName(kUploader));
  EXPECT_EQ((*tasks)[1].String("user_name"), UserName(kAlice));
  EXPECT_EQ((*tasks)[0].String("file_name"), "f0");
  EXPECT_EQ((*tasks)[0].String("package_name"), "life");
  EXPECT_EQ((*tasks)[0].String("project_name"), "Project One");
  EXPECT_EQ((*tasks)[0].String("root_user_id"), kUploader);
  EXPECT_FALSE((*tasks)[0].IsNull("task_create_at"));

  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_file WHERE package_id = ? AND operation = 1", pkg), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_file WHERE package_id = ? AND operation = 2", pkg), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_file WHERE package_id = ? AND operation = 4 AND state = 2", pkg), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_package WHERE package_id = ? AND operation = 1", pkg), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_package WHERE package_id = ? AND operation = 2", pkg), 1);
  auto lp = db().Query(
      "SELECT user_id_upload, user_name_upload, file_cnt, size FROM log_package WHERE package_id = ? "
      "AND operation = 2",
      pkg);
  CORE_ASSERT_OK(lp);
  ASSERT_EQ(lp->size(), 1u);
  EXPECT_EQ((*lp)[0].String("user_id_upload"), kUploader);
  EXPECT_EQ((*lp)[0].String("user_name_upload"), UserName(kUploader));
  EXPECT_EQ((*lp)[0].Int64("file_cnt"), 1);
  EXPECT_EQ((*lp)[0].Uint64("size"), 250u);

  auto ops =
      db().Query("SELECT action, operator_id, details, data, project_name FROM log_op WHERE project_id = ?", kProject);
  CORE_ASSERT_OK(ops);
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].Int64("action"), 24);
  EXPECT_EQ((*ops)[0].String("operator_id"), "");
  EXPECT_EQ((*ops)[0].String("details"), "package expires after download");
  EXPECT_EQ((*ops)[0].String("project_name"), "Project One");
  const std::string data = (*ops)[0].String("data").value_or("");
  EXPECT_EQ(data.find("{\"create_at\":\""), 0u) << data;
  const size_t id = data.find("\"id\":"), num = data.find("\"num_files\":1"), size = data.find("\"size\":250"),
               title = data.find("\"title\":\"life\"");
  EXPECT_TRUE(id < num && num < size && size < title && title != std::string::npos) << data;

  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task_hour WHERE package_id = ?", pkg), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM archive_package WHERE package_id = ?", pkg), 1);
  for (const char* table : {"package", "package_job", "file", "file_job", "task"}) {
    const std::string col = std::string(table) == "package" ? "id" : "package_id";
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) AS n FROM `") + table + "` WHERE `" + col + "` = ?", pkg), 0) << table;
  }

  // Redis: the event lists with their lifetime, the closed hourly records,
  // no schedule entry left.
  for (const std::string& user : {kUploader, kAlice}) {
    auto ttl = redis().Command({"TTL", misc::PackageEventManage::Key(user)});
    CORE_ASSERT_OK(ttl);
    EXPECT_GT(ttl->integer(), 0);
    EXPECT_LE(ttl->integer(), 1800);
  }
  auto types = [&](const std::string& user) {
    std::vector<std::string> out;
    for (const misc::Event& ev : wired().events().GetPackageEvents(user)) out.push_back(ev.pkg->type);
    return out;
  };
  EXPECT_THAT(types(kUploader), ElementsAre("start_downloading", "finish_downloading", "finished_all", "expired"));
  EXPECT_THAT(types(kAlice), ElementsAre("new", "expired"));
  EXPECT_TRUE(wired().events().GetPackageEvents(kAlice).empty());
  for (const std::string& task : {up_task, down_task}) {
    auto h = redis().HGet("zerin:taskhours", task);
    CORE_ASSERT_OK(h);
    ASSERT_TRUE(h->has_value());
    EXPECT_EQ(nlohmann::json::parse(**h).value("Closed", false), true);
  }
  for (const char* key :
       {"zerin:packages:expires", "zerin:packages:expires_after_download", "zerin:package_deletion"}) {
    auto score = redis().Command({"ZSCORE", key, pkg});
    CORE_ASSERT_OK(score);
    EXPECT_TRUE(score->is_nil()) << key;
  }

  // The management service heard every notification and one keepalive per
  // start and per batch of segment reports (two tasks, each posting its
  // three segment reports in one batch).
  std::vector<std::string> sent;
  for (const std::string& body : Bodies("POST", "/pkg_events")) {
    auto j = nlohmann::json::parse(body);
    sent.push_back(j["ev_type"].get<std::string>() + " " + j["users"].dump());
    EXPECT_TRUE(j["package"]["receivers"].is_null()) << body;
    EXPECT_EQ(j["package"]["sender"]["user"]["name"], UserName(kUploader)) << body;
  }
  std::sort(sent.begin(), sent.end());
  const std::string up = "[\"" + kUploader + "\"]", alice = "[\"" + kAlice + "\"]";
  EXPECT_THAT(sent, ElementsAre("download_pkg_delete " + alice, "finish_downloading " + up,
                                "finish_own_download " + alice, "finish_own_upload " + up, "new " + alice,
                                "start_downloading " + up, "upload_pkg_delete " + up));
  EXPECT_EQ(Bodies("POST", "/keepalive").size(), 4u);
  EXPECT_TRUE(ErrorLines::Get().With("lost").empty());
  EXPECT_TRUE(ErrorLines::Get().With("dropped").empty());
}

}  // namespace
}  // namespace transfer::wiring::wiring_testing
