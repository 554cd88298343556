// The internal API through the running program: running-transfer checks,
// the package-deletion refusal and the project-deletion body checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transfer/api/tests/transfer_harness.h"

namespace transfer::api::testing {
namespace {

using nlohmann::json;

class TransferInternalTest : public TransferProcessTest {
 protected:
  void SetUp() override {
    TransferProcessTest::SetUp();
    if (!HasFatalFailure()) StartDefault();
  }
  void addPackage(const std::string& id) {
    auto r = db().Exec("INSERT INTO `package` (`id`, `project_id`, `title`, `num_files`) VALUES (?, ?, ?, 1)", id,
                       kProjectId, "title " + id);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
  }
  void addTask(const std::string& id, const std::string& package_id, int state) {
    auto r = db().Exec(
        "INSERT INTO `task` (`id`, `user_id`, `file_id`, `package_id`, `project_id`, `zone_id`, `operation`, "
        "`state`) VALUES (?, 'u1', 'f1', ?, ?, ?, 1, ?)",
        id, package_id, kProjectId, kZoneId, state);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
  }
  int64_t livePackages() {
    auto r = db().Query("SELECT COUNT(*) AS n FROM `package` WHERE `is_deleted` IS NULL OR `is_deleted` = 0");
    return r.ok() ? (*r->begin()).Int64("n").value_or(-1) : -1;
  }
};

// Catches: a running task found only after earlier packages were deleted.
TEST_F(TransferInternalTest, PackageDeletionRefusedWhileOneTransfers) {
  for (const char* p : {"p1", "p2", "p3"}) addPackage(p);
  addTask("t-done", "p1", 2);
  addTask("t-run", "p3", 1);
  auto r = CallInternal("DELETE", "/transfer_private/api/v1/packages", R"(["p1","p2","p3"])");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body),
            json::parse(R"({"errno":299,"errmsg":"The package being transferred is not allowed to be deleted"})"));
  EXPECT_EQ(livePackages(), 3);
  EXPECT_EQ(CallInternal("DELETE", "/transfer_private/api/v1/packages", R"({"not":"a list"})").status, 400);
}

// Catches: tasks of other states counted as running, or another project's.
TEST_F(TransferInternalTest, RunningTransmissionOfAProject) {
  const std::string path = "/transfer_private/api/v1/check_exist_transmission_package_by_project/";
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
  auto keys = redis().Keys("zerin:project:*");
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->empty());
}

// Catches: a missing parameter not refused.
TEST_F(TransferInternalTest, ParametersRequired) {
  EXPECT_EQ(CallInternal("GET", "/transfer_private/api/v1/active_task_traffic").status, 400);
  EXPECT_EQ(CallInternal("GET", "/transfer_private/api/v1/events").status, 400);
}

}  // namespace
}  // namespace transfer::api::testing
