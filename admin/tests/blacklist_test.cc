// The platform's blacklist handlers as a process: the list with its order
// and companies, and the three phases of an edit with what each refusal
// leaves unwritten.
#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "admin/tests/managed_fixture.h"

namespace admin::testing {
namespace {

namespace rows = infras::repos::rows;
using nlohmann::json;

constexpr char kBlacklist[] = "/admin/api/v1/zerin/users/blacklist";

class BlacklistTest : public AdminManagedTest {
 protected:
  platform::http::ClientResponse Edit(const json& body) { return CallAs(token_, "PUT", kBlacklist, body); }
  int64_t Entries(const std::string& user) {
    return Count("SELECT COUNT(*) FROM yw_black_list WHERE user_id = '" + user + "'");
  }
  std::vector<std::string> SignedOut() {
    std::vector<std::string> out;
    for (const auto& r : manager_.RequestsTo("POST", "/kick_out")) out.push_back(json::parse(r.body)["account"]);
    return out;
  }
};

// Catches: a refusal that leaves a row written, a row deleted or a user
// signed out; removals counted against the quota otherwise than per
// company; another company's expired term let through. (The quota's and
// unknown ids' refusals both back ends share are tested once in
// shared_blacklist_test.cc.)
TEST_F(BlacklistTest, RefusedEditsWriteNothing) {
  LiveCompany("c1", 4);                          // two listed users below: two free places
  rows::Company(zerin(), "old", "name-of-old");  // no term: expired
  for (const char* id : {"a1", "a2", "r1", "r2", "r3"}) rows::User(zerin(), id, id, "c1");
  for (const char* id : {"r1", "r2", "r3"}) rows::Blacklist(zerin(), id);
  rows::User(zerin(), "o1", "o1", "old");
  rows::Blacklist(zerin(), "o1");
  StartProgram();

  struct Row {
    const char* name;
    json body;
    int status;
    std::string answer;
  };
  const Row cases[] = {
      {"three removals, two places",
       {{"add", {"a1"}}, {"remove", {"r1", "r2", "r3"}}},
       500,
       R"({"errno":252,"errmsg":"company account quota exhausted"})"},
      {"expired company",
       {{"add", {"a1"}}, {"remove", {"o1"}}},
       500,
       R"({"errno":292,"errmsg":"company has expired"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Edit(c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM yw_black_list"), 4);
    EXPECT_EQ(Entries("a1"), 0);
    EXPECT_TRUE(manager_.RequestsTo("POST", "/kick_out").empty());
  }
}

// Catches: an id in both lists left on the list, a listed user given a
// second row, a company-less user refused for its missing company, a
// sign-out sent with an empty account, and an empty body refused.
TEST_F(BlacklistTest, EditPhases) {
  LiveCompany("c1");
  for (const char* id : {"a1", "both", "listed"}) rows::User(zerin(), id, id, "c1");
  rows::User(zerin(), "lost", "lost", "");  // its company was deleted
  rows::User(zerin(), "noemail", "noemail", "c1");
  rows::User(zerin(), "nothing", "nothing", "c1");
  rows::Sql(zerin(), "UPDATE user SET email = NULL WHERE user_id IN ('noemail', 'nothing')");
  rows::Sql(zerin(), "UPDATE user SET account = NULL WHERE user_id = 'nothing'");
  rows::Blacklist(zerin(), "listed");
  rows::Blacklist(zerin(), "lost");
  StartProgram();

  EXPECT_EQ(CallBody("PUT", kBlacklist, "", {{"Authorization", "Bearer " + token_}}).status, 200);
  EXPECT_EQ(Edit({{"add", json::array()}, {"remove", json::array()}}).status, 200);

  auto r = Edit({{"add", {"a1", "both", "listed", "noemail", "nothing", "a1"}}, {"remove", {"both", "lost"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(Entries("a1"), 1);
  EXPECT_EQ(Entries("listed"), 1);
  EXPECT_EQ(Entries("both"), 0);
  EXPECT_EQ(Entries("lost"), 0);
  EXPECT_EQ(Entries("nothing"), 1);
  EXPECT_EQ(SignedOut(),
            (std::vector<std::string>{"a1@example.com", "both@example.com", "listed@example.com", "noemail"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM yw_black_list WHERE user_id = 'a1' AND operate_id = 'admin'"), 1);
  EXPECT_NE(Output().find("nothing has neither e-mail nor account"), std::string::npos) << Output();
}

// Catches: the list in another default order, "-operate_at" not newest
// first, a company read for a company-less entry (or a gone company) not
// answered null, and "in_blacklist" false in the entries.
TEST_F(BlacklistTest, ListOrderAndCompanies) {
  LiveCompany("c1");
  rows::User(zerin(), "u1", "alice", "c1");
  rows::User(zerin(), "u2", "bob", "");
  rows::User(zerin(), "u3", "carol", "gone");
  rows::Sql(zerin(),
            "INSERT INTO yw_black_list (user_id, operate_at, operate_id) VALUES "
            "('u2', '2024-01-02 00:00:00', 'admin'), ('u1', '2024-01-01 00:00:00', 'x'),"
            " ('u3', '2024-01-03 00:00:00', 'admin')");
  StartProgram();

  json oldest = Parsed(CallAs(token_, "GET", kBlacklist));
  EXPECT_EQ(oldest["total"], 3);
  EXPECT_EQ(Ids(oldest["users"], "user_id"), (std::vector<std::string>{"u1", "u2", "u3"}));
  const json& first = oldest["users"][0];
  EXPECT_EQ(first["operate_at"], 1704067200);
  EXPECT_EQ(first["operate_id"], "x");
  EXPECT_EQ(first["user"]["in_blacklist"], true);
  EXPECT_EQ(first["company"]["name"], "name-of-c1");
  EXPECT_TRUE(oldest["users"][1]["company"].is_null());
  EXPECT_TRUE(oldest["users"][2]["company"].is_null());

  json newest = Parsed(CallAs(token_, "GET", std::string(kBlacklist) + "?order_by=-operate_at&page_no=1&page_size=2"));
  EXPECT_EQ(newest["total"], 3);
  EXPECT_EQ(Ids(newest["users"], "user_id"), (std::vector<std::string>{"u3", "u2"}));
  json by_name = Parsed(CallAs(token_, "GET", std::string(kBlacklist) + "?order_by=user.create_at&filter=ali"));
  EXPECT_EQ(Ids(by_name["users"], "user_id"), (std::vector<std::string>{"u1"}));
  EXPECT_EQ(CallAs(token_, "GET", std::string(kBlacklist) + "?order_by=project.id").body,
            R"({"errno":107,"errmsg":"invalid param"})");
}

}  // namespace
}  // namespace admin::testing
