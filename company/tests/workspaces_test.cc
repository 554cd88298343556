// The company workspace and member handlers over the running program: the
// caller sees and changes only its company's workspaces, tests named users
// and zones against its company, and tells the management service who
// acts on every change.
#include <gtest/gtest.h>

#include "admin/tests/workspace_world.h"
#include "company/tests/company_world.h"

namespace company::testing {
namespace {

using admin::testing::json;
namespace rows = infras::repos::rows;

using CompanyWorkspaces = CompanyWorld;

// Catches: another company's workspace served or changed, or told apart
// from one that exists nowhere (404/108, or 403/106 on delete, where an
// unknown id answers 500/300: an oracle of other companies' ids; the
// unknown id's answer on every route is tested on both back ends in
// admin/tests/shared_workspaces_test.cc); the list's "company" parameter
// obeyed; a refusal that still reached the management service.
TEST_F(CompanyWorkspaces, OtherCompaniesWorkspacesLookMissing) {
  auto list = Ask("GET", "/zerin/workspaces?company=c2&with_company=1");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.body["total"], 1);
  ASSERT_EQ(list.body["workspaces"].size(), 1u);
  EXPECT_EQ(list.body["workspaces"][0]["id"], "w1");
  EXPECT_EQ(list.body["workspaces"][0]["company"]["name"], "Acme");
  EXPECT_FALSE(list.body["workspaces"][0].contains("zone"));

  struct Row {
    const char* method;
    std::string path;
    json body;
  };
  const Row routes[] = {
      {"GET", "/zerin/workspaces/%s", nullptr},
      {"PUT", "/zerin/workspaces/%s", json{{"name", "x"}}},
      {"GET", "/zerin/workspaces/%s/members", nullptr},
      {"PUT", "/zerin/workspaces/%s/members", json{{"add", {"u2"}}}},
      {"GET", "/zerin/workspaces/%s/members/u3", nullptr},
      {"PUT", "/zerin/workspaces/%s/members/u3", json{{"permission", {{"role", 1}}}}},
      {"DELETE", "/zerin/workspaces/%s", nullptr},
  };
  // w2 is another company's.
  for (const auto& r : routes) {
    std::string path = r.path;
    path.replace(path.find("%s"), 2, "w2");
    SCOPED_TRACE(std::string(r.method) + " " + path);
    auto got = Ask(r.method, path, r.body);
    EXPECT_EQ(got.status, 500);
    EXPECT_EQ(got.body, Err(300, "Workspace not exist"));
  }
  EXPECT_TRUE(manager_.Requests().empty());
}

// Catches: a creation for another company, by a creator who may not
// create or belongs elsewhere, or in a zone outside the company's
// accepted, and the caller's company not filled in.
TEST_F(CompanyWorkspaces, CreationChecks) {
  json base{{"name", "new"}, {"user_id", "ua"}, {"zone_id", "zc1"}};
  auto with = [&](json patch) {
    json b = base;
    b.merge_patch(patch);
    return b;
  };
  struct Row {
    const char* name;
    json body;
    int status;
    json want;
  };
  const Row table[] = {
      {"empty object", json::object(), 400, Err(107, "no name")},
      {"another company's id", with({{"company_id", "c2"}}), 400, Err(107, "comany ids are not matched")},
      {"creator of role 0", with({{"user_id", "u2"}}), 400, Err(107, "user insufficient permission")},
      {"creator of another company", with({{"user_id", "u3"}}), 500, Err(195, "user not exist")},
      {"unknown creator", with({{"user_id", "ghost"}}), 500, Err(195, "user not exist")},
      {"no zone", with({{"zone_id", nullptr}}), 400, Err(107, "no zone id")},
      {"zone outside the company's", with({{"zone_id", "zpriv"}}), 400, Err(107, "Zone id not exist!")},
      {"unknown zone", with({{"zone_id", "zz"}}), 400, Err(107, "Zone id not exist!")},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto r = Ask("POST", "/zerin/workspaces", row.body);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.body, row.want);
  }
  EXPECT_TRUE(manager_.Requests().empty());

  auto ok = Ask("POST", "/zerin/workspaces", with({{"company_id", "c1"}}));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(LastBody("POST", "/projects")["company_id"], "c1");
  auto own = Ask("POST", "/zerin/workspaces", base);
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(LastBody("POST", "/projects")["company_id"], "c1");
  // Without a bound zone the public ones are the company's.
  rows::Sql(db(testing_util::AdminDb::kZerin), "DELETE FROM `company_zone`");
  auto pub = Ask("POST", "/zerin/workspaces", with({{"zone_id", "zpub"}}));
  EXPECT_EQ(pub.status, 200) << pub.body;
  auto pub_edit = Ask("PUT", "/zerin/workspaces/w1", json{{"zone_id", "zpub"}});
  EXPECT_EQ(pub_edit.status, 200) << pub_edit.body;
}

// Catches: a change sent without the operator headers (all five kinds),
// an added user of another company sent, and the company's own creator
// rule on edits.
TEST_F(CompanyWorkspaces, ChangesCarryTheOperatorHeaders) {
  member("m8", "w1", "u3", 2, "s8", 1700000900);  // another company's user, already a member
  EXPECT_EQ(Ask("PUT", "/zerin/workspaces/w1/members", json{{"add", {"u3"}}}).body, Err(195, "user not exist"));
  EXPECT_EQ(Ask("PUT", "/zerin/workspaces/w1", json{{"creater_id", "u3"}}).body, Err(195, "user not exist"));
  EXPECT_TRUE(manager_.Requests().empty());

  ASSERT_EQ(Ask("POST", "/zerin/workspaces", json{{"name", "n"}, {"user_id", "ua"}, {"zone_id", "zc1"}}).status, 200);
  ASSERT_EQ(Ask("PUT", "/zerin/workspaces/w1", json{{"description", "d"}}).status, 200);
  ASSERT_EQ(Ask("PUT", "/zerin/workspaces/w1/members", json{{"add", {"u2"}}, {"remove", {"u3"}}}).status, 200);
  ASSERT_EQ(Ask("PUT", "/zerin/workspaces/w1/members/u2", json{{"permission", {{"is_hide", true}}}}).status, 200);
  ASSERT_EQ(Ask("DELETE", "/zerin/workspaces/w1").status, 200);
  auto calls = manager_.Requests();
  ASSERT_EQ(calls.size(), 5u);
  for (const auto& c : calls) {
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(c.Header("company_id"), "c1");
    EXPECT_EQ(c.Header("operator_id"), "u1");
    EXPECT_EQ(c.Header("operator_name"), "alice");
    EXPECT_EQ(c.Header("X-Real-IP"), "127.0.0.1");
  }
  EXPECT_EQ(LastBody("PUT", "/projects/w1/members"), (json{{"add_users", {"u2"}}, {"remove_users", {"u3"}}}));
}

// Catches: the member list's paging error answered with the platform's
// text. (The list's pages and one member of the own company are tested
// on both back ends in admin/tests/shared_workspaces_test.cc.)
TEST_F(CompanyWorkspaces, Members) {
  auto bad = Ask("GET", "/zerin/workspaces/w1/members?page_no=x&page_size=1");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, Err(107, "invalid param"));
}

}  // namespace
}  // namespace company::testing
