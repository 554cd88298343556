// JSON form of the node messages of the zone protocol.
#include "zone/api/msg/node_msg.h"

#include <initializer_list>

#include "zone/api/msg/json_decode.h"

namespace zone::msg {

using nlohmann::json;
using platform::Status;
using transfer::json_fields::Get;
using transfer::json_fields::GetRecords;
using transfer::json_fields::RequireObject;

namespace {

// The keys by which the keepalive Decode tells a report from a short keepalive. They must stay the
// same as those from_json reads for NodeInfo: a key added there but not here would be ignored when
// a body carries it alone.
constexpr std::initializer_list<const char*> kNodeInfoKeys = {
    "cpu_usage",          "mem_usage",          "storages",         "total_storage_size", "free_storage_size",
    "rx_bandwidth_usage", "tx_bandwidth_usage", "upload_tasks_num", "download_tasks_num"};

// Shared by the load report and the login body. It starts from an array so that a node without
// storages sends [] and not null; each element is converted by the to_json for StorageInfo.
json storagesJson(const std::vector<StorageInfo>& storages) {
  json a = json::array();
  for (const auto& s : storages) a.push_back(s);
  return a;
}

}  // namespace

// The JSON library finds this hook by argument-dependent lookup, so it must stay in the namespace
// of StorageInfo. The cache sizes are written for every type, as 0 where they were not set.
void to_json(json& j, const StorageInfo& v) {
  j = json{{"type", v.type},
           {"name", v.name},
           {"total_size", v.total_size},
           {"free_size", v.free_size},
           {"cache_total_size", v.cache_total_size},
           {"cache_used_size", v.cache_used_size}};
}

void from_json(const json& j, StorageInfo& v) {
  RequireObject(j, "StorageInfo");
  if (j.is_null()) return;
  Get(j, "type", &v.type);
  Get(j, "name", &v.name);
  Get(j, "total_size", &v.total_size);
  Get(j, "free_size", &v.free_size);
  Get(j, "cache_total_size", &v.cache_total_size);
  Get(j, "cache_used_size", &v.cache_used_size);
}

// All keys are written even when their values are 0, and the keepalive relies on that to be
// recognised as a report.
void to_json(json& j, const NodeInfo& v) {
  j = json{{"cpu_usage", v.cpu_usage},
           {"mem_usage", v.mem_usage},
           {"storages", storagesJson(v.storages)},
           {"total_storage_size", v.total_storage_size},
           {"free_storage_size", v.free_storage_size},
           {"rx_bandwidth_usage", v.rx_bandwidth_usage},
           {"tx_bandwidth_usage", v.tx_bandwidth_usage},
           {"upload_tasks_num", v.upload_tasks_num},
           {"download_tasks_num", v.download_tasks_num}};
}

void from_json(const json& j, NodeInfo& v) {
  RequireObject(j, "NodeInfo");
  // Matters for direct calls: DecodeRecord skips null before calling this, and the keepalive
  // Decode has already insisted on an object.
  if (j.is_null()) return;
  Get(j, "cpu_usage", &v.cpu_usage);
  Get(j, "mem_usage", &v.mem_usage);
  GetRecords(j, "storages", &v.storages);
  Get(j, "total_storage_size", &v.total_storage_size);
  Get(j, "free_storage_size", &v.free_storage_size);
  Get(j, "rx_bandwidth_usage", &v.rx_bandwidth_usage);
  Get(j, "tx_bandwidth_usage", &v.tx_bandwidth_usage);
  Get(j, "upload_tasks_num", &v.upload_tasks_num);
  Get(j, "download_tasks_num", &v.download_tasks_num);
}

// The "aws" object is added only when the map has entries, so a node without them sends just
// priority, type and register_secret.
std::string Encode(const NodeRegisterReq& v) {
  json j{{"priority", v.priority}, {"type", v.type}, {"register_secret", v.register_secret}};
  if (!v.aws.empty()) j["aws"] = v.aws;
  return j.dump();
}

std::string Encode(const NodeRegisterRsp& v) { return json{{"node_id", v.node_id}, {"password", v.password}}.dump(); }

std::string Encode(const NodeLoginReq& v) {
  return json{{"id", v.id},
              {"password", v.password},
              {"version", v.version},
              {"kesto_version", v.kesto_version},
              {"os", v.os},
              {"interface_addrs", v.interface_addrs},
              {"storages", storagesJson(v.storages)}}
      .dump();
}

// "Token" has a capital T, unlike the other keys. JSON keys are matched by exact case, so this
// spelling and the one in Decode must change together.
std::string Encode(const NodeLoginRsp& v) {
  return json{{"Token", v.token}, {"zone_id", v.zone_id}, {"api_key", v.api_key}}.dump();
}

// Puts the report's members at the top level, not under a "report" key. A report of all zeros
// still carries its keys and decodes as a report, while an empty optional gives {} and decodes as
// none.
std::string Encode(const NodeKeepaliveReq& v) { return v.report ? json(*v.report).dump() : "{}"; }

std::string Encode(const NodeInfo& v) { return json(v).dump(); }

Status Decode(std::string_view text, NodeRegisterReq* out) {
  return internal::DecodeObject(text, "NodeRegisterReq", [out](const json& j) {
    Get(j, "priority", &out->priority);
    Get(j, "type", &out->type);
    Get(j, "register_secret", &out->register_secret);
    auto it = j.find("aws");
    // By this point the three plain members have been read; a missing or null "aws" keeps the map
    // as it was.
    if (it == j.end() || it->is_null()) return;
    if (!it->is_object()) throw transfer::json_fields::FieldError("json: cannot read \"aws\" as an object");
    // Replaces the map, so entries from an earlier decoding do not mix with the new ones.
    out->aws.clear();
    for (auto e = it->begin(); e != it->end(); ++e) {
      // One value that is not a string, such as {"instance-id":5}, fails the whole body. Entries
      // visited before it are already in the map by then.
      if (!e->is_string()) throw transfer::json_fields::FieldError("json: cannot read \"aws\" as texts");
      out->aws[e.key()] = e->get<std::string>();
    }
  });
}

Status Decode(std::string_view text, NodeRegisterRsp* out) {
  return internal::DecodeObject(text, "NodeRegisterRsp", [out](const json& j) {
    Get(j, "node_id", &out->node_id);
    Get(j, "password", &out->password);
  });
}

// Fills *out member by member, so after a kInvalid status it may hold part of the login and must
// not be used.
Status Decode(std::string_view text, NodeLoginReq* out) {
  return internal::DecodeObject(text, "NodeLoginReq", [out](const json& j) {
    Get(j, "id", &out->id);
    Get(j, "password", &out->password);
    Get(j, "version", &out->version);
    Get(j, "kesto_version", &out->kesto_version);
    Get(j, "os", &out->os);
    Get(j, "interface_addrs", &out->interface_addrs);
    GetRecords(j, "storages", &out->storages);
  });
}

Status Decode(std::string_view text, NodeLoginRsp* out) {
  return internal::DecodeObject(text, "NodeLoginRsp", [out](const json& j) {
    Get(j, "Token", &out->token);
    Get(j, "zone_id", &out->zone_id);
    Get(j, "api_key", &out->api_key);
  });
}

Status Decode(std::string_view text, NodeKeepaliveReq* out) {
  return internal::DecodeWith(text, [out](const json& j) {
    // Stricter than DecodeObject, which accepts null: here a null body is refused, and that is why
    // DecodeWith is called directly.
    if (!j.is_object()) throw transfer::json_fields::FieldError("json: a keepalive is a JSON object");
    bool carries_report = false;
    for (const char* key : kNodeInfoKeys) {
      auto it = j.find(key);
      // A null member does not count, so {"cpu_usage":null} is a short keepalive just like {}.
      if (it != j.end() && !it->is_null()) carries_report = true;
    }
    if (!carries_report) {
      // Clears a report left from an earlier decoding, so a short keepalive cannot pass off old
      // load figures as new.
      out->report.reset();
      return;
    }
    // Filled apart from *out, so a bad member leaves the earlier report untouched. One key is
    // enough: {"cpu_usage":7} gives a report whose other members have their defaults.
    NodeInfo info;
    from_json(j, info);
    out->report = std::move(info);
  });
}

Status Decode(std::string_view text, NodeInfo* out) { return internal::DecodeRecord(text, out); }

}  // namespace zone::msg
