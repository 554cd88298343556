// The user repository on the real schema.
#include "infras/repos/user_repo.h"

#include <gtest/gtest.h>

#include "infras/repos/tests/repo_fixture.h"
#include "infras/repos/tests/rows.h"
#include "testing/fake_http_server.h"

namespace infras::repos {
namespace {

namespace m = domain::models;
namespace q = domain::repos;
using testing_util::AdminDb;

// Seeds user, blacklist, login and workspace rows in the test database, then checks what UserRepo
// answers from them, which copies it leaves in Redis and what it sends to the management service.
// The repository takes both the database and a manager client. The list, online and cache tests
// pass the shared manager_, while the password test builds its own client on a fake HTTP server.
class UserRepoTest : public RepoTest {
 protected:
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }
  rpc::ManageRPC manager_{"http://127.0.0.1:1"};
};

// Keeps the order of the rows, so comparing the result checks the sorting as well as who is
// listed.
std::vector<std::string> ids(const q::ListResult<m::User>& list) {
  std::vector<std::string> out;
  for (const auto& u : list.rows) out.push_back(u.id);
  return out;
}

// Catches a user blacklisted twice listed (or counted), the flag of such a
// user missing, and a filter spliced into the SQL.
TEST_F(UserRepoTest, BlacklistedUsersAreLeftOutOfListsAndFlagged) {
  rows::User(zerin(), "u1", "bob", "c1", "", 3);
  rows::User(zerin(), "u2", "amy", "c1");
  rows::User(zerin(), "u3", "cat", "c1");
  rows::User(zerin(), "u4", "dan", "c2", "", 2);
  // Two rows for u3 and one for u2: a plain join on the blacklist would double u3, while a user on
  // it once must be left out just the same.
  rows::Blacklist(zerin(), "u3");
  rows::Blacklist(zerin(), "u3");
  rows::Blacklist(zerin(), "u2");
  UserRepo repo(zerin(), manager_);
  q::UserQuery query;
  query.company_id = "c1";
  auto list = repo.Find(&query);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"u1"}));
  EXPECT_EQ(list->total, 1);
  // A null query sets no filter but still leaves out the blacklisted: four users less u2 and u3
  // gives 2.
  auto all = repo.Find(nullptr);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->total, 2);
  // Reading by id still finds a blacklisted user and only sets the flag; the lists are what hide
  // them.
  for (const char* id : {"u2", "u3"}) {
    auto u = repo.GetByID(id);
    ASSERT_TRUE(u.ok());
    EXPECT_TRUE(u->is_in_blacklist) << id;
  }
  auto clean = repo.GetByID("u1");
  ASSERT_TRUE(clean.ok());
  EXPECT_FALSE(clean->is_in_blacklist);
  EXPECT_TRUE(q::IsNotFound(repo.GetByID("nobody").status()));

  rows::Workspace(zerin(), "w1", "w1", "c2");
  rows::Member(zerin(), "m1", "w1", "u4", 2);
  q::UserQuery members;
  members.workspace_id = "w1";
  members.with_create_workspace = true;
  list = repo.Find(&members);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"u4"}));
  q::UserQuery byName;
  byName.filter = "name-of-c";  // the company name column
  // The minus sign sorts downwards, so dan (u4) comes before bob (u1).
  byName.orders = {"-name"};
  list = repo.Find(&byName);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"u4", "u1"}));
  // Spliced into the statement, the quote would end the literal and OR 1=1 would match each row.
  // Bound as a value it is plain text that no column holds, so the total is 0.
  byName.filter = "%' OR 1=1 -- ";
  list = repo.Find(&byName);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->total, 0);
  auto by_account = repo.GetByAccount("u4");
  ASSERT_TRUE(by_account.ok());
  EXPECT_EQ(by_account->user_name, "dan");
  auto by_mail = repo.GetByEmail("u1@example.com");
  ASSERT_TRUE(by_mail.ok());
  EXPECT_EQ(by_mail->id, "u1");
}

