// Test fixture that runs the company program as a child process, on the
// same fresh databases, Redis database 7 claim, configuration directory
// and free port as the admin program's fixture.
#pragma once

#include "admin/tests/admin_harness.h"

namespace company::testing {

class CompanyProcessTest : public admin::testing::AdminProcessTest {
 protected:
  static constexpr char kKeySuffix[] = "c0mPany8";  // the built-in suffix
  std::string Binary() const override { return COMPANY_BINARY; }
  std::string AuthHeader() const override { return "X-ZERIN-ADMIN-AUTH"; }
};

}  // namespace company::testing
