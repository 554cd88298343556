// The platform's user handlers as a process: the list with its filters and
// online states, the creation and edit check orders, the company move and
// the password body, on the test MariaDB with the management stand-in.
#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "admin/tests/managed_fixture.h"
#include "infras/repos/tests/rows.h"
#include "platform/http/url.h"
#include "testing/manager/stand_in.h"

namespace admin::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

constexpr char kUsers[] = "/admin/api/v1/zerin/users";

class UsersTest : public AdminManagedTest {
 protected:
  json Answer(const platform::http::ClientResponse& r) { return Parsed(r); }
  size_t StatusCalls() { return manager_.RequestsTo("GET", "/user_app_status").size(); }
};

// Catches: a list that shows blacklisted users, ignores "company" or reads
// "with_create_workspace" by another rule, merges online states in
// another order (app before login, the stored state without an entry), or
// answers a page past the end with null or without asking for states.
TEST_F(UsersTest, ListFiltersAndMergesOnlineStates) {
  LiveCompany("c1");
  LiveCompany("c2");
  rows::User(zerin(), "u1", "alice", "c1", "", 0, 1700000001);
  rows::User(zerin(), "u2", "bob", "c1", "", 2, 1700000002);
  rows::User(zerin(), "u3", "carol", "c2", "", 1, 1700000003);
  rows::User(zerin(), "u4", "dave", "c1", "", 1, 1700000004);
  rows::Blacklist(zerin(), "u4");
  rows::Sql(zerin(), "UPDATE user SET state = 5 WHERE user_id = 'u3'");
  manager_.SetUserStatus("u1", manager::StandIn::UserState{true, true});
  manager_.SetUserStatus("u2", manager::StandIn::UserState{true, false});
  manager_.SetUserStatus("u3", std::nullopt);
  StartProgram();

  struct Row {
    std::string query;
    std::vector<std::string> ids;
  };
  const Row cases[] = {
      {"", {"u1", "u2", "u3"}},
      {"?company=c1", {"u1", "u2"}},
      {"?with_create_workspace=TRUE", {"u2", "u3"}},
      {"?with_create_workspace=on", {"u1", "u2", "u3"}},
      {"?filter=car", {"u3"}},
      {"?order_by=-create_at", {"u3", "u2", "u1"}},
      {"?order_by=-username", {"u3", "u2", "u1"}},
      {"?page_no=2&page_size=2&order_by=create_at", {"u3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = As("GET", kUsers + c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    json body = Answer(r);
    EXPECT_EQ(Ids(body["users"]), c.ids);
    if (c.query.empty()) {
      EXPECT_EQ(body["total"], 3);
      std::map<std::string, int64_t> online;
      for (const auto& u : body["users"]) online[u["id"]] = u["online"];
      EXPECT_EQ(online, (std::map<std::string, int64_t>{{"u1", 2}, {"u2", 1}, {"u3", 5}}));
      EXPECT_FALSE(body["users"][0].contains("password"));
      EXPECT_TRUE(body["users"][0]["security_group"].is_null());
    }
  }

  size_t before = StatusCalls();
  auto past = As("GET", std::string(kUsers) + "?page_no=9&page_size=10");
  EXPECT_EQ(past.body, R"({"total":3,"users":[]})");
  auto calls = manager_.RequestsTo("GET", "/user_app_status");
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().query, "");

  for (const char* bad : {"create_at;drop", "no_such_column", "-create_at asc", "create at"}) {
    SCOPED_TRACE(bad);
    auto r = As("GET", std::string(kUsers) + "?order_by=" + platform::http::UrlEncode(bad));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"errno":107,"errmsg":"invalid param"})");
  }
  EXPECT_EQ(As("GET", std::string(kUsers) + "?page_no=1").body,
            R"({"errno":107,"errmsg":"invalid pagination params"})");
}

