// The sort key of every list of the company program, over the running
// program: a well-formed key that names none of the list's columns or
// named keys is refused before any query; a key of another form is
// dropped where the list's rule says so; the keys the list sorts by work.
// What both back ends share is tested once in
// admin/tests/shared_sort_keys_test.cc.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/tests/sort_key_lists.h"
#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"

namespace company::testing {
namespace {

namespace rows = infras::repos::rows;
using admin::testing::sort_keys::kGroup;

constexpr char kSortKeysUser[] = "a00000000000000000000002";

class CompanySortKeysTest : public CompanyProcessTest {
 protected:
  void SetUp() override {
    CompanyProcessTest::SetUp();
    if (HasFatalFailure()) return;
    auto& z = db(testing_util::AdminDb::kZerin);
    admin::testing::sort_keys::SeedWorld(z, kSortKeysUser, 0);
    rows::Sql(z, "UPDATE company SET expired_at = '2099-01-01 00:00:00'");
    rows::User(z, "admin1", "boss", admin::testing::sort_keys::kCo, "", 3);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
    token_ = Token("admin1", kKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1200);
  }

  std::string said(const std::string& path) {
    return admin::testing::sort_keys::Said(CallAs(token_, "GET", "/zerin_admin/api/v1" + path));
  }

  std::string token_;
};

// Catches: a key that names no column of the list reaching the database
// (500 with the statement in the answer), a list sorted by a column that
// holds a secret (its order leaks the values), and the lists' own keys or
// their dropped malformed keys refused.
TEST_F(CompanySortKeysTest, EveryListChecksItsKey) {
  const std::vector<admin::testing::sort_keys::ListKeys> lists = {
      {"/zerin/company/zones",
       {"-name", "host", "zone.create_at desc"},
       {"no_such", "company_zone.zone_id", "secret_key", "zone.secret_key desc"}},
      {"/zerin/company/members",
       {"-user_name", "create_at", "user.email desc", "state"},
       {"no_such", "user_login.x", "password", "user.password"}},
      // Keys of another form, dropped here (refused by the platform).
      {"/zerin/packages", {"size;drop"}, {}},
      {"/zerin/packages/p1/files", {"size;drop"}, {}},
      {"/zerin/file_jobs", {"size;drop"}, {}},
      {"/zerin/security_groups", {"-name", "company_id", "no_such", "size;drop"}, {}},
      {std::string("/zerin/security_group/") + kGroup + "/members",
       {"-user_name", "email", "no_such"},
       {"password", "user.password"}},
  };
  admin::testing::sort_keys::ExpectListKeys(lists, [&](const std::string& path) { return said(path); });
}

}  // namespace
}  // namespace company::testing
