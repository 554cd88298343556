// The workspace handlers over the running program: the list with its
// expansions, paging and sort keys, the creation checks in their order,
// the edit's merge and tests, deletion and the cache entry.
#include <gtest/gtest.h>

#include "admin/tests/workspace_world.h"

namespace admin::testing {
namespace {

using Workspaces = WorkspaceWorld;

// Catches: an expansion missing or filled under the wrong key, a secret
// zone key answered, a failed lookup failing the list instead of leaving
// null with its warning, lenient flags read strictly, and rows' times
// answered as the zero time.
TEST_F(Workspaces, ListExpandsAndWarns) {
  rows::Sql(db(testing_util::AdminDb::kZerin), "UPDATE `project` SET `creater` = 'ghost' WHERE `id` = 'w2'");
  auto r = Ask("GET", "/zerin/workspaces?with_creater=1&with_zone=YES&with_stat=y&with_company=true&order_by=id");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["total"], 2);
  ASSERT_EQ(r.body["workspaces"].size(), 2u);
  json w1 = r.body["workspaces"][0];
  EXPECT_EQ(w1["id"], "w1");
  EXPECT_EQ(w1["creater"]["id"], "u1");
  EXPECT_EQ(w1["creater"]["username"], "alice");
  EXPECT_EQ(w1["zone"]["id"], "zc1");
  EXPECT_FALSE(w1["zone"].contains("secret_key"));
  EXPECT_EQ(w1["stat"]["members_num"], 3);
  EXPECT_EQ(w1["stat"]["admins_num"], 2);
  EXPECT_EQ(w1["company"]["name"], "Acme");
  EXPECT_EQ(w1["create_at"], kW1Created);
  EXPECT_EQ(w1["update_at"], kW1Updated);
  json w2 = r.body["workspaces"][1];
  EXPECT_TRUE(w2["creater"].is_null());
  EXPECT_EQ(w2["zone"]["id"], "zpub");
  EXPECT_NE(Output().find("[GetWorkspaces] get workspace creater error = not found"), std::string::npos);

  auto plain = Ask("GET", "/zerin/workspaces?with_zone=on&with_creater=2");
  ASSERT_EQ(plain.status, 200);
  for (const auto& w : plain.body["workspaces"]) {
    EXPECT_TRUE(w["zone"].is_null());
    EXPECT_TRUE(w["creater"].is_null());
    EXPECT_TRUE(w["stat"].is_null());
    EXPECT_TRUE(w["company"].is_null());
  }
}

// Catches: a company filter ignored, paging counted after the page, a
// page past the end answered null, and sort keys outside the workspace's
// own columns and counts reaching the query.
TEST_F(Workspaces, ListPagingFilterAndSortKeys) {
  rows::PackageSpec p{"pk1", "w2"};
  rows::Package(db(testing_util::AdminDb::kZerin), p);
  struct Row {
    const char* query;
    int status;
    std::vector<std::string> ids;  // in order
    int64_t total;
  };
  const Row table[] = {
      {"company=c2", 200, {"w2"}, 1},
      {"filter=Acm", 200, {"w1"}, 1},
      {"order_by=-packages_num", 200, {"w2", "w1"}, 2},
      {"order_by=-members_num", 200, {"w1", "w2"}, 2},
      {"order_by=-name", 200, {"w2", "w1"}, 2},
      {"order_by=project.create_at%20desc", 200, {"w2", "w1"}, 2},
      {"page_no=2&page_size=1&order_by=id", 200, {"w2"}, 2},
      {"page_no=3&page_size=1", 200, {}, 2},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.query);
    auto r = Ask("GET", std::string("/zerin/workspaces?") + row.query);
    ASSERT_EQ(r.status, row.status) << r.body;
    EXPECT_EQ(r.body["total"], row.total);
    ASSERT_TRUE(r.body["workspaces"].is_array());
    std::vector<std::string> got;
    for (const auto& w : r.body["workspaces"]) got.push_back(w["id"]);
    EXPECT_EQ(got, row.ids);
  }
  for (const char* bad :
       {"order_by=a%20b", "order_by=x%3By", "order_by=nosuch", "order_by=user.id", "order_by=project.members_num"}) {
    SCOPED_TRACE(bad);
    auto r = Ask("GET", std::string("/zerin/workspaces?") + bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, Err(107, "invalid param"));
  }
  auto half = Ask("GET", "/zerin/workspaces?page_no=1");
  EXPECT_EQ(half.status, 400);
  EXPECT_EQ(half.body, Err(107, "invalid pagination params"));
}

