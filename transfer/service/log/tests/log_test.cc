// Tests of the log writers on MariaDB through the wired core: hourly rows
// from node reports, one row per end however often it is reported, the
// operation log's operators, names without the management service, and
// rows that cannot be handed over or inserted are counted and logged.
#include <nlohmann/json.hpp>

#include "transfer/service/core/operation.h"
#include "transfer/service/wiring/tests/wired_fixture.h"

namespace transfer::wiring::wiring_testing {
namespace {

using core::kOperationDownload;
using core::kOperationUpload;

constexpr char kApi[] = "/manager_private/api/v1";
constexpr int64_t kTen = 1700042400;  // a full hour: "10:00:00"
constexpr int64_t At(int h, int m, int s = 0) { return kTen + (h - 10) * 3600 + m * 60 + s; }

class LogTest : public WiredTest {
 protected:
  msg::TaskState Seg(const std::string& t, const models::File& f, int64_t ts, uint64_t bitrate, uint64_t traffic) {
    msg::TaskState r = SegReport(t, f, 0, 1, 10, bitrate, traffic, traffic);
    r.timestamp = ts;
    return r;
  }
};

// Catches an hour boundary that writes no row or the wrong traffic, minute
// means that are not a JSON array, and a repeated end (or start) that writes
// a second log_task or log_task_hour row.
TEST_F(LogTest, HourlyRowsAcrossAnHourAndOneRowPerEnd) {
  const std::string pkg = CreatePackage({100}, {});
  const models::File f = Files(pkg).at(0);
  const std::string t = StartTask(kUploader, f, kOperationUpload);
  PostReports(
      t, {TaskReport(t, 1, At(10, 50)), Seg(t, f, At(10, 52), 1000, 100), Seg(t, f, At(10, 55), 3000, 200),
          Seg(t, f, At(10, 59, 30), 2000, 300), TaskReport(t, 1, At(10, 59, 40)), Seg(t, f, At(11, 0, 30), 4000, 350),
          Seg(t, f, At(11, 5), 6000, 420), TaskReport(t, 2, At(11, 10), 450, 500)});
  PostReports(t, {TaskReport(t, 2, At(11, 12), 100, 900), TaskReport(t, 1, At(11, 13))});
  wired().WaitIdle();

  auto rows = db().Query(
      "SELECT traffic, size, period, minute_bitrate, min_bitrate, max_bitrate, average_bitrate, user_name, "
      "project_name, root_user_name, file_name, package_name, peer_ip, allocated_bitrate FROM log_task_hour "
      "WHERE task_id = ? ORDER BY start_at",
      t);
  CORE_ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 2u);
  const auto& first = (*rows)[0];
  const auto& second = (*rows)[1];
  EXPECT_EQ(first.Uint64("traffic"), 300u);
  EXPECT_EQ(first.Int64("period"), 570);  // 10:50:00 to the last report at 10:59:30
  EXPECT_EQ(first.String("minute_bitrate"), "[1000,3000,2000]");
  EXPECT_EQ(first.Uint64("min_bitrate"), 1000u);
  EXPECT_EQ(first.Uint64("max_bitrate"), 3000u);
  EXPECT_EQ(first.Uint64("average_bitrate"), 2000u);
  // From the first row's last total (300) to the end total (500).
  EXPECT_EQ(second.Uint64("traffic"), 200u);
  EXPECT_EQ(second.Int64("period"), 600);
  EXPECT_EQ(second.String("minute_bitrate"), "[4000,6000]");
  EXPECT_EQ(second.String("user_name"), UserName(kUploader));
  EXPECT_EQ(second.String("project_name"), "Project One");
  EXPECT_EQ(second.String("root_user_name"), "root-name");
  EXPECT_EQ(second.String("file_name"), "f0");
  EXPECT_EQ(second.String("package_name"), "package");
  EXPECT_EQ(second.String("peer_ip"), "10.0.0.9");
  EXPECT_EQ(second.Uint64("allocated_bitrate"), 8000000u);

  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task WHERE task_id = ?", t), 1);
  auto task = db().Query("SELECT traffic, size, state FROM log_task WHERE task_id = ?", t);
  CORE_ASSERT_OK(task);
  EXPECT_EQ((*task)[0].Uint64("traffic"), 500u);
  EXPECT_EQ((*task)[0].Int64("state"), 2);
  // A forced end after the reported end changes nothing either.
  EXPECT_FALSE(wired().tasks().ForceFinish(t).ok());
  wired().WaitIdle();
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task WHERE task_id = ?", t), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task_hour WHERE task_id = ?", t), 2);
}

