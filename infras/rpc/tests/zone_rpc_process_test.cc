// ZoneRPC against the zone program itself: the zone accepts our token for
// its node list and refuses one keyed with another secret.
#include <gtest/gtest.h>

#include "infras/rpc/service_rpcs.h"
#include "zone/tests/zone_harness.h"

namespace infras::rpc {
namespace {

class ZoneRpcProcessTest : public zone::testing::ZoneProcessTest {
 protected:
  domain::models::Zone zoneRecord(const std::string& secret) const {
    domain::models::Zone z;
    z.id = kZoneId;
    z.host = "http://127.0.0.1:" + std::to_string(port());
    z.secret_key = secret;
    return z;
  }
};

// Catches a token the zone's check refuses (claims, expiry, key), and one
// it accepts although keyed with another secret.
TEST_F(ZoneRpcProcessTest, ZoneChecksOurToken) {
  Provision();
  AddManageCenter("our-manager-code", "http://127.0.0.1:1");
  WriteProfile();
  StartZone();
  if (HasFatalFailure()) return;
  auto now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  ZoneRPC good(zoneRecord(kZoneKey), "our-manager-code", kKeySalt, now);
  auto nodes = good.GetNodes();
  ASSERT_TRUE(nodes.ok()) << nodes.status().ToString() << "\n" << ZoneLog();
  EXPECT_EQ(nodes->total, 0);
  ZoneRPC bad(zoneRecord("another-secret"), "our-manager-code", kKeySalt, now);
  auto refused = bad.GetNodes();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.failure().refused.has_value()) << refused.status().ToString();
}

}  // namespace
}  // namespace infras::rpc