// Catches: one state call for a whole unpaged list (thousands of ids in
// one URL), a batch above 200 ids, or a state lost between batches.
TEST_F(UsersTest, UnpagedListAsksForStatesInBatches) {
  LiveCompany("c1", 5000);
  std::string values;
  for (int i = 0; i < 1000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "b%04d", i);
    values += std::string(values.empty() ? "" : ",") + "('" + id + "', 'n" + id + "', 'x', 'c1', 0, 0)";
  }
  rows::Sql(zerin(),
            "INSERT INTO user (user_id, user_name, password, company_id, company_role, state) VALUES " + values);
  manager_.SetUserStatus("b0000", manager::StandIn::UserState{true, false});
  manager_.SetUserStatus("b0999", manager::StandIn::UserState{false, true});
  manager_.SetUserStatus("b0500", manager::StandIn::UserState{true, false});
  StartProgram();

  auto r = As("GET", kUsers);
  ASSERT_EQ(r.status, 200);
  json body = Answer(r);
  ASSERT_EQ(body["users"].size(), 1000u);
  std::map<std::string, int64_t> online;
  for (const auto& u : body["users"]) online[u["id"]] = u["online"];
  EXPECT_EQ(online["b0000"], 1);
  EXPECT_EQ(online["b0500"], 1);
  EXPECT_EQ(online["b0999"], 2);
  EXPECT_EQ(online["b0001"], 0);
  size_t asked = 0;
  for (const auto& call : manager_.RequestsTo("GET", "/user_app_status")) {
    size_t n = 0;
    for (const auto& [name, value] : call.query_params) n += name == "user_id_list";
    EXPECT_LE(n, 200u);
    asked += n;
  }
  EXPECT_EQ(asked, 1000u);
}

