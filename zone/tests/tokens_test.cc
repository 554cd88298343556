// Deployment tokens towards the zone: the transfer service's own signer is
// admitted, and an independent HS256 signer shows each refusal (audience
// lists, another key, a missing expiry, an issuer that is not a known
// manage center, another zone).
#include <string>

#include <nlohmann/json.hpp>

#include "platform/jwt/jwt.h"
#include "zone/tests/zone_harness.h"

namespace zone::testing {
namespace {

using platform::jwt::Claims;

// Sends GET /nodes to a running zone with differing Authorization headers and checks the HTTP
// status. SetUp leaves a provisioned database but no process, so each test writes its profile and
// starts the zone itself. Tokens come from two sources: claims() and sign() build them by hand,
// while DeploymentToken() goes through the transfer service's signer. The guard test also searches
// the zone's log for the reasons behind the refusals.
class ZoneDeploymentTokenTest : public ZoneProcessTest {
 protected:
  void SetUp() override {
    ZoneProcessTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check Provision
    // would run on a database that may not be there.
    if (HasFatalFailure()) return;
    Provision();
  }
  static std::string sign(const Claims& c, const std::string& key) {
    auto t = platform::jwt::SignHs256(c, key);
    EXPECT_TRUE(t.ok());
    return t.ok() ? *t : "";
  }
  static Claims claims(const std::string& iss, const std::string& aud) {
    Claims c;
    c.Set("iss", iss).Set("aud", aud).Set("iat", Now()).Set("exp", Now() + 600);
    return c;
  }
  int getNodes(const std::string& header) {
    platform::http::Headers h;
    // An empty string means that no Authorization header is sent, not one with an empty value.
    if (!header.empty()) h.emplace("Authorization", header);
    return Call("GET", "/nodes", "", h).status;
  }
};

TEST_F(ZoneDeploymentTokenTest, GuardCases) {
  WriteProfile();
  StartZone();
  // The signing key is the salt followed by the zone key; the row without salt shows that the zone
  // key by itself is refused.
  const std::string key = std::string(kKeySalt) + kZoneKey;
  Claims list_of_one = claims("mc-admin", "");
  list_of_one.Set("aud", std::vector<std::string>{kZoneId});
  Claims list_of_two = list_of_one;
  list_of_two.Set("aud", std::vector<std::string>{kZoneId, "other-zone"});
  Claims no_exp = claims("mc-admin", kZoneId);
  no_exp.Remove("exp");
  Claims expired = claims("mc-admin", kZoneId);
  expired.Set("exp", Now() - 5);
  // Remove drops the claim, so the zone meets a missing issuer and not an empty one.
  Claims no_iss = claims("", kZoneId);
  no_iss.Remove("iss");

  struct Case {
    const char* name;
    std::string header;
    int want;
  };
  const Case cases[] = {
      {"the transfer service's signer", "Bearer " + DeploymentToken("mc-admin"), 200},
      {"independent signer", "Bearer " + sign(claims("mc-admin", kZoneId), key), 200},
      {"audience list of one", "Bearer " + sign(list_of_one, key), 200},
      {"audience list of two", "Bearer " + sign(list_of_two, key), 401},
      {"another zone", "Bearer " + sign(claims("mc-admin", "other-zone"), key), 401},
      {"another key", "Bearer " + sign(claims("mc-admin", kZoneId), key + "!"), 401},
      {"key without salt", "Bearer " + sign(claims("mc-admin", kZoneId), kZoneKey), 401},
      {"no exp", "Bearer " + sign(no_exp, key), 401},
      {"expired", "Bearer " + sign(expired, key), 401},
      {"no issuer", "Bearer " + sign(no_iss, key), 401},
      {"issuer not a manage center", "Bearer " + sign(claims("mc-unknown", kZoneId), key), 401},
      {"transfer signer, unknown code name", "Bearer " + DeploymentToken("mc-unknown"), 401},
      {"two blanks", "Bearer  " + DeploymentToken("mc-admin"), 401},
      {"no header", "", 401},
  };
  for (const auto& c : cases) EXPECT_EQ(getNodes(c.header), c.want) << c.name;
  // Read once after all requests: a match shows that the message was written, not by which row.
  // The eleven refusals share these seven messages.
  const std::string log = ZoneLog();
  for (const char* line :
       {"[manage center auth] no auds", "[manage center auth] 'other-zone' is not my ZoneID",
        "[manage center auth] jwt validate failed", "[manage center auth] no issuer",
        "[manage center auth] issuer 'mc-unknown' is not a known manage center",
        "[manage center auth] no authorization head", "[manage center auth] invalid authorization value"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// With mngcenter_auth off the guard lets every request through.
TEST_F(ZoneDeploymentTokenTest, SwitchedOff) {
  // The extra text has to reopen [global], because it lands after the profile's [node] section.
  WriteProfile("[global]\nmngcenter_auth = false\n");
  StartZone();
  EXPECT_EQ(getNodes(""), 200);
}

}  // namespace
}  // namespace zone::testing
