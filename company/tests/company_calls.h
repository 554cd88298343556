// The company program's test fixture signed in as "boss", an administrator
// (company role 2) of company c1 of the package world, whose term runs.
#pragma once

#include <ctime>

#include "admin/tests/admin_calls.h"
#include "admin/tests/package_world.h"
#include "infras/repos/tests/rows.h"

namespace company::testing {

using admin::testing::Answer;

class CompanySignedInTest : public admin::testing::PackageWorldTest {
 protected:
  static constexpr char kKeySuffix[] = "c0mPany8";  // the built-in suffix

  void SetUp() override {
    PackageWorldTest::SetUp();
    if (HasFatalFailure()) return;
    auto& zerin = db(testing_util::AdminDb::kZerin);
    infras::repos::rows::Sql(zerin, "UPDATE `company` SET `expired_at` = '2099-01-01 00:00:00'");
    infras::repos::rows::User(zerin, "boss", "boss", "c1", "", 2);
  }
  std::string Binary() const override { return COMPANY_BINARY; }
  std::string AuthHeader() const override { return "X-ZERIN-ADMIN-AUTH"; }
  std::string SignedInToken() const override {
    return Token("boss", kKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1800);
  }
};

}  // namespace company::testing
