// The sort key of every list of the admin program, over the running
// program: a key that names none of the list's columns or named keys is
// refused before any query, and the keys the list does sort by still work.
// The lists both back ends share are tested once in
// shared_sort_keys_test.cc.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "admin/tests/sort_key_lists.h"

namespace admin::testing {
namespace {

using sort_keys::kGroup;
using testing_util::AdminDb;

constexpr char kUser[] = "a00000000000000000000001";

class AdminSortKeysTest : public AdminProcessTest {
 protected:
  void SetUp() override {
    AdminProcessTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(db(AdminDb::kAdmin)
                    .Exec("INSERT INTO `auth_user` (`id`, `username`, `password`, `is_superuser`, `is_active`) "
                          "VALUES (1, 'root', 'x', 1, 1)")
                    .ok());
    sort_keys::SeedWorld(db(AdminDb::kZerin), kUser, 3);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
    token_ = Token("1-root", kDefaultKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1200);
  }

  std::string said(const std::string& path) { return sort_keys::Said(CallAs(token_, "GET", "/admin/api/v1" + path)); }

  std::string token_;
};

// Catches: a key that names no column of the list reaching the database
// (500 with the statement in the answer), a list sorted by a column that
// holds a secret (its order leaks the values), and a named key in its
// "<key> desc" form, or a joined table's column, refused or failing.
TEST_F(AdminSortKeysTest, EveryListChecksItsKey) {
  const std::vector<sort_keys::ListKeys> lists = {
      {"/zerin/companies",
       {"name", "-create_at", "company.short_name desc"},
       {"no_such", "-members_num", "company.user_id", "zone.id"}},
      {"/zerin/companies?with_stat=1",
       {"packages_num desc", "-members_num", "workspaces_num asc", "-name", "expired_at"},
       {"no_such", "pkg_cnt", "u.members_cnt", "-packages_num2"}},
      {"/zerin/zones",
       {"-name", "host", "zone.create_at desc"},
       {"no_such", "company_zone.zone_id2", "-secret", "secret_key", "zone.secret_key desc"}},
      {"/zerin/zones?company=c1", {"-name", "host"}, {"no_such"}},
      // The company back end drops these keys of its package-job report.
      {"/zerin/package_jobs", {"-start_at", "name", "state desc"}, {"no_such", "package.no_such"}},
      {"/zerin/security_groups", {"-name", "company_id", "security_group.description"}, {"no_such", "-rules"}},
      {std::string("/zerin/security_groups/") + kGroup + "/members",
       {"-user_name", "create_at desc", "email"},
       {"no_such", "security_group.id", "password", "user.password"}},
  };
  sort_keys::ExpectListKeys(lists, [&](const std::string& path) { return said(path); });
}

}  // namespace
}  // namespace admin::testing
