// The node messages of the zone protocol: what a node sends to its zone to
// register, log in and report its load, and what the zone answers. Written by
// the node's zone client, read by the zone; JSON keys are fixed by the
// protocol. Decoding leaves missing or null keys at their defaults and
// refuses keys of the wrong type or out of range (kInvalid "json: ...").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"

namespace zone::msg {

// One storage of a node with its sizes in bytes.
struct StorageInfo {
  std::string type;               // "type": "fs", "nas" or "s3"
  std::string name;               // "name", unique within the node
  uint64_t total_size = 0;        // "total_size"
  uint64_t free_size = 0;         // "free_size"
  uint64_t cache_total_size = 0;  // "cache_total_size" ("s3" only)
  uint64_t cache_used_size = 0;   // "cache_used_size" ("s3" only)
};

// A node's load report.
struct NodeInfo {
  int cpu_usage = 0;                  // "cpu_usage", percent
  int mem_usage = 0;                  // "mem_usage", percent
  std::vector<StorageInfo> storages;  // "storages"
  uint64_t total_storage_size = 0;    // "total_storage_size"
  uint64_t free_storage_size = 0;     // "free_storage_size"
  uint64_t rx_bandwidth_usage = 0;    // "rx_bandwidth_usage", bits per second
  uint64_t tx_bandwidth_usage = 0;    // "tx_bandwidth_usage", bits per second
  int upload_tasks_num = 0;           // "upload_tasks_num"
  int download_tasks_num = 0;         // "download_tasks_num"
};

// Body of POST /nodes/register.
struct NodeRegisterReq {
  int priority = 0;                        // "priority"
  std::string type;                        // "type": "common" or "aws"
  std::map<std::string, std::string> aws;  // "aws", left out when empty: "instance-id",
                                           // "local-ipv4", "public-ipv4", "instance-type"
  // "register_secret": the zone's registration secret, which the node has
  // from its own configuration. Never logged.
  std::string register_secret;
};

struct NodeRegisterRsp {
  std::string node_id;   // "node_id"
  std::string password;  // "password": shown to the node once, stored by the zone as a verifier only
};

// Body of POST /nodes/login.
struct NodeLoginReq {
  std::string id;                            // "id"
  std::string password;                      // "password"
  std::string version;                       // "version"
  std::string kesto_version;                 // "kesto_version"
  std::string os;                            // "os"
  std::vector<std::string> interface_addrs;  // "interface_addrs"
  std::vector<StorageInfo> storages;         // "storages"
};

struct NodeLoginRsp {
  std::string token;    // "Token": the node token for every later call
  std::string zone_id;  // "zone_id"
  // "api_key": the key (64 lower-case hexadecimal characters, used as text)
  // of the HS256 tokens the zone puts on its calls to this node. New at
  // every login; the node keeps it in memory only.
  std::string api_key;
};

// Body of POST /nodes/keepalive: the NodeInfo members at the top level. An
// object with none of them (the short keepalive {}) carries no report.
struct NodeKeepaliveReq {
  std::optional<NodeInfo> report;
};

void to_json(nlohmann::json& j, const StorageInfo& v);
void from_json(const nlohmann::json& j, StorageInfo& v);
void to_json(nlohmann::json& j, const NodeInfo& v);
void from_json(const nlohmann::json& j, NodeInfo& v);

// The JSON text of each record, and its decoding from a body.
std::string Encode(const NodeRegisterReq& v);
std::string Encode(const NodeRegisterRsp& v);
std::string Encode(const NodeLoginReq& v);
std::string Encode(const NodeLoginRsp& v);
std::string Encode(const NodeKeepaliveReq& v);
std::string Encode(const NodeInfo& v);
[[nodiscard]] platform::Status Decode(std::string_view text, NodeRegisterReq* out);
[[nodiscard]] platform::Status Decode(std::string_view text, NodeRegisterRsp* out);
[[nodiscard]] platform::Status Decode(std::string_view text, NodeLoginReq* out);
[[nodiscard]] platform::Status Decode(std::string_view text, NodeLoginRsp* out);
// REQUIRES of the text: a JSON object.
[[nodiscard]] platform::Status Decode(std::string_view text, NodeKeepaliveReq* out);
[[nodiscard]] platform::Status Decode(std::string_view text, NodeInfo* out);

}  // namespace zone::msg
