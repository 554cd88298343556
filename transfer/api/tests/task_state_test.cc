// The zones' task-state callback and the clients' transfer-error reports
// through the running program: reports drive the task row in MariaDB, only
// the owning zone's reports count, and storing failures make the zone retry.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "transfer/api/tests/transfer_harness.h"
#include "transfer/models/tables.h"

namespace transfer::api::testing {
namespace {

using nlohmann::json;

constexpr char kOtherZone[] = "5a0000000000000000000002";
constexpr char kOtherSecret[] = "other-zone-secret";
constexpr char kUser[] = "5c0000000000000000000010";
constexpr char kPackage[] = "5e0000000000000000000001";
constexpr char kFile[] = "5d0000000000000000000001";

class TransferTaskStateTest : public TransferProcessTest {
 protected:
  void SetUp() override {
    TransferProcessTest::SetUp();
    if (HasFatalFailure()) return;
    StartDefault();
    if (HasFatalFailure()) return;
    json other{{"id", kOtherZone}, {"host", zone_.BaseUrl()}, {"secret_key", kOtherSecret}};
    manage_.Answer("GET", std::string("/manager_private/api/v1/zones/") + kOtherZone, {200, {}, other.dump()});
  }

  // A task row of `zone` in state 0, as an accepted transfer leaves it.
  void addTask(const std::string& id, const std::string& zone = kZoneId) {
    models::Task t;
    t.id = id;
    t.user_id = kUser;
    t.file_id = kFile;
    t.package_id = kPackage;
    t.project_id = kProjectId;
    t.zone_id = zone;
    t.operation = 1;
    ASSERT_TRUE(models::TaskTable().Insert(db(), t).ok());
  }
  static json report(const std::string& task, int state, const std::string& seg, uint64_t bitrate, uint64_t total) {
    return {{"manage_center_codename", kCodename},
            {"task_id", task},
            {"file_id", kFile},
            {"state", state},
            {"segment_id", seg},
            {"traffic", total},
            {"bitrate", bitrate},
            {"bytes", total},
            {"accu_bytes", total},
            {"total_bytes", total},
            {"total_traffic", total + total / 10},
            {"timestamp", 0},
            {"storage_name", "s"},
            {"operation", 1}};
  }
  platform::http::ClientResponse post(const json& body, const std::string& token = ZoneToken()) {
    return Call("POST", "/zerin/api/v1/tasks/state", body.dump(), {{"Authorization", "Bearer " + token}});
  }
  // Polls the task row until `done` holds (10 s at most).
  models::Task waitTask(const std::string& id, const std::function<bool(const models::Task&)>& done) {
    models::Task last;
    for (int i = 0; i < 500; ++i) {
      auto t = models::GetTask(db(), id);
      if (t.ok()) {
        last = *t;
        if (done(last)) return last;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "task " << id << " did not reach the expected state; state " << last.state;
    return last;
  }
};

// Catches: reports stored but never applied, applied out of order, or the
// row not ended with the reported totals.
TEST_F(TransferTaskStateTest, ReportsDriveTheTaskRow) {
  addTask("t-1");
  const std::string seg = std::string(kFile) + "-1";
  auto r =
      post(json::array({report("t-1", 1, "", 0, 0), report("t-1", 1, seg, 500, 100), report("t-1", 1, seg, 800, 200)}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "");
  waitTask("t-1", [](const models::Task& t) { return t.state == 1 && t.start_at != 0; });
  r = post(json::array({report("t-1", 2, "", 0, 1000)}));
  ASSERT_EQ(r.status, 200);
  models::Task t = waitTask("t-1", [](const models::Task& t) { return t.state == 2; });
  EXPECT_EQ(t.total_bytes, 1000u);
  EXPECT_EQ(t.total_traffic, 1100u);
  EXPECT_EQ(t.max_bitrate, 800u);
  EXPECT_EQ(t.min_bitrate, 500u);
  EXPECT_NE(t.finish_at, 0);
  // The replay saves the row before it takes the batch off the list: the
  // list empties a moment after the row ends (10 s at most).
  auto left = redis().LRange("zerin:task:t-1:states", 0, -1);
  for (int i = 0; i < 500 && left.ok() && !left->empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = redis().LRange("zerin:task:t-1:states", 0, -1);
  }
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());
}

// Catches: a zone driving the tasks of another zone.
TEST_F(TransferTaskStateTest, ReportForAnotherZonesTaskIsSkipped) {
  addTask("t-mine");
  addTask("t-theirs", kOtherZone);
  auto r = post(json::array({report("t-theirs", 2, "", 0, 1000), report("t-mine", 1, "", 0, 0)}));
  ASSERT_EQ(r.status, 200);
  waitTask("t-mine", [](const models::Task& t) { return t.state == 1; });
  auto theirs = models::GetTask(db(), "t-theirs");
  ASSERT_TRUE(theirs.ok());
  EXPECT_EQ(theirs->state, 0);
  auto queued = redis().LRange("zerin:task:t-theirs:states", 0, -1);
  ASSERT_TRUE(queued.ok());
  EXPECT_TRUE(queued->empty());
  EXPECT_NE(Log().find("skipped: the task belongs to zone(" + std::string(kOtherZone) + ")"), std::string::npos);
  // The owner's token is accepted for its own task.
  r = post(json::array({report("t-theirs", 2, "", 0, 1000)}), ZoneToken(kOtherZone, kOtherSecret));
  ASSERT_EQ(r.status, 200);
  waitTask("t-theirs", [](const models::Task& t) { return t.state == 2; });
}

// Catches: a body that is not JSON taken as success, an unknown task failing
// the batch, and a store failure hidden from the zone (which would not retry).
TEST_F(TransferTaskStateTest, BodyAndStoreFailures) {
  auto r = post(json("not a list"));
  EXPECT_EQ(r.status, 400);
  r = Call("POST", "/zerin/api/v1/tasks/state", "{{{", {{"Authorization", "Bearer " + ZoneToken()}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body)["errno"], 107);

  r = post(json::array({report("no-such-task", 1, "", 0, 0), nullptr}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(post(json::array()).status, 200);

  addTask("t-broken");
  ASSERT_TRUE(redis().Set("zerin:task:t-broken:states", "not a list").ok());
  r = post(json::array({report("t-broken", 1, "", 0, 0)}));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["errno"], 100);
}

// Catches: a zone's resend of a batch that failed part-way storing the
// reports the failed attempt stored again (bit-rate samples counted twice).
TEST_F(TransferTaskStateTest, ResentBatchAppliesEachReportOnce) {
  addTask("t-a");
  addTask("t-b");
  const std::string seg = std::string(kFile) + "-1";
  const json batch = json::array({report("t-a", 1, seg, 500, 100), report("t-b", 1, "", 0, 0)});
  ASSERT_TRUE(redis().Set("zerin:task:t-b:states", "not a list").ok());
  auto r = post(batch);
  EXPECT_EQ(r.status, 500) << r.body;
  waitTask("t-a", [](const models::Task& t) { return t.state == 1; });
  ASSERT_TRUE(redis().Del("zerin:task:t-b:states").ok());
  r = post(batch);
  ASSERT_EQ(r.status, 200) << r.body;
  waitTask("t-b", [](const models::Task& t) { return t.state == 1; });
  // Another sample after the resend: t-a's replays are drained when it shows.
  r = post(json::array({report("t-a", 1, seg, 700, 150)}));
  ASSERT_EQ(r.status, 200);
  json samples;
  for (int i = 0; i < 500; ++i) {
    auto live = redis().HGet("zerin:tasks", "t-a");
    ASSERT_TRUE(live.ok());
    if (live->has_value()) {
      samples = json::parse(**live)["StageBitrates"]["Values"];
      if (samples.is_array() && !samples.empty() && samples.back() == 700) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(samples, json::array({500, 700}));
}

// Catches: with use_manage_rpc off, zone authentication still asking the
// management service for the zone's secret, so every callback was refused
// (500/120) and tasks never moved.
TEST_F(TransferTaskStateTest, WithoutManagementZoneAuthUsesTheLocalZoneRow) {
  StopTransfer();
  WriteProfile("[rpc]\nuse_manage_rpc = false\n");
  StartTransfer();
  ASSERT_FALSE(HasFatalFailure());
  manage_.Answer("GET", "/manager_private/api/v1/zones/" + std::string(kZoneId), {500, {}, "{}"});
  addTask("t-local");
  auto r = post(json::array({report("t-local", 1, "", 0, 0)}));
  ASSERT_EQ(r.status, 200) << r.body;
  waitTask("t-local", [](const models::Task& t) { return t.state == 1; });
  EXPECT_EQ(post(json::array({report("t-local", 2, "", 0, 10)}), ZoneToken(kZoneId, "wrong-secret")).status, 401);
  EXPECT_TRUE(manage_.RequestsTo("GET", "/manager_private/api/v1/zones/" + std::string(kZoneId)).empty());
}

// Catches: the zone's secret fetched from the management service for every
// callback, a secret kept after the zone's key changed (every later callback
// refused), and a bad signature making each request fetch again.
TEST_F(TransferTaskStateTest, ZoneSecretKeptAndFetchedAgainAfterAFailedCheck) {
  const std::string route = "/manager_private/api/v1/zones/" + std::string(kZoneId);
  addTask("t-s");
  const size_t before = manage_.RequestsTo("GET", route).size();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(post(json::array({report("t-s", 1, "", 0, 0)})).status, 200);
  EXPECT_EQ(manage_.RequestsTo("GET", route).size(), before + 1);

  json rotated{{"id", kZoneId}, {"host", zone_.BaseUrl()}, {"secret_key", "rotated-secret"}};
  manage_.Answer("GET", route, {200, {}, rotated.dump()});
  // A failed check fetches again once the kept record is a second old.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto r = post(json::array({report("t-s", 1, "", 0, 0)}), ZoneToken(kZoneId, "rotated-secret"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(manage_.RequestsTo("GET", route).size(), before + 2);
  // Forged tokens right after a fetch find the kept secret and fetch nothing.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(post(json::array({report("t-s", 1, "", 0, 0)}), ZoneToken(kZoneId, "forged")).status, 401);
  }
  EXPECT_EQ(manage_.RequestsTo("GET", route).size(), before + 2);
  EXPECT_EQ(post(json::array({report("t-s", 1, "", 0, 0)}), ZoneToken(kZoneId, "rotated-secret")).status, 200);
}

// Catches a backlog of stored, unapplied reports without bound (the route
// took ~88 reports per report applied under load), a refusal that stores
// part of the batch anyway, a refusal not in the service's error shape, and
// a bound that stays shut once the replays have caught up.
TEST_F(TransferTaskStateTest, BacklogPastItsBoundsIsRefusedUntilApplied) {
  StopTransfer();
  WriteProfile("[api]\nmax_pending_reports = 5\nmax_pending_report_age = 2\n");
  StartTransfer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string seg = std::string(kFile) + "-1";
  addTask("t-held");
  addTask("t-other");
  // Another holder of the task's lock keeps its replays waiting.
  auto hold = [&] { ASSERT_TRUE(redis().Command({"SET", "zerin:task:t-held:lock", "someone", "PX", "60000"}).ok()); };
  auto release = [&] { ASSERT_TRUE(redis().Del("zerin:task:t-held:lock").ok()); };
  auto queued = [&](const std::string& task) {
    auto n = redis().Command({"LLEN", "zerin:task:" + task + ":states"});
    return n.ok() ? n->integer() : -1;
  };
  const std::string refusal = R"({"errmsg":"too many pending task states","errno":155})";

  // The age of the oldest: one report waiting past 2 s shuts the route.
  hold();
  ASSERT_EQ(post(json::array({report("t-held", 1, seg, 100, 10)})).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  auto r = post(json::array({report("t-other", 1, "", 0, 0)}));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, refusal);
  EXPECT_EQ(queued("t-other"), 0);
  release();
  waitTask("t-held", [](const models::Task& t) { return t.state == 1; });
  for (int i = 0; i < 250 && queued("t-held") != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // The count: five wait, the sixth report is refused and nothing of its
  // batch is stored.
  hold();
  for (uint64_t i = 2; i <= 5; ++i) {
    ASSERT_EQ(post(json::array({report("t-held", 1, seg, 100 * i, 10 * i)})).status, 200) << i;
  }
  ASSERT_EQ(post(json::array({report("t-other", 1, "", 0, 0)})).status, 200);
  r = post(json::array({report("t-other", 1, seg, 50, 5), report("t-held", 2, "", 0, 1000)}));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, refusal);
  EXPECT_EQ(queued("t-held"), 4);
  release();
  // The zone's resend, once the replays have caught up.
  models::Task t;
  for (int i = 0; i < 500; ++i) {
    r = post(json::array({report("t-other", 1, seg, 50, 5), report("t-held", 2, "", 0, 1000)}));
    if (r.status != 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(r.status, 200) << r.body;
  t = waitTask("t-held", [](const models::Task& t) { return t.state == 2; });
  EXPECT_EQ(t.max_bitrate, 500u);
  EXPECT_EQ(t.min_bitrate, 100u);
  EXPECT_EQ(t.total_bytes, 1000u);
  EXPECT_NE(Log().find("task states refused"), std::string::npos) << Log();
}

// The nice value and name of each thread of process `pid`.
std::vector<std::pair<std::string, int>> threadPriorities(pid_t pid) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(e.path() / "comm"), stat(e.path() / "stat");
    std::string name, text;
    std::getline(comm, name);
    std::getline(stat, text);
    // Fields after the name's closing parenthesis start at the third
    // (the state); the nice value is the nineteenth.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    for (int i = 3; i <= 19 && fields >> f; ++i) {
    }
    out.emplace_back(name, std::atoi(f.c_str()));
  }
  return out;
}

// Catches replays that need a request worker, or that compete with the
// request workers on equal terms: with every worker of the public listener
// held by a slow call to the management service, reports stored before
// are applied meanwhile; the replay threads keep the program's priority
// and the request threads run below it.
TEST_F(TransferTaskStateTest, ReplaysGoOnWhileEveryRequestWorkerIsBusy) {
  StopTransfer();
  WriteProfile("[api]\nthreads = 2\n");
  StartTransfer();
  ASSERT_FALSE(HasFatalFailure());
  const std::string seg = std::string(kFile) + "-1";
  addTask("t-busy");
  // Another holder of the task's lock keeps the replay waiting.
  ASSERT_TRUE(redis().Command({"SET", "zerin:task:t-busy:lock", "someone", "PX", "60000"}).ok());
  ASSERT_EQ(post(json::array({report("t-busy", 1, "", 0, 0), report("t-busy", 1, seg, 700, 70)})).status, 200);

  const std::string auth = "/manager_private/api/v1/auth";
  const size_t seen = manage_.RequestsTo("GET", auth).size();
  manage_.Answer("GET", auth, {200, {}, R"({"ret":1})", "application/json", std::chrono::milliseconds(5000)});
  std::atomic<int> answered{0};
  std::vector<std::thread> held;
  for (int i = 0; i < 2; ++i) {
    held.emplace_back([&, i] {
      CallAsUser(std::string(kUser) + std::to_string(i), "GET", "/zerin/api/v1/packages?t=s");
      ++answered;
    });
  }
  ASSERT_TRUE(manage_.WaitForRequestsTo("GET", auth, seen + 2, std::chrono::seconds(5))) << "both workers held";
  ASSERT_TRUE(redis().Del("zerin:task:t-busy:lock").ok());
  waitTask("t-busy", [](const models::Task& t) { return t.state == 1 && t.start_at != 0; });
  EXPECT_EQ(answered.load(), 0) << "the reports were applied while both workers were held";

  const int own = ::getpriority(PRIO_PROCESS, 0);
  int replays = 0, lowered = 0;
  for (const auto& [name, nice] : threadPriorities(pid())) {
    if (name == "task-replay") {
      ++replays;
      EXPECT_EQ(nice, own) << "a replay thread keeps the program's priority";
    } else if (nice == std::min(own + 5, 19)) {
      ++lowered;
    }
  }
  EXPECT_GE(replays, 16) << "the replay threads (and what they started, which takes their name)";
  EXPECT_GE(lowered, 2) << "the request workers run below the replays";
  for (auto& th : held) th.join();
  EXPECT_EQ(answered.load(), 2);
}

// Catches: reports with no error sent on, a wrong operation text accepted,
// and reports for packages the user has no part in.
TEST_F(TransferTaskStateTest, TransferErrorReports) {
  const std::string path = "/zerin/api/v1/transfer_error";
  auto r = CallAsUser(kUser, "POST", path, R"({"package_id":"nope","operation":"upload","errno":0})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  r = CallAsUser(kUser, "POST", path, R"({"package_id":"nope","operation":"Upload","errno":5})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"errno":107,"errmsg":"invalid param"})"));
  r = CallAsUser(kUser, "POST", path, json{{"package_id", kPackage}, {"operation", "download"}, {"errno", 5}}.dump());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"errno":108,"errmsg":"resouece not found"})"));

