// The company back end's security-group routes, served by the company
// program as a process: every route confined to the caller's company,
// edits that keep what the body leaves out, the member list, the cached
// group dropped on change. What both back ends share is tested once in
// admin/tests/shared_security_groups_test.cc.
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/group_rows.h"
#include "company/tests/company_harness.h"
#include "infras/repos/tests/rows.h"

namespace company::testing {
namespace {

using nlohmann::json;
namespace rows = infras::repos::rows;

constexpr char kV1[] = "/zerin_admin/api/v1";
constexpr char kCo[] = "c1";
constexpr char kOtherCompany[] = "c2";
constexpr char kOwn[] = "5a0000000000000000000001";
constexpr char kOwn2[] = "5a0000000000000000000002";
constexpr char kForeign[] = "5b0000000000000000000001";

class CompanySecurityGroupsTest : public CompanyProcessTest {
 protected:
  void SetUp() override {
    CompanyProcessTest::SetUp();
    if (HasFatalFailure()) return;
    auto& z = zerin();
    rows::Company(z, kCo, "Live Co");
    rows::Company(z, kOtherCompany, "Other Co");
    rows::Sql(z, "UPDATE company SET expired_at = '2099-01-01 00:00:00'");
    rows::User(z, "admin1", "boss", kCo, "", 2);
    rows::Group(z, kOwn, "beta", kCo);
    rows::Group(z, kOwn2, "alpha", kCo);
    rows::Group(z, kForeign, "gamma", kOtherCompany);
    rows::Rule(z, kOwn, "10.0.0.0/8", 1);
    rows::Rule(z, kForeign, "172.16.0.0/12", 1);
    for (int i = 0; i < 10; ++i) rows::User(z, "m" + std::to_string(i), "member" + std::to_string(i), kCo);
    rows::User(z, "moved", "moved", kCo, kOwn2);
    rows::User(z, "stranger", "stranger", kOtherCompany, kForeign);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
    token_ = Token("admin1", kKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1200);
  }

