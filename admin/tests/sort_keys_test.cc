// The sort key of every list of the admin program, over the running
// program: a key that names none of the list's columns or named keys is
// refused before any query, and the keys the list does sort by still work.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using testing_util::AdminDb;
namespace rows = infras::repos::rows;

constexpr char kCo[] = "c1";
constexpr char kUser[] = "a00000000000000000000001";
constexpr char kWs[] = "e00000000000000000000001";
constexpr char kGroup[] = "5a0000000000000000000001";
constexpr char kRefused[] = R"(400 {"errno":107,"errmsg":"invalid param"})";

class AdminSortKeysTest : public AdminProcessTest {
 protected:
  void SetUp() override {
    AdminProcessTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(db(AdminDb::kAdmin)
                    .Exec("INSERT INTO `auth_user` (`id`, `username`, `password`, `is_superuser`, `is_active`) "
                          "VALUES (1, 'root', 'x', 1, 1)")
                    .ok());
    auto& z = db(AdminDb::kZerin);
    rows::Company(z, kCo, "Live Co");
    rows::User(z, kUser, "ann", kCo, kGroup, 3);
    rows::Group(z, kGroup, "g", kCo);
    rows::Workspace(z, kWs, "ws", kCo);
    rows::Member(z, "m1", kWs, kUser, 0);
    rows::Zone(z, "f00000000000000000000001", "zone", 0);
    rows::Package(z, {.id = "p1", .workspace = kWs, .title = "t"});
    rows::PackageJob(z, {.id = "j1", .package = "p1", .user = kUser});
    rows::File(z, "fi1", "p1", kWs, "f.bin");
    rows::FileJob(z, "fj1", "fi1", "p1", kUser, 1);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
    token_ = Token("1-root", kDefaultKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1200);
  }

  // "<status> <body>" for a refusal, "200" for any success.
  std::string said(const std::string& path, const std::string& key) {
    std::string k = key;
    for (auto& c : k) c = c == ' ' ? '+' : c;
    auto r = CallAs(token_, "GET",
                    "/admin/api/v1" + path + (path.find('?') == std::string::npos ? "?" : "&") + "order_by=" + k);
    return r.status == 200 ? "200" : std::to_string(r.status) + " " + r.body;
  }

  std::string token_;
};

struct ListKeys {
  std::string path;
  std::vector<std::string> sorted;   // keys the list sorts by
  std::vector<std::string> refused;  // keys it has no column or named key for
};

// Catches: a key that names no column of the list reaching the database
// (500 with the statement in the answer), a list sorted by a column that
// holds a secret (its order leaks the values), and a named key in its
// "<key> desc" form, or a joined table's column, refused or failing.
TEST_F(AdminSortKeysTest, EveryListChecksItsKey) {
  const std::string user = std::string("/zerin/users/") + kUser;
  const ListKeys lists[] = {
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
      {"/zerin/packages",
       {"-size", "title", "-create_at", "package.num_files desc"},
       {"no_such", "project.no_such", "-sizes"}},
      {"/zerin/packages?user=" + std::string(kUser) + "&op=u", {"-size", "package_job.state"}, {"no_such"}},
      {"/zerin/packages/p1/files", {"-name", "size", "file.id asc"}, {"no_such", "-sizes"}},
      {"/zerin/package_jobs", {"-start_at", "name", "state desc"}, {"no_such", "package.no_such"}},
      {"/zerin/file_jobs", {"-start_at", "name", "finished_size desc"}, {"no_such", "file.no_such"}},
      {"/zerin/security_groups", {"-name", "company_id", "security_group.description"}, {"no_such", "-rules"}},
      {std::string("/zerin/security_groups/") + kGroup + "/members",
       {"-user_name", "create_at desc", "email"},
       {"no_such", "security_group.id", "password", "user.password"}},
      {"/zerin/workspaces", {"-name", "members_num", "create_at"}, {"no_such"}},
      {std::string("/zerin/workspaces/") + kWs + "/members", {"-name", "create_at", "role_id"}, {"no_such"}},
      {"/zerin/users",
       {},
       {"no_such", "project.id", "password", "user.password"}},  // the sorted list asks the management service
      {"/zerin/users/blacklist", {"-user_name", "operate_at desc"}, {"no_such", "password", "-user.password"}},
      {user + "/workspaces", {"-name", "create_at"}, {"no_such"}},
  };
  for (const auto& l : lists) {
    for (const auto& k : l.sorted) EXPECT_EQ(said(l.path, k), "200") << l.path << " order_by=" << k;
    for (const auto& k : l.refused) EXPECT_EQ(said(l.path, k), kRefused) << l.path << " order_by=" << k;
  }
}

}  // namespace
}  // namespace admin::testing
