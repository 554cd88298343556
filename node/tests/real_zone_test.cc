// The node program with the real zone program: registration with the
// zone's secret, login, keepalive, and the zone's own signed calls into the
// node's API. Both run as processes on the test MariaDB and Redis.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "node/service/zone/zone_client.h"
#include "node_program.h"
#include "node_test_util.h"
#include "platform/ini/ini.h"
#include "zone/service/node_client.h"
#include "zone/service/node_record.h"
#include "zone/tests/zone_harness.h"

namespace {

using namespace std::chrono_literals;

class NodeWithRealZoneTest : public zone::testing::ZoneProcessTest {};

// Catches: a node message the zone does not accept (registration, login,
// keepalive), a node that is not online at the zone afterwards, and a node
// API that refuses the zone's correctly signed calls or accepts others.
TEST_F(NodeWithRealZoneTest, RegistersLogsInAndServesTheZone) {
  Provision();
  WriteProfile();
  StartZone();
  ASSERT_FALSE(HasFatalFailure());

  testing_util::TempDir dir, conf, cwd;
  auto profile = nodetest::NodeProfile("http://127.0.0.1:" + std::to_string(port()), kRegisterSecret, dir);
  auto node = nodetest::StartNode(profile, conf, cwd.path(), dir.File("node.log"));
  const int apiPort = nodetest::ApiPort(*node);
  ASSERT_NE(apiPort, 0) << node->Output() << "\n--- zone ---\n" << ZoneLog();

  auto account = platform::ini::Document::ParseFile(conf.File("config.ini"));
  ASSERT_TRUE(account.ok());
  const std::string nodeId = account->GetString("account", "node_id");
  ASSERT_FALSE(nodeId.empty());

  // The zone's live record: logged in, with the node's storage from its
  // first full keepalive.
  zone::service::NodeRecord record;
  for (int i = 0; i < 500; ++i) {
    std::string text = Record(nodeId);
    if (!text.empty() && zone::service::DecodeNodeRecord(text, &record).ok() && record.info) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(record.info.has_value()) << ZoneLog();
  ASSERT_EQ(record.info->storages.size(), 1u);
  EXPECT_EQ(record.info->storages[0].name, "data1");
  EXPECT_EQ(record.version, "1.0.0");
  EXPECT_FALSE(record.api_key.empty());

  // The zone's node client, signing as this zone with the key of the login.
  auto tokens = std::make_shared<zone::service::ZoneTokens>(
      zone::service::TokenKeys{kZoneId, kZoneKey, kKeySalt, "node"}, nullptr, [] { return Now(); });
  zone::service::NodeClientOptions opt;
  opt.port = apiPort;
  zone::service::NodeClient client(tokens, opt);
  record.row.id = nodeId;
  record.row.addr = "127.0.0.1";
  auto files = client.DeleteFiles(record, {transfer::msg::FileInfo{}});
  EXPECT_TRUE(files.ok()) << files.fault().ToString();

  zone::service::NodeRecord stale = record;
  stale.api_key = "not-the-key-of-this-login";
  auto refused = client.DeleteFiles(stale, {transfer::msg::FileInfo{}});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.fault().Is(transfer::ErrUnauthorized)) << refused.fault().ToString();
}

// The zone client in-process with short intervals. Catches: a node that
// keeps sending keepalives the zone refuses with 106 once it counts the node
// offline, instead of logging in again (and taking the new API key).
TEST_F(NodeWithRealZoneTest, LogsInAgainWhenTheZoneCountsItOffline) {
  Provision();
  WriteProfile();
  StartZone();
  ASSERT_FALSE(HasFatalFailure());
  node::service::ZoneClientOptions o;
  o.zone_url = "http://127.0.0.1:" + std::to_string(port());
  o.register_secret = kRegisterSecret;
  o.short_interval = 50ms;
  o.keepalive_interval = 200ms;
  o.retry_wait = 50ms;
  o.registered_wait = 10ms;
  node::service::NodeIdentity identity;
  nodetest::FixedFacts facts;
  node::service::ZoneClient client(o, &identity, &facts);
  ASSERT_TRUE(client.Online()) << ZoneLog();
  const auto first = identity.Get();
  ASSERT_FALSE(first.node_id.empty());
  EXPECT_FALSE(first.zone_id.empty());

  // Silence of more than 15 s, as the zone sees it.
  SetStamp(first.node_id, Now() - 20);
  bool relogged = false;
  for (int i = 0; i < 1000 && !relogged; ++i) {
    std::this_thread::sleep_for(20ms);
    relogged = identity.Get().api_key != first.api_key;
  }
  ASSERT_TRUE(relogged) << ZoneLog();
  zone::service::NodeRecord record;
  ASSERT_TRUE(zone::service::DecodeNodeRecord(Record(first.node_id), &record).ok());
  EXPECT_EQ(record.api_key, identity.Get().api_key);
  client.Stop();
}

}  // namespace
