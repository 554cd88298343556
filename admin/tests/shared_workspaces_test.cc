// The workspace, member and user-list handlers both back ends share, once
// over each program as a process on the workspace world
// (workspace_world.h) with the management stand-in: a workspace that
// exists nowhere on every id route, one member, the member list's pages,
// and a user's workspaces refused for a bad flag or a missing user.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/back_end.h"
#include "admin/tests/workspace_world.h"
#include "testing/manager/stand_in.h"

namespace admin::testing {
namespace {

using nlohmann::json;

class SharedWorkspacesTest : public BackEndTest {
 protected:
  void SetUp() override {
    BackEndTest::SetUp();
    if (HasFatalFailure()) return;
    SeedWorkspaceWorld(zerin());
    ASSERT_TRUE(manager_.Start("{}").ok());
    manager_.UseDatabase(&zerin());
    StartSignedIn("c1", "[rpc]\nmanager_url = " + manager_.BaseUrl() + "\n");
  }
  void TearDown() override {
    manager_.Stop();
    BackEndTest::TearDown();
  }

  manager::StandIn manager_;
};

// Catches: a route that answers for a workspace that exists nowhere, or
// otherwise than 500/300, whatever the body of a change names, and a
// refusal that still reached the management service.
TEST_P(SharedWorkspacesTest, UnknownWorkspaceOnEveryIdRoute) {
  struct Row {
    const char* method;
    const char* path;
    json body;
  };
  const Row routes[] = {
      {"GET", "/zerin/workspaces/nope", nullptr},
      {"PUT", "/zerin/workspaces/nope", json{{"name", "x"}}},
      {"PUT", "/zerin/workspaces/nope", json::object()},
      {"GET", "/zerin/workspaces/nope/members", nullptr},
      {"PUT", "/zerin/workspaces/nope/members", json{{"add", {"u2"}}}},
      {"GET", "/zerin/workspaces/nope/members/u3", nullptr},
      {"PUT", "/zerin/workspaces/nope/members/u3", json{{"permission", {{"role", 1}}}}},
      {"PUT", "/zerin/workspaces/nope/members/u2", json::object()},
      {"DELETE", "/zerin/workspaces/nope", nullptr},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path + " " + r.body.dump());
    auto got = Send(r.method, r.path, r.body);
    EXPECT_EQ(got.status, 500);
    EXPECT_EQ(Body(got), Err(300, "Workspace not exist"));
  }
  EXPECT_TRUE(manager_.Requests().empty());
}

// Catches: one member's join time answered as the zero time, and a
// missing membership (u3 is c2's and no member of w1) answered as
// anything but 404/108.
TEST_P(SharedWorkspacesTest, OneMember) {
  for (const auto& [user, joined] : {std::pair<const char*, int64_t>{"ua", 1700000200}, {"u2", 1700000300}}) {
    auto r = Send("GET", std::string("/zerin/workspaces/w1/members/") + user);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Body(r)["join_at"], joined) << user;
  }
  auto none = Send("GET", "/zerin/workspaces/w1/members/u3");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(Body(none), Err(108, "not found"));
}

// Catches: the member list's total counted after the page, or a page that
// is not cut to its size.
TEST_P(SharedWorkspacesTest, MemberListPages) {
  auto list = Send("GET", "/zerin/workspaces/w1/members?page_no=1&page_size=2");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(Body(list)["total"], 3);
  EXPECT_EQ(Body(list)["members"].size(), 2u);
}

// Catches: a strict flag of a user's workspaces read leniently, refused
// without the parser's text or unlogged, and a missing user answered
// after the flags were read or otherwise than 404/108. (The company back
// end's log line carries the parser's text too: its own test.)
TEST_P(SharedWorkspacesTest, UserWorkspacesRefusals) {
  struct Row {
    const char* path;
    const char* flag;   // the refused flag
    const char* value;  // its value
  };
  const Row refused[] = {
      {"/zerin/users/u1/workspaces?with_zone=yes", "with_zone", "yes"},
      {"/zerin/users/u2/workspaces?with_stat=bad", "with_stat", "bad"},
      {"/zerin/users/u1/workspaces?with_zone=1&with_stat=on", "with_stat", "on"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    const std::string text = std::string("strconv.ParseBool: parsing \"") + r.value + "\": invalid syntax";
    auto got = Send("GET", r.path);
    EXPECT_EQ(got.status, 400);
    EXPECT_EQ(Body(got), Err(107, text));
    EXPECT_NE(Output().find(std::string("[GetUserWorkspaces] ParseBool ") + r.flag + " error"), std::string::npos)
        << Output();
  }
  for (const char* path : {"/zerin/users/ghost/workspaces", "/zerin/users/ghost/workspaces?with_stat=bad"}) {
    SCOPED_TRACE(path);
    auto got = Send("GET", path);
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(Body(got), Err(108, "not found"));
  }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, SharedWorkspacesTest, ::testing::Values(&kPlatformBackEnd, &kCompanyBackEnd),
                         BackEndName);

}  // namespace
}  // namespace admin::testing
