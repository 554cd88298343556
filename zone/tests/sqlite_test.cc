// The zone program on a SQLite database with the row cache over Redis
// switched on: the main road (register, login, keepalive, edit, detail)
// works the same as on MariaDB.
#include <string>

#include <nlohmann/json.hpp>

#include "zone/tests/zone_harness.h"

namespace zone::testing {
namespace {

using nlohmann::json;
using ZoneSqliteTest = ZoneProcessTest;

// Catches SQL that only MariaDB accepts, and a row cache that serves a row
// older than the last write.
TEST_F(ZoneSqliteTest, MainRoad) {
  UseSqlite();
  Provision();
  WriteProfile("[db]\nuse_cache = true\n");
  StartZone();
  NodeCreds node = RegisterNode(3);
  ASSERT_FALSE(node.token.empty()) << ZoneLog();
  EXPECT_EQ(CallAsNode(node, "/nodes/keepalive", R"({"cpu_usage":9})").status, 200);
  ASSERT_EQ(CallAsAdmin("PUT", "/nodes/" + node.id, R"({"description":"on sqlite"})").status, 200);
  auto d = CallAsAdmin("GET", "/nodes/" + node.id);
  ASSERT_EQ(d.status, 200) << d.body;
  json j = json::parse(d.body);
  EXPECT_EQ(j["description"], "on sqlite");
  EXPECT_EQ(j["is_online"], true);
  EXPECT_EQ(j["cpu_usage"], 9);
  auto stale = Call("POST", "/nodes/login", json{{"id", node.id}, {"password", "x"}}.dump());
  EXPECT_EQ(stale.status, 401);
}

}  // namespace
}  // namespace zone::testing
