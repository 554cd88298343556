// The workspace repository on the real schema.
#include "infras/repos/workspace_repo.h"

#include <set>

#include <gtest/gtest.h>

#include "infras/repos/tests/repo_fixture.h"
#include "infras/repos/tests/rows.h"

namespace infras::repos {
namespace {

namespace m = domain::models;
namespace q = domain::repos;
using testing_util::AdminDb;

// Seeds workspaces, members, settings, packages and jobs in the test database and checks the
// lists, figures and single reads that WorkspaceRepo builds from them. A member row names its
// settings by id, and setting() writes the rows behind that id, so a test leaves the call out to
// get a member without settings. Several tests put in duplicate or dangling rows, because those
// are what make joined lists and their totals drift apart.
class WorkspaceRepoTest : public RepoTest {
 protected:
  platform::db::Db& zerin() { return db(AdminDb::kZerin); }
  // Writes the settings row plus one event and one mail address under the same id. The operation
  // is the caller's, so a test can tell whose settings came back.
  void setting(const std::string& id, int64_t operation) {
    rows::Sql(zerin(),
              "INSERT INTO `project_setting` (`id`, `operation`, `upload_max_bps`, `download_max_bps`, "
              "`is_hide`) VALUES ('" +
                  id + "', " + std::to_string(operation) + ", 100, 200, 1)");
    rows::Sql(zerin(),
              "INSERT INTO `project_setting_pkg_events` (`settings_id`, `code`) VALUES ('" + id + "', 'sent')");
    rows::Sql(zerin(), "INSERT INTO `project_default_notification` (`settings_id`, `mail`) VALUES ('" + id +
                           "', 'team@example.com')");
  }
};

// Catches members listed outside their role's block, "-name" not applied
// inside each role, a member blacklisted twice listed twice or not
// flagged, and a missing settings row failing the list.
TEST_F(WorkspaceRepoTest, FindMembersByRoleThenKey) {
  rows::Workspace(zerin(), "w1", "w1", "c1");
  const struct {
    const char* id;
    const char* name;
    int64_t role;
  } members[] = {{"u1", "amy", 2}, {"u2", "zed", 2}, {"u3", "kim", 1},
                 {"u4", "bob", 0}, {"u5", "abe", 1}, {"u6", "max", 2}};
  for (const auto& mb : members) {
    rows::User(zerin(), mb.id, mb.name, "c1");
    rows::Member(zerin(), std::string("m-") + mb.id, "w1", mb.id, mb.role, std::string("s-") + mb.id);
    // The operation is the role plus 10, so u4 has 10, u3 has 11 and u1 has 12, and settings
    // joined to a member of another role show up. u6 names "s-u6", but no such row is written.
    if (std::string(mb.id) != "u6") setting(std::string("s-") + mb.id, mb.role + 10);
  }
  // Listed twice, u1 would come back as two rows from a plain join, and the list would hold seven
  // members in place of six.
  rows::Blacklist(zerin(), "u1");
  rows::Blacklist(zerin(), "u1");
  WorkspaceRepo repo(zerin());
  q::WorkspaceMembersQuery query;
  query.orders = {"-name"};
  auto list = repo.FindMembers("w1", &query);
  ASSERT_TRUE(list.ok()) << list.status().ToString();
  std::vector<std::string> order;
  for (const auto& mb : list->rows) order.push_back(mb.user_id);
  // Roles go upwards first and the names downwards inside each: bob for role 0, kim and abe for
  // role 1, then zed, max and amy for role 2. Sorting by name alone would put zed first.
  EXPECT_EQ(order, (std::vector<std::string>{"u4", "u3", "u5", "u2", "u6", "u1"}));
  EXPECT_EQ(list->total, 6);
  for (const auto& mb : list->rows) {
    SCOPED_TRACE(mb.user_id);
    ASSERT_TRUE(mb.user.has_value());
    EXPECT_EQ(mb.user->is_in_blacklist, mb.user_id == "u1");
    ASSERT_TRUE(mb.permission.has_value());
    ASSERT_TRUE(mb.setting.has_value());
    // Without a settings row the member is still listed: the role comes from the membership, the
    // figures fall back to 0 and the lists are empty.
    if (mb.user_id == "u6") {
      EXPECT_EQ(mb.permission->operation, 0);
      EXPECT_EQ(mb.permission->upload_max_bps, 0);
      EXPECT_EQ(mb.permission->role, 2);
      EXPECT_TRUE(mb.setting->sub_pkg_events.empty());
      EXPECT_TRUE(mb.setting->emails.empty());
    } else {
      EXPECT_EQ(mb.permission->operation, mb.permission->role + 10);
      EXPECT_TRUE(mb.permission->is_hide);
      EXPECT_EQ(mb.setting->sub_pkg_events, (std::vector<std::string>{"sent"}));
      EXPECT_EQ(mb.setting->emails, (std::vector<std::string>{"team@example.com"}));
    }
  }
  // The role order does not depend on a query being given, so the role 0 member still comes first.
  auto plain = repo.FindMembers("w1", nullptr);
  ASSERT_TRUE(plain.ok());
  ASSERT_EQ(plain->rows.size(), 6u);
  EXPECT_EQ(plain->rows[0].user_id, "u4");
  query.filter = "%' OR 1=1 -- ";
  list = repo.FindMembers("w1", &query);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->rows.empty());