// Catches live figures that do not restart at an hour boundary, and a
// project without running tasks that yields anything.
TEST_F(LogTest, ActiveHourTasksGiveTheOpenHour) {
  const std::string pkg = CreatePackage({100}, {});
  const models::File f = Files(pkg).at(0);
  const std::string t = StartTask(kUploader, f, kOperationUpload);
  PostReports(t, {TaskReport(t, 1, At(10, 58)), Seg(t, f, At(10, 59), 1000, 300), Seg(t, f, At(11, 0, 5), 1000, 340)});
  auto hours = wired().log_task_hour().GetActiveHourTasks(wired().tasks(), kProject);
  CORE_ASSERT_OK(hours);
  ASSERT_EQ(hours->size(), 1u);
  EXPECT_EQ((*hours)[0].task.row.id, t);
  EXPECT_EQ((*hours)[0].Traffic(), 40u);
  auto none = wired().log_task_hour().GetActiveHourTasks(wired().tasks(), Id('e', 7));
  CORE_ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

// Catches a deletion logged with the wrong action or operator, a company
// operator stored as is, and a summary whose keys are out of order.
TEST_F(LogTest, OperationLogOfDeletionsNamesTheOperator) {
  struct Case {
    std::string by;
    int action;
    std::string operator_id, operator_name, company_id, details;
  };
  const std::string company = "c00000000000000000000042";
  const std::vector<Case> cases = {
      {kAlice, 4, kAlice, UserName(kAlice), "c0000000000000000000000a", "delete package"},
      {"company:" + company, 4, "manager", "", company, "delete package"},
      {"expires", 23, "", "", "", "package expires"},
  };
  for (const Case& c : cases) {
    const std::string pkg = CreatePackage({100}, {kAlice}, "t-" + std::to_string(c.action));
    CORE_ASSERT_OK(wired().package_delete().PackageDelete(pkg, c.by));
    wired().WaitIdle();
    auto rows = db().Query(
        "SELECT action, operator_id, operator_name, company_id, details, data, project_name, ip "
        "FROM log_op WHERE data LIKE ?",
        "%" + pkg + "%");
    CORE_ASSERT_OK(rows);
    ASSERT_EQ(rows->size(), 1u) << c.by;
    const auto& r = (*rows)[0];
    EXPECT_EQ(r.Int64("action"), c.action) << c.by;
    EXPECT_EQ(r.String("operator_id"), c.operator_id) << c.by;
    EXPECT_EQ(r.String("operator_name"), c.operator_name) << c.by;
    EXPECT_EQ(r.String("company_id"), c.company_id) << c.by;
    EXPECT_EQ(r.String("details"), c.details) << c.by;
    EXPECT_EQ(r.String("project_name"), "Project One") << c.by;
    const auto data = nlohmann::ordered_json::parse(r.String("data").value_or("{}"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : data.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"create_at", "id", "num_files", "size", "title"})) << c.by;
    EXPECT_EQ(data["id"], pkg);
  }
}

// Catches rows that take names from the management service while it is
// switched off, or miss the names the database gives.
TEST_F(LogTest, WithoutTheManagementServiceRowsGetOnlyFileAndPackageNames) {
  CoreOptions o = Options();
  o.settings.use_manage_rpc = false;
  Rewire(o, TestSchedules());
  fake().Reset();
  const std::string pkg = CreatePackage({100}, {kAlice});
  const models::File f = Files(pkg).at(0);
  Transfer(kUploader, f, kOperationUpload);
  Transfer(kAlice, f, kOperationDownload);
  wired().WaitIdle();
  auto rows =
      db().Query("SELECT file_name, package_name, user_name, project_name FROM log_file WHERE package_id = ?", pkg);
  CORE_ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& r : *rows) {
    EXPECT_EQ(r.String("file_name"), "f0");
    EXPECT_EQ(r.String("package_name"), "package");
    EXPECT_EQ(r.String("user_name"), "");
    EXPECT_EQ(r.String("project_name"), "");
  }
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task WHERE package_id = ? AND user_name = ''", pkg), 2);
  EXPECT_TRUE(fake().Requests().empty());
}

