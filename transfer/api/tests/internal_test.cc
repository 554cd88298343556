// The internal API through the running program: running-transfer checks,
// the package-deletion refusal and the project-deletion body checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "transfer/api/tests/transfer_harness.h"
#include "transfer/models/tables.h"

namespace transfer::api::testing {
namespace {

using nlohmann::json;

class TransferInternalTest : public TransferProcessTest {
 protected:
  void SetUp() override {
    TransferProcessTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so the failure must be
    // checked here before the program is started.
    if (!HasFatalFailure()) StartDefault();
  }
  // A package of the project with its sender's upload job.
  void addPackage(const std::string& id, const std::string& project = kProjectId) {
    // The rows go straight into the tables, past the API. A failed ASSERT leaves this helper but
    // not the calling test, which then runs on without the package.
    models::Package p;
    p.id = id;
    p.project_id = project;
    p.title = "title " + id;
    p.num_files = 1;
    ASSERT_TRUE(models::PackageTable().Insert(db(), p).ok());
    models::PackageJob j;
    j.id = "j" + id;
    j.package_id = id;
    j.operation = 1;
    j.user_id = "5c0000000000000000000010";
    ASSERT_TRUE(models::PackageJobTable().Insert(db(), j).ok());
  }
  // Gives an empty string for a missing package, a live one and a failed read alike. Comparing the
  // result with an operator's id therefore checks both that the package is deleted and who is
  // recorded for it.
  std::string deletedBy(const std::string& id) {
    auto p = models::GetPackageUnscoped(db(), id);
    return p.ok() && p->is_deleted ? p->deleted_by : std::string();
  }
  void addTask(const std::string& id, const std::string& package_id, int state) {
    // The project is always kProjectId, and the package need not exist; only the id, package and
    // state vary between the tests.
    auto r = db().Exec(
        "INSERT INTO `task` (`id`, `user_id`, `file_id`, `package_id`, `project_id`, `zone_id`, `operation`, "
        "`state`) VALUES (?, 'u1', 'f1', ?, ?, ?, 1, ?)",
        id, package_id, kProjectId, kZoneId, state);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
  }
  int64_t livePackages(const std::string& project = kProjectId) {
    // A NULL `is_deleted` counts as live, just like 0.
    auto r = db().Query(
        "SELECT COUNT(*) AS n FROM `package` WHERE `project_id` = ? AND (`is_deleted` IS NULL OR `is_deleted` = 0)",
        project);
    // A failed query gives -1, which ends a wait for "more than 0" early and then fails the
    // comparison with 0, so it cannot pass for an emptied project.
    return r.ok() ? (*r->begin()).Int64("n").value_or(-1) : -1;
  }
};

// Catches: a running task found only after earlier packages were deleted.
TEST_F(TransferInternalTest, PackageDeletionRefusedWhileOneTransfers) {
  for (const char* p : {"p1", "p2", "p3"}) addPackage(p);
  // State 2 must not block the deletion; state 1 on p3 must. The running task sits on the last
  // package of the list, so a deletion that checked and deleted one package at a time would
  // already have removed p1 and p2, and the count of 3 below would fail.
  addTask("t-done", "p1", 2);
  addTask("t-run", "p3", 1);
  auto r = CallInternal("DELETE", "/transfer_private/api/v1/packages", R"(["p1","p2","p3"])");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body),
            json::parse(R"({"errno":299,"errmsg":"The package being transferred is not allowed to be deleted"})"));
  EXPECT_EQ(livePackages(), 3);
  // An object in place of the list is a malformed request and gives 400, unlike the 500 of the
  // refusal above.
  EXPECT_EQ(CallInternal("DELETE", "/transfer_private/api/v1/packages", R"({"not":"a list"})").status, 400);
}