  auto one = repo.GetMember("w1", "u3");
  ASSERT_TRUE(one.ok()) << one.status().ToString();
  EXPECT_EQ(one->permission->role, 1);
  EXPECT_EQ(one->setting->sub_pkg_events, (std::vector<std::string>{"sent"}));
  // Unlike the list, the single read needs the settings row: u6 is a member of w1 and yet is
  // answered as not found, just like a user who is no member.
  EXPECT_TRUE(q::IsNotFound(repo.GetMember("w1", "u6").status())) << "no settings row";
  EXPECT_TRUE(q::IsNotFound(repo.GetMember("w1", "nobody").status()));
}

// Catches owned and joined workspaces mixed up, and a membership whose
// workspace is gone listed or not counted.
TEST_F(WorkspaceRepoTest, FindByUser) {
  rows::Workspace(zerin(), "w1", "owned", "c1");
  rows::Workspace(zerin(), "w2", "joined", "c1");
  rows::User(zerin(), "u1", "u1", "c1");
  rows::Member(zerin(), "m1", "w1", "u1", 0, "s1");
  rows::Member(zerin(), "m2", "w2", "u1", 2, "s2");
  // This membership points to a workspace that has no row.
  rows::Member(zerin(), "m3", "gone", "u1", 0, "s3");
  setting("s1", 5);
  WorkspaceRepo repo(zerin());
  q::UserWorkspaceQuery query;
  query.type = 0;
  query.with_extra = true;
  auto owned = repo.FindByUser("u1", &query);
  ASSERT_TRUE(owned.ok()) << owned.status().ToString();
  // The total counts memberships, m1 and m3, while the rows hold only those whose workspace
  // exists, so 2 stands beside a single row.
  EXPECT_EQ(owned->total, 2);
  ASSERT_EQ(owned->rows.size(), 1u);
  EXPECT_EQ(owned->rows[0].workspace->name, "owned");
  EXPECT_EQ(owned->rows[0].permission->operation, 5);
  // Type 1 picks the role 2 membership. Its settings "s2" were never written, and the workspace is
  // listed all the same.
  query.type = 1;
  auto joined = repo.FindByUser("u1", &query);
  ASSERT_TRUE(joined.ok());
  ASSERT_EQ(joined->rows.size(), 1u);
  EXPECT_EQ(joined->rows[0].workspace_id, "w2");
  auto all = repo.FindByUser("u1", nullptr);
  ASSERT_TRUE(all.ok());
  // A null query takes owned and joined together: three memberships are counted and two have a
  // workspace. Nothing asked for the extra data, so the permission stays unset.
  EXPECT_EQ(all->total, 3);
  EXPECT_EQ(all->rows.size(), 2u);
  EXPECT_FALSE(all->rows[0].permission.has_value());
}

// Catches a state-3 job (in progress, parts finished) not counted, finished
// or new jobs counted, and figures of an empty workspace not zero.
TEST_F(WorkspaceRepoTest, TransfersInProgressAndFigures) {
  rows::Workspace(zerin(), "w1", "w1", "c1");
  rows::Workspace(zerin(), "w2", "w2", "c1");
  rows::Package(zerin(), {.id = "p1", .workspace = "w1"});
  WorkspaceRepo repo(zerin());
  struct Case {
    int state;
    bool want;
  };
  for (auto [state, want] : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}, Case{100, false}}) {
    SCOPED_TRACE(state);
    // Each round starts without jobs: the id j1 is used again, and a job left from state 1 would
    // make state 2 look busy.
    rows::Sql(zerin(), "DELETE FROM `package_job`");
    rows::PackageJob(zerin(), {.id = "j1", .package = "p1", .user = "u1", .operation = 2, .state = state});
    // An empty workspace id asks about all workspaces, so it must give the same answer as w1,
    // where the job's package lies.
    for (std::string ws : {"w1", ""}) {
      auto busy = repo.CheckUserExistTransferTask("u1", ws);
      ASSERT_TRUE(busy.ok()) << busy.status().ToString();
      EXPECT_EQ(*busy, want) << ws;
    }
    // The job belongs to a package of w1, so w2 stays free even in the rounds where the user is
    // busy.
    auto elsewhere = repo.CheckUserExistTransferTask("u1", "w2");
    ASSERT_TRUE(elsewhere.ok());
    EXPECT_FALSE(*elsewhere);
  }
  // With no members, packages or files to add up, each figure must still be the number 0 and not
  // null.
  auto empty = repo.GetStat("w2");
  ASSERT_TRUE(empty.ok());
  m::Json j = *empty;
  EXPECT_EQ(j.dump(),
            R"({"members_num":0,"admins_num":0,"users_num":0,"packages_num":0,"files_num":0,"total_size":0})");
  rows::Member(zerin(), "m1", "w1", "u1", 0);
  rows::Member(zerin(), "m2", "w1", "u2", 2);
  rows::File(zerin(), "f1", "p1", "w1", "a");
  // A deleted package must not count: it would raise the packages to 2 and add its 99 to the total
  // size, which is expected to stay 0.
  rows::Package(zerin(), {.id = "p2", .workspace = "w1", .deleted = true, .size = 99});
  auto stat = repo.GetStat("w1");
  ASSERT_TRUE(stat.ok());
  EXPECT_EQ(stat->members_num, 2);
  // Role 0 counts as an admin and role 2 as a user, so the two members split into one of each.
  EXPECT_EQ(stat->admins_num, 1);
  EXPECT_EQ(stat->users_num, 1);
  EXPECT_EQ(stat->packages_num, 1);
  EXPECT_EQ(stat->files_num, 1);
  EXPECT_EQ(stat->total_size, 0);
}

