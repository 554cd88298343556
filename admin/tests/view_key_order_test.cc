// The key order of the views both back ends answer, read from the bytes
// on the wire: a view that passes through an unordered JSON object comes
// out with its keys sorted.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/tests/workspace_world.h"

namespace admin::testing {
namespace {

using Keys = std::vector<std::string>;

enum class Program { kAdmin, kCompany };

// The workspace record's keys, in the record's order.
Keys workspaceRecord() {
  return {"id",
          "name",
          "description",
          "creater_id",
          "creater_name",
          "zone_id",
          "pkg_expire",
          "pkg_expire_after_download",
          "allow_pkg_level_expiration",
          "max_segs_num",
          "min_seg_size",
          "max_seg_size",
          "max_upload_bandwidth",
          "max_download_bandwidth",
          "save_mode",
          "pic_url",
          "company_id"};
}

Keys plus(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The platform's workspace view writes all four attached members (null
// unless expanded); the company's leaves out the ones not expanded and
// puts "stat" before "zone".
Keys workspaceView(Program p) {
  if (p == Program::kAdmin) {
    return plus(workspaceRecord(), {"creater", "zone", "stat", "company", "create_at", "update_at"});
  }
  return plus(workspaceRecord(), {"creater", "stat", "zone", "create_at", "update_at"});
}

const Keys kMember = {"user", "permission", "setting", "join_at"};
const Keys kActivity = {"operator_id",  "operator_name",  "to_user_id", "to_user_name", "action",     "details",
                        "workspace_id", "workspace_name", "ip",         "data",         "company_id", "operation_at"};

Keys keysOf(const nlohmann::ordered_json& j) {
  Keys out;
  if (!j.is_object()) return out;
  for (const auto& [key, value] : j.items()) out.push_back(key);
  return out;
}

class ViewKeyOrder : public WorkspaceWorld, public ::testing::WithParamInterface<Program> {
 protected:
  bool company() const { return GetParam() == Program::kCompany; }
  std::string Binary() const override { return company() ? COMPANY_BINARY : ADMIN_BINARY; }
  std::string AuthHeader() const override { return company() ? "X-ZERIN-ADMIN-AUTH" : "Authorization"; }
  std::string CallerToken(int64_t exp) const override {
    return company() ? Token("u1", "c0mPany8", exp) : WorkspaceWorld::CallerToken(exp);
  }
  std::string ApiPrefix() const override { return company() ? "/zerin_admin/api/v1" : WorkspaceWorld::ApiPrefix(); }

  nlohmann::ordered_json get(const std::string& path) {
    auto rsp = CallAs(token_, "GET", ApiPrefix() + path);
    EXPECT_EQ(rsp.status, 200) << path << ": " << rsp.body;
    return nlohmann::ordered_json::parse(rsp.body, nullptr, false);
  }
};

// Catches: ordered views written through an unordered object (keys sorted
// alphabetically) on the lists and single views of workspaces, members, a
// user's workspaces and activities, and the company deletion's progress.
TEST_P(ViewKeyOrder, AnswersKeepTheViewsOrder) {
  const Program p = GetParam();
  // The company program reads the operation log from its log database.
  rows::Sql(db(p == Program::kCompany ? testing_util::AdminDb::kLog : testing_util::AdminDb::kZerin),
            "INSERT INTO `log_op` (`id`, `operator_id`, `operator_name`, `action`, `operation_at`, `company_id`) "
            "VALUES ('l1', 'u1', 'alice', 3, FROM_UNIXTIME(1700000010), 'c1')");
  const std::string expand = "with_creater=1&with_zone=1&with_stat=1";
  struct Case {
    std::string path;
    Keys top;          // the answer's keys
    std::string list;  // the member holding the items, "" for a single view
    Keys item;         // the first item's (or the single view's) keys
  };
  const std::vector<Case> cases = {
      {"/zerin/workspaces?" + expand, {"total", "workspaces"}, "workspaces", workspaceView(p)},
      {"/zerin/workspaces/w1?" + expand, workspaceView(p), "", workspaceView(p)},
      {"/zerin/workspaces/w1/members", {"members", "total"}, "members", kMember},
      {"/zerin/workspaces/w1/members/u2", kMember, "", kMember},
      {"/zerin/users/u1/workspaces?with_extra=1",
       {"total", "workspaces"},
       "workspaces",
       {"workspace", "permission", "setting", "JoinAt"}},
      {"/zerin/users/u1/activities", {"total", "activities"}, "activities", kActivity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto body = get(c.path);
    EXPECT_EQ(keysOf(body), c.top);
    const auto& item = c.list.empty() ? body : body[c.list][0];
    EXPECT_EQ(keysOf(item), c.item);
  }
  auto ws = get("/zerin/users/u1/workspaces")["workspaces"][0]["workspace"];
  EXPECT_EQ(keysOf(ws), workspaceRecord());
  auto member = get("/zerin/workspaces/w1/members/u2");
  EXPECT_EQ(keysOf(member["permission"]), (Keys{"operation", "upload_max_bps", "download_max_bps", "is_hide", "role"}));
  EXPECT_EQ(keysOf(member["setting"]), (Keys{"sub_pkg_evts", "pub_methods", "emails"}));

  if (p == Program::kAdmin) {
    ASSERT_TRUE(redis7()
                    .Command({"SET", "0123456789abcdef01234567",
                              R"({"state":1,"progress":39,"errno":0,"company_id":"c2"})", "EX", "600"})
                    .ok());
    EXPECT_EQ(keysOf(get("/zerin/delete_tasks/0123456789abcdef01234567")), (Keys{"state", "progress", "errno"}));
  }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ViewKeyOrder, ::testing::Values(Program::kAdmin, Program::kCompany),
                         [](const auto& info) { return info.param == Program::kAdmin ? "Admin" : "Company"; });

}  // namespace
}  // namespace admin::testing
