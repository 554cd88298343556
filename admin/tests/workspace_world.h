// The admin program over two companies with users, zones, workspaces and
// memberships, signed in as a platform administrator, with the management
// stand-in writing its workspace changes into the product database.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "infras/repos/tests/rows.h"
#include "testing/manager/stand_in.h"

namespace admin::testing {

namespace rows = infras::repos::rows;
using nlohmann::json;

// A membership with its permission row (operation 7, rates 100 / 200)
// and one entry in each settings list.
inline void WorkspaceMember(platform::db::Executor& z, const std::string& id, const std::string& ws,
                            const std::string& user, int64_t role, const std::string& settings, int64_t joined) {
  rows::Member(z, id, ws, user, role, settings, joined);
  rows::Sql(z,
            "INSERT INTO `project_setting` (`id`, `operation`, `upload_max_bps`, `download_max_bps`, `is_hide`) "
            "VALUES ('" +
                settings + "', 7, 100, 200, 0)");
  rows::Sql(z, "INSERT INTO `project_setting_pkg_events` (`settings_id`, `code`) VALUES ('" + settings + "', 'e1')");
  rows::Sql(z, "INSERT INTO `project_setting_pub_methods` (`settings_id`, `code`) VALUES ('" + settings + "', 'p1')");
  rows::Sql(z, "INSERT INTO `project_default_notification` (`settings_id`, `mail`) VALUES ('" + settings + "', '" +
                   user + "@example.com')");
}

// The times of workspace w1.
inline constexpr int64_t kW1Created = 1700000000;
inline constexpr int64_t kW1Updated = 1700000500;

// Company "c1" (bound zone "zc1") with users u1 (main administrator), u2
// (ordinary) and ua (administrator); company "c2" (no bound zone) with
// user u3. Zones: "zpub" (public), "zpriv" (private, unbound), "zc1".
// Both companies' terms run. Workspace w1 of c1 (creator u1, zone zc1;
// members u1 owner, ua administrator, u2 member) and w2 of c2 (creator
// u3, zone zpub; members u3 owner, u1 member).
inline void SeedWorkspaceWorld(platform::db::Executor& z) {
  rows::Company(z, "c1", "Acme");
  rows::Company(z, "c2", "Beta");
  rows::Sql(z, "UPDATE `company` SET `expired_at` = '2099-01-01 00:00:00'");
  rows::Zone(z, "zpub", "public", 0);
  rows::Zone(z, "zpriv", "private", 1);
  rows::Zone(z, "zc1", "acme zone", 1);
  rows::BindZone(z, "c1", "zc1", 1700000000);
  rows::User(z, "u1", "alice", "c1", "", 3);
  rows::User(z, "u2", "bob", "c1", "", 0);
  rows::User(z, "ua", "carol", "c1", "", 2);
  rows::User(z, "u3", "dave", "c2", "", 2);
  rows::Workspace(z, "w1", "alpha", "c1", kW1Created);
  rows::Workspace(z, "w2", "beta", "c2", 1700001000);
  rows::Sql(z,
            "UPDATE `project` SET `creater` = 'u1', `creater_name` = 'alice', `zone_id` = 'zc1', "
            "`pkg_expire` = 5, `allow_pkg_level_expiration` = 1, `max_seg_num` = 8, "
            "`update_at` = FROM_UNIXTIME(1700000500) WHERE `id` = 'w1'");
  rows::Sql(z, "UPDATE `project` SET `creater` = 'u3', `zone_id` = 'zpub' WHERE `id` = 'w2'");
  WorkspaceMember(z, "m1", "w1", "u1", 0, "s1", 1700000100);
  WorkspaceMember(z, "m2", "w1", "ua", 1, "s2", 1700000200);
  WorkspaceMember(z, "m3", "w1", "u2", 2, "s3", 1700000300);
  WorkspaceMember(z, "m4", "w2", "u3", 0, "s4", 1700001100);
  WorkspaceMember(z, "m5", "w2", "u1", 2, "s5", 1700001200);
}

// Runs the admin program on the world SeedWorkspaceWorld writes.
class WorkspaceWorld : public AdminProcessTest {
 protected:
  void SetUp() override {
    AdminProcessTest::SetUp();
    if (HasFatalFailure()) return;
    auto& z = db(testing_util::AdminDb::kZerin);
    SeedWorkspaceWorld(z);

    ASSERT_TRUE(manager_.Start("{}").ok());
    manager_.UseDatabase(&z);
    ASSERT_TRUE(db(testing_util::AdminDb::kAdmin)
                    .Exec("INSERT INTO `auth_user` (`id`, `username`, `is_superuser`, `is_active`, `email`) "
                          "VALUES (1, 'root', 1, 1, 'root@example.com')")
                    .ok());
    WriteProfile(ProfileText("[rpc]\nmanager_url = " + manager_.BaseUrl() + "\n"));
    ASSERT_TRUE(Start()) << Output();
    token_ = CallerToken(static_cast<int64_t>(std::time(nullptr)) + 1000);
  }

  // The signed-in caller's token, and the prefix of the program's routes.
  virtual std::string CallerToken(int64_t exp) const { return Token("1-root", kDefaultKeySuffix, exp); }
  virtual std::string ApiPrefix() const { return "/admin/api/v1"; }

  void TearDown() override {
    manager_.Stop();
    AdminProcessTest::TearDown();
  }

  // A membership with its permission row (operation 7, rates 100 / 200)
  // and one entry in each settings list.
  void member(const std::string& id, const std::string& ws, const std::string& user, int64_t role,
              const std::string& settings, int64_t joined) {
    WorkspaceMember(db(testing_util::AdminDb::kZerin), id, ws, user, role, settings, joined);
  }

  // The reply's status and JSON body (null for an empty body).
  struct Reply {
    int status = 0;
    json body;
  };
  Reply Ask(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto rsp = CallAs(token_, method, ApiPrefix() + path, body);
    return Reply{rsp.status, rsp.body.empty() ? json() : json::parse(rsp.body, nullptr, false)};
  }
  static json Err(int64_t code, const std::string& msg) { return json{{"errno", code}, {"errmsg", msg}}; }

  // The management-service calls of a method and route so far.
  size_t Calls(const std::string& method, const std::string& route) const {
    return manager_.RequestsTo(method, route).size();
  }
  json LastBody(const std::string& method, const std::string& route) const {
    auto r = manager_.RequestsTo(method, route);
    return r.empty() ? json() : json::parse(r.back().body, nullptr, false);
  }
  bool Cached(const std::string& key) {
    auto keys = redis7().Keys(key);
    return keys.ok() && !keys->empty();
  }

  manager::StandIn manager_;
  std::string token_;
};

}  // namespace admin::testing
