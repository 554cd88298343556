// The sort key of every list of the company program, over the running
// program: a well-formed key that names none of the list's columns or
// named keys is refused before any query; a key of another form is
// dropped where the list's rule says so; the keys the list sorts by work.
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"

namespace company::testing {
namespace {

namespace rows = infras::repos::rows;

constexpr char kV1[] = "/zerin_admin/api/v1";
constexpr char kCo[] = "c1";
constexpr char kUser[] = "a00000000000000000000002";
constexpr char kWs[] = "e00000000000000000000001";
constexpr char kGroup[] = "5a0000000000000000000001";
constexpr char kRefused[] = R"(400 {"errno":107,"errmsg":"invalid param"})";

class CompanySortKeysTest : public CompanyProcessTest {
 protected:
  void SetUp() override {
    CompanyProcessTest::SetUp();
    if (HasFatalFailure()) return;
    auto& z = db(testing_util::AdminDb::kZerin);
    rows::Company(z, kCo, "Live Co");
    rows::Sql(z, "UPDATE company SET expired_at = '2099-01-01 00:00:00'");
    rows::User(z, "admin1", "boss", kCo, "", 3);
    rows::User(z, kUser, "ann", kCo, kGroup, 0);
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
    token_ = Token("admin1", kKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1200);
  }

  // "<status> <body>" for a refusal, "200" for any success.
  std::string said(const std::string& path, const std::string& key) {
    std::string q;
    for (char c : key) q += c == ' ' ? std::string("+") : c == ';' ? std::string("%3B") : std::string(1, c);
    auto r = CallAs(token_, "GET", kV1 + path + (path.find('?') == std::string::npos ? "?" : "&") + "order_by=" + q);
    return r.status == 200 ? "200" : std::to_string(r.status) + " " + r.body;
  }

  std::string token_;
};

struct ListKeys {
  std::string path;
  std::vector<std::string> sorted;   // keys the list sorts by, or drops
  std::vector<std::string> refused;  // keys it has no column or named key for
};

// Catches: a key that names no column of the list reaching the database
// (500 with the statement in the answer), a list sorted by a column that
// holds a secret (its order leaks the values), and the lists' own keys or
// their dropped malformed keys refused.
TEST_F(CompanySortKeysTest, EveryListChecksItsKey) {
  const std::string user = std::string("/zerin/users/") + kUser;
  const ListKeys lists[] = {
      {"/zerin/company/zones",
       {"-name", "host", "zone.create_at desc"},
       {"no_such", "company_zone.zone_id", "secret_key", "zone.secret_key desc"}},
      {"/zerin/company/members",
       {"-user_name", "create_at", "user.email desc", "state"},
       {"no_such", "user_login.x", "password", "user.password"}},
      {"/zerin/users", {}, {"no_such", "password", "user.password"}},  // the sorted list asks the management service
      {"/zerin/users/blacklist", {"-user_name", "operate_at desc"}, {"no_such", "password", "-user.password"}},
      {user + "/workspaces", {"-name", "create_at"}, {"no_such"}},
      {"/zerin/workspaces", {"-name", "members_num"}, {"no_such"}},
      {std::string("/zerin/workspaces/") + kWs + "/members", {"-name", "create_at"}, {"no_such"}},
      {"/zerin/packages", {"-size", "title", "size;drop"}, {"no_such", "project.no_such"}},
      {"/zerin/packages?user=" + std::string(kUser) + "&op=u", {"package_job.state"}, {"no_such"}},
      {"/zerin/packages/p1/files", {"-name", "size", "size;drop"}, {"no_such"}},
      {"/zerin/file_jobs", {"-start_at", "name", "size;drop"}, {"no_such", "file.no_such"}},
      {"/zerin/security_groups", {"-name", "company_id", "no_such", "size;drop"}, {}},
      {std::string("/zerin/security_group/") + kGroup + "/members",
       {"-user_name", "email", "no_such"},
       {"password", "user.password"}},
  };
  for (const auto& l : lists) {
    for (const auto& k : l.sorted) EXPECT_EQ(said(l.path, k), "200") << l.path << " order_by=" << k;
    for (const auto& k : l.refused) EXPECT_EQ(said(l.path, k), kRefused) << l.path << " order_by=" << k;
  }
}

}  // namespace
}  // namespace company::testing