  platform::db::Db& zerin() { return db(testing_util::AdminDb::kZerin); }
  platform::http::ClientResponse Send(const std::string& method, const std::string& path, const json& body = nullptr) {
    return CallAs(token_, method, kV1 + path, body);
  }
  json Get(const std::string& path) {
    auto r = Send("GET", path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  std::string Column(const std::string& sql, const std::string& id) {
    auto r = zerin().Query(sql, id);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    if (!r.ok() || r->empty()) return "<none>";
    return (*r)[0].String(0).value_or("<null>");
  }
  std::string GroupOf(const std::string& user) { return admin::testing::GroupOfUser(zerin(), user); }
  int64_t RuleCount(const std::string& sg_id) { return admin::testing::RuleCount(zerin(), sg_id); }
  bool Cached(const std::string& sg_id) { return admin::testing::GroupCached(redis7(), sg_id); }

  std::string token_;
};

// Catches: a group of another company read, changed or deleted through
// any id route, or answered otherwise than a missing one (a missing one
// is tested on both back ends in shared_security_groups_test.cc).
TEST_F(CompanySecurityGroupsTest, AnotherCompanysGroupIsNotFound) {
  const std::string foreign = std::string("/zerin/security_groups/") + kForeign;
  const std::string members = std::string("/zerin/security_group/") + kForeign + "/members";
  const std::pair<const char*, std::string> routes[] = {
      {"GET", foreign}, {"PUT", foreign}, {"DELETE", foreign}, {"GET", members}, {"PUT", members}};
  for (const auto& [method, path] : routes) {
    auto rsp = Send(method, path, std::string(method) == "PUT" ? json{{"name", "mine now"}, {"add", {"m1"}}} : json());
    EXPECT_EQ(rsp.status, 404) << method << " " << path;
    EXPECT_EQ(rsp.body, R"({"errno":108,"errmsg":"not found"})") << method << " " << path;
  }
  EXPECT_EQ(Column("SELECT `name` FROM `security_group` WHERE `sg_id` = ?", kForeign), "gamma");
  EXPECT_EQ(RuleCount(kForeign), 1);
  EXPECT_EQ(GroupOf("m1"), "");

  json list = Get("/zerin/security_groups?with_detail=YES&order_by=-name");
  EXPECT_EQ(list.value("total", 0), 2);
  ASSERT_EQ(list.at("security_groups").size(), 2u);
  EXPECT_EQ(list["security_groups"][0].value("name", ""), "beta");
  EXPECT_EQ(list["security_groups"][0].at("details").size(), 1u);
  EXPECT_TRUE(list["security_groups"][1].at("details").is_null());  // alpha has no rule
  EXPECT_TRUE(Get("/zerin/security_groups?with_detail=on")["security_groups"][0].at("details").is_null());
  EXPECT_EQ(Get("/zerin/security_groups?filter=ph").value("total", 0), 1);
  // A key that is no column is dropped; paging errors in their text form.
  EXPECT_EQ(Get("/zerin/security_groups?order_by=size;drop").value("total", 0), 2);
  auto rsp = Send("GET", "/zerin/security_groups?page_no=1");
  EXPECT_EQ(rsp.status, 400);
  EXPECT_EQ(json::parse(rsp.body, nullptr, false),
            (json{{"errno", 107}, {"errmsg", "<Error(http:400 code:107 reason:invalid pagination params)>"}}));
}

// Catches: creation taking the body's id or company, an edit with only a
// name dropping the rules, an empty name or description clearing the old
// one, "details": [] not deleting the rules, a stored rule's type changed,
// and the cached group kept after an edit (deletion is tested on both
// back ends in shared_security_groups_test.cc).
TEST_F(CompanySecurityGroupsTest, CreateAndEditInTheCallersCompany) {
  auto rsp = Send("POST", "/zerin/security_groups",
                  {{"id", kForeign},
                   {"company_id", kOtherCompany},
                   {"name", " new "},
                   {"description", "d"},
                   {"details", {{{"sg_detail", " 1.1.1.1 "}, {"type", 4}}}}});
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_EQ(rsp.body, "");
  auto r = zerin().Query("SELECT `sg_id`, `company_id`, `name` FROM `security_group` WHERE `name` = ' new '");
  ASSERT_TRUE(r.ok() && r->size() == 1u);
  const std::string made = (*r)[0].String(0).value_or("");
  EXPECT_EQ(made.size(), 24u);
  EXPECT_NE(made, kForeign);
  EXPECT_EQ((*r)[0].String(1).value_or(""), kCo);
  EXPECT_EQ(Column("SELECT `sg_detail` FROM `security_group_detail` WHERE `sg_id` = ?", made), " 1.1.1.1 ");
  EXPECT_TRUE(Cached(made));  // read back once stored

  const std::string own = std::string("/zerin/security_groups/") + kOwn;
  rows::Sql(zerin(), std::string("UPDATE `security_group` SET `description` = 'keep' WHERE `sg_id` = '") + kOwn + "'");
  ASSERT_EQ(Get(own).value("name", ""), "beta");
  EXPECT_TRUE(Cached(kOwn));
  ASSERT_EQ(Send("PUT", own, {{"name", "renamed"}}).status, 200);
  EXPECT_FALSE(Cached(kOwn));
  json shown = Get(own + "?with_detail=1");
  EXPECT_EQ(shown.value("name", ""), "renamed");
  EXPECT_EQ(shown.value("description", ""), "keep");
  ASSERT_EQ(shown.at("details").size(), 1u);
  EXPECT_TRUE(shown.at("company").is_null());

  const int64_t rule = shown["details"][0].value("id", int64_t{0});
  ASSERT_EQ(
      Send("PUT", own,
           {{"name", ""},
            {"description", ""},
            {"details",
             {{{"id", rule}, {"sg_detail", "10.1.0.0/16"}, {"type", 9}}, {{"sg_detail", "new rule"}, {"type", 6}}}}})
          .status,
      200);
  shown = Get(own + "?with_detail=1");
  EXPECT_EQ(shown.value("name", ""), "renamed");
  EXPECT_EQ(shown.value("description", ""), "keep");
  ASSERT_EQ(shown.at("details").size(), 2u);
  EXPECT_EQ(shown["details"][0].value("sg_detail", ""), "10.1.0.0/16");
  EXPECT_EQ(shown["details"][0].value("type", 0), 1);  // a stored rule keeps its type
  EXPECT_EQ(shown["details"][1].value("type", 0), 6);

  ASSERT_EQ(Send("PUT", own, {{"details", json::array()}}).status, 200);
  EXPECT_EQ(RuleCount(kOwn), 0);
}

// Catches: a stored group answered as a failure when only reading it
// back fails, so that the client's retry would store it twice.
TEST_F(CompanySecurityGroupsTest, StoredGroupIsAnsweredEvenWhenTheReadBackFails) {
  // Rules are still written, but no longer read.
  rows::Sql(zerin(), "ALTER TABLE `security_group_detail` DROP COLUMN `update_at`");
  auto rsp = Send("POST", "/zerin/security_groups", {{"name", "kept"}, {"details", {{{"sg_detail", "r"}}}}});
  EXPECT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `security_group` WHERE `name` = 'kept'"), 1);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `security_group_detail` WHERE `sg_detail` = 'r'"), 1);
  EXPECT_NE(Output().find("[CreateSecurityGroup] read back"), std::string::npos) << Output();
}

// Catches: a member list outside the group, or paging and the sort key
// not applied, and the company's member view showing the group. The
// member changes' checks are shared with the platform back end
// (shared_security_groups_test.cc).
TEST_F(CompanySecurityGroupsTest, MemberListKeepsToTheGroup) {
  rows::Sql(zerin(), std::string("UPDATE `user` SET `sg_id` = '") + kOwn + "' WHERE `user_id` IN ('m0', 'moved')");
  const std::string path = std::string("/zerin/security_group/") + kOwn + "/members";
  json members = Get(path + "?order_by=-user_name");
  EXPECT_EQ(members.value("total", 0), 2);
  ASSERT_EQ(members.at("members").size(), 2u);
  EXPECT_EQ(members["members"][0].value("id", ""), "moved");
  EXPECT_FALSE(members["members"][0].contains("security_group"));
  members = Get(path + "?page_no=2&page_size=1&order_by=user_name");
  EXPECT_EQ(members.value("total", 0), 2);
  ASSERT_EQ(members.at("members").size(), 1u);
  EXPECT_EQ(members["members"][0].value("id", ""), "moved");
}

}  // namespace
}  // namespace company::testing
