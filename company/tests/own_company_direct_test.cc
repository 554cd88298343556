// The own-company handlers called directly: the term's last second, with
// a clock the test sets, and every handler refusing a caller below company
// administrator before it reads a body or paging (over HTTP the token
// check refuses such callers first).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "company/api/controllers/own_company.h"
#include "company/tests/in_process.h"
#include "company/tests/rank_check.h"
#include "infras/repos/tests/rows.h"

namespace company::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

class OwnCompanyDirectTest : public CompanyInProcessTest {
 protected:
  void SetUp() override {
    CompanyInProcessTest::SetUp();
    if (HasFatalFailure()) return;
    rows::Company(db(testing_util::AdminDb::kZerin), "ca", "Alpha Co");
    StartInProcess();
  }
};

// Catches: a term that ends in between shown as a live company, or one
// that still has its last second shown as ended.
TEST_F(OwnCompanyDirectTest, TermEndsAfterItsLastSecond) {
  auto set_end = [&](int64_t at) {
    rows::Sql(db(testing_util::AdminDb::kZerin),
              "UPDATE `company` SET `expired_at` = FROM_UNIXTIME(" + std::to_string(at) + ")");
    ASSERT_TRUE(redis7().Command({"DEL", "company-ca"}).ok());
  };
  set_end(kNow);
  auto live = nlohmann::ordered_json::parse(Send("GET", "/zerin/company").body);
  EXPECT_EQ(live["name"], "Alpha Co");
  EXPECT_EQ(live["expired_at"], kNow);
  EXPECT_EQ(live["term"].dump(), R"({"account_quota":10,"expired_at":1800000000,"error":""})");

  set_end(kNow - 1);
  auto r = Send("GET", "/zerin/company");
  ASSERT_EQ(r.status, 200) << r.body;
  auto ended = nlohmann::ordered_json::parse(r.body);
  EXPECT_EQ(ended["name"], "");
  EXPECT_EQ(ended["account_quota"], 0);
  EXPECT_EQ(ended["expired_at"], 0);
  EXPECT_EQ(ended["create_at"], 0);
  EXPECT_EQ(ended["update_at"], 0);
  EXPECT_EQ(ended["term"].dump(), R"({"account_quota":0,"expired_at":0,"error":"251"})");
}

// Catches: a handler that reads its body or paging (and answers 400)
// before it tests the caller's rank, and the member roles open to a
// company administrator who is not the main one.
TEST_F(OwnCompanyDirectTest, RankIsTestedFirst) {
  const std::string forbidden = R"(403 {"errno":106,"errmsg":"forbidden"})";
  for (int64_t role : {1, 0}) EXPECT_EQ(CallEveryRowBelowRank(api::controllers::BindOwnCompany, role), 7);
  caller_.company_role = 2;
  auto r = Send("PUT", "/zerin/company/members", "{");
  EXPECT_EQ(std::to_string(r.status) + " " + r.body, forbidden);
  auto zones = Send("GET", "/zerin/company/zones?page_no=x&page_size=1");
  EXPECT_EQ(zones.status, 400) << zones.body;
}

}  // namespace
}  // namespace company::testing
