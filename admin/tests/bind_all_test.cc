// Every route row of both back ends has its handler once BindAll ran.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "admin/api/controllers/controller.h"
#include "admin/api/routes.h"
#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "bll/backend/domain.h"
#include "bll/backend/program.h"
#include "company/api/controllers/controller.h"
#include "company/api/routes.h"
#include "platform/ini/ini.h"

namespace admin::testing {
namespace {

class BindAllTest : public AdminProcessTest {
 protected:
  // The domain of `program` over the test's stores, from a working profile.
  void build(bll::Program program) {
    auto doc = platform::ini::Document::Parse(ProfileText());
    ASSERT_TRUE(doc.ok());
    auto p = bll::backend::ReadProfile(*doc, {program == bll::Program::kAdmin, kDefaultKeySuffix});
    ASSERT_TRUE(p.ok()) << p.status().ToString();
    profile_ = *p;
    dbs_ = bll::backend::OpenStores(profile_);
    domain_ = std::make_unique<bll::backend::Domain>(program, profile_, dbs_, "key", now_);
  }
  void TearDown() override {
    domain_.reset();
    dbs_ = {};
    AdminProcessTest::TearDown();
  }
  // Every row has its handler; an empty table would pass that vacuously.
  static void expectAllBound(const bll::backend::RouteTable& table) {
    ASSERT_FALSE(table.Rows().empty());
    for (const auto& row : table.Rows()) {
      EXPECT_TRUE(table.IsBound(row.handler)) << row.method << " " << row.path << " (" << row.handler << ")";
    }
  }

  std::function<int64_t()> now_ = [] { return int64_t{1800000000}; };
  AdminProfile profile_;
  bll::backend::Databases dbs_;
  std::unique_ptr<bll::backend::Domain> domain_;
};

// Catches: a row added to a back end's table without a handler bound to
// it (its path would answer 404 after the token check), and a handler
// bound under a name of no row (BindAll aborts).
TEST_F(BindAllTest, PlatformBackEnd) {
  build(bll::Program::kAdmin);
  ASSERT_FALSE(HasFatalFailure());
  api::RouteTable table = api::NewAdminRouteTable();
  api::controllers::BindAll(table, {domain_.get(), &profile_, now_});
  expectAllBound(table);
}

TEST_F(BindAllTest, CompanyBackEnd) {
  build(bll::Program::kCompany);
  ASSERT_FALSE(HasFatalFailure());
  company::api::RouteTable table;
  company::api::controllers::BindAll(table, {domain_.get(), &profile_, now_});
  expectAllBound(table);
}

}  // namespace
}  // namespace admin::testing
