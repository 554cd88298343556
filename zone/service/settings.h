// The zone's switches and secrets-around-secrets, read once at start-up and
// only read afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transfer/msg/settings.h"

namespace zone::service {

// Put in front of the zone's key (config row "zone") to form the key of the
// tokens between this zone and the transfer deployments and administration;
// the same text as theirs.
inline constexpr char kDefaultZoneKeySalt[] = "zerinZoneTokenKey2024";
static_assert(std::string_view(kDefaultZoneKeySalt) == transfer::kDefaultZoneTokenKeyPrefix);
// Put in front of the node-token key; only the zone signs and checks node
// tokens.
inline constexpr char kDefaultNodeTokenKeyPrefix[] = "zerinNodeTokenKey202";
// The shortest zone key start-up accepts, in bytes.
inline constexpr size_t kMinZoneKeyLength = 16;

struct ZoneSettings {
  int mode = transfer::kModeHosted;    // [global] mode; nothing in the zone depends on it
  bool use_manage_center_auth = true;  // [global] mngcenter_auth
  bool use_node_auth = true;           // [global] node_auth
  bool use_ex_scheduler = false;       // [global] use_exschd
  // [node] register_secret: what a node must present to register; empty
  // refuses every registration.
  std::string register_secret;
  // [api] trusted_proxies: IP literals whose X-Forwarded-For / X-Real-Ip
  // headers are believed.
  std::vector<std::string> trusted_proxies;
  std::string zone_key_salt = kDefaultZoneKeySalt;                 // [global] zone_key_salt
  std::string node_token_key_prefix = kDefaultNodeTokenKeyPrefix;  // [node] token_key_prefix
};

}  // namespace zone::service
