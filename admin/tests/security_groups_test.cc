// The platform back end's security-group routes, served by the admin
// program as a process on the test databases: creation, edits, the lists
// and the member list, checked in the answers and the rows. What both back
// ends share is tested once in shared_security_groups_test.cc.
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using nlohmann::json;
namespace rows = infras::repos::rows;

constexpr char kBase[] = "/admin/api/v1/zerin/security_groups";
// Fixture ids of two companies and their groups (24 hexadecimal digits).
constexpr char kCoA[] = "c0000000000000000000000a";
constexpr char kCoB[] = "c0000000000000000000000b";
constexpr char kGroupA[] = "5a0000000000000000000001";
constexpr char kGroupA2[] = "5a0000000000000000000002";
constexpr char kGroupB[] = "5b0000000000000000000001";

class SecurityGroupsTest : public AdminProcessTest {
 protected:
  void SetUp() override {
    AdminProcessTest::SetUp();
    if (HasFatalFailure()) return;
    rows::Sql(db(testing_util::AdminDb::kAdmin),
              "INSERT INTO `auth_user` (`id`, `username`, `email`, `is_superuser`, `is_active`) "
              "VALUES (1, 'root', 'root@example.com', 1, 1)");
    auto& z = zerin();
    rows::Company(z, kCoA, "alpha");
    rows::Company(z, kCoB, "beta");
    rows::Group(z, kGroupA, "first", kCoA);
    rows::Group(z, kGroupA2, "second", kCoA);
    rows::Group(z, kGroupB, "other", kCoB);
    rows::Rule(z, kGroupA, "10.0.0.0/8", 1);
    rows::Rule(z, kGroupA, "192.168.0.0/16", 2);
    rows::User(z, "u00000000000000000000a01", "ann", kCoA, kGroupA);
    rows::User(z, "u00000000000000000000a02", "bob", kCoA, kGroupA2);
    rows::User(z, "u00000000000000000000a03", "cid", kCoA);
    rows::User(z, "u00000000000000000000b01", "dan", kCoB, kGroupB);
    WriteProfile(ProfileText());
    ASSERT_TRUE(Start()) << Output();
    token_ = Token("1-root", kDefaultKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1200);
  }

  platform::db::Db& zerin() { return db(testing_util::AdminDb::kZerin); }

  platform::http::ClientResponse Send(const std::string& method, const std::string& path, const json& body = nullptr) {
    return CallAs(token_, method, path, body);
  }
  json Get(const std::string& path) {
    auto r = Send("GET", path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // The group's rules as stored: "text:type:description" in id order.
  std::vector<std::string> StoredRules(const std::string& sg_id) {
    auto r = zerin().Query(
        "SELECT `sg_detail`, `type`, `description` FROM `security_group_detail` WHERE `sg_id` = ? "
        "ORDER BY `id`",
        sg_id);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    std::vector<std::string> out;
    if (!r.ok()) return out;
    for (size_t i = 0; i < r->size(); ++i) {
      out.push_back((*r)[i].String(0).value_or("?") + ":" + std::to_string((*r)[i].Int64(1).value_or(-1)) + ":" +
                    (*r)[i].String(2).value_or(""));
    }
    return out;
  }
  std::string Column(const std::string& sql, const std::string& id) {
    auto r = zerin().Query(sql, id);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    if (!r.ok() || r->empty()) return "<none>";
    return (*r)[0].String(0).value_or("<null>");
  }
  std::string GroupOf(const std::string& user_id) {
    return Column("SELECT `sg_id` FROM `user` WHERE `user_id` = ?", user_id);
  }
  int64_t RuleIdOf(const std::string& sg_id, const std::string& text) {
    auto r =
        zerin().Query("SELECT `id` FROM `security_group_detail` WHERE `sg_id` = ? AND `sg_detail` = ?", sg_id, text);
    return r.ok() && !r->empty() ? (*r)[0].Int64(0).value_or(-1) : -1;
  }

  std::string token_;
};

json errorBody(int64_t code, const std::string& text) { return json{{"errno", code}, {"errmsg", text}}; }

// Catches: a check missing or out of order, a text that differs, a refused
// creation that still writes, and names trimmed on creation (stored as
// sent) or rules stored untrimmed.
TEST_F(SecurityGroupsTest, CreationChecksInOrderAndStoresTheGroupWithItsRules) {
  const std::string n100(100, 'n');
  struct Row {
    const char* name;
    json body;
    int status;
    json answer;
  };
  const Row rows_[] = {
      {"no name", {{"company_id", kCoA}}, 400, errorBody(107, "name or company id is empty!")},
      {"no company", {{"name", "x"}}, 400, errorBody(107, "name or company id is empty!")},
      {"unknown company before the name's length",
       {{"name", "   "}, {"company_id", "nope"}},
       500,
       errorBody(290, "company not exist")},
      {"blank name", {{"name", "   "}, {"company_id", kCoA}}, 400, errorBody(107, "The name length is (0,100].")},
      {"101 bytes", {{"name", n100 + "x"}, {"company_id", kCoA}}, 400, errorBody(107, "The name length is (0,100].")},
      {"long description",
       {{"name", "x"}, {"company_id", kCoA}, {"description", std::string(201, 'd')}},
       400,
       errorBody(107, "The description length cannot exceed 200.")},
      {"blank rule",
       {{"name", "x"}, {"company_id", kCoA}, {"details", {{{"sg_detail", "a"}}, {{"sg_detail", " \t"}}}}},
       400,
       errorBody(107, "The SGDetail length is (0,200].")},
      {"long rule description",
       {{"name", "x"},
        {"company_id", kCoA},
        {"details", {{{"sg_detail", "a"}, {"description", std::string(201, 'd')}}}}},
       400,
       errorBody(107, "The description length cannot exceed 200.")},
      {"name not a text",
       {{"name", 5}, {"company_id", kCoA}},
       400,
       errorBody(107, "code=400, message=Unmarshal type error: expected=string, got=number, field=name, offset=0")},
  };
  for (const auto& r : rows_) {
    SCOPED_TRACE(r.name);
    auto rsp = Send("POST", kBase, r.body);
    EXPECT_EQ(rsp.status, r.status) << rsp.body;
    EXPECT_EQ(json::parse(rsp.body, nullptr, false), r.answer);
  }
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `security_group`"), 3);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `security_group_detail`"), 2);

