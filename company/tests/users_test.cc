// The company's user and blacklist handlers as a process: the caller's
// company and rank on every route, the operator headers on every write,
// and the blacklist phases, on the test MariaDB with the management
// stand-in.
#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/managed_fixture.h"
#include "company/tests/company_harness.h"

namespace company::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

constexpr char kUsers[] = "/zerin_admin/api/v1/zerin/users";
constexpr char kBlacklist[] = "/zerin_admin/api/v1/zerin/users/blacklist";

// Company "ca": main (3), adm and adm2 (2), u0 (0), u1 (1); company "cb":
// bu (0, blacklisted). Groups sga of ca, sgb of cb.
class CompanyUsersTest : public admin::testing::ManagedProgramTest<CompanyProcessTest> {
 protected:
  void SetUp() override {
    ManagedProgramTest::SetUp();
    if (HasFatalFailure()) return;
    LiveCompany("ca");
    LiveCompany("cb");
    rows::User(zerin(), "main", "Main", "ca", "", 3);
    rows::User(zerin(), "adm", "Adm", "ca", "", 2);
    rows::User(zerin(), "adm2", "Adm2", "ca", "", 2);
    rows::User(zerin(), "u0", "Zero", "ca", "", 0);
    rows::User(zerin(), "u1", "One", "ca", "", 1);
    rows::User(zerin(), "bu", "Other", "cb", "", 0);
    rows::Blacklist(zerin(), "bu");
    rows::Group(zerin(), "sga", "group a", "ca");
    rows::Group(zerin(), "sgb", "group b", "cb");
    StartProgram();
  }
  platform::http::ClientResponse As(const std::string& caller, const std::string& method, const std::string& path,
                                    const json& body = nullptr) {
    return CallAs(Token(caller, kKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1000), method, path, body);
  }
  // Company ca's quota, its cached record dropped.
  void SetQuota(int64_t quota) {
    rows::Sql(zerin(), "UPDATE company SET account_quota = " + std::to_string(quota) + " WHERE id = 'ca'");
    ASSERT_TRUE(redis7().Command({"DEL", "company-ca"}).ok());
  }
  // Every recorded write carries the caller's four operator headers.
  void ExpectOperatorHeaders(const std::vector<testing_util::RecordedRequest>& calls, const std::string& caller,
                             const std::string& name) {
    ASSERT_FALSE(calls.empty());
    for (const auto& c : calls) {
      SCOPED_TRACE(c.method + " " + c.path);
      EXPECT_EQ(c.Header("company_id"), "ca");
      EXPECT_EQ(c.Header("operator_id"), caller);
      EXPECT_EQ(c.Header("operator_name"), name);
      EXPECT_EQ(c.Header("X-Real-IP"), "127.0.0.1");
    }
  }
};

