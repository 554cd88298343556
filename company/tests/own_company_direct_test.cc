// The own-company handlers behind the router in this process, with a
// stand-in for the token check that sets the caller and a clock the test
// sets: the term's last second, and every handler refusing a caller below
// company administrator before it reads a body or paging (over HTTP the
// token check refuses such callers first).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bll/backend/domain.h"
#include "bll/backend/program.h"
#include "company/api/auth_middleware.h"
#include "company/api/controllers/controller.h"
#include "company/api/routes.h"
#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"
#include "platform/http/server.h"

namespace company::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

constexpr int64_t kNow = 1800000000;

class OwnCompanyDirectTest : public CompanyProcessTest {
 protected:
  void SetUp() override {
    CompanyProcessTest::SetUp();
    if (HasFatalFailure()) return;
    rows::Company(db(testing_util::AdminDb::kZerin), "ca", "Alpha Co");
    auto doc = platform::ini::Document::Parse(ProfileText());
    ASSERT_TRUE(doc.ok());
    auto p = bll::backend::ReadProfile(*doc, {false, kKeySuffix});
    ASSERT_TRUE(p.ok()) << p.status().ToString();
    profile_ = *p;
    dbs_ = bll::backend::OpenStores(profile_);
    auto now = [this] { return now_.load(); };
    domain_ = std::make_unique<bll::backend::Domain>(bll::Program::kCompany, profile_, dbs_, "key", now);
    table_ = std::make_unique<bll::backend::RouteTable>(api::RouteRows());
    api::controllers::BindAll(*table_, {domain_.get(), &profile_, now});
    auto v1 = server_.Group("/zerin_admin/api/v1");
    v1.Use([this](platform::http::Request& req, platform::http::Response&, const platform::http::Next& next) {
      req.SetValue(api::kUserKey, caller_);
      next();
    });
    table_->Register(v1);
    auto port = server_.Start("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.status().ToString();
    base_ = "http://127.0.0.1:" + std::to_string(*port) + "/zerin_admin/api/v1";
    caller_.id = "a00000000000000000000003";
    caller_.company_id = "ca";
    caller_.company_role = 3;
  }
  void TearDown() override {
    server_.Stop();
    domain_.reset();
    dbs_ = {};
    CompanyProcessTest::TearDown();
  }
  platform::http::ClientResponse Send(const std::string& method, const std::string& path, const std::string& body = "") {
    platform::http::ClientRequest r;
    r.method = method;
    r.url = base_ + path;
    if (!body.empty()) {
      r.body = body;
      r.headers.emplace("Content-Type", "application/json");
    }
    auto rsp = platform::http::Call(r);
    EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
    return rsp.ok() ? *rsp : platform::http::ClientResponse{};
  }

  std::atomic<int64_t> now_{kNow};
  bll::backend::BackendProfile profile_;
  bll::backend::Databases dbs_;
  std::unique_ptr<bll::backend::Domain> domain_;
  std::unique_ptr<bll::backend::RouteTable> table_;
  platform::http::Server server_;
  domain::models::User caller_;
  std::string base_;
};

// Catches: a term that ends in between shown as a live company, or one
// that still has its last second shown as ended.
TEST_F(OwnCompanyDirectTest, TermEndsAfterItsLastSecond) {
  auto set_end = [&](int64_t at) {
    rows::Sql(db(testing_util::AdminDb::kZerin), "UPDATE `company` SET `expired_at` = FROM_UNIXTIME(" +
                                                     std::to_string(at) + ")");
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
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/zerin/company"},          {"PUT", "/zerin/company"},
      {"GET", "/zerin/company/zones"},    {"GET", "/zerin/company/members"},
      {"PUT", "/zerin/company/members"},  {"GET", "/zerin/totals"},
      {"GET", "/zerin/activities"}};
  for (int64_t role : {1, 0}) {
    caller_.company_role = role;
    for (const auto& [method, path] : routes) {
      SCOPED_TRACE(std::string(method) + " " + path + " role " + std::to_string(role));
      auto r = Send(method, std::string(path) + "?page_no=x&beg=x&action=x", "{");
      EXPECT_EQ(std::to_string(r.status) + " " + r.body, forbidden);
    }
  }
  caller_.company_role = 2;
  auto r = Send("PUT", "/zerin/company/members", "{");
  EXPECT_EQ(std::to_string(r.status) + " " + r.body, forbidden);
  auto zones = Send("GET", "/zerin/company/zones?page_no=x&page_size=1");
  EXPECT_EQ(zones.status, 400) << zones.body;
}

}  // namespace
}  // namespace company::testing