// Catches deleted download jobs that are logged, and deleted-file rows
// without the project's names once the management service forgot it.
TEST_F(LogTest, DeletedUploadFilesTakeTheCachedProject) {
  const std::string pkg = CreatePackage({100, 100}, {kAlice});
  const auto files = Files(pkg);
  Transfer(kUploader, files[0], kOperationUpload);
  Transfer(kUploader, files[1], kOperationUpload);
  Transfer(kAlice, files[0], kOperationDownload);
  wired().WaitIdle();
  msg::Project gone;
  gone.id = kProject;
  gone.name = "Cached Project";
  gone.creater = msg::UserInfo{kBob, "bob-root", ""};
  CORE_ASSERT_OK(wired().project_cache().Set(gone));
  fake().Answer("GET", std::string(kApi) + "/projects/" + kProject, {404, {}, R"({"errno":1,"errmsg":"gone"})"});
  CORE_ASSERT_OK(wired().package_delete().PackageDelete(pkg, kUploader));
  wired().WaitIdle();
  auto rows = db().Query(
      "SELECT file_id, state, project_name, root_user_id, root_user_name FROM log_file WHERE "
      "package_id = ? AND operation = 4 ORDER BY file_id",
      pkg);
  CORE_ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 2u);  // both upload file jobs, no download job
  for (const auto& r : *rows) {
    EXPECT_EQ(r.Int64("state"), 2);
    EXPECT_EQ(r.String("project_name"), "Cached Project");
    EXPECT_EQ(r.String("root_user_id"), kBob);
    EXPECT_EQ(r.String("root_user_name"), "bob-root");
  }
  auto op = db().Query("SELECT project_name FROM log_op WHERE data LIKE ?", "%" + pkg + "%");
  CORE_ASSERT_OK(op);
  ASSERT_EQ(op->size(), 1u);
  EXPECT_EQ((*op)[0].String("project_name"), "Cached Project");
}

// Catches a task row dropped at once by a full pool (the hand-over waits a
// bounded time), and drops or failed inserts that nobody hears of.
TEST_F(LogTest, FullPoolsAndFailedInsertsAreCountedAndLogged) {
  testing_util::FakeReply slow{200, {}, R"([{"id":"u","name":"slow"}])"};
  slow.delay = std::chrono::milliseconds(100);
  fake().Answer("GET", std::string(kApi) + "/user_info", slow);
  auto manage = std::make_unique<rpc::Manage>(fake().BaseUrl());
  logs::WriterDeps deps{&db(), manage.get(), nullptr};
  misc::WatcherOptions on;
  on.use_manage_rpc = true;
  auto endedTask = [](int i) {
    core::Task t;
    t.row.id = Id('b', 100 + i);
    t.row.user_id = kUploader;
    t.row.project_id = kProject;
    t.row.state = 2;
    return t;
  };
  {
    // One handler behind a queue of two: the waiting hand-over takes all 8.
    logs::LogTask waits(deps, on, 1, std::chrono::seconds(10));
    for (int i = 0; i < 8; ++i) waits.OnTaskEnd(endedTask(i));
    // The watcher never waited for room (it runs under the task hub's
    // mutex): each row takes the slow writer 100 ms, and five had to go
    // through before the eighth found room in the pool.
    EXPECT_LT(Count("SELECT COUNT(*) AS n FROM log_task WHERE user_id = ?", kUploader), 5);
    waits.WaitIdle();
    EXPECT_EQ(waits.counts().queued, 8u);
    EXPECT_EQ(waits.counts().dropped, 0u);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task WHERE user_id = ?", kUploader), 8);
  {
    logs::LogTask refuses(deps, on, 1, std::chrono::milliseconds(0));
    logs::LogPackage packages(deps, on, 1);
    core::PackageJob job;
    job.row.user_id = kAlice;
    job.row.package_id = Id('d', 1);
    for (int i = 0; i < 8; ++i) {
      refuses.OnTaskEnd(endedTask(20 + i));
      packages.OnPackageJobFinish(job);
    }
    refuses.WaitIdle();  // the hand-over's thread gives rows up
    EXPECT_GE(refuses.counts().dropped, 1u);
    EXPECT_EQ(refuses.counts().queued + refuses.counts().dropped, 8u);
    EXPECT_EQ(ErrorLines::Get().With("logtask input model failed,  Pool: busy").size(), refuses.counts().dropped);
    EXPECT_GE(packages.counts().dropped, 1u);
    EXPECT_EQ(ErrorLines::Get().With("package log of " + kAlice).size(), packages.counts().dropped);
  }
  ErrorLines::Get().Clear();
  auto dropped = db().Exec("DROP TABLE log_task_hour");
  CORE_ASSERT_OK(dropped);
  const std::string pkg = CreatePackage({100}, {});
  const std::string t = Transfer(kUploader, Files(pkg).at(0), kOperationUpload);
  wired().WaitIdle();
  EXPECT_EQ(wired().log_task_hour().counts().failed, 1u);
  EXPECT_EQ(ErrorLines::Get().With("hourly statistics").size(), 1u);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM log_task WHERE task_id = ?", t), 1);
}

}  // namespace
}  // namespace transfer::wiring::wiring_testing
