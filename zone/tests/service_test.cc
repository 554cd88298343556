// The node registry on the test MariaDB and Redis, driven by a clock the
// test steps: the 15 s liveness boundary, the offline sequence and what a
// failing or corrupt Redis record must never cause.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "osvik/utils/cache/redis.h"
#include "testing/db_fixture.h"
#include "testing/redis_fixture.h"
#include "zone/models/node.h"
#include "zone/service/services.h"
#include "zone/tests/zone_harness.h"

namespace zone::service {
namespace {

struct Event {
  std::string kind;
  std::string node;
};

class RecordingWatcher : public NodeWatcher {
 public:
  void OnNodeKeepalive(const NodeRecord& n) override { events.push_back({"keepalive", n.id()}); }
  void OnNodeOffline(const NodeRecord& n) override { events.push_back({"offline", n.id()}); }
  void OnNodeOnline(const NodeRecord& n) override { events.push_back({"online", n.id()}); }
  std::vector<Event> events;
};

class ZoneRegistryServiceTest : public zone::testing::ZoneServicesTest {
 protected:
  void SetUp() override {
    ZoneServicesTest::SetUp();
    if (HasFatalFailure()) return;
    Build();
    watcher_ = std::make_shared<RecordingWatcher>();
    services_->node_hub->AddWatcher(watcher_);
  }

  NodeRegistry& registry() { return *services_->registry; }

  RegisterContext commonNode(const std::string& ip) {
    RegisterContext ctx;
    ctx.req.type = "common";
    ctx.req.register_secret = kSecret;
    ctx.ip = ip;
    return ctx;
  }

  // A registered, logged-in node at the present clock.
  msg::NodeRegisterRsp loggedIn() {
    auto reg = RegisterNode();
    msg::NodeLoginReq login;
    login.id = reg.node_id;
    login.password = reg.password;
    login.storages = {msg::StorageInfo{"fs", "d", 10, 5, 0, 0}};
    auto rsp = registry().Login(login);
    EXPECT_TRUE(rsp.ok()) << (rsp.ok() ? "" : rsp.fault().ToString());
    return reg;
  }

  std::shared_ptr<RecordingWatcher> watcher_;
};

// Catches an off-by-one at the window's edge: 15 s after the last stamp is
// still online, 16 s is not (and the node is told to log in again).
TEST_F(ZoneRegistryServiceTest, LivenessBoundary) {
  auto node = loggedIn();
  now_ = kT0 + 15;
  EXPECT_TRUE(registry().Keepalive(node.node_id, nullptr, {}).ok());
  now_ = kT0 + 15 + 16;
  auto late = registry().Keepalive(node.node_id, nullptr, {});
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(late.fault().Is(transfer::ErrNotAllowed));

  auto rec = registry().GetNode(node.node_id);
  ASSERT_TRUE(rec.ok());
  now_ = kT0 + 15 - 100;  // a stamp in the future counts as online
  EXPECT_TRUE(registry().IsOnline(*rec, false));
  now_ = kT0 + 15 + 10;
  EXPECT_EQ(registry().Uptime(*rec), 15);
  now_ = kT0 + 15 + 16;
  EXPECT_EQ(registry().Uptime(*rec), 0);
}

// Catches an offline sequence that leaves the node enabled, loses its last
// keepalive time, keeps its record or does not tell the watchers.
TEST_F(ZoneRegistryServiceTest, OfflineSequence) {
  auto node = loggedIn();
  now_ = kT0 + 4;
  ASSERT_TRUE(registry().Keepalive(node.node_id, nullptr, {}).ok());
  now_ = kT0 + 30;
  auto rec = registry().GetNode(node.node_id);
  ASSERT_TRUE(rec.ok());
  EXPECT_FALSE(registry().Kickoff(*rec, false));
  EXPECT_FALSE(registry().IsOnline(*rec, false));
  ASSERT_EQ(watcher_->events.size(), 2u);  // online, keepalive: nothing went offline yet

  EXPECT_FALSE(registry().IsOnline(*rec, true));
  auto row = models::GetNode(db(), node.node_id);
  ASSERT_TRUE(row.ok());
  EXPECT_FALSE(row->enable);
  EXPECT_EQ(row->last_update_at, kT0 + 4);
  EXPECT_EQ(row->last_login_at, kT0);
  auto field = redis().HGet("zerin:nodes", node.node_id);
  ASSERT_TRUE(field.ok());
  EXPECT_FALSE(*field);
  ASSERT_EQ(watcher_->events.size(), 3u);
  EXPECT_EQ(watcher_->events[0].kind, "online");
  EXPECT_EQ(watcher_->events[1].kind, "keepalive");
  EXPECT_EQ(watcher_->events[2].kind, "offline");
  EXPECT_EQ(watcher_->events[2].node, node.node_id);
}

// Catches a record being replaced by an empty one because Redis failed or
// the stored one did not decode: the node's versions and key would be lost.
TEST_F(ZoneRegistryServiceTest, RedisFailureNeverOverwritesARecord) {
  auto node = loggedIn();
  ASSERT_TRUE(redis().HSet("zerin:nodes", node.node_id, "{not json").ok());
  EXPECT_FALSE(registry().GetNode(node.node_id).ok());
  auto ka = registry().Keepalive(node.node_id, nullptr, {});
  ASSERT_FALSE(ka.ok());
  EXPECT_EQ(ka.fault().AsError().code, transfer::kAdHocErrorCode);
  msg::NodeLoginReq login{node.node_id, node.password, "", "", "", {}, {}};
  auto again = registry().Login(login);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.fault().Is(transfer::ErrDBFailed));
  auto field = redis().HGet("zerin:nodes", node.node_id);
  ASSERT_TRUE(field.ok() && *field);
  EXPECT_EQ(**field, "{not json");

  // The whole hash unreadable (a key of another type): a failure, and
  // nothing is written over it.
  ASSERT_TRUE(redis().Del("zerin:nodes").ok());
  ASSERT_TRUE(redis().Set("zerin:nodes", "a string").ok());
  auto r = registry().GetNode(node.node_id);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.status().code(), platform::Code::kNotFound);
  auto raw = redis().Get("zerin:nodes");
  ASSERT_TRUE(raw.ok() && *raw);
  EXPECT_EQ(**raw, "a string");
}

// Catches a record that is missing being reported as an error instead of
// being created empty (offline) for a node that never logged in.
TEST_F(ZoneRegistryServiceTest, MissingRecordIsCreatedEmpty) {
  auto reg = registry().Register(commonNode("192.0.2.11"));
  ASSERT_TRUE(reg.ok());
  auto rec = registry().GetNode(reg->node_id);
  ASSERT_TRUE(rec.ok()) << rec.status().ToString();
  EXPECT_EQ(rec->update_timestamp, 0);
  EXPECT_FALSE(registry().IsOnline(*rec, false));
  auto field = redis().HGet("zerin:nodes", reg->node_id);
  ASSERT_TRUE(field.ok() && *field);
}

}  // namespace
}  // namespace zone::service
