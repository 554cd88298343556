// Node administration routes through the zone program: the list and the
// detail (online or not), and edits that change only what they name and
// refuse invalid values.
#include <string>

#include <nlohmann/json.hpp>

#include "zone/models/node.h"
#include "zone/tests/zone_harness.h"

namespace zone::testing {
namespace {

using nlohmann::json;

// Sends requests to a running zone program and compares its answers with what the database row and
// the Redis record hold. The fixture finishes the base setup, provisions and writes the profile
// before it starts the zone. Edits are judged by rows read straight from the table, not by the
// reply alone, and refusals by HTTP status and "errno" together.
class ZoneAdminTest : public ZoneProcessTest {
 protected:
  void SetUp() override {
    ZoneProcessTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // zone would be started on a half-built fixture.
    if (HasFatalFailure()) return;
    Provision();
    WriteProfile();
    StartZone();
  }
  models::Node row(const std::string& id) {
    auto r = models::GetNode(zoneDb(), id);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    // The default row lets the test go on to report its other mismatches instead of dereferencing
    // a failed result.
    return r.ok() ? *r : models::Node{};
  }
  static void expectError(const platform::http::ClientResponse& r, int status, int code) {
    EXPECT_EQ(r.status, status) << r.body;
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which
    // counts as errno 0 and fails against the nonzero codes used here.
    auto j = json::parse(r.body, nullptr, false);
    EXPECT_EQ(j.is_object() ? j.value("errno", 0) : 0, code) << r.body;
  }
};

// Catches an empty table answered as null, a node without a record shown
// online (and no record left for it), and an online node's figures missing.
TEST_F(ZoneAdminTest, ListAndDetail) {
  auto empty = CallAsAdmin("GET", "/nodes");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(json::parse(empty.body), json({{"total", 0}, {"nodes", json::array()}}));

  // This node registers but never logs in, so its detail must answer 200 with is_online false
  // instead of an error.
  auto reg = Call("POST", "/nodes/register", json{{"type", "common"}, {"register_secret", kRegisterSecret}}.dump());
  ASSERT_EQ(reg.status, 200);
  const std::string idle = json::parse(reg.body)["node_id"];
  auto d = CallAsAdmin("GET", "/nodes/" + idle);
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(json::parse(d.body)["is_online"], false);
  EXPECT_FALSE(Record(idle).empty()) << "an empty record is left behind";

  NodeCreds node = RegisterNode();
  // The four figures all differ, so a value reported under the wrong name shows up below.
  ASSERT_EQ(CallAsNode(node, "/nodes/keepalive",
                       R"({"cpu_usage":12,"mem_usage":34,"free_storage_size":99,"upload_tasks_num":2})")
                .status,
            200);
  auto detail = CallAsAdmin("GET", "/nodes/" + node.id);
  ASSERT_EQ(detail.status, 200);
  json j = json::parse(detail.body);
  EXPECT_EQ(j["is_online"], true);
  // The keepalive did not send these values, so they must survive it.
  EXPECT_EQ(j["version"], "6.1");
  EXPECT_EQ(j["kesto_version"], "3.0.7");
  EXPECT_EQ(j["os"], "Debian 12");
  EXPECT_EQ(j["interface_address"], "10.1.2.3");
  EXPECT_EQ(j["cpu_usage"], 12);
  EXPECT_EQ(j["mem_usage"], 34);
  EXPECT_EQ(j["free_storage_size"], 99);
  EXPECT_EQ(j["upload_tasks_num"], 2);
  // The 60 seconds leave room for the time between the login and this check.
  EXPECT_GE(j["last_login_at"].get<int64_t>(), Now() - 60);
  EXPECT_FALSE(j.contains("storages"));

  auto list = CallAsAdmin("GET", "/nodes");
  ASSERT_EQ(list.status, 200);
  // Both nodes count, the one that never logged in included.
  EXPECT_EQ(json::parse(list.body)["total"], 2);
  EXPECT_EQ(json::parse(list.body)["nodes"].size(), 2u);

  expectError(CallAsAdmin("GET", "/nodes/ffffffffffffffffffffffff"), 404, 108);
  expectError(CallAsAdmin("PUT", "/nodes/ffffffffffffffffffffffff", R"({"description":"x"})"), 404, 108);
  // The id exists, so the 401 comes from the missing admin credentials and not from the lookup.
  expectError(Call("GET", "/nodes/" + node.id), 401, 101);
}

// Catches a null member clearing its column, an edit writing columns it
// does not name (or the Redis record), and invalid values reaching the
// table.
TEST_F(ZoneAdminTest, EditNode) {
  NodeCreds node = RegisterNode();
  const std::string path = "/nodes/" + node.id;
  // Gives both columns known values first, so that the null edit below has something to lose.
  ASSERT_EQ(CallAsAdmin("PUT", path, R"({"public_address":"203.0.113.9","tx_bandwidth":300})").status, 200);
  const models::Node before = row(node.id);
  // Taken after the first edit, as the baseline for the last check of the test.
  const std::string record = Record(node.id);

  auto same = CallAsAdmin("PUT", path, R"({"description":null,"public_address":null})");
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body, "null");
  models::Node after = row(node.id);
  EXPECT_EQ(after.public_ip, "203.0.113.9");
  EXPECT_EQ(after.tx_bandwidth, 300);
  EXPECT_EQ(after.description, before.description);
  EXPECT_EQ(after.update_at, before.update_at) << "nothing named, nothing written";

  // One character over the limit; the 100 characters of desc further down must be accepted, so the
  // two pin the boundary from both sides.
  const std::string long_text(101, 'd');
  struct Case {
    const char* name;
    std::string body;
  };
  // Each body must be refused as a whole with 400 and 107. The large bandwidth, 3000000000, does
  // not fit a signed 32-bit integer, whose maximum is 2147483647.
  const Case invalid[] = {
      {"negative bandwidth", R"({"rx_bandwidth":-1})"},
      {"bandwidth too large", R"({"rx_bandwidth":3000000000})"},
      {"not an address", R"({"public_address":"node.example"})"},
      {"description too long", json{{"description", long_text}}.dump()},
      {"not an object", "[]"},
      {"not json", "{"},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.name);
    expectError(CallAsAdmin("PUT", path, c.body), 400, 107);
  }
  // One read after the loop is enough to show whether a refused bandwidth or address reached the
  // row.
  after = row(node.id);
  EXPECT_EQ(after.rx_bandwidth, before.rx_bandwidth);
  EXPECT_EQ(after.public_ip, "203.0.113.9");

  const std::string desc(100, 'e');
  // An empty address clears the column, unlike the null above, which left it alone.
  ASSERT_EQ(CallAsAdmin("PUT", path, json{{"rx_bandwidth", 250}, {"description", desc}, {"public_address", ""}}.dump())
                .status,
            200);
  after = row(node.id);
  EXPECT_EQ(after.rx_bandwidth, 250);
  EXPECT_EQ(after.description, desc);
  EXPECT_EQ(after.public_ip, "");
  EXPECT_EQ(after.tx_bandwidth, 300) << "an absent member leaves its column";
  EXPECT_TRUE(after.enable) << "the login's columns stay";
  EXPECT_EQ(after.password, before.password);
  EXPECT_EQ(Record(node.id), record) << "the Redis record is not touched";
}

}  // namespace
}  // namespace zone::testing
