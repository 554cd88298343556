// The company program's handlers served in this process: the real domain
// over the test's MariaDB and Redis and the management stand-in, behind a
// stand-in for the token check that puts caller_ into every request, with
// a clock the test sets. It reaches the states the token check never lets
// through, such as a term that ends between the token check and the
// handler.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "admin/tests/managed_fixture.h"
#include "bll/backend/domain.h"
#include "bll/backend/program.h"
#include "company/api/auth_middleware.h"
#include "company/api/controllers/controller.h"
#include "company/api/routes.h"
#include "company/tests/company_harness.h"
#include "platform/http/client.h"
#include "platform/http/server.h"

namespace company::testing {

class CompanyInProcessTest : public admin::testing::ManagedProgramTest<CompanyProcessTest> {
 protected:
  static constexpr int64_t kNow = 1800000000;

  // Builds the domain from a working profile that names the management
  // stand-in, binds every handler and listens; the caller is the main
  // administrator "a00000000000000000000003" of company "ca".
  void StartInProcess() {
    auto doc = platform::ini::Document::Parse(ProfileText("[rpc]\nmanager_url = " + manager_.BaseUrl() + "\n"));
    ASSERT_TRUE(doc.ok());
    auto p = bll::backend::ReadProfile(*doc, {false, kKeySuffix});
    ASSERT_TRUE(p.ok()) << p.status().ToString();
    profile_ = *p;
    dbs_ = bll::backend::OpenStores(profile_);
    auto now = [this] { return now_.load(); };
    domain_ = std::make_unique<bll::backend::Domain>(bll::Program::kCompany, profile_, dbs_, "key", now);
    table_ = std::make_unique<api::RouteTable>();
    api::controllers::BindAll(*table_, {domain_.get(), &profile_, now});
    auto v1 = server_.Group(api::kPrefix);
    v1.Use([this](platform::http::Request& req, platform::http::Response&, const platform::http::Next& next) {
      req.SetValue(api::kUserKey, caller_);
      next();
    });
    table_->Register(v1);
    auto port = server_.Start("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.status().ToString();
    base_ = "http://127.0.0.1:" + std::to_string(*port) + api::kPrefix;
    caller_.id = "a00000000000000000000003";
    caller_.user_name = "Main";
    caller_.company_id = "ca";
    caller_.company_role = 3;
  }
  void TearDown() override {
    server_.Stop();
    domain_.reset();
    dbs_ = {};
    ManagedProgramTest::TearDown();
  }
  // `body` is sent as JSON when not empty.
  platform::http::ClientResponse Send(const std::string& method, const std::string& path,
                                      const std::string& body = "") {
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
  std::unique_ptr<api::RouteTable> table_;
  platform::http::Server server_;
  domain::models::User caller_;  // written by the test between calls only
  std::string base_;
};

}  // namespace company::testing