// Catches: a check out of order, a creator of another company or a zone
// outside the company's accepted (the creation would make a workspace the
// edit refuses), and any refusal that still reached the management
// service.
TEST_F(Workspaces, CreationChecksInOrder) {
  json base{{"company_id", "c1"}, {"name", "new"}, {"user_id", "u1"}, {"zone_id", "zc1"}};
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
      {"empty object", json::object(), 400, Err(107, "comany id is empty!")},
      {"unknown company", with({{"company_id", "nope"}, {"name", nullptr}}), 500, Err(290, "company not exist")},
      {"no name after the lookup", with({{"name", nullptr}, {"user_id", nullptr}}), 400, Err(107, "no name")},
      {"no user", with({{"user_id", nullptr}}), 400, Err(107, "no user id")},
      {"unknown user", with({{"user_id", "ghost"}, {"zone_id", nullptr}}), 500, Err(195, "user not exist")},
      {"creator of another company", with({{"user_id", "u3"}, {"zone_id", nullptr}}), 400,
       Err(107, "user is not in same company")},
      {"no zone", with({{"zone_id", nullptr}}), 400, Err(107, "no zone id")},
      {"unknown zone", with({{"zone_id", "zz"}}), 404, Err(108, "zone:zz not found")},
      {"zone not bound to the company", with({{"zone_id", "zpriv"}}), 400, Err(107, "zone not exist!")},
      {"public zone while one is bound", with({{"zone_id", "zpub"}}), 400, Err(107, "zone not exist!")},
      {"wrong type", with({{"name", 5}}), 400,
       Err(107, "code=400, message=Unmarshal type error: expected=string, got=number, field=name, offset=0")},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto r = Ask("POST", "/zerin/workspaces", row.body);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.body, row.want);
  }
  EXPECT_EQ(Calls("POST", "/projects"), 0u);

  // Accepted: the creator is "user_id", the flag goes as a number.
  auto ok = Ask("POST", "/zerin/workspaces", with({{"creater_id", "ua"}, {"allow_pkg_level_expiration", true}}));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_TRUE(ok.body.is_null());
  json sent = LastBody("POST", "/projects");
  EXPECT_EQ(sent["user_id"], "u1");
  EXPECT_EQ(sent["creater_id"], "u1");
  EXPECT_EQ(sent["allow_pkg_level_expiration"], 1);
  EXPECT_EQ(sent["company_id"], "c1");
  // A company without bound zones may use a public one.
  auto pub = Ask("POST", "/zerin/workspaces",
                 json{{"company_id", "c2"}, {"name", "p"}, {"user_id", "u3"}, {"zone_id", "zpub"}});
  EXPECT_EQ(pub.status, 200) << pub.body;
  EXPECT_EQ(rows::Count(db(testing_util::AdminDb::kZerin), "SELECT COUNT(*) FROM `project`"), 4);
}

// Catches: a created workspace that cannot be read back answered as a
// success, and a refusal of the management service not passed on as it
// came.
TEST_F(Workspaces, CreationFailures) {
  json body{{"company_id", "c1"}, {"name", "new"}, {"user_id", "u1"}, {"zone_id", "zc1"}};
  manager_.RefuseCall("POST", "/projects", 1, 409, 512, "name taken");
  auto refused = Ask("POST", "/zerin/workspaces", body);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, Err(512, "name taken"));

  manager_.UseDatabase(nullptr);  // accepted, but no row appears
  auto lost = Ask("POST", "/zerin/workspaces", body);
  EXPECT_EQ(lost.status, 500);
  EXPECT_EQ(lost.body, Err(100, "create workspace failed"));
}