// Catches: a company id of another company accepted, the role test made
// before the account, e-mail, term and quota tests (or not at all),
// another company's group accepted, and a creation without the operator
// headers or outside the caller's company.
TEST_F(CompanyUsersTest, CreationStaysInTheCompanyBelowTheCallersRank) {
  struct Row {
    const char* name;
    json body;
    int status;
    std::string answer;
  };
  const Row cases[] = {
      {"another company",
       {{"company_id", "cb"}, {"account", "u0"}},
       400,
       R"({"errno":107,"errmsg":"company ids not matched"})"},
      {"account before role",
       {{"company_role", 2}, {"account", "u0"}},
       500,
       R"({"errno":297,"errmsg":"The account is already in use"})"},
      {"e-mail before role",
       {{"company_role", 2}, {"email", "u0@example.com"}},
       500,
       R"({"errno":296,"errmsg":"The email is already in use"})"},
      {"own rank", {{"company_role", 2}, {"account", "new"}}, 400, R"({"errno":107,"errmsg":"company role error"})"},
      {"negative role", {{"company_role", -1}}, 400, R"({"errno":107,"errmsg":"company role error"})"},
      {"another company's group", {{"company_role", 1}, {"sg_id", "sgb"}}, 400, ""},
      {"unknown group", {{"company_role", 1}, {"sg_id", "nope"}}, 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = As("adm", "POST", kUsers, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    } else {
      EXPECT_EQ(Parsed(r)["errno"], 107) << r.body;
    }
  }
  // The quota test comes before the role test too.
  SetQuota(5);
  EXPECT_EQ(As("adm", "POST", kUsers, {{"company_role", 2}}).body,
            R"({"errno":252,"errmsg":"company account quota exhausted"})");
  SetQuota(10);
  EXPECT_TRUE(manager_.RequestsTo("POST", "/user").empty());

  auto made = As("adm", "POST", kUsers,
                 {{"username", "n1"}, {"company_role", 1}, {"sg_id", "sga"}, {"email", "n1@x.io"}, {"account", "n1"}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_FALSE(Parsed(made).contains("security_group")) << made.body;
  EXPECT_EQ(Parsed(made)["company_id"], "ca");
  auto by_main =
      As("main", "POST", kUsers, {{"username", "n2"}, {"company_role", 2}, {"email", "n2@x.io"}, {"account", "n2"}});
  EXPECT_EQ(by_main.status, 200) << by_main.body;
  auto sent = manager_.RequestsTo("POST", "/user");
  ASSERT_EQ(sent.size(), 2u);
  json body = json::parse(sent[0].body);
  EXPECT_EQ(body["company_id"], "ca");
  EXPECT_EQ(body["role"], 0);
  EXPECT_EQ(body["sg_id"], "sga");
  ExpectOperatorHeaders({sent[0]}, "adm", "Adm");
  ExpectOperatorHeaders({sent[1]}, "main", "Main");
}

// Catches: another company's user reachable by id, a peer or superior
// editable, a self-edit that raises the own rank, a role repeat refused,
// the given company text sent instead of the company's name, and edits
// without the operator headers.
TEST_F(CompanyUsersTest, EditAndPasswordOnlyBelowTheCallersRank) {
  struct Row {
    const char* name;
    std::string method;
    std::string path;
    json body;
    int status;
    std::string answer;  // "" for an empty 200
  };
  const std::string u = kUsers;
  const Row cases[] = {
      {"get another company's user", "GET", u + "/bu", nullptr, 404, R"({"errno":108,"errmsg":"not found"})"},
      {"edit another company's user", "PUT", u + "/bu", json::object(), 404, R"({"errno":108,"errmsg":"not found"})"},
      {"password of another company's user",
       "PUT",
       u + "/bu/password",
       {{"password", "a"}, {"password2", "a"}},
       404,
       R"({"errno":108,"errmsg":"not found"})"},
      {"edit a peer", "PUT", u + "/adm2", json::object(), 403, R"({"errno":106,"errmsg":"No permission!"})"},
      {"edit the main administrator", "PUT", u + "/main", json::object(), 403,
       R"({"errno":106,"errmsg":"No permission!"})"},
      {"password of a peer",
       "PUT",
       u + "/adm2/password",
       {{"password", "a"}, {"password2", "a"}},
       403,
       R"({"errno":106,"errmsg":"No permission!"})"},
      {"password2 missing",
       "PUT",
       u + "/u0/password",
       {{"password", "a"}},
       400,
       R"({"errno":107,"errmsg":"invalid param"})"},
      {"self to 3", "PUT", u + "/adm", {{"company_role", 3}}, 400, R"({"errno":107,"errmsg":"company role error"})"},
      {"another company id",
       "PUT",
       u + "/u0",
       {{"company_id", "cb"}},
       400,
       R"({"errno":107,"errmsg":"company ids not matched"})"},
      {"another company's group", "PUT", u + "/u0", {{"sg_id", "sgb"}}, 400, ""},
      {"user to 2", "PUT", u + "/u0", {{"company_role", 2}}, 400, R"({"errno":107,"errmsg":"company role error"})"},
      {"self repeating 2", "PUT", u + "/adm", {{"company_role", 2}}, 200, ""},
      {"own password", "PUT", u + "/adm/password", {{"password", "a"}, {"password2", "a"}}, 200, ""},
      {"lower user",
       "PUT",
       u + "/u0",
       {{"company_id", ""}, {"company", "typed"}, {"email", "not-an-address"}, {"company_role", 1}},
       200,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = As("adm", c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status != 400 || !c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
  }
  EXPECT_TRUE(manager_.RequestsTo("PUT", "/user/bu").empty());
  EXPECT_TRUE(manager_.RequestsTo("PUT", "/user/adm2").empty());
  auto sent = manager_.RequestsTo("PUT", "/user/u0");
  ASSERT_EQ(sent.size(), 1u);
  json body = json::parse(sent[0].body);
  EXPECT_EQ(body["company_id"], "ca");
  EXPECT_EQ(body["company"], "name-of-ca");
  EXPECT_EQ(body["email"], "not-an-address");
  EXPECT_EQ(body["role"], 0);
  ExpectOperatorHeaders(sent, "adm", "Adm");
  ExpectOperatorHeaders(manager_.RequestsTo("PUT", "/user/adm"), "adm", "Adm");
  auto password = manager_.RequestsTo("PUT", "/password");
  ASSERT_EQ(password.size(), 1u);
  EXPECT_TRUE(password[0].Header("operator_id").empty());
}

// Catches: the list or a single read leaving the caller's company, the
// "company" parameter obeyed, and "with_online" not read from the
// sign-in table.
TEST_F(CompanyUsersTest, ListAndOneUserStayInTheCompany) {
  rows::Login(zerin(), "u0", 1);
  auto list = As("adm", "GET", std::string(kUsers) + "?company=cb&order_by=user_name");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(Ids(Parsed(list)["users"]), (std::vector<std::string>{"adm", "adm2", "main", "u1", "u0"}));
  EXPECT_FALSE(Parsed(list)["users"][0].contains("security_group"));
  EXPECT_EQ(Parsed(As("adm", "GET", std::string(kUsers) + "/u0?with_online=1"))["online"], 1);
  EXPECT_EQ(Parsed(As("adm", "GET", std::string(kUsers) + "/u0"))["online"], 0);
  EXPECT_EQ(As("adm", "GET", std::string(kUsers) + "/bu?with_online=1").status, 404);
}

// Catches: the caller able to blacklist itself, a peer or another
// company's user; an entry not made by the caller; a sign-out without the
// operator headers; and the list showing other companies' entries or a
// company. (The quota's and unknown ids' refusals are tested on both back
// ends in admin/tests/shared_blacklist_test.cc.)
TEST_F(CompanyUsersTest, BlacklistWithinTheCompany) {
  rows::Blacklist(zerin(), "u1");
  struct Row {
    const char* name;
    json body;
    int status;
    std::string answer;
  };
  const Row cases[] = {
      {"oneself", {{"add", {"u0", "adm"}}}, 403, R"({"errno":106,"errmsg":"forbidden"})"},
      {"another company's user",
       {{"remove", {"bu"}}},
       400,
       R"x({"errno":107,"errmsg":"user id bu is not in the same company(ca)"})x"},
      {"a peer", {{"add", {"adm2"}}}, 403, R"({"errno":106,"errmsg":"forbidden"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = As("adm", "PUT", kBlacklist, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM yw_black_list"), 2);
  EXPECT_TRUE(manager_.RequestsTo("POST", "/kick_out").empty());

  auto r = As("adm", "PUT", kBlacklist, {{"add", {"u0"}}, {"remove", {"u1"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM yw_black_list WHERE user_id = 'u0' AND operate_id = 'adm'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM yw_black_list WHERE user_id = 'u1'"), 0);
  auto out = manager_.RequestsTo("POST", "/kick_out");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(json::parse(out[0].body)["account"], "u0@example.com");
  ExpectOperatorHeaders(out, "adm", "Adm");

  json list = Parsed(As("adm", "GET", kBlacklist));
  EXPECT_EQ(list["total"], 1);
  ASSERT_EQ(list["users"].size(), 1u);
  EXPECT_EQ(list["users"][0]["user_id"], "u0");
  EXPECT_EQ(list["users"][0]["operate_id"], "adm");
  EXPECT_TRUE(list["users"][0]["company"].is_null());
}

}  // namespace
}  // namespace company::testing
