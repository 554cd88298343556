// JSON forms of the scheduler's Redis records, for the module's own
// sources only (it pulls in the JSON library).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_schedule/node_schedule.h"

namespace node_schedule {

// Wrapping the vector gives the record an object root, {"node_list":[...]}. DecodeRecord refuses a
// bare array, so a list needs such a wrapper.
struct NodeList {
  std::vector<Node> node_list;
};
struct Bucket {
  std::string bucket_id;
};
struct BucketList {
  std::vector<Bucket> bucket_list;
};
struct BucketInfo {
  int64_t type = 0;
  int64_t update_at = 0;
};
struct NodeInfo4Monitor {
  int64_t up_rate = 0;
  int64_t up_cnt = 0;
  int64_t down_rate = 0;
  int64_t down_cnt = 0;
  int64_t update_at = 0;
};
struct BucketInfo4Monitor {
  int64_t up_cnt = 0;
  int64_t down_cnt = 0;
  int64_t update_at = 0;
};
struct NodeInfo4MonitorCache {
  int64_t cache_size = 0;
  int64_t all_size = 0;
  int64_t cnt = 0;
  int64_t update_at = 0;
};
// Serialises to the {"title","msg","email"} shape described at DoAlert. The member names are the
// JSON keys, and email is an array even for one address.
struct AlertPara {
  std::string title;
  std::string msg;
  std::vector<std::string> email;
};

// Member names become the stored keys. A key missing from the text takes the member's default and
// an unknown key is ignored, so after renaming a member, records still in Redis read as its
// default. An element type must come before the list that holds it, as Node does before NodeList.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Node, node_id, private_ip, public_ip, priority, enable, forbidden,
                                                rx_band_width, tx_band_width, last_login_at, create_at, update_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NodeList, node_list)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Bucket, bucket_id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BucketList, bucket_list)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NodeInfo, cache_size, all_size, update_at_4_cache, update_at_4_task,
                                                is_alerted, node_id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NodeTaskInfo, type, rx_band_width, tx_band_width, update_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BucketInfo, type, update_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NodeInfo4Monitor, up_rate, up_cnt, down_rate, down_cnt, update_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BucketInfo4Monitor, up_cnt, down_cnt, update_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NodeInfo4MonitorCache, cache_size, all_size, cnt, update_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AlertPara, title, msg, email)

// Key names.
inline std::string NodeListKey() { return "ns_ndl_"; }
inline std::string BucketListKey() { return "ns_bul_"; }
// The id is appended as it stands: node "n1" gives "ns_nti__n1". The prefixes that take an id are
// equally long and all different, so no id can make two kinds of key collide.
inline std::string NodeTasksKey(const std::string& node) { return "ns_nti__" + node; }
inline std::string BucketTasksKey(const std::string& bucket) { return "ns_bui__" + bucket; }
inline std::string NodeInfoKey(const std::string& node) { return "ns_ndi__" + node; }
inline std::string NodeMonitorKey(const std::string& node) { return "ns_ndm__" + node; }
inline std::string BucketMonitorKey(const std::string& bucket) { return "ns_bum__" + bucket; }
inline std::string NodeCacheMonitorKey(const std::string& node) { return "ns_ndmc_" + node; }
inline std::string LockKey(const std::string& name) { return "ns_lck__" + name; }
// Takes no id, so all processes on the same Redis database share this one record.
inline std::string AlertCheckKey() { return "ns_naa_"; }

// The text parsed into *out; false for text that is not such JSON.
template <class T>
bool DecodeRecord(const std::string& text, T* out) {
  // With exceptions turned off, malformed text yields a discarded value instead of a throw.
  auto j = nlohmann::json::parse(text, nullptr, false);
  // "[]", "5" and "null" stop here, while "{}" passes and decodes to all defaults.
  if (j.is_discarded() || !j.is_object()) return false;
  try {
    *out = j.get<T>();
  } catch (const std::exception&) {
    // Reached when a field has the wrong type, such as "cache_size":"12". get builds a separate
    // value first, so *out keeps its old contents.
    return false;
  }
  return true;
}

template <class T>
std::string EncodeRecord(const T& v) {
  // Writes every listed member, zeros included. Strings must be valid UTF-8: dump throws
  // otherwise, and nothing here catches it.
  return nlohmann::json(v).dump();
}

}  // namespace node_schedule