// Catches: the creation checks in another order, a role outside 0-3 let
// through, a refusal that still reaches the management service, and a
// role not derived from the company role.
TEST_F(UsersTest, CreationChecksInOrder) {
  LiveCompany("c1");
  LiveCompany("full", 1);
  rows::Company(zerin(), "old", "name-of-old");  // no term: expired
  rows::User(zerin(), "boss", "boss", "c1", "", 3);
  rows::User(zerin(), "f1", "f1", "full");
  StartProgram();

  struct Row {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  };
  const Row cases[] = {
      {"not JSON", "{", 400, ""},
      {"no company", R"({"account": "boss"})", 400, R"({"errno":107,"errmsg":"CompanyID is empty"})"},
      {"role 7", R"({"company_id": "c1", "company_role": 7})", 400, R"({"errno":107,"errmsg":"invalid param"})"},
      {"role -1", R"({"company_id": "c1", "company_role": -1})", 400, R"({"errno":107,"errmsg":"invalid param"})"},
      {"account before company", R"({"company_id": "nope", "account": "boss"})", 500,
       R"({"errno":297,"errmsg":"The account is already in use"})"},
      {"administrator's e-mail", R"({"company_id": "nope", "email": "root@platform.example"})", 500,
       R"({"errno":296,"errmsg":"The email is already in use"})"},
      {"unknown company", R"({"company_id": "nope"})", 500, R"({"errno":290,"errmsg":"company not exist"})"},
      {"expired", R"({"company_id": "old", "company_role": 3})", 500,
       R"({"errno":292,"errmsg":"company has expired"})"},
      {"full", R"({"company_id": "full", "company_role": 3})", 500,
       R"({"errno":252,"errmsg":"company account quota exhausted"})"},
      {"second main administrator", R"({"company_id": "c1", "company_role": 3})", 400,
       R"({"errno":107,"errmsg":"company admin exist,company role error!"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CallBody("POST", kUsers, c.body, {{"Authorization", "Bearer " + token_}});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
  }
  EXPECT_TRUE(manager_.RequestsTo("POST", "/user").empty());

  auto made = As("POST", kUsers,
                 {{"company_id", "c1"}, {"username", "eve"}, {"role", 5}, {"company_role", 0}, {"phone_number", "12"}});
  ASSERT_EQ(made.status, 200) << made.body;
  json view = Answer(made);
  EXPECT_EQ(view["username"], "eve");
  EXPECT_EQ(view["role"], 1);
  EXPECT_TRUE(view["security_group"].is_null());
  auto sent = manager_.RequestsTo("POST", "/user");
  ASSERT_EQ(sent.size(), 1u);
  json body = json::parse(sent[0].body);
  EXPECT_EQ(body["role"], 1);
  EXPECT_EQ(body["user_name"], "eve");
  EXPECT_EQ(body["mobile_phone"], "12");
  EXPECT_TRUE(sent[0].Header("operator_id").empty());
  auto manager =
      As("POST", kUsers, {{"company_id", "c1"}, {"company_role", 2}, {"email", "m@c1.example"}, {"account", "m"}});
  EXPECT_EQ(Answer(manager)["role"], 0) << manager.body;
}

// Catches: the edit checks in another order, a refused edit that reached
// the management service, the own e-mail or account refused, a second
// main administrator let in, and a format test skipped.
TEST_F(UsersTest, EditChecksInOrder) {
  LiveCompany("c1");
  LiveCompany("full", 1);
  rows::Company(zerin(), "old", "name-of-old");
  rows::User(zerin(), "boss", "boss", "c1", "", 3);
  rows::User(zerin(), "u1", "alice", "c1");
  rows::User(zerin(), "f1", "f1", "full");
  StartProgram();

  struct Row {
    const char* name;
    std::string id;
    std::string body;
    int status;
    std::string answer;  // "" for an empty 200
  };
  const Row cases[] = {
      {"role 7", "u1", R"({"company_role": 7})", 400, R"({"errno":107,"errmsg":"invalid param"})"},
      {"unknown user", "zz", R"({})", 404, R"({"errno":108,"errmsg":"not found"})"},
      {"unknown company", "u1", R"({"company_id": "nope"})", 500, R"({"errno":290,"errmsg":"company not exist"})"},
      {"move to expired", "u1", R"({"company_id": "old"})", 500, R"({"errno":292,"errmsg":"company has expired"})"},
      {"move to full", "u1", R"({"company_id": "full"})", 500,
       R"({"errno":252,"errmsg":"company account quota exhausted"})"},
      {"second main administrator", "u1", R"({"company_role": 3})", 400,
       R"({"errno":107,"errmsg":"company admin exist,company role error!"})"},
      {"malformed e-mail", "u1", R"({"email": "x"})", 400, R"({"errno":107,"errmsg":"is not email!"})"},
      {"another's e-mail", "u1", R"({"email": " boss@example.com "})", 500,
       R"({"errno":296,"errmsg":"The email is already in use"})"},
      {"another's account", "u1", R"({"account": "boss"})", 500,
       R"({"errno":297,"errmsg":"The account is already in use"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CallBody("PUT", std::string(kUsers) + "/" + c.id, c.body, {{"Authorization", "Bearer " + token_}});
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_TRUE(manager_.RequestsTo("PUT", "/user/u1").empty()) << "a refused edit reached the management service";

  // What passes: the own e-mail and account (trimmed), role 3 for the main
  // administrator himself, the current company again.
  auto own = As("PUT", std::string(kUsers) + "/u1",
                {{"email", " u1@example.com "}, {"account", "u1"}, {"company_id", "c1"}, {"company", "typed"}});
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(As("PUT", std::string(kUsers) + "/boss", {{"company_role", 3}}).status, 200);
  auto sent = manager_.RequestsTo("PUT", "/user/u1");
  ASSERT_EQ(sent.size(), 1u);
  json body = json::parse(sent[0].body);
  EXPECT_EQ(body["email"], "u1@example.com");
  EXPECT_EQ(body["company"], "name-of-c1");
  EXPECT_TRUE(body["company_role"].is_null()) << "no move, no role given";
  EXPECT_TRUE(body["language"].is_null());
}

// Catches: a move whose workspaces are deleted before the management
// service accepted it (a refused move must delete nothing), a move that
// keeps the old rank, and an accepted move that leaves the owned
// workspaces or the security group, or serves a deleted workspace from
// the record cache afterwards.
TEST_F(UsersTest, CompanyMoveGoesToTheManagementServiceFirst) {
  LiveCompany("c1");
  LiveCompany("c2");
  rows::Group(zerin(), "sg1", "group", "c1");
  rows::User(zerin(), "boss", "boss", "c1", "sg1", 3);
  rows::Workspace(zerin(), "ws1", "owned", "c1");
  rows::Member(zerin(), "m1", "ws1", "boss", 0);
  manager_.RefuseCall("PUT", "/user/:id", 1, 403, 901, "move refused");
  StartProgram();

  const std::string ws1 = "/admin/api/v1/zerin/workspaces/ws1";
  ASSERT_EQ(As("GET", ws1).status, 200);  // now cached
  ASSERT_TRUE(redis7().Exists("workspace-ws1").value_or(false));
  auto refused = As("PUT", std::string(kUsers) + "/boss", {{"company_id", "c2"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"errno":901,"errmsg":"move refused"})");
  EXPECT_TRUE(manager_.RequestsTo("DELETE", "/projects/ws1").empty());
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM project WHERE id = 'ws1'"), 1);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM user WHERE sg_id = 'sg1'"), 1);

  auto moved = As("PUT", std::string(kUsers) + "/boss", {{"company_id", "c2"}});
  EXPECT_EQ(moved.status, 200) << moved.body;
  auto all = manager_.Requests();
  size_t edit_at = all.size(), delete_at = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].method == "PUT" && all[i].path.find("/user/boss") != std::string::npos) edit_at = i;
    if (all[i].method == "DELETE" && all[i].path.find("/projects/ws1") != std::string::npos) delete_at = i;
  }
  ASSERT_LT(delete_at, all.size());
  EXPECT_LT(edit_at, delete_at);
  json body = json::parse(all[edit_at].body);
  EXPECT_EQ(body["company_role"], 0);
  EXPECT_EQ(body["role"], 1);
  EXPECT_EQ(body["company"], "name-of-c2");
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM project WHERE id = 'ws1'"), 0);
  EXPECT_EQ(rows::Count(zerin(), "SELECT COUNT(*) FROM user WHERE sg_id = 'sg1'"), 0);
  EXPECT_FALSE(redis7().Exists("workspace-ws1").value_or(true));
  auto gone = As("GET", ws1);
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(gone.body, R"({"errno":300,"errmsg":"Workspace not exist"})");
}

