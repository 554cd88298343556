// The security-group handlers both back ends share, once over each program
// as a process: a missing group on every id route, deletion, the member
// changes' checks and writes, and database failures' answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/back_end.h"
#include "admin/tests/group_rows.h"
#include "infras/repos/tests/rows.h"

namespace admin::testing {
namespace {

using nlohmann::json;
namespace rows = infras::repos::rows;

// Two groups of the caller's company and one of the other company.
constexpr char kSharedGroupA[] = "5a0000000000000000000001";
constexpr char kSharedGroupA2[] = "5a0000000000000000000002";
constexpr char kSharedGroupB[] = "5b0000000000000000000001";
constexpr char kMissing[] = "5f0000000000000000000000";
constexpr char kAnn[] = "u00000000000000000000a01";  // in kSharedGroupA
constexpr char kBob[] = "u00000000000000000000a02";  // in kSharedGroupA2
constexpr char kCid[] = "u00000000000000000000a03";  // in none
constexpr char kDan[] = "u00000000000000000000b01";  // the other company's, in kSharedGroupB

class SharedSecurityGroupsTest : public BackEndTest {
 protected:
  void SetUp() override {
    BackEndTest::SetUp();
    if (HasFatalFailure()) return;
    WriteCallerCompanies();
    auto& z = zerin();
    rows::Group(z, kSharedGroupA, "first", kCallerCompany);
    rows::Group(z, kSharedGroupA2, "second", kCallerCompany);
    rows::Group(z, kSharedGroupB, "other", kOtherCompany);
    rows::Rule(z, kSharedGroupA, "10.0.0.0/8", 1);
    rows::Rule(z, kSharedGroupA, "192.168.0.0/16", 2);
    rows::User(z, kAnn, "ann", kCallerCompany, kSharedGroupA);
    rows::User(z, kBob, "bob", kCallerCompany, kSharedGroupA2);
    rows::User(z, kCid, "cid", kCallerCompany);
    rows::User(z, kDan, "dan", kOtherCompany, kSharedGroupB);
    for (int i = 0; i < 9; ++i) rows::User(z, "m" + std::to_string(i), "member" + std::to_string(i), kCallerCompany);
    StartSignedIn();
  }

