// The zone client against a scripted zone on loopback, with short intervals.
#include "node/service/zone/zone_client.h"

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "node/contrib/aws/metadata.h"
#include "node_test_util.h"
#include "testing/fake_http_server.h"
#include "transfer/msg/json_codec.h"

namespace node::service {
namespace {

using nlohmann::json;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;
using namespace std::chrono_literals;

FakeReply ok(json body = json::object()) { return FakeReply{200, {}, body.dump()}; }
FakeReply zoneError(int status, int code, const std::string& msg) {
  return FakeReply{status, {}, json{{"errno", code}, {"errmsg", msg}}.dump()};
}

class ZoneClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zone_.Start().ok());
    script();
  }
  // The zone's answers when nothing else is scripted.
  void script() {
    zone_.Answer("POST", nodetest::kZoneRegister, ok({{"node_id", "node-1"}, {"password", "pw-1"}}));
    zone_.Answer("POST", nodetest::kZoneLogin, ok({{"Token", "tok-1"}, {"zone_id", "zone-1"}, {"api_key", "key-1"}}));
    zone_.Answer("POST", nodetest::kZoneKeepalive, ok());
    zone_.Answer("POST", nodetest::kZoneStates, ok());
  }
  ZoneClientOptions options(const std::string& type = "common") const {
    ZoneClientOptions o;
    o.zone_url = zone_.BaseUrl();
    o.type = type;
    o.register_secret = "reg-secret";
    o.timeout = 2s;
    o.short_interval = 40ms;
    o.keepalive_interval = 150ms;
    o.retry_wait = 30ms;
    o.registered_wait = 10ms;
    return o;
  }
  // The paths of the requests so far, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : zone_.Requests()) out.push_back(r.path);
    return out;
  }
  bool waitFor(const std::string& path, size_t n, std::chrono::milliseconds timeout = 20s) const {
    return waitUntil([&] { return zone_.RequestsTo("POST", path).size() >= n; }, timeout);
  }
  template <class Pred>
  static bool waitUntil(const Pred& pred, std::chrono::milliseconds timeout = 20s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Full and empty keepalives received so far.
  std::pair<int, int> keepaliveKinds() const {
    int full = 0, empty = 0;
    for (const auto& r : zone_.RequestsTo("POST", nodetest::kZoneKeepalive))
      (json::parse(r.body).empty() ? empty : full)++;
    return {full, empty};
  }

  FakeHttpServer zone_;
  nodetest::FixedFacts facts_;
  NodeIdentity identity_;
};

// Catches: a registration without the secret, a login request missing its
// fields, the token or node id not kept, the handler not called, the first
// keepalive not a full report, and short keepalives carrying one.
TEST_F(ZoneClientTest, RegistersLogsInAndKeepsAlive) {
  // Full reports far apart, so that a late wake-up (a full keepalive due
  // takes the place of the empty one) cannot even out the counts below.
  ZoneClientOptions o = options();
  o.keepalive_interval = 400ms;
  ZoneClient c(o, &identity_, &facts_);
  std::vector<zone::msg::NodeRegisterRsp> saved;
  c.SetRegistedHandle([&](const zone::msg::NodeRegisterRsp& r) {
    saved.push_back(r);
    return platform::Status::Ok();
  });
  ASSERT_TRUE(c.Online());
  EXPECT_EQ(identity_.Get().token, "tok-1");
  EXPECT_EQ(identity_.ZoneId(), "zone-1");
  EXPECT_EQ(identity_.NodeId(), "node-1");
  EXPECT_EQ(identity_.Get().api_key, "key-1");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].password, "pw-1");
  EXPECT_EQ(c.String(), "<Client(node-1)>");

  auto reg = json::parse(zone_.RequestsTo("POST", nodetest::kZoneRegister).at(0).body);
  EXPECT_EQ(reg["register_secret"], "reg-secret");
  EXPECT_EQ(reg["type"], "common");
  EXPECT_EQ(reg["priority"], 0);
  EXPECT_FALSE(reg.contains("aws"));
  auto login = json::parse(zone_.RequestsTo("POST", nodetest::kZoneLogin).at(0).body);
  EXPECT_EQ(login["id"], "node-1");
  EXPECT_EQ(login["password"], "pw-1");
  EXPECT_EQ(login["version"], "1.0.0");
  EXPECT_EQ(login["kesto_version"], "3.0.7");
  EXPECT_EQ(login["os"], "Linux test");
  EXPECT_EQ(login["interface_addrs"], json::array({"10.0.0.5/24"}));
  EXPECT_EQ(login["storages"][0]["name"], "data1");
  EXPECT_TRUE(zone_.RequestsTo("POST", nodetest::kZoneLogin).at(0).Header("Authorization").empty());

  // Full at once, empty every 40 ms, full again every 400 ms.
  ASSERT_TRUE(waitUntil([&] {
    auto [full, empty] = keepaliveKinds();
    return full >= 2 && empty >= 3;
  }));
  c.Stop();
  auto kas = zone_.RequestsTo("POST", nodetest::kZoneKeepalive);
  for (const auto& r : kas) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1");
    auto b = json::parse(r.body);
    if (!b.empty()) {
      EXPECT_EQ(b["cpu_usage"], 12);
      EXPECT_EQ(b["upload_tasks_num"], 2);
      EXPECT_EQ(b["storages"][0]["free_size"], 600);
    }
  }
  EXPECT_FALSE(json::parse(kas.at(0).body).empty());
  // Empty ones outnumber full ones: they run on their own, shorter period.
  auto [full, empty] = keepaliveKinds();
  EXPECT_GT(empty, full);
  EXPECT_EQ(zone_.RequestsTo("POST", nodetest::kZoneRegister).size(), 1u);
}

