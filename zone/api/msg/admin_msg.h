// The node records the zone serves to the platform administration back end:
// a node's detail, the node list, the edit body and the online count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace zone::msg {

// One node as the administration sees it: its table row, and while it is
// online its versions, uptime and last load report.
struct NodeDetail {
  std::string id;                   // "id"
  std::string public_address;       // "public_address"
  std::string interface_address;    // "interface_address"
  uint64_t rx_bandwidth = 0;        // "rx_bandwidth", units of 1,048,576 bits/s
  uint64_t tx_bandwidth = 0;        // "tx_bandwidth"
  std::string description;          // "description"
  int64_t last_login_at = 0;        // "last_login_at", Unix seconds
  bool is_online = false;           // "is_online"
  std::string version;              // "version"
  std::string kesto_version;        // "kesto_version"
  std::string os;                   // "os"
  uint64_t uptime = 0;              // "uptime", seconds
  int cpu_usage = 0;                // "cpu_usage"
  int mem_usage = 0;                // "mem_usage"
  uint64_t total_storage_size = 0;  // "total_storage_size"
  uint64_t free_storage_size = 0;   // "free_storage_size"
  uint64_t rx_bandwidth_usage = 0;  // "rx_bandwidth_usage"
  uint64_t tx_bandwidth_usage = 0;  // "tx_bandwidth_usage"
  int upload_tasks_num = 0;         // "upload_tasks_num"
  int download_tasks_num = 0;       // "download_tasks_num"
};

// Answer of GET /nodes.
struct NodeList {
  int64_t total = 0;              // "total"
  std::vector<NodeDetail> nodes;  // "nodes"
};

// Body of PUT /nodes/:id; an absent or null member leaves its column alone.
struct NodeEdit {
  std::optional<std::string> public_address;  // "public_address"
  std::optional<uint64_t> rx_bandwidth;       // "rx_bandwidth"
  std::optional<uint64_t> tx_bandwidth;       // "tx_bandwidth"
  std::optional<std::string> description;     // "description"
};

// Answer of GET /nodenum.
struct NodeNum {
  int64_t num = 0;  // "num"
};

std::string Encode(const NodeDetail& v);
std::string Encode(const NodeList& v);
std::string Encode(const NodeEdit& v);
std::string Encode(const NodeNum& v);
// kInvalid for text that is not a JSON object or null, or a member of the
// wrong type (a negative bandwidth included).
[[nodiscard]] platform::Status Decode(std::string_view text, NodeEdit* out);
[[nodiscard]] platform::Status Decode(std::string_view text, NodeDetail* out);
[[nodiscard]] platform::Status Decode(std::string_view text, NodeList* out);
[[nodiscard]] platform::Status Decode(std::string_view text, NodeNum* out);

}  // namespace zone::msg