  // 100 bytes pass; a name is stored with its blanks, the rules trimmed;
  // "id" in the body is not taken.
  ASSERT_EQ(Send("POST", kBase, {{"name", n100}, {"company_id", kCoB}}).status, 200);
  auto rsp = Send("POST", kBase,
                  {{"id", "chosen-by-client"},
                   {"name", "  spaced "},
                   {"description", " about "},
                   {"company_id", kCoB},
                   {"details", {{{"sg_detail", " 1.2.3.4 "}, {"type", 7}, {"description", " d "}}}}});
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_EQ(rsp.body, "");
  auto r = zerin().Query(
      "SELECT `sg_id`, `name`, `description` FROM `security_group` WHERE `company_id` = ? "
      "AND `sg_id` <> ? ORDER BY `id`",
      std::string(kCoB), std::string(kGroupB));
  ASSERT_TRUE(r.ok() && r->size() == 2u);
  EXPECT_EQ((*r)[0].String(1).value_or(""), n100);
  const std::string sg_id = (*r)[1].String(0).value_or("");
  EXPECT_EQ(sg_id.size(), 24u);
  EXPECT_EQ(sg_id.find_first_not_of("0123456789abcdef"), std::string::npos) << sg_id;
  EXPECT_EQ((*r)[1].String(1).value_or(""), "  spaced ");
  EXPECT_EQ((*r)[1].String(2).value_or(""), " about ");
  EXPECT_EQ(StoredRules(sg_id), (std::vector<std::string>{"1.2.3.4:7:d"}));
}

// Catches: a group stored without its rules when a rule's insert fails
// (creation is one transaction).
TEST_F(SecurityGroupsTest, CreationWhoseRuleFailsLeavesNothing) {
  rows::Sql(zerin(), "ALTER TABLE `security_group_detail` ADD CONSTRAINT `no_bad` CHECK (`sg_detail` <> 'bad')");
  auto rsp =
      Send("POST", kBase,
           {{"name", "tx"}, {"company_id", kCoA}, {"details", {{{"sg_detail", "good"}}, {{"sg_detail", "bad"}}}}});
  EXPECT_EQ(rsp.status, 500) << rsp.body;
  EXPECT_EQ(json::parse(rsp.body, nullptr, false).value("errno", 0), 100) << rsp.body;
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `security_group` WHERE `name` = 'tx'"), 0);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM `security_group_detail` WHERE `sg_detail` = 'good'"), 0);
}

