// A node's live record: what the zone knows of a logged-in node beyond its
// table row (versions, interface addresses, last load report, the time of
// its last login or keepalive and the key of the zone's calls to it). Kept
// as JSON in the Redis hash "zerin:nodes" (field = node id); the table row
// is attached in memory and never part of the JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "zone/api/msg/node_msg.h"
#include "zone/models/tables.h"

namespace zone::service {

// A node counts as online for this long after its last login or keepalive
// (the boundary itself still counts).
inline constexpr int64_t kNodeKeepaliveTimeoutSec = 15;

struct NodeRecord {
  std::string version;                       // "Version"
  std::string kesto_version;                 // "KestoVersion"
  std::string os;                            // "OS"
  std::vector<std::string> interface_addrs;  // "InterfaceAddrs"
  std::optional<msg::NodeInfo> info;         // "Info": last load report, null before the first login
  int64_t upload_schedule_times = 0;         // "UploadScheduleTimes", read by node ordering
  int64_t download_schedule_times = 0;       // "DownloadScheduleTimes"
  int64_t update_timestamp = 0;              // "UpdateTimestamp": Unix seconds; 0 = never refreshed
  // "ApiKey": the key of the HS256 tokens on the zone's calls to this node,
  // new at every login. Never logged.
  std::string api_key;

  models::Node row;  // attached when read; not stored in Redis

  const std::string& id() const { return row.id; }
};

// The record's JSON (the row left out), and its text.
nlohmann::json NodeRecordJson(const NodeRecord& r);
std::string EncodeNodeRecord(const NodeRecord& r);
// Fills the JSON members into *out (the row untouched). kInvalid for text
// that is not such an object.
[[nodiscard]] platform::Status DecodeNodeRecord(std::string_view text, NodeRecord* out);
// A stored record's text with its key masked, for logs.
std::string MaskedNodeRecordText(std::string_view text);

}  // namespace zone::service