// Counts the keepalives between the first and the second login. Catches: a
// count that does not start at 1 after a failed first keepalive, 106 (or a
// refused token) not ending the loop at once, and an error body that is no
// JSON not counted as a failure.
TEST_F(ZoneClientTest, KeepaliveFailuresLeadToANewLogin) {
  struct Case {
    const char* what;
    std::vector<FakeReply> replies;  // then ok
    size_t keepalives_before_relogin;
  } cases[] = {
      {"three failures, the first one included",
       {zoneError(500, 151, "db failed"), zoneError(500, 151, "db failed"), zoneError(500, 151, "db failed")},
       3},
      {"not JSON",
       {ok(), FakeReply{502, {}, "<html>bad gateway</html>", "text/html"}, FakeReply{502, {}, "oops", "text/plain"},
        FakeReply{502, {}, "", "text/plain"}},
       4},
      {"106 at once", {ok(), zoneError(403, 106, "not allowed")}, 2},
      {"106 on the first counts once", {zoneError(403, 106, "not allowed"), ok(), zoneError(403, 106, "x")}, 3},
      {"refused token", {ok(), zoneError(401, 101, "unauthorized")}, 2},
      {"success resets the count",
       {zoneError(500, 1, "a"), zoneError(500, 1, "a"), ok(), zoneError(500, 1, "a"), zoneError(500, 1, "a"),
        zoneError(403, 106, "x")},
       6},
  };
  for (const auto& c : cases) {
    zone_.Reset();
    script();
    for (const auto& r : c.replies) zone_.AnswerOnce("POST", nodetest::kZoneKeepalive, r);
    NodeIdentity id;
    ZoneClient client(options(), &id, &facts_);
    client.SetAccount("node-1", "pw-1");
    ASSERT_TRUE(client.Online()) << c.what;
    ASSERT_TRUE(waitFor(nodetest::kZoneLogin, 2)) << c.what;
    client.Stop();
    auto p = paths();
    size_t between = 0;
    bool seenLogin = false;
    for (const auto& path : p) {
      if (path == nodetest::kZoneLogin) {
        if (seenLogin) break;
        seenLogin = true;
      } else if (path == nodetest::kZoneKeepalive && seenLogin) {
        ++between;
      }
    }
    EXPECT_EQ(between, c.keepalives_before_relogin) << c.what;
    EXPECT_TRUE(zone_.RequestsTo("POST", nodetest::kZoneRegister).empty()) << c.what;
  }
}

// Catches: a refused login sending the node back to registration.
TEST_F(ZoneClientTest, RefusedLoginIsRetriedWithoutRegistering) {
  zone_.Answer("POST", nodetest::kZoneLogin, zoneError(401, 101, "unknown node"));
  ZoneClient c(options(), &identity_, &facts_);
  c.SetAccount("node-9", "pw-9");
  std::thread t([&] { EXPECT_FALSE(c.Online()); });
  ASSERT_TRUE(waitFor(nodetest::kZoneLogin, 3));
  c.Stop();
  t.join();
  EXPECT_TRUE(zone_.RequestsTo("POST", nodetest::kZoneRegister).empty());
  EXPECT_TRUE(identity_.Get().token.empty());
}

// Catches: a login answer without the API key accepted (the node could then
// never verify a zone call), and a registration answer without a password.
TEST_F(ZoneClientTest, IncompleteAnswersAreFailures) {
  ZoneClient c(options(), &identity_, &facts_);
  zone_.AnswerOnce("POST", nodetest::kZoneLogin, ok({{"Token", "t"}, {"zone_id", "z"}}));
  auto r = c.Login({});
  EXPECT_FALSE(r.ok());
  zone_.AnswerOnce("POST", nodetest::kZoneRegister, ok({{"node_id", "n"}}));
  EXPECT_FALSE(c.Register({}).ok());
  zone_.AnswerOnce("POST", nodetest::kZoneRegister, FakeReply{500, {}, "not json", "text/plain"});
  auto bad = c.Register({});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.fault().error(), nullptr);  // the parse error, not a zone error
  zone_.AnswerOnce("POST", nodetest::kZoneRegister, zoneError(401, 101, "unauthorized"));
  auto refused = c.Register({});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.fault().Is(transfer::ErrUnauthorized));
  EXPECT_EQ(refused.fault().error()->http_code, 401);
}