  static std::string group(const std::string& id) { return "/zerin/security_groups/" + id; }
  std::string GroupOf(const std::string& user_id) { return GroupOfUser(zerin(), user_id); }
  int64_t RuleCount(const std::string& sg_id) { return admin::testing::RuleCount(zerin(), sg_id); }
  bool Cached(const std::string& sg_id) { return GroupCached(redis7(), sg_id); }
};

// Catches: a route that answers for a missing group, or answers otherwise
// than 404/108, whatever the body of a change names.
TEST_P(SharedSecurityGroupsTest, MissingGroupIsNotFoundOnEveryRoute) {
  const std::string one = group(kMissing);
  const std::string members = backEnd().group_members(kMissing);
  const std::pair<const char*, std::string> routes[] = {
      {"GET", one}, {"PUT", one}, {"DELETE", one}, {"GET", members}, {"PUT", members}};
  for (const auto& [method, path] : routes) {
    const bool put = std::string(method) == "PUT";
    for (const json& body :
         {put ? json{{"name", "x"}} : json(), put ? json{{"name", "mine now"}, {"add", {"m1"}}} : json()}) {
      auto rsp = Send(method, path, body);
      EXPECT_EQ(rsp.status, 404) << method << " " << path << " " << body;
      EXPECT_EQ(rsp.body, R"({"errno":108,"errmsg":"not found"})") << method << " " << path;
    }
  }
  EXPECT_EQ(GroupOf("m1"), "");
}

// Catches: a deletion that keeps members, rules or the cached group, or
// that takes the members of another group out of theirs.
TEST_P(SharedSecurityGroupsTest, DeletionClearsMembersRulesAndTheCachedGroup) {
  const std::string path = group(kSharedGroupA);
  auto shown = Send("GET", path);
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(json::parse(shown.body, nullptr, false).value("name", ""), "first");
  EXPECT_TRUE(Cached(kSharedGroupA));
  auto rsp = Send("DELETE", path);
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_EQ(GroupOf(kAnn), "");
  EXPECT_EQ(GroupOf(kBob), kSharedGroupA2);
  EXPECT_EQ(RuleCount(kSharedGroupA), 0);
  EXPECT_FALSE(Cached(kSharedGroupA));
  EXPECT_EQ(Send("GET", path).status, 404);
}

// Catches: a write before every listed id was checked, the wrong texts,
// a removal that takes a member of another group out of it, and an added
// user left in his former group.
TEST_P(SharedSecurityGroupsTest, MemberChangesCheckEveryIdFirst) {
  const std::string path = backEnd().group_members(kSharedGroupA);
  std::vector<std::string> ten;
  for (int i = 0; i < 9; ++i) ten.push_back("m" + std::to_string(i));
  ten.insert(ten.begin() + 4, "ghost");
  struct Row {
    const char* name;
    json body;
    json answer;  // null: the status alone is checked
  };
  const auto refusal = [](const std::string& text) { return json{{"errno", 107}, {"errmsg", text}}; };
  const Row refused[] = {
      {"unknown added",
       {{"add", {kCid, "u0000000000000000000zzzz"}}},
       refusal("user id u0000000000000000000zzzz not found")},
      {"unknown fifth of ten added", {{"add", ten}}, refusal("user id ghost not found")},
      {"removed of another company",
       {{"add", {kCid}}, {"remove", {kDan}}},
       refusal(std::string("user id ") + kDan + " is not in the same company(" + kCallerCompany + ")")},
      {"remove not a list",
       {{"remove", kAnn}},
       refusal("code=400, message=Unmarshal type error: expected=[]string, got=string, field=remove, offset=0")},
      {"unknown removed id after good ones",
       {{"add", {kCid, kBob}}, {"remove", {kAnn, "u00000000000000000000a02x"}}},
       nullptr},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    auto rsp = Send("PUT", path, r.body);
    EXPECT_EQ(rsp.status, 400) << rsp.body;
    if (!r.answer.is_null()) {
      EXPECT_EQ(json::parse(rsp.body, nullptr, false), r.answer);
    }
    EXPECT_EQ(GroupOf(kCid), "");
    EXPECT_EQ(GroupOf(kBob), kSharedGroupA2);
    EXPECT_EQ(rows::Count(zerin(), std::string("SELECT COUNT(*) FROM `user` WHERE `sg_id` = '") + kSharedGroupA + "'"),
              1);
  }

  auto rsp = Send("PUT", path, {{"add", {kCid, kBob}}, {"remove", {kAnn}}});
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_EQ(GroupOf(kAnn), "");
  EXPECT_EQ(GroupOf(kBob), kSharedGroupA);  // moved out of kSharedGroupA2
  EXPECT_EQ(GroupOf(kCid), kSharedGroupA);

  // A member of another group named in "remove" stays in it.
  rsp = Send("PUT", backEnd().group_members(kSharedGroupA2), {{"remove", {kCid}}});
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_EQ(GroupOf(kCid), kSharedGroupA);
  ASSERT_EQ(Send("PUT", path, {{"remove", {kCid}}}).status, 200);
  EXPECT_EQ(GroupOf(kCid), "");
}

// Catches a database failure answered with the statement that failed: the
// list and a creation on a table that lost a column answer their errno
// with the driver's words alone; the statement goes to the log.
TEST_P(SharedSecurityGroupsTest, DatabaseFailuresAnswerWithoutTheStatement) {
  rows::Sql(zerin(), "ALTER TABLE `security_group` DROP COLUMN `description`");
  const std::string path = "/zerin/security_groups";
  const platform::http::ClientResponse answers[] = {
      Send("GET", path), Send("POST", path, json{{"name", "n"}, {"company_id", kCallerCompany}})};
  for (const auto& r : answers) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(r.status, 500);
    json body = json::parse(r.body, nullptr, false);
    EXPECT_EQ(body.value("errno", 0), 100);
    const std::string text = body.value("errmsg", "");
    EXPECT_NE(text.find("description"), std::string::npos);
    // The driver names the clause ('SELECT', 'INSERT INTO'); the statement
    // would show its tables quoted and its values' marks.
    for (const char* sql : {"[sql", "`security_group`", "FROM ", "VALUES", "?"}) {
      EXPECT_EQ(text.find(sql), std::string::npos) << sql;
    }
  }
  const std::string out = Output();
  EXPECT_NE(out.find("[AnswerError]"), std::string::npos) << out;
  EXPECT_NE(out.find("INSERT INTO `security_group`"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, SharedSecurityGroupsTest, ::testing::Values(&kPlatformBackEnd, &kCompanyBackEnd),
                         BackEndName);

}  // namespace
}  // namespace admin::testing
