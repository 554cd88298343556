// The member handlers over the running program: the list's order and
// paging, the checks of adds and removals in their order, the member edit
// as a table, and one member's view.
#include <gtest/gtest.h>

#include "admin/tests/workspace_world.h"

namespace admin::testing {
namespace {

using Members = WorkspaceWorld;

std::vector<std::string> userIds(const json& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m["user"]["id"]);
  return out;
}

// Catches: members not led by their role, a sort key applied across
// roles, a key outside project_user's columns reaching the query, the
// paging error without its full text, and list join times missing. (A
// workspace that exists nowhere is tested on both back ends in
// shared_workspaces_test.cc.)
TEST_F(Members, ListOrderAndKeys) {
  rows::User(db(testing_util::AdminDb::kZerin), "u4", "zed", "c1");
  member("m6", "w1", "u4", 2, "s6", 1700000400);
  struct Row {
    const char* query;
    std::vector<std::string> ids;
    int64_t total;
  };
  const Row table[] = {
      {"", {"u1", "ua", "u2", "u4"}, 4},
      {"?order_by=-name", {"u1", "ua", "u4", "u2"}, 4},
      {"?order_by=-create_at", {"u1", "ua", "u4", "u2"}, 4},
      {"?order_by=user_id", {"u1", "ua", "u2", "u4"}, 4},
      {"?filter=ze", {"u4"}, 1},
      {"?page_no=2&page_size=2", {"u2", "u4"}, 4},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.query);
    auto r = Ask("GET", std::string("/zerin/workspaces/w1/members") + row.query);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(userIds(r.body["members"]), row.ids);
    EXPECT_EQ(r.body["total"], row.total);
  }
  auto all = Ask("GET", "/zerin/workspaces/w1/members");
  EXPECT_EQ(all.body["members"][0]["join_at"], 1700000100);
  EXPECT_EQ(all.body["members"][0]["permission"]["role"], 0);
  EXPECT_EQ(all.body["members"][2]["setting"]["emails"], json::array({"u2@example.com"}));

  EXPECT_EQ(Ask("GET", "/zerin/workspaces/w1/members?order_by=nosuch").body, Err(107, "invalid param"));
  auto paging = Ask("GET", "/zerin/workspaces/w1/members?page_size=0");
  EXPECT_EQ(paging.status, 400);
  EXPECT_EQ(paging.body, Err(107, "getPagination error = <Error(http:400 code:107 reason:invalid pagination params)>"));
}

// Catches: the checks out of order (creator first, then every added user,
// then every removed user with its transfers), a job in state 3 not seen
// as running, and a refusal that still reached the management service.
TEST_F(Members, ChangeChecksInOrder) {
  auto& z = db(testing_util::AdminDb::kZerin);
  rows::Package(z, rows::PackageSpec{"pk1", "w1"});
  rows::PackageJob(z, rows::JobSpec{"j1", "pk1", "u2", 2, 3});
  rows::PackageJob(z, rows::JobSpec{"j2", "pk1", "ua", 2, 2});
  struct Row {
    const char* name;
    json body;
    int status;
    json want;
  };
  const Row table[] = {
      {"creator before unknown users", json{{"add", {"ghost"}}, {"remove", {"u1"}}}, 500,
       Err(176, "project creater can not be deleted")},
      {"unknown added user before a running transfer", json{{"add", {"ghost"}}, {"remove", {"u2"}}}, 500,
       Err(195, "user not exist")},
      {"unknown removed user", json{{"remove", {"ghost"}}}, 500, Err(195, "user not exist")},
      {"job in state 3", json{{"remove", {"ua", "u2"}}}, 500, Err(299, "A package is being delivered")},
      {"not a list", json{{"add", "u2"}}, 400,
       Err(107, "code=400, message=Unmarshal type error: expected=[]string, got=string, field=add, offset=0")},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto r = Ask("PUT", "/zerin/workspaces/w1/members", row.body);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.body, row.want);
  }
  EXPECT_EQ(Calls("PUT", "/projects/w1/members"), 0u);

  ASSERT_EQ(Ask("PUT", "/zerin/workspaces/w1/members", json::object()).status, 200);
  EXPECT_EQ(LastBody("PUT", "/projects/w1/members"), json::object());
  // Another company's user may join on the platform; a finished job does
  // not block a removal.
  auto ok = Ask("PUT", "/zerin/workspaces/w1/members", json{{"add", {"u3"}}, {"remove", {"ua"}}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(LastBody("PUT", "/projects/w1/members"), (json{{"add_users", {"u3"}}, {"remove_users", {"ua"}}}));
}

// Catches: an edit that changed nothing still sent, a settings-only edit
// not counted as a change, values absent from the request not sent as
// read, and the flag not written as a number.
TEST_F(Members, MemberEditAsATable) {
  json as_read{{"operation", 7}, {"upload_max_bps", 100}, {"download_max_bps", 200}, {"role", 2}, {"is_hide", 0}};
  auto patched = [&](json p) {
    json out = as_read;
    out.merge_patch(p);
    return out;
  };
  struct Row {
    const char* name;
    json body;
    json sent;  // null: nothing sent
  };
  const Row table[] = {
      {"empty object", json::object(), nullptr},
      {"empty permission", json{{"permission", json::object()}}, nullptr},
      {"null members", json{{"permission", nullptr}, {"setting", nullptr}}, nullptr},
      {"emails emptied", json{{"setting", {{"emails", json::array()}}}}, as_read},
      {"is_hide alone", json{{"permission", {{"is_hide", true}}}}, patched({{"is_hide", 1}})},
      {"same value counts", json{{"permission", {{"role", 2}}}}, as_read},
      {"role and rate", json{{"permission", {{"role", 1}, {"upload_max_bps", 5}}}},
       patched({{"role", 1}, {"upload_max_bps", 5}})},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    size_t before = Calls("PUT", "/projects/w1/members/permission");
    auto r = Ask("PUT", "/zerin/workspaces/w1/members/u2", row.body);
    ASSERT_EQ(r.status, 200) << r.body;
    if (row.sent.is_null()) {
      EXPECT_EQ(Calls("PUT", "/projects/w1/members/permission"), before);
      continue;
    }
    ASSERT_EQ(Calls("PUT", "/projects/w1/members/permission"), before + 1);
    EXPECT_EQ(LastBody("PUT", "/projects/w1/members/permission"), (json{{"user_id", "u2"}, {"permission", row.sent}}));
  }
  EXPECT_EQ(Ask("PUT", "/zerin/workspaces/w1/members/u3", json::object()).body, Err(108, "not found"));
  auto bad = Ask("PUT", "/zerin/workspaces/w1/members/u2", json{{"permission", {{"is_hide", "yes"}}}});
  EXPECT_EQ(bad.status, 400);
}

// Catches: the platform's member view without its user, permission or
// settings as read, or with the workspace. (One member's join time and a
// missing membership are tested on both back ends in
// shared_workspaces_test.cc.)
TEST_F(Members, OneMember) {
  auto r = Ask("GET", "/zerin/workspaces/w1/members/ua");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["user"]["username"], "carol");
  EXPECT_EQ(
      r.body["permission"],
      (json{{"operation", 7}, {"upload_max_bps", 100}, {"download_max_bps", 200}, {"is_hide", false}, {"role", 1}}));
  EXPECT_EQ(r.body["setting"],
            (json{{"sub_pkg_evts", {"e1"}}, {"pub_methods", {"p1"}}, {"emails", {"ua@example.com"}}}));
  EXPECT_FALSE(r.body.contains("workspace"));
}

}  // namespace
}  // namespace admin::testing