TEST_F(ZoneClientTest, TaskStatesGoWithTheToken) {
  identity_.SetLogin({"node-1", "zone-1", "tok-9", "key"});
  ZoneClient c(options(), &identity_, &facts_);
  ASSERT_TRUE(c.ReportTaskStates({}).ok());
  EXPECT_TRUE(zone_.Requests().empty());  // nothing sent for an empty list
  transfer::msg::TaskState s;
  s.task_id = "t1";
  s.state = 2;
  ASSERT_TRUE(c.ReportTaskStates({s}).ok());
  auto sent = zone_.RequestsTo("POST", nodetest::kZoneStates);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok-9");
  auto body = json::parse(sent[0].body);
  ASSERT_TRUE(body.is_array());
  EXPECT_EQ(body[0]["task_id"], "t1");
  zone_.Answer("POST", nodetest::kZoneStates, zoneError(500, 151, "db failed"));
  auto r = c.ReportTaskStates({s});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fault().error()->code, 151);
}

// The cloud variant against a scripted metadata service. Catches: metadata
// read once per attempt instead of kept, a failed read not retried, and
// error pages believed as values.
TEST_F(ZoneClientTest, AwsNodeRegistersWithMetadata) {
  FakeHttpServer meta;
  ASSERT_TRUE(meta.Start().ok());
  meta.AnswerOnce("GET", "/latest/meta-data/instance-type", FakeReply{404, {}, "<html>Not Found</html>", "text/html"});
  meta.Answer("GET", "/latest/meta-data/instance-type", FakeReply{200, {}, "c5.xlarge", "text/plain"});
  meta.Answer("GET", "/latest/meta-data/instance-id", FakeReply{200, {}, "i-0abc123def", "text/plain"});
  meta.Answer("GET", "/latest/meta-data/local-ipv4", FakeReply{200, {}, "172.31.5.9\n", "text/plain"});
  meta.Answer("GET", "/latest/meta-data/public-ipv4", FakeReply{200, {}, "54.1.2.3", "text/plain"});
  zone_.AnswerOnce("POST", nodetest::kZoneRegister, zoneError(500, 151, "db failed"));
  const std::string base = meta.BaseUrl();
  ZoneClient c(options("aws"), &identity_, &facts_, [base] { return aws::FetchInstanceMetaData(base, 2s); });
  ASSERT_TRUE(c.Online());
  c.Stop();
  auto regs = zone_.RequestsTo("POST", nodetest::kZoneRegister);
  ASSERT_EQ(regs.size(), 2u);
  for (const auto& r : regs) {
    auto b = json::parse(r.body);
    EXPECT_EQ(b["type"], "aws");
    EXPECT_EQ(b["aws"], (json{{"instance-type", "c5.xlarge"},
                              {"instance-id", "i-0abc123def"},
                              {"local-ipv4", "172.31.5.9"},
                              {"public-ipv4", "54.1.2.3"}}));
  }
  // The 404 made the first read fail; the second read succeeded and was kept.
  EXPECT_EQ(meta.RequestsTo("GET", "/latest/meta-data/instance-type").size(), 2u);
  EXPECT_EQ(meta.RequestsTo("GET", "/latest/meta-data/public-ipv4").size(), 1u);
}

TEST(AwsMetadataTest, OnlyWellFormedAnswersCount) {
  FakeHttpServer meta;
  ASSERT_TRUE(meta.Start().ok());
  meta.Answer("GET", "/latest/meta-data/instance-type", FakeReply{200, {}, "m5.large", "text/plain"});
  meta.Answer("GET", "/latest/meta-data/instance-id", FakeReply{200, {}, "i-1", "text/plain"});
  meta.Answer("GET", "/latest/meta-data/local-ipv4", FakeReply{200, {}, "10.0.0.1", "text/plain"});
  struct Case {
    FakeReply reply;
    bool ok;
  } cases[] = {
      {FakeReply{200, {}, "54.1.2.3", "text/plain"}, true},
      {FakeReply{200, {}, "<html>error</html>", "text/html"}, false},
      {FakeReply{500, {}, "54.1.2.3", "text/plain"}, false},
      {FakeReply{200, {}, "", "text/plain"}, false},
      {FakeReply{200, {}, "54.1.2.300", "text/plain"}, false},
  };
  for (const auto& c : cases) {
    meta.Answer("GET", "/latest/meta-data/public-ipv4", c.reply);
    auto r = aws::FetchInstanceMetaData(meta.BaseUrl(), 2s);
    EXPECT_EQ(r.ok(), c.ok) << c.reply.body;
  }
  EXPECT_FALSE(aws::FetchInstanceMetaData("http://127.0.0.1:1", 1s).ok());
}

}  // namespace
}  // namespace node::service
