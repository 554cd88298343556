// The user and blacklist handlers called directly: each refuses a caller
// below company administrator before it reads anything, and a creation in
// a term that ended after the token check let the request through.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "company/api/controllers/blacklist.h"
#include "company/api/controllers/users.h"
#include "company/tests/in_process.h"
#include "company/tests/rank_check.h"
#include "infras/repos/tests/rows.h"

namespace company::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

// Catches: a user or blacklist handler that binds its body, reads its
// paging or flags, or reaches a store before the rank test (the domain
// given here is null).
TEST(CompanyUsersRankTest, RolesBelowAdministratorAreRefusedFirst) {
  auto bind = [](bll::backend::RouteTable& table, const api::controllers::Deps& deps) {
    api::controllers::BindUsers(table, deps);
    api::controllers::BindBlacklist(table, deps);
  };
  for (int64_t role : {1, 0}) EXPECT_EQ(CallEveryRowBelowRank(bind, role), 7);
}

// Company "ca" with its main administrator (the caller) and user u0.
class CompanyUsersDirectTest : public CompanyInProcessTest {
 protected:
  void SetUp() override {
    CompanyInProcessTest::SetUp();
    if (HasFatalFailure()) return;
    LiveCompany("ca");
    rows::User(zerin(), "a00000000000000000000003", "Main", "ca", "", 3);
    rows::User(zerin(), "u0", "Zero", "ca", "", 0);
    StartInProcess();
  }
  // Company ca's term ends at `at`, its cached record dropped.
  void EndTermAt(int64_t at) {
    rows::Sql(zerin(), "UPDATE company SET expired_at = FROM_UNIXTIME(" + std::to_string(at) + ") WHERE id = 'ca'");
    ASSERT_TRUE(redis7().Command({"DEL", "company-ca"}).ok());
  }
};

// Catches: a creation in an ended term answered with the token check's
// 292 (or let through to the management service), the term tested before
// the account, and a term's last second taken as ended.
TEST_F(CompanyUsersDirectTest, CreationInAnEndedTerm) {
  struct Row {
    const char* name;
    int64_t term_end;
    const char* account;
    int status;
    const char* answer;
  };
  const Row refused[] = {
      {"account in use, term ended", kNow - 1, "u0", 500, R"({"errno":297,"errmsg":"The account is already in use"})"},
      {"term ended a second ago", kNow - 1, "n1", 500, R"({"errno":251,"errmsg":"company account term has ended"})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EndTermAt(c.term_end);
    auto r = Send("POST", "/zerin/users",
                  json{{"username", "n1"}, {"account", c.account}, {"email", "n1@x.io"}, {"company_role", 1}}.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_TRUE(manager_.Requests().empty());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user WHERE account = 'n1' OR email = 'n1@x.io'"), 0);

  // The term's last second still holds: the same creation goes through.
  EndTermAt(kNow);
  auto made = Send("POST", "/zerin/users",
                   json{{"username", "n1"}, {"account", "n1"}, {"email", "n1@x.io"}, {"company_role", 1}}.dump());
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(Parsed(made)["company_id"], "ca");
  auto sent = manager_.RequestsTo("POST", "/user");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("company_id"), "ca");
  EXPECT_EQ(sent[0].Header("operator_id"), "a00000000000000000000003");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM user WHERE account = 'n1'"), 1);
}

}  // namespace
}  // namespace company::testing