// Catches: a missing package failing the list, the operator header not
// used, and "admin" not standing in for an absent one.
TEST_F(TransferInternalTest, PackagesDeletedOnBehalfOfTheOperator) {
  for (const char* p : {"p1", "p2", "p3"}) addPackage(p);
  // The unknown id stands between two real ones, so p2 shows that the work goes on past a missing
  // package.
  auto r = CallInternal("DELETE", "/transfer_private/api/v1/packages", R"(["p1","no-such","p2"])",
                        {{"operator", "5c00000000000000000000aa"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(deletedBy("p1"), "5c00000000000000000000aa");
  EXPECT_EQ(deletedBy("p2"), "5c00000000000000000000aa");
  // The same call without the operator header; p3 was left out of the first list so that it is
  // still live here.
  r = CallInternal("DELETE", "/transfer_private/api/v1/packages", R"(["p3"])");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(deletedBy("p3"), "admin");
}

// Catches: pages of package jobs lost or repeated, a project's packages left
// behind, another project's touched, and the answer waiting for deletions.
TEST_F(TransferInternalTest, ProjectWith45PackagesIsEmptied) {
  // The ids run from pp100 to pp144, all of one length, so their order as text is also their order
  // as numbers.
  for (int i = 0; i < 45; ++i) addPackage("pp" + std::to_string(100 + i));
  addPackage("other-project-pkg", "5b00000000000000000000ee");
  ASSERT_EQ(livePackages(), 45);
  json body{{"operator_id", "5c00000000000000000000bb"},
            {"project", {{"id", kProjectId}, {"name", "p"}, {"creater", {{"id", kCreatorId}}}}}};
  auto r = CallInternal("DELETE", "/transfer_private/api/v1/project/" + std::string(kProjectId), body.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  // The answer may come before the packages are gone, so the count is polled, with sleeps of up to
  // 1000 times 20 ms, or 20 s. The loop ends as soon as none is live.
  for (int i = 0; i < 1000 && livePackages() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(livePackages(), 0);
  // Each package must carry the `operator_id` of the request body, which shows that the operator
  // is handed on to the deletions made after the answer.
  for (int i = 0; i < 45; ++i) EXPECT_EQ(deletedBy("pp" + std::to_string(100 + i)), "5c00000000000000000000bb");
  EXPECT_EQ(livePackages("5b00000000000000000000ee"), 1);
  // The project record is kept for the deletions after the management
  // service has dropped it.
  auto cached = redis().Get("zerin:project:" + std::string(kProjectId));
  ASSERT_TRUE(cached.ok());
  EXPECT_TRUE(cached->has_value());
}

// Catches: tasks of other states counted as running, or another project's.
TEST_F(TransferInternalTest, RunningTransmissionOfAProject) {
  const std::string path = "/transfer_private/api/v1/check_exist_transmission_package_by_project/";
  // States 0 and 3 are both outside the running state, so the first answer is false; only the task
  // with state 1 turns it to true. No package row is inserted, so the answer rests on the task
  // rows.
  addTask("t-new", "p1", 0);
  addTask("t-ended", "p1", 3);
  EXPECT_EQ(CallInternal("GET", path + kProjectId).body, "false");
  addTask("t-run", "p1", 1);
  EXPECT_EQ(CallInternal("GET", path + kProjectId).body, "true");
  EXPECT_EQ(CallInternal("GET", path + "5b00000000000000000000ff").body, "false");
}

// Catches: a project deletion that caches or deletes for a body naming
// another project, or without operator or creator.
TEST_F(TransferInternalTest, ProjectDeletionBodyChecks) {
  const std::string path = "/transfer_private/api/v1/project/" + std::string(kProjectId);
  json project{{"id", kProjectId}, {"name", "p"}, {"creater", {{"id", kCreatorId}}}};
  json other = project;
  other["id"] = "5b00000000000000000000ff";
  json no_creater = project;
  no_creater.erase("creater");
  // In order: no operator, no project, a project without its creator, and a project whose id
  // differs from the one in the path. The rest of each body is valid, so each refusal has one
  // cause.
  const json bodies[] = {{{"project", project}},
                         {{"operator_id", "u9"}},
                         {{"operator_id", "u9"}, {"project", no_creater}},
                         {{"operator_id", "u9"}, {"project", other}}};
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.dump());
    auto r = CallInternal("DELETE", path, b.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["errno"], 107);
  }
  // A refused body must leave no project record behind, so the checks have to come before the
  // caching.
  auto keys = redis().Keys("zerin:project:*");
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->empty());
}

// Catches: events delivered twice, undecodable entries passed on, or the
// topic not set.
TEST_F(TransferInternalTest, EventsDrainedOnce) {
  const std::string key = "zerin:user:u7:pkgevents";
  json ev{{"topic", ""},
          {"time", 1700000000},
          {"pkg", {{"package_id", "p1"}, {"project_id", kProjectId}, {"operation", 2}, {"type", "new"}}}};
  // The broken entry lies between two good ones, so a reader that stopped at it would return one
  // event instead of two.
  ASSERT_TRUE(redis().RPush(key, {ev.dump(), "not json", ev.dump()}).ok());
  auto r = CallInternal("GET", "/transfer_private/api/v1/events?user_id=u7");
  ASSERT_EQ(r.status, 200);
  auto list = json::parse(r.body);
  ASSERT_EQ(list.size(), 2u) << r.body;
  // The queued events carry an empty topic; "pkg" has to be filled in on the way out.
  EXPECT_EQ(list[0]["topic"], "pkg");
  EXPECT_EQ(list[0]["pkg"]["package_id"], "p1");
  // The first read emptied the list, and an empty list is answered as null, not as [].
  r = CallInternal("GET", "/transfer_private/api/v1/events?user_id=u7");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
}

// Catches: downloads counted as stored bytes, a project without running
// tasks left out, figures not taken from the current hour.
TEST_F(TransferInternalTest, ActiveTrafficOfRunningTasks) {
  for (auto [id, op] : {std::pair{"t-up", 1}, std::pair{"t-down", 2}}) {
    models::Task t;
    t.id = id;
    t.user_id = "5c0000000000000000000010";
    t.file_id = "5d0000000000000000000001";
    t.package_id = "p1";
    t.project_id = kProjectId;
    t.zone_id = kZoneId;
    t.operation = op;
    ASSERT_TRUE(models::TaskTable().Insert(db(), t).ok());
  }
  // `total_traffic` is 100 above the byte figures, so the test can tell stored size from traffic:
  // 1000 bytes give 1100, and 500 give 600.
  auto report = [](const char* task, int op, const std::string& seg, uint64_t bytes) {
    return json{{"manage_center_codename", kCodename},
                {"task_id", task},
                {"file_id", "5d0000000000000000000001"},
                {"state", 1},
                {"segment_id", seg},
                {"traffic", bytes},
                {"bitrate", 4000},
                {"bytes", bytes},
                {"accu_bytes", bytes},
                {"total_bytes", bytes},
                {"total_traffic", bytes + 100},
                {"timestamp", 0},
                {"storage_name", "s"},
                {"operation", op}};
  };
  const std::string seg = "5d0000000000000000000001-1";
  auto post = [&](const json& body) {
    return Call("POST", "/zerin/api/v1/tasks/state", body.dump(), {{"Authorization", "Bearer " + ZoneToken()}});
  };
  // Both tasks are first reported in state 1 with no segment and no bytes, so they run before any
  // figures arrive.
  ASSERT_EQ(post(json::array({report("t-up", 1, "", 0), report("t-down", 2, "", 0)})).status, 200);
  const std::string path = "/transfer_private/api/v1/active_task_traffic?project_ids=" + std::string(kProjectId) +
                           ",5b00000000000000000000ee";
  // The size is the upload's 1000 alone; the download's 500 bytes show up only in `traffic_down`,
  // as 600. The second project has no task and is still listed, with zeros, in the order of the
  // query.
  const json want =
      json::array({{{"project_id", kProjectId}, {"size", 1000}, {"traffic_up", 1100}, {"traffic_down", 600}},
                   {{"project_id", "5b00000000000000000000ee"}, {"size", 0}, {"traffic_up", 0}, {"traffic_down", 0}}});
  json got;
  // `got` starts as JSON null, which differs from `want`, so at least one round runs.
  for (int i = 0; i < 1000 && got != want; ++i) {
    // The figures are posted again every 25 rounds, at least 500 ms apart, so a turn of the hour
    // during the test cannot leave the current hour without them. `want` stays at the figures of a
    // single report, so repeats of a segment must not add up.
    if (i % 25 == 0) {
      auto sent = post(json::array({report("t-up", 1, seg, 1000), report("t-down", 2, seg, 500)}));
      ASSERT_EQ(sent.status, 200);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto r = CallInternal("GET", path);
    ASSERT_EQ(r.status, 200);
    got = json::parse(r.body);
  }
  EXPECT_EQ(got, want);
}

// Catches: a missing parameter not refused.
TEST_F(TransferInternalTest, ParametersRequired) {
  EXPECT_EQ(CallInternal("GET", "/transfer_private/api/v1/active_task_traffic").status, 400);
  EXPECT_EQ(CallInternal("GET", "/transfer_private/api/v1/events").status, 400);
}

}  // namespace
}  // namespace transfer::api::testing
