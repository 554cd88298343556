// A user's workspaces and activities over the running program.
#include <gtest/gtest.h>

#include "admin/tests/workspace_world.h"

namespace admin::testing {
namespace {

using UserLists = WorkspaceWorld;

std::vector<std::string> workspaceIds(const json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["workspace"]["id"]);
  return out;
}

// Catches: the type filter wrong or lenient, a membership whose workspace
// is gone dropped from the total, and the join time under another key.
TEST_F(UserLists, TypesAndTotals) {
  member("m7", "gone", "u1", 2, "s7", 1700002000);  // its workspace row does not exist
  struct Row {
    const char* query;
    int status;
    json error;  // for a refusal
    std::vector<std::string> ids;
    int64_t total;
  };
  const Row table[] = {
      {"", 200, nullptr, {"w1", "w2"}, 3},
      {"?type=0", 200, nullptr, {"w1"}, 1},
      {"?type=1", 200, nullptr, {"w2"}, 2},
      {"?type=2", 400, Err(107, "invalid type"), {}, 0},
      {"?type=x", 400, Err(107, "strconv.ParseInt: parsing \"x\": invalid syntax"), {}, 0},
      {"?filter=bet", 200, nullptr, {"w2"}, 1},
      {"?order_by=-name&type=1", 200, nullptr, {"w2"}, 2},
      {"?order_by=a%20b", 400, Err(107, "invalid param"), {}, 0},
      {"?page_no=1", 400, Err(107, "invalid pagination params"), {}, 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.query);
    auto r = Ask("GET", std::string("/zerin/users/u1/workspaces") + row.query);
    ASSERT_EQ(r.status, row.status) << r.body;
    if (row.status != 200) {
      EXPECT_EQ(r.body, row.error);
      continue;
    }
    EXPECT_EQ(workspaceIds(r.body["workspaces"]), row.ids);
    EXPECT_EQ(r.body["total"], row.total);
  }
  auto r = Ask("GET", "/zerin/users/u1/workspaces?type=0");
  json item = r.body["workspaces"][0];
  EXPECT_EQ(item["JoinAt"], 1700000100);
  EXPECT_FALSE(item.contains("join_at"));
  EXPECT_FALSE(item.contains("user"));
  EXPECT_FALSE(item.contains("permission"));
  auto extra = Ask("GET", "/zerin/users/u1/workspaces?type=0&with_extra=YES");
  EXPECT_EQ(extra.body["workspaces"][0]["permission"]["operation"], 7);
  EXPECT_EQ(extra.body["workspaces"][0]["setting"]["pub_methods"], json::array({"p1"}));
  auto on = Ask("GET", "/zerin/users/u1/workspaces?type=0&with_extra=on");
  EXPECT_EQ(on.status, 200);
  EXPECT_FALSE(on.body["workspaces"][0].contains("permission"));
}

// Catches: the strict flags' true forms not taken, each workspace given
// the path's user as creator instead of its own, and a gone zone row
// failing the whole list. (The flags' refusals are tested on both back
// ends in shared_workspaces_test.cc.)
TEST_F(UserLists, StrictFlagsAndExpansions) {
  rows::Sql(db(testing_util::AdminDb::kZerin), "UPDATE `project` SET `zone_id` = 'gone-zone' WHERE `id` = 'w2'");
  auto r = Ask("GET", "/zerin/users/u1/workspaces?with_zone=T&with_creater=1&with_stat=&order_by=id");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.body["workspaces"].size(), 2u);
  json w1 = r.body["workspaces"][0]["workspace"];
  json w2 = r.body["workspaces"][1]["workspace"];
  EXPECT_EQ(w1["zone"]["id"], "zc1");
  EXPECT_FALSE(w1["zone"].contains("secret_key"));
  EXPECT_FALSE(w2.contains("zone") && !w2["zone"].is_null());
  EXPECT_NE(Output().find("[GetUserWorkspaces] get zone by id error = not found"), std::string::npos);
  EXPECT_EQ(w1["creater"]["id"], "u1");
  EXPECT_EQ(w2["creater"]["id"], "u3");
  EXPECT_FALSE(w1.contains("stat"));

  auto stat = Ask("GET", "/zerin/users/u1/workspaces?with_stat=True&type=0");
  EXPECT_EQ(stat.body["workspaces"][0]["workspace"]["stat"]["members_num"], 3);
}

// Catches: activities of another operator listed, the order not newest
// first, a bad action code accepted, an unknown user refused (the
// platform lists any id), and the workspaces of an unknown user refused
// without the platform's log line (their answer is tested on both back
// ends in shared_workspaces_test.cc).
TEST_F(UserLists, Activities) {
  auto& z = db(testing_util::AdminDb::kZerin);
  const char* rowsSql[] = {
      "('l1', 'u1', 'alice', 3, FROM_UNIXTIME(1700000010), 'c1')",
      "('l2', 'u1', 'alice', 4, FROM_UNIXTIME(1700000030), 'c1')",
      "('l3', 'u1', 'alice', 3, FROM_UNIXTIME(1700000020), 'c1')",
      "('l4', 'u2', 'bob', 3, FROM_UNIXTIME(1700000040), 'c1')",
  };
  for (const char* v : rowsSql) {
    rows::Sql(z, std::string("INSERT INTO `log_op` (`id`, `operator_id`, `operator_name`, `action`, "
                             "`operation_at`, `company_id`) VALUES ") +
                     v);
  }
  auto all = Ask("GET", "/zerin/users/u1/activities");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.body["total"], 3);
  std::vector<int64_t> at;
  for (const auto& a : all.body["activities"]) at.push_back(a["operation_at"]);
  EXPECT_EQ(at, (std::vector<int64_t>{1700000030, 1700000020, 1700000010}));
  EXPECT_EQ(all.body["activities"][0]["operator_name"], "alice");

  auto three = Ask("GET", "/zerin/users/u1/activities?action=3&page_no=2&page_size=1");
  EXPECT_EQ(three.body["total"], 2);
  ASSERT_EQ(three.body["activities"].size(), 1u);
  EXPECT_EQ(three.body["activities"][0]["operation_at"], 1700000010);

  EXPECT_EQ(Ask("GET", "/zerin/users/u1/activities?action=x").body,
            Err(107, "strconv.ParseInt: parsing \"x\": invalid syntax"));
  auto ghost = Ask("GET", "/zerin/users/ghost/activities");
  EXPECT_EQ(ghost.status, 200);
  EXPECT_EQ(ghost.body, (json{{"total", 0}, {"activities", json::array()}}));
  Ask("GET", "/zerin/users/ghost/workspaces");
  EXPECT_NE(Output().find("[GetUserWorkspaces] Get user not found!"), std::string::npos);
}

}  // namespace
}  // namespace admin::testing