// Catches: the edit's merge rules (empty text keeps, 0 and false set, {}
// resends the stored record), the creator and zone tests, the cache entry
// kept after an accepted change or dropped after a refused one. (A
// workspace that exists nowhere, on this and every id route, is tested on
// both back ends in shared_workspaces_test.cc.)
TEST_F(Workspaces, EditMergesTestsAndDropsTheCache) {
  ASSERT_EQ(Ask("GET", "/zerin/workspaces/w1").status, 200);
  ASSERT_TRUE(Cached("workspace-w1"));

  manager_.RefuseCall("PUT", "/projects/:id", 1, 403, 1234, "locked");
  auto refused = Ask("PUT", "/zerin/workspaces/w1", json{{"name", "x"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, Err(1234, "locked"));
  EXPECT_TRUE(Cached("workspace-w1"));

  auto r = Ask("PUT", "/zerin/workspaces/w1",
               json{{"name", ""}, {"pkg_expire", 0}, {"allow_pkg_level_expiration", false}, {"description", "d"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(Cached("workspace-w1"));
  json sent = LastBody("PUT", "/projects/w1");
  EXPECT_EQ(sent["name"], "alpha");
  EXPECT_EQ(sent["description"], "d");
  EXPECT_EQ(sent["pkg_expire"], 0);
  EXPECT_EQ(sent["allow_pkg_level_expiration"], 0);
  EXPECT_EQ(sent["max_segs_num"], 8);
  EXPECT_EQ(sent["creater_id"], "u1");
  EXPECT_EQ(sent["zone_id"], "zc1");

  // {} sends the stored record again.
  ASSERT_EQ(Ask("PUT", "/zerin/workspaces/w1", json::object()).status, 200);
  EXPECT_EQ(LastBody("PUT", "/projects/w1")["pkg_expire"], 5);
  EXPECT_EQ(Calls("PUT", "/projects/w1"), 3u);

  struct Row {
    const char* name;
    std::string path;
    json body;
    int status;
    json want;
  };
  const Row table[] = {
      {"unknown creator", "/zerin/workspaces/w1", json{{"creater_id", "ghost"}}, 500, Err(195, "user not exist")},
      {"creator of another company", "/zerin/workspaces/w1", json{{"creater_id", "u3"}}, 400,
       Err(107, "user is not in same company")},
      {"zone outside the bound ones", "/zerin/workspaces/w1", json{{"zone_id", "zpub"}}, 400,
       Err(107, "zone not exist!")},
      {"private zone where none is bound", "/zerin/workspaces/w2", json{{"zone_id", "zpriv"}}, 400,
       Err(107, "zone not exist!")},
      {"no body", "/zerin/workspaces/w1", nullptr, 400, Err(107, "code=400, message=Request body can't be empty")},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto rr = Ask("PUT", row.path, row.body);
    EXPECT_EQ(rr.status, row.status);
    EXPECT_EQ(rr.body, row.want);
  }
  EXPECT_EQ(Calls("PUT", "/projects/w1") + Calls("PUT", "/projects/w2"), 3u);

  auto pub = Ask("PUT", "/zerin/workspaces/w2", json{{"zone_id", "zpub"}, {"creater_id", "u3"}});
  EXPECT_EQ(pub.status, 200) << pub.body;
  EXPECT_EQ(LastBody("PUT", "/projects/w2")["zone_id"], "zpub");
}

// Catches: a deletion that leaves the cached copy, and a single view
// without its expansions or real times. (An unknown id, answered 500/300
// and never sent to the management service, is tested on both back ends
// in shared_workspaces_test.cc.)
TEST_F(Workspaces, ShowAndDelete) {
  auto one = Ask("GET", "/zerin/workspaces/w1?with_creater=t&with_zone=1&with_stat=yes&with_company=1");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body["creater"]["id"], "u1");
  EXPECT_EQ(one.body["zone"]["name"], "acme zone");
  EXPECT_EQ(one.body["stat"]["users_num"], 1);
  EXPECT_TRUE(one.body["company"].is_null());
  EXPECT_EQ(one.body["create_at"], kW1Created);
  EXPECT_EQ(one.body["update_at"], kW1Updated);

  ASSERT_TRUE(Cached("workspace-w1"));
  auto gone = Ask("DELETE", "/zerin/workspaces/w1");
  EXPECT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(Calls("DELETE", "/projects/w1"), 1u);
  EXPECT_FALSE(Cached("workspace-w1"));
  EXPECT_EQ(Ask("GET", "/zerin/workspaces/w1").body, Err(300, "Workspace not exist"));
}

}  // namespace
}  // namespace admin::testing