  models::Package p;
  p.id = kPackage;
  p.project_id = kProjectId;
  p.title = "t";
  ASSERT_TRUE(models::PackageTable().Insert(db(), p).ok());
  models::PackageJob up;
  up.id = "5f0000000000000000000008";
  up.package_id = kPackage;
  up.operation = 1;
  up.user_id = "5c0000000000000000000011";
  ASSERT_TRUE(models::PackageJobTable().Insert(db(), up).ok());
  models::PackageJob j;
  j.id = "5f0000000000000000000009";
  j.package_id = kPackage;
  j.operation = 2;
  j.user_id = kUser;
  j.is_disable = true;  // a disabled job still counts
  ASSERT_TRUE(models::PackageJobTable().Insert(db(), j).ok());
  r = CallAsUser(kUser, "POST", path, json{{"package_id", kPackage}, {"operation", "download"}, {"errno", 5}}.dump());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  // The management service hears of it as a package event of the reporter.
  ASSERT_TRUE(manage_.WaitForRequests(1, std::chrono::seconds(10)));
  std::vector<testing_util::RecordedRequest> events;
  for (int i = 0; i < 1000 && events.empty(); ++i) {
    events = manage_.RequestsTo("POST", "/manager_private/api/v1/pkg_events");
    if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(events.size(), 1u);
  auto ev = json::parse(events[0].body);
  EXPECT_EQ(ev["ev_type"], "transfer_error");
  EXPECT_EQ(ev["users"], json::array({kUser}));
  EXPECT_EQ(ev["package"]["id"], kPackage);
  EXPECT_EQ(ev["transfer_error"],
            json::parse(std::string(R"({"package_id":")") + kPackage + R"(","operation":2,"errno":5,"errmsg":""})"));
}

}  // namespace
}  // namespace transfer::api::testing