// Catches a figure key that drops workspaces without rows from the pages
// (page and total disagreeing) or fails the statement in second place.
TEST_F(WorkspaceRepoTest, CountKeysPageEveryWorkspaceOnce) {
  // Seven workspaces, of which only w3 and w5 get members and only w2 a package. The others tie at
  // zero, and ties are where paging can repeat or skip a row.
  for (int i = 0; i < 7; ++i) rows::Workspace(zerin(), "w" + std::to_string(i), "ws" + std::to_string(i), "c1");
  rows::Member(zerin(), "m1", "w3", "u1", 0);
  rows::Member(zerin(), "m2", "w3", "u2", 2);
  rows::Member(zerin(), "m3", "w5", "u1", 0);
  rows::Package(zerin(), {.id = "p1", .workspace = "w2"});
  WorkspaceRepo repo(zerin());
  const std::vector<std::vector<std::string>> orders = {
      {"members_num"}, {"-members_num"}, {"name", "members_num"}, {"-packages_num", "members_num"}};
  for (const auto& keys : orders) {
    SCOPED_TRACE(testing::PrintToString(keys));
    // A multiset keeps repeats. Seven entries alone could hide one workspace seen twice and
    // another missed, so the count of distinct ids is checked too.
    std::multiset<std::string> seen;
    for (int page = 0; page < 3; ++page) {
      q::WorkspaceQuery query;
      query.orders = keys;
      query.limit = 3;
      // Offsets 0, 3 and 6 give pages of 3, 3 and 1, and the total must be 7 on each of them.
      query.offset = page * 3;
      auto list = repo.Find(&query);
      ASSERT_TRUE(list.ok()) << list.status().ToString();
      EXPECT_EQ(list->total, 7);
      for (const auto& w : list->rows) seen.insert(w.id);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 7u);
  }
  q::WorkspaceQuery most;
  most.orders = {"-members_num"};
  auto list = repo.Find(&most);
  ASSERT_TRUE(list.ok());
  // w3 has two members, w5 has one and the rest none.
  EXPECT_EQ(list->rows.front().id, "w3");
  q::WorkspaceQuery counted;
  counted.company_id = "c1";
  counted.filter = "ws";
  auto n = repo.Total(&counted);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 7);
  // An unknown id is left out of the answer and does not fail the call.
  auto byIds = repo.GetByIDs({"w1", "w2", "none"});
  ASSERT_TRUE(byIds.ok());
  EXPECT_EQ(byIds->size(), 2u);
  auto cached = repo.GetByID("w1");
  ASSERT_TRUE(cached.ok());
  // Reading a single workspace leaves a copy in Redis under "workspace-" and its id.
  EXPECT_TRUE(redis().Exists("workspace-w1").value_or(false));
}

}  // namespace
}  // namespace infras::repos