// Catches: an edit without "details" or "description" that drops them, an
// empty list or text that does not clear them, rules not merged by id
// (kept, changed, added, deleted; an unknown id ignored), a type-only
// change lost, the name stored untrimmed, and a cached group shown stale.
TEST_F(SecurityGroupsTest, EditMergesRulesAndKeepsWhatTheBodyLeavesOut) {
  const std::string path = std::string(kBase) + "/" + kGroupA;
  rows::Sql(zerin(),
            std::string("UPDATE `security_group` SET `description` = 'kept' WHERE `sg_id` = '") + kGroupA + "'");
  ASSERT_EQ(Get(path).value("name", ""), "first");  // cached now

  auto rsp = Send("PUT", path, {{"name", "  renamed  "}});
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  json shown = Get(path + "?with_detail=1");
  EXPECT_EQ(shown.value("name", ""), "renamed");
  EXPECT_EQ(shown.value("description", ""), "kept");
  EXPECT_EQ(StoredRules(kGroupA),
            (std::vector<std::string>{"10.0.0.0/8:1:about 10.0.0.0/8", "192.168.0.0/16:2:about 192.168.0.0/16"}));

  const int64_t first = RuleIdOf(kGroupA, "10.0.0.0/8");
  const int64_t second = RuleIdOf(kGroupA, "192.168.0.0/16");
  rsp = Send("PUT", path,
             {{"name", "renamed"},
              {"description", ""},
              {"details",
               {{{"id", first}, {"sg_detail", "10.0.0.0/8"}, {"type", 5}, {"description", "about 10.0.0.0/8"}},
                {{"id", 999999}, {"sg_detail", "ignored"}},
                {{"sg_detail", " 172.16.0.0/12 "}, {"type", 3}}}}});
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_EQ(Column("SELECT `description` FROM `security_group` WHERE `sg_id` = ?", kGroupA), "");
  EXPECT_EQ(StoredRules(kGroupA), (std::vector<std::string>{"10.0.0.0/8:5:about 10.0.0.0/8", "172.16.0.0/12:3:"}));
  EXPECT_EQ(RuleIdOf(kGroupA, "10.0.0.0/8"), first);
  EXPECT_EQ(RuleIdOf(kGroupA, "192.168.0.0/16"), -1) << second;

  rsp = Send("PUT", path, {{"name", "renamed"}, {"details", json::array()}});
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_TRUE(StoredRules(kGroupA).empty());
  shown = Get(path + "?with_detail=1");
  EXPECT_TRUE(shown.at("details").is_null()) << shown;

  // A refused edit changes nothing.
  for (const json& body :
       {json{{"name", " "}}, json::object(), json{{"name", "x"}, {"details", {{{"sg_detail", ""}}}}}}) {
    rsp = Send("PUT", path, body);
    EXPECT_EQ(rsp.status, 400) << body << rsp.body;
  }
  EXPECT_EQ(Column("SELECT `name` FROM `security_group` WHERE `sg_id` = ?", kGroupA), "renamed");
}

// Catches: a member list that leaves out a member or shows another
// group's, paging or the sort key not applied, and the platform's member
// view without its group (whose company is not expanded). The member
// changes' checks are shared with the company back end
// (shared_security_groups_test.cc).
TEST_F(SecurityGroupsTest, MemberListShowsEachMembersGroup) {
  rows::Sql(zerin(), std::string("UPDATE `user` SET `sg_id` = '") + kGroupA +
                         "' WHERE `user_id` IN ('u00000000000000000000a02', 'u00000000000000000000a03')");
  rows::Sql(zerin(), "UPDATE `user` SET `sg_id` = '' WHERE `user_id` = 'u00000000000000000000a01'");
  const std::string path = std::string(kBase) + "/" + kGroupA + "/members";
  json members = Get(path + "?order_by=-username&page_no=1&page_size=1");
  EXPECT_EQ(members.value("total", 0), 2);
  ASSERT_EQ(members.at("members").size(), 1u);
  EXPECT_EQ(members["members"][0].value("username", ""), "cid");
  EXPECT_EQ(members["members"][0]["security_group"].value("id", ""), kGroupA);
  EXPECT_TRUE(members["members"][0]["security_group"].at("company").is_null());
}

// Catches: the list's filters, expansions or paging answers differing
// from what the query asks, and a paging error not in its text form.
TEST_F(SecurityGroupsTest, ListsByCompanyWithExpansionsAndPaging) {
  json all = Get(std::string(kBase) + "?order_by=-name");
  EXPECT_EQ(all.value("total", 0), 3);
  ASSERT_EQ(all.at("security_groups").size(), 3u);
  EXPECT_EQ(all["security_groups"][0].value("name", ""), "second");
  EXPECT_TRUE(all["security_groups"][0].at("details").is_null());
  EXPECT_TRUE(all["security_groups"][0].at("company").is_null());

  json a = Get(std::string(kBase) + "?company=" + kCoA +
               "&with_detail=YES&with_company=t&order_by=name&page_no=1&page_size=1");
  EXPECT_EQ(a.value("total", 0), 2);
  ASSERT_EQ(a.at("security_groups").size(), 1u);
  const json& g = a["security_groups"][0];
  EXPECT_EQ(g.value("id", ""), kGroupA);
  EXPECT_EQ(g.at("details").size(), 2u);
  EXPECT_EQ(g["details"][0].value("sg_detail", ""), "10.0.0.0/8");
  EXPECT_EQ(g["details"][0].value("create_at", int64_t{0}), -62135596800);
  EXPECT_EQ(g["company"].value("name", ""), "alpha");
  EXPECT_FALSE(g.contains("secret_key"));

  json none = Get(std::string(kBase) + "?company=nobody");
  EXPECT_EQ(none, (json{{"total", 0}, {"security_groups", json::array()}}));

  const std::pair<std::string, std::string> bad[] = {
      {"?page_no=1", "<Error(http:400 code:107 reason:invalid pagination params)>"},
      {"?page_no=a&page_size=2", "<Error(http:400 code:107 reason:strconv.ParseInt: parsing \"a\": invalid syntax)>"},
      {"?order_by=name;drop", "invalid param"},
  };
  for (const auto& [query, text] : bad) {
    auto rsp = Send("GET", kBase + query);
    EXPECT_EQ(rsp.status, 400) << query;
    EXPECT_EQ(json::parse(rsp.body, nullptr, false), errorBody(107, text)) << query;
  }
}

}  // namespace
}  // namespace admin::testing
