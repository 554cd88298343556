// The node registry through the zone program: registration with the
// secret, login, keepalives and the liveness window, the offline sequence
// in MariaDB and Redis, cloud re-registration, caller addresses and the
// node-token guard.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/jwt/jwt.h"
#include "zone/models/node.h"
#include "zone/tests/zone_harness.h"

namespace zone::testing {
namespace {

using nlohmann::json;

json body(const platform::http::ClientResponse& r) { return json::parse(r.body, nullptr, false); }

void expectError(const platform::http::ClientResponse& r, int status, int code) {
  EXPECT_EQ(r.status, status) << r.body;
  auto j = body(r);
  EXPECT_EQ(j.is_object() ? j.value("errno", 0) : 0, code) << r.body;
}

models::Node row(platform::db::Db& db, const std::string& id) {
  auto r = models::GetNode(db, id);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : models::Node{};
}

class ZoneRegistryTest : public ZoneProcessTest {
 protected:
  void SetUp() override {
    ZoneProcessTest::SetUp();
    if (HasFatalFailure()) return;
    Provision();
  }
  // Polls until the record is gone (the offline sequence drops it in the
  // background).
  bool recordGone(const std::string& id) {
    for (int i = 0; i < 1000; ++i) {
      if (Record(id).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// Catches a stored clear password, a login answer without the node token or
// zone id, a {} keepalive that drops the report, and a partial report that
// is merged instead of replacing the old one.
TEST_F(ZoneRegistryTest, RegisterLoginKeepalive) {
  WriteProfile();
  StartZone();
  auto reg = Call("POST", "/nodes/register",
                  json{{"type", "common"}, {"priority", 4}, {"register_secret", kRegisterSecret}}.dump());
  ASSERT_EQ(reg.status, 200) << reg.body;
  NodeCreds node{body(reg)["node_id"], body(reg)["password"], "", ""};
  EXPECT_EQ(node.id.size(), 24u);
  EXPECT_EQ(node.password.size(), 64u);
  models::Node r = row(zoneDb(), node.id);
  EXPECT_EQ(r.password.find(node.password), std::string::npos);
  EXPECT_EQ(r.password.rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_EQ(r.addr, "127.0.0.1");
  EXPECT_EQ(r.priority, 4);
  EXPECT_FALSE(r.enable);

  const int64_t before = Now();
  Login(&node, "10.9.8.7");
  ASSERT_FALSE(node.token.empty());
  EXPECT_EQ(node.api_key.size(), 64u);
  r = row(zoneDb(), node.id);
  EXPECT_TRUE(r.enable);
  EXPECT_GE(r.last_login_at, before);
  EXPECT_EQ(r.interface_addr, "10.9.8.7");
  json rec = json::parse(Record(node.id));
  EXPECT_EQ(rec["Version"], "6.1");
  EXPECT_EQ(rec["Info"]["storages"][0]["name"], "disk1");
  EXPECT_EQ(rec["ApiKey"], node.api_key);

  auto ka = CallAsNode(node, "/nodes/keepalive", "{}");
  EXPECT_EQ(ka.status, 200);
  EXPECT_EQ(ka.body, "null");
  EXPECT_EQ(json::parse(Record(node.id))["Info"]["storages"][0]["name"], "disk1");

  ka = CallAsNode(node, "/nodes/keepalive", R"({"cpu_usage":7})");
  EXPECT_EQ(ka.status, 200);
  rec = json::parse(Record(node.id));
  EXPECT_EQ(rec["Info"]["cpu_usage"], 7);
  EXPECT_TRUE(rec["Info"]["storages"].empty());
  EXPECT_EQ(rec["Version"], "6.1");

  expectError(CallAsNode(node, "/nodes/keepalive", "[1]"), 400, 107);
  EXPECT_EQ(CallAsNode(node, "/nodes/logout", "").status, 200);
  EXPECT_EQ(ZoneLog().find(node.password), std::string::npos) << "passwords must not be logged";
  EXPECT_EQ(ZoneLog().find(node.token), std::string::npos) << "tokens must not be logged";
  EXPECT_EQ(ZoneLog().find(node.api_key), std::string::npos) << "API keys must not be logged";
  EXPECT_EQ(ZoneLog().find(kRegisterSecret), std::string::npos) << "the registration secret must not be logged";
}

// Catches the crash of the zone on a deeply nested body (its level-7 body
// log masked secrets by recursion, one stack frame per level): a million
// levels of arrays and of objects on the routes open without credentials,
// and on a node-guarded one, are refused 107 without being logged (400, or
// 413 on the sign-in routes, whose bodies of megabytes are over their limit
// and so not read at all; a thousand levels there are 400), and the zone
// goes on serving.
TEST_F(ZoneRegistryTest, DeeplyNestedBodiesAreRefused) {
  WriteProfile();
  StartZone();
  constexpr size_t kLevels = 1000000;
  const std::string arrays = std::string(kLevels, '[') + std::string(kLevels, ']');
  std::string objects;
  objects.reserve(kLevels * 6);
  for (size_t i = 0; i < kLevels; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kLevels, '}');
  const char* kPaths[] = {"/nodes/register", "/nodes/login", "/nodes/tasks/state"};
  const std::string* kBodies[] = {&arrays, &objects};
  for (const char* path : kPaths) {
    const bool sign_in = std::string(path) != "/nodes/tasks/state";
    for (const std::string* text : kBodies) {
      SCOPED_TRACE(std::string(path) + " " + text->substr(0, 6));
      expectError(Call("POST", path, *text), sign_in ? 413 : 400, 107);
    }
    const std::string thousand = std::string(1000, '[') + std::string(1000, ']');
    SCOPED_TRACE(std::string(path) + " 1000 levels");
    expectError(Call("POST", path, thousand), 400, 107);
  }
  EXPECT_EQ(Call("GET", "/is_alive").status, 200);
  auto reg = Call("POST", "/nodes/register", json{{"type", "common"}, {"register_secret", kRegisterSecret}}.dump());
  EXPECT_EQ(reg.status, 200) << reg.body;
  EXPECT_EQ(ZoneLog().find("[[[[[[[["), std::string::npos) << "a refused body was logged";
  EXPECT_EQ(ZoneLog().find("{\"a\":{\"a\":{\"a\":"), std::string::npos) << "a refused body was logged";
}

// Catches a registration admitted without the zone's secret.
TEST_F(ZoneRegistryTest, RegistrationNeedsTheSecret) {
  WriteProfile();
  StartZone();
  const std::string secret = kRegisterSecret;
  for (const std::string& given :
       {std::string(), std::string("wrong"), secret.substr(0, secret.size() - 1), secret + "x"}) {
    json req{{"type", "common"}};
    if (!given.empty()) req["register_secret"] = given;
    expectError(Call("POST", "/nodes/register", req.dump()), 401, 101);
  }
  json aws{
      {"type", "aws"}, {"aws", {{"instance-id", "i-0123"}, {"local-ipv4", "10.0.0.5"}}}, {"register_secret", "wrong"}};
  expectError(Call("POST", "/nodes/register", aws.dump()), 401, 101);
  auto n = zoneDb().Query("SELECT COUNT(*) AS n FROM `node`");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ((*n)[0].Int64("n"), 0);
  expectError(Call("POST", "/nodes/register", "{not json"), 400, 107);
  expectError(Call("POST", "/nodes/register", json{{"type", "ftp"}, {"register_secret", kRegisterSecret}}.dump()), 500,
              151);
}

// Catches a zone without a configured secret admitting registrations
// silently.
TEST_F(ZoneRegistryTest, NoSecretConfiguredRefusesAll) {
  WriteProfile("[node]\nregister_secret =\n");
  StartZone();
  EXPECT_NE(ZoneLog().find("no [node] register_secret is configured"), std::string::npos) << ZoneLog();
  expectError(Call("POST", "/nodes/register", json{{"type", "common"}, {"register_secret", ""}}.dump()), 401, 101);
}

// Catches a password compared as a prefix or of another length, and an
// unknown node answered as a wrong password.
TEST_F(ZoneRegistryTest, LoginRefusals) {
  WriteProfile();
  StartZone();
  NodeCreds node = RegisterNode();
  auto login = [&](const std::string& id, const std::string& password) {
    return Call("POST", "/nodes/login", json{{"id", id}, {"password", password}}.dump());
  };
  expectError(login(node.id, node.password.substr(0, node.password.size() - 1)), 401, 101);
  std::string flipped = node.password;
  flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
  expectError(login(node.id, flipped), 401, 101);
  expectError(login(node.id, ""), 401, 101);
  expectError(login("ffffffffffffffffffffffff", node.password), 404, 108);
  expectError(Call("POST", "/nodes/login", "[]"), 400, 107);
  EXPECT_EQ(login(node.id, node.password).status, 200);
}

// Catches the window measured wrongly: a keepalive 13 s after the last is
// accepted, one 17 s after is told to log in again; a new login heals it.
// (The exact 15 s / 16 s edge is pinned with a stepped clock in
// service_test.cc.)
TEST_F(ZoneRegistryTest, LivenessWindow) {
  WriteProfile();
  StartZone();
  NodeCreds node = RegisterNode();
  SetStamp(node.id, Now() - 13);
  EXPECT_EQ(CallAsNode(node, "/nodes/keepalive", "{}").status, 200);
  EXPECT_GE(json::parse(Record(node.id))["UpdateTimestamp"].get<int64_t>(), Now() - 1) << "stamp refreshed";
  SetStamp(node.id, Now() - 17);
  expectError(CallAsNode(node, "/nodes/keepalive", "{}"), 403, 106);
  Login(&node);
  EXPECT_EQ(CallAsNode(node, "/nodes/keepalive", "{}").status, 200);
}

// Catches the offline sequence not reaching the table or the hash, and a
// fresh node counted offline: of two nodes refreshed 3 s and 20 s ago, one
// is online; the other is disabled with its last keepalive time and loses
// its record.
TEST_F(ZoneRegistryTest, OnlineCountRunsTheOfflineSequence) {
  WriteProfile();
  StartZone();
  NodeCreds fresh = RegisterNode();
  NodeCreds stale = RegisterNode();
  const int64_t stale_stamp = Now() - 20;
  SetStamp(fresh.id, Now() - 3);
  SetStamp(stale.id, stale_stamp);
  expectError(Call("GET", "/nodenum"), 401, 101);
  auto num = CallAsAdmin("GET", "/nodenum");
  ASSERT_EQ(num.status, 200) << num.body;
  EXPECT_EQ(body(num), json({{"num", 1}}));
  models::Node r = row(zoneDb(), stale.id);
  EXPECT_FALSE(r.enable);
  EXPECT_EQ(r.last_update_at, stale_stamp);
  EXPECT_TRUE(row(zoneDb(), fresh.id).enable);
  EXPECT_TRUE(recordGone(stale.id));
  EXPECT_FALSE(Record(fresh.id).empty());
  expectError(CallAsNode(stale, "/nodes/keepalive", "{}"), 403, 106);
}

// Catches a kick-off that leaves a node able to keep alive, and the route
// left unguarded.
TEST_F(ZoneRegistryTest, KickOffNodes) {
  WriteProfile();
  StartZone();
  NodeCreds a = RegisterNode();
  NodeCreds b = RegisterNode();
  expectError(Call("POST", "/kickoffnodes"), 401, 101);
  auto k = CallAsAdmin("POST", "/kickoffnodes");
  EXPECT_EQ(k.status, 200);
  EXPECT_EQ(k.body, "null");
  EXPECT_TRUE(recordGone(a.id));
  EXPECT_TRUE(recordGone(b.id));
  EXPECT_FALSE(row(zoneDb(), a.id).enable);
  expectError(CallAsNode(a, "/nodes/keepalive", "{}"), 403, 106);
}

// Catches a cloud node that registers again getting a new id, losing its
// description, or keeping a token of its old password.
TEST_F(ZoneRegistryTest, CloudNodeRegistersAgain) {
  WriteProfile();
  StartZone();
  auto aws = [&](const std::string& type, const std::string& local) {
    return json{
        {"type", "aws"},
        {"priority", 1},
        {"register_secret", kRegisterSecret},
        {"aws",
         {{"instance-id", "i-0abc"}, {"local-ipv4", local}, {"public-ipv4", "203.0.113.4"}, {"instance-type", type}}}}
        .dump();
  };
  auto first = Call("POST", "/nodes/register", aws("m4.large", "10.0.0.5"));
  ASSERT_EQ(first.status, 200) << first.body;
  NodeCreds node{"i-0abc", body(first)["password"], "", ""};
  EXPECT_EQ(body(first)["node_id"], "i-0abc");
  models::Node r = row(zoneDb(), node.id);
  EXPECT_EQ(r.addr, "10.0.0.5");
  EXPECT_EQ(r.public_ip, "203.0.113.4");
  EXPECT_EQ(r.rx_bandwidth, 450);
  EXPECT_EQ(r.tx_bandwidth, 450);
  Login(&node);
  ASSERT_EQ(CallAsAdmin("PUT", "/nodes/i-0abc", R"({"description":"rack 7"})").status, 200);

  auto second = Call("POST", "/nodes/register", aws("t2.micro", "10.0.0.6"));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(body(second)["node_id"], "i-0abc");
  r = row(zoneDb(), node.id);
  EXPECT_EQ(r.description, "rack 7");
  EXPECT_EQ(r.addr, "10.0.0.6");
  EXPECT_EQ(r.rx_bandwidth, 100);
  EXPECT_FALSE(r.enable);
  expectError(CallAsNode(node, "/nodes/keepalive", "{}"), 401, 101);
  expectError(Call("POST", "/nodes/login", json{{"id", node.id}, {"password", node.password}}.dump()), 401, 101);
  node.password = body(second)["password"];
  Login(&node);
  EXPECT_EQ(CallAsNode(node, "/nodes/keepalive", "{}").status, 200);

  expectError(Call("POST", "/nodes/register", json{{"type", "aws"}, {"register_secret", kRegisterSecret}}.dump()), 500,
              151);
  expectError(Call("POST", "/nodes/register", aws("m4.large", "not-an-ip")), 400, 107);
}

// Catches a spoofed X-Forwarded-For believed from a peer that is not a
// trusted proxy, and a header value stored that is not an IP address.
TEST_F(ZoneRegistryTest, CallerAddress) {
  auto reg = [&](const std::string& xff) {
    return Call("POST", "/nodes/register", json{{"type", "common"}, {"register_secret", kRegisterSecret}}.dump(),
                {{"X-Forwarded-For", xff}});
  };
  WriteProfile();
  StartZone();
  auto a = reg("198.51.100.1");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(row(zoneDb(), body(a)["node_id"]).addr, "127.0.0.1");
  StopZone();

  WriteProfile("[api]\ntrusted_proxies = 192.0.2.1, 127.0.0.1\n");
  StartZone();
  auto b = reg("198.51.100.1, 127.0.0.1");
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(row(zoneDb(), body(b)["node_id"]).addr, "198.51.100.1");
  expectError(reg("evil.example"), 400, 107);
}

// Catches a node call admitted with a malformed header, a token of another
// key, of an unknown node, expired or without expiry.
TEST_F(ZoneRegistryTest, NodeTokenGuard) {
  WriteProfile();
  StartZone();
  NodeCreds node = RegisterNode();
  const std::string verifier = row(zoneDb(), node.id).password;
  const std::string key = std::string("zerinNodeTokenKey202") + kZoneKey + verifier;
  auto sign = [](const platform::jwt::Claims& c, const std::string& k) {
    auto t = platform::jwt::SignHs256(c, k);
    EXPECT_TRUE(t.ok());
    return t.ok() ? *t : "";
  };
  platform::jwt::Claims good;
  good.Set("iss", node.id).Set("iat", Now()).Set("exp", Now() + 600);
  platform::jwt::Claims expired = good;
  expired.Set("exp", Now() - 10);
  platform::jwt::Claims no_exp = good;
  no_exp.Remove("exp");
  platform::jwt::Claims stranger = good;
  stranger.Set("iss", "000000000000000000000000");

  EXPECT_EQ(Call("POST", "/nodes/keepalive", "{}", {{"Authorization", "Bearer " + sign(good, key)}}).status, 200)
      << "a token signed the zone's way passes";
  struct Case {
    const char* name;
    std::string header;
  };
  const Case cases[] = {
      {"none", ""},
      {"two blanks", "Bearer  " + node.token},
      {"other scheme", "Basic " + node.token},
      {"garbage", "Bearer abc.def.ghi"},
      {"other key", "Bearer " + sign(good, key + "x")},
      {"expired", "Bearer " + sign(expired, key)},
      {"no exp", "Bearer " + sign(no_exp, key)},
      {"unknown node", "Bearer " + sign(stranger, key)},
  };
  for (const auto& c : cases) {
    platform::http::Headers h;
    if (!c.header.empty()) h.emplace("Authorization", c.header);
    expectError(Call("POST", "/nodes/keepalive", "{}", h), 401, 101);
    SCOPED_TRACE(c.name);
  }
  EXPECT_NE(ZoneLog().find("[node auth] invalid authorization value"), std::string::npos);
  EXPECT_NE(ZoneLog().find("[node auth] validate jwt failed"), std::string::npos);

  // With node_auth off the signature is not checked, but the node must exist.
  StopZone();
  WriteProfile("[global]\nnode_auth = false\n");
  StartZone();
  EXPECT_EQ(Call("POST", "/nodes/keepalive", "{}", {{"Authorization", "Bearer " + sign(good, "any key")}}).status, 200);
  expectError(Call("POST", "/nodes/keepalive", "{}", {{"Authorization", "Bearer " + sign(stranger, "k")}}), 401, 101);
}

}  // namespace
}  // namespace zone::testing
