// The company program's shutdown while its worker runs an export, signed
// in as alice (u1), an administrator of company c1.
#include "admin/tests/shutdown_world.h"

namespace company::testing {
namespace {

class CompanyShutdownTest : public admin::testing::ShutdownWorld {
 protected:
  std::string Binary() const override { return COMPANY_BINARY; }
  std::string AuthHeader() const override { return "X-ZERIN-ADMIN-AUTH"; }
  std::string ApiPrefix() const override { return "/zerin_admin/api/v1"; }
  // Signed with the built-in key suffix.
  std::string CallerToken(int64_t exp) const override { return Token("u1", "c0mPany8", exp); }
};

TEST_F(CompanyShutdownTest, LongExportIsCancelledBeforeTheStoresClose) {
  ExpectLongExportCancelledBeforeTheStoresClose();
}

TEST_F(CompanyShutdownTest, ShortExportIsSavedBeforeTheStoresClose) { ExpectShortExportSavedBeforeTheStoresClose(); }

}  // namespace
}  // namespace company::testing
