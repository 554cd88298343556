// A company user's workspaces and activities over the running program,
// and the rank test of every workspace and list handler called directly.
#include <gtest/gtest.h>

#include "company/api/controllers/user_lists.h"
#include "company/api/controllers/workspaces.h"
#include "company/tests/company_world.h"
#include "company/tests/rank_check.h"

namespace company::testing {
namespace {

using admin::testing::json;
namespace rows = infras::repos::rows;

using CompanyUserLists = CompanyWorld;

// Catches: another company's user (or one that does not exist) listed,
// activities read from the product database instead of [db_log], and a
// refused flag logged without the parser's text (its answer is tested on
// both back ends in admin/tests/shared_workspaces_test.cc).
TEST_F(CompanyUserLists, OnlyTheCompanysUsers) {
  for (const char* user : {"u3", "ghost"}) {
    for (const char* list : {"workspaces", "activities"}) {
      SCOPED_TRACE(std::string(user) + " " + list);
      auto r = Ask("GET", std::string("/zerin/users/") + user + "/" + list);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body, Err(108, "not found"));
    }
  }
  EXPECT_NE(Output().find("[GetUserWorkspaces] user.CompanyID != companyID!"), std::string::npos);

  auto bad = Ask("GET", "/zerin/users/u2/workspaces?with_stat=bad");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(Output().find("[GetUserWorkspaces] ParseBool with_stat error = strconv.ParseBool: parsing \"bad\": "
                          "invalid syntax"),
            std::string::npos);

  auto ws = Ask("GET", "/zerin/users/u1/workspaces?with_creater=1&order_by=id");
  ASSERT_EQ(ws.status, 200) << ws.body;
  EXPECT_EQ(ws.body["total"], 1);
  EXPECT_EQ(ws.body["workspaces"][0]["workspace"]["creater"]["id"], "u1");

  rows::Sql(db(testing_util::AdminDb::kLog),
            "INSERT INTO `log_op` (`id`, `operator_id`, `action`, `company_id`, `operation_at`) VALUES "
            "('l1', 'u2', 3, 'c1', FROM_UNIXTIME(1700000010)), ('l2', 'u2', 4, 'c1', FROM_UNIXTIME(1700000020))");
  auto acts = Ask("GET", "/zerin/users/u2/activities?action=4");
  ASSERT_EQ(acts.status, 200) << acts.body;
  EXPECT_EQ(acts.body["total"], 1);
  EXPECT_EQ(acts.body["activities"][0]["operation_at"], 1700000020);
}

// Catches: another company's workspace (its name, creator, zone and
// package figures) or operation-log rows shown in the lists of the
// caller's own user, and counted in their totals. u1 of c1 owns w1 and is
// also a member of w2 of c2.
TEST_F(CompanyUserLists, AnotherCompanysWorkspacesAndRowsStayOut) {
  rows::Sql(db(testing_util::AdminDb::kLog),
            "INSERT INTO `log_op` (`id`, `operator_id`, `action`, `project_id`, `company_id`, `operation_at`) VALUES "
            "('la', 'u1', 3, 'w1', 'c1', FROM_UNIXTIME(1700000010)), "
            "('lb', 'u1', 3, 'w2', 'c2', FROM_UNIXTIME(1700000020)), "
            "('lc', 'u1', 4, 'w2', 'c2', FROM_UNIXTIME(1700000030))");
  auto ids = [](const json& list, const char* member) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(member[0] == 'w' ? item["workspace"]["id"] : item["workspace_id"]);
    return out;
  };
  const std::vector<std::string> own{"w1"};
  for (const char* query :
       {"", "?with_zone=1&with_creater=1&with_stat=1", "?page_no=1&page_size=5&order_by=id", "?filter=a"}) {
    SCOPED_TRACE(query);
    auto ws = Ask("GET", std::string("/zerin/users/u1/workspaces") + query);
    ASSERT_EQ(ws.status, 200) << ws.body;
    EXPECT_EQ(ws.body["total"], 1) << ws.body;
    EXPECT_EQ(ids(ws.body["workspaces"], "workspace"), own) << ws.body;
  }
  // u1 joined w2 only as a member: nothing of his company is left.
  auto joined = Ask("GET", "/zerin/users/u1/workspaces?type=1");
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(joined.body, json({{"total", 0}, {"workspaces", json::array()}}));

  for (const char* query : {"", "?action=3", "?page_no=1&page_size=5"}) {
    SCOPED_TRACE(query);
    auto acts = Ask("GET", std::string("/zerin/users/u1/activities") + query);
    ASSERT_EQ(acts.status, 200) << acts.body;
    EXPECT_EQ(acts.body["total"], 1) << acts.body;
    EXPECT_EQ(ids(acts.body["activities"], "activity"), own) << acts.body;
    EXPECT_EQ(acts.body.dump().find("c2"), std::string::npos) << acts.body;
  }
  auto none = Ask("GET", "/zerin/users/u1/activities?action=4");
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.body["total"], 0);
}

// Catches: a handler that reads its body, paging or any store before the
// rank test (a caller of company role 1 reaches none of them: the domain
// given here is null).
TEST(CompanyRankTest, RoleOneIsRefusedFirst) {
  auto bind = [](bll::backend::RouteTable& table, const api::controllers::Deps& deps) {
    api::controllers::BindWorkspaces(table, deps);
    api::controllers::BindUserLists(table, deps);
  };
  EXPECT_EQ(CallEveryRowBelowRank(bind, 1), 11);
}

}  // namespace
}  // namespace company::testing
