// The workspace world of the admin program's tests, served by the company
// program to u1, the main administrator of company c1.
#pragma once

#include "admin/tests/workspace_world.h"

namespace company::testing {

class CompanyWorld : public admin::testing::WorkspaceWorld {
 protected:
  std::string Binary() const override { return COMPANY_BINARY; }
  std::string AuthHeader() const override { return "X-ZERIN-ADMIN-AUTH"; }
  // Signed with the built-in key suffix.
  std::string CallerToken(int64_t exp) const override { return Token("u1", "c0mPany8", exp); }
  std::string ApiPrefix() const override { return "/zerin_admin/api/v1"; }
};

}  // namespace company::testing
