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
// refused flag answered or logged without the parser's text.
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
  EXPECT_EQ(bad.body, Err(107, "strconv.ParseBool: parsing \"bad\": invalid syntax"));
  EXPECT_NE(Output().find("[GetUserWorkspaces] ParseBool with_stat error = strconv.ParseBool: parsing \"bad\": "
                          "invalid syntax"),
            std::string::npos);

  auto ws = Ask("GET", "/zerin/users/u1/workspaces?with_creater=1&order_by=id");
  ASSERT_EQ(ws.status, 200) << ws.body;
  EXPECT_EQ(ws.body["total"], 2);
  EXPECT_EQ(ws.body["workspaces"][1]["workspace"]["creater"]["id"], "u3");

  rows::Sql(db(testing_util::AdminDb::kLog),
            "INSERT INTO `log_op` (`id`, `operator_id`, `action`, `operation_at`) VALUES "
            "('l1', 'u2', 3, FROM_UNIXTIME(1700000010)), ('l2', 'u2', 4, FROM_UNIXTIME(1700000020))");
  auto acts = Ask("GET", "/zerin/users/u2/activities?action=4");
  ASSERT_EQ(acts.status, 200) << acts.body;
  EXPECT_EQ(acts.body["total"], 1);
  EXPECT_EQ(acts.body["activities"][0]["operation_at"], 1700000020);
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