// Catches a user signed in twice read as offline, and a signed-out row
// read as online.
TEST_F(UserRepoTest, OnlineWithOneSignedInRowOrMore) {
  UserRepo repo(zerin(), manager_);
  struct Case {
    std::string user;
    int signed_in;
    int64_t want;
  };
  for (const auto& c : {Case{"u0", 0, 0}, Case{"u1", 1, 1}, Case{"u2", 2, 1}}) {
    // Each user gets a signed-out row first, so u0 tests a row that must not count, not just an
    // absent one. The answer is a flag and not a count: two signed-in rows for u2 still give 1.
    rows::Login(zerin(), c.user, 0);
    for (int i = 0; i < c.signed_in; ++i) rows::Login(zerin(), c.user, 1);
    auto n = repo.GetOnline(c.user);
    ASSERT_TRUE(n.ok()) << n.status().ToString();
    EXPECT_EQ(*n, c.want) << c.user;
  }
}

// Catches two id orders sharing one copy, an empty list read from the
// database, and the copy not answered.
TEST_F(UserRepoTest, FindByIDsCachesPerOrderedList) {
  rows::User(zerin(), "a", "a", "c1");
  rows::User(zerin(), "b", "b", "c1");
  rows::Blacklist(zerin(), "b");
  UserRepo repo(zerin(), manager_);
  // An unknown id is left out of the map without an error, and the blacklisted b is still
  // answered, so three ids give two entries.
  auto ab = repo.FindByIDs({"a", "b", "missing"});
  ASSERT_TRUE(ab.ok()) << ab.status().ToString();
  EXPECT_EQ(ab->size(), 2u);
  EXPECT_EQ(ab->at("b").user_name, "b");
  auto ba = repo.FindByIDs({"b", "a"});
  ASSERT_TRUE(ba.ok());
  // The key is each id with a comma before it, in the caller's order and with unknown ids kept: a,
  // b, missing becomes ",a,b,missing".
  EXPECT_TRUE(redis().Exists(",a,b,missing").value_or(false));
  EXPECT_TRUE(redis().Exists(",b,a").value_or(false));
  // The row changes behind the repository's back, so the old name "a" below can only come from the
  // Redis copy.
  rows::Sql(zerin(), "UPDATE `user` SET `user_name` = 'changed' WHERE `user_id` = 'a'");
  auto cached = repo.FindByIDs({"b", "a"});
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached->at("a").user_name, "a");
  auto none = repo.FindByIDs({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto keys = redis().Keys("*");
  ASSERT_TRUE(keys.ok());
  // Still the two keys from the lists above: the empty list stored nothing.
  EXPECT_EQ(keys->size(), 2u);
}

// Catches the password change sent elsewhere than "/password/" or its
// refusal answered as success.
TEST_F(UserRepoTest, EditPasswordGoesToTheManagementService) {
  testing_util::FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  // The two replies are used up in order, so the first call succeeds and the second is refused.
  fake.AnswerOnce("PUT", "/manager_private/api/v1/password/", testing_util::FakeReply{200, {}, "{}"});
  fake.AnswerOnce("PUT", "/manager_private/api/v1/password/",
                  testing_util::FakeReply{403, {}, R"({"errno":106,"errmsg":"no"})"});
  rpc::ManageRPC manager(fake.BaseUrl());
  UserRepo repo(zerin(), manager);
  EXPECT_TRUE(repo.EditPassword("u1", "n3w").ok());
  auto s = repo.EditPassword("u1", "n3w");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "<Error(http:403 code:106 reason:no)>");
  auto reqs = fake.RequestsTo("PUT", "/manager_private/api/v1/password/");
  // Two calls made two requests, so the refusal was not tried again.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"user_id":"u1","password_new":"n3w"})");
}

}  // namespace
}  // namespace infras::repos