// Catches: the password members tested in another order or by another
// rule, a lookup before the members passed, and a refusal of the
// management service not passed on.
TEST_F(UsersTest, PasswordBodyCases) {
  LiveCompany("c1");
  rows::User(zerin(), "u1", "alice", "c1");
  manager_.RefuseCall("PUT", "/password", 2, 400, 903, "too weak");
  StartProgram();
  struct Row {
    const char* name;
    std::string id;
    std::string body;
    int status;
    std::string answer;
  };
  const Row cases[] = {
      {"password a number", "u1", R"({"password": 5, "password2": "5"})", 400,
       R"({"errno":107,"errmsg":"password is empty"})"},
      {"no password2", "u1", R"({"password": "abc"})", 400, R"({"errno":107,"errmsg":"password2 is empty"})"},
      {"one character apart", "u1", R"({"password": "abcd", "password2": "abce"})", 400,
       R"({"errno":107,"errmsg":"password is empty or not match"})"},
      {"empty", "u1", R"({"password": "", "password2": ""})", 400,
       R"({"errno":107,"errmsg":"password is empty or not match"})"},
      {"unknown user after the members", "zz", R"({"password": "abcd", "password2": "abcd"})", 404,
       R"({"errno":108,"errmsg":"not found"})"},
      {"set", "u1", R"({"password": "abcd", "password2": "abcd", "x": 1})", 200, ""},
      {"refused", "u1", R"({"password": "abcd", "password2": "abcd"})", 400, R"({"errno":903,"errmsg":"too weak"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CallBody("PUT", std::string(kUsers) + "/" + c.id + "/password", c.body,
                      {{"Authorization", "Bearer " + token_}});
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body, c.answer);
  }
  auto sent = manager_.RequestsTo("PUT", "/password");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[0].body), json({{"user_id", "u1"}, {"password_new", "abcd"}}));
}

// Catches: a blacklisted user not answered by id, a group not read for
// the view, and an unknown id answered otherwise than 404/108.
TEST_F(UsersTest, OneUserWithGroupAndBlacklistFlag) {
  LiveCompany("c1");
  rows::Group(zerin(), "sg1", "group one", "c1");
  rows::User(zerin(), "u1", "alice", "c1", "sg1");
  rows::Blacklist(zerin(), "u1");
  StartProgram();
  json view = Answer(As("GET", std::string(kUsers) + "/u1"));
  EXPECT_EQ(view["in_blacklist"], true);
  EXPECT_EQ(view["security_group"]["name"], "group one");
  EXPECT_EQ(view["create_at"], 1700000000);
  EXPECT_EQ(As("GET", std::string(kUsers) + "/zz").body, R"({"errno":108,"errmsg":"not found"})");
}

}  // namespace
}  // namespace admin::testing
