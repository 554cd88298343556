// Zones (table "zone", kept by the management service).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/models/fields.h"

namespace domain::models {

struct Zone {
  std::string id;
  std::string name;
  std::string host;  // base URL of the zone service
  std::string description;
  std::string secret_key;  // signs the tokens to the zone; never answered
  int64_t type = 0;        // 0: a public zone
  int64_t create_at = 0;
  int64_t update_at = 0;

  static const char* TableName() { return "zone"; }
  static const FieldList<Zone>& Fields();
};
void to_json(Json& j, const Zone& r);

// One node as a zone service describes it to the platform back end.
struct Node {
  std::string id;
  std::string public_address;
  std::string interface_address;
  int64_t rx_bandwidth = 0;  // units of 1,048,576 bits/s
  int64_t tx_bandwidth = 0;
  std::string description;
  int64_t last_login_at = 0;  // Unix seconds
  bool is_online = false;
  std::string version;
  std::string kesto_version;
  std::string os;
  int64_t uptime = 0;  // seconds
  int64_t cpu_usage = 0;
  int64_t mem_usage = 0;
  int64_t total_storage_size = 0;  // bytes
  int64_t free_storage_size = 0;
  int64_t rx_bandwidth_usage = 0;
  int64_t tx_bandwidth_usage = 0;
  int64_t upload_tasks_num = 0;
  int64_t download_tasks_num = 0;
};
void to_json(Json& j, const Node& r);
// An absent or null member leaves its field empty; a member of another
// type throws nlohmann::json::type_error.
void from_json(const nlohmann::json& j, Node& r);

// The sums over one zone's nodes.
struct ZoneStat {
  int64_t nodes_cnt = 0;
  int64_t online_nodes_cnt = 0;
  int64_t total_storage_size = 0;
  int64_t free_storage_size = 0;
  int64_t rx_bandwidth_usage = 0;
  int64_t tx_bandwidth_usage = 0;
  int64_t upload_tasks_num = 0;
  int64_t download_tasks_num = 0;
  std::vector<Node> nodes;
};
void to_json(Json& j, const ZoneStat& r);

}  // namespace domain::models
